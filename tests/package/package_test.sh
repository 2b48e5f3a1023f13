#!/usr/bin/env bash
# The Debian packages of an already-built tree: cpack makes them, dpkg installs them into a
# scratch root (its own dpkg database; the maintainer scripts run against recording stand-ins
# of addgroup, adduser, dpkg-statoverride and the systemd helpers, so the machine is left as it
# was), the installed programs run from there, and lintian finds no error in any of them.
#   tests/package/package_test.sh BUILD_DIR
# Needs cpack, dpkg-deb, dpkg-shlibdeps (dpkg-dev), file and lintian.
set -euo pipefail

build=$(realpath "${1:?build folder}")
source=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
work=$build/package-test
rm -rf "$work"
mkdir -p "$work"

failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }
# expect DESCRIPTION COMMAND...: the command ends with 0.
expect() { local what=$1; shift; "$@" >"$work/last.out" 2>&1 || { fail "$what"; sed 's/^/    /' "$work/last.out" >&2; }; }
step() { printf '[%4ds] %s\n' "$SECONDS" "$*"; }

step "cpack"
(cd "$build" && cpack --config CPackConfig.cmake -B "$work/out") >"$work/cpack.log" 2>&1 \
  || { cat "$work/cpack.log" >&2; echo "cpack failed" >&2; exit 1; }
# The packages scripts/package makes, read from it: each must come out of this build's cpack.
mapfile -t packages < <(sed -n 's/^for p in \(counsel .*\); do$/\1/p' "$source/scripts/package" | tr ' ' '\n')
[ "${packages[*]}" = "counsel counsel-office counsel-hall" ] \
  || { echo "scripts/package does not ask for the three packages: ${packages[*]}" >&2; exit 1; }
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
declare -A deb
for p in "${packages[@]}"; do
  deb[$p]=$(find "$work/out" -maxdepth 1 -name "${p}_${version}_*.deb")
  [ -n "${deb[$p]}" ] || { echo "no package $p $version in $work/out" >&2; exit 1; }
done
step "built: ${deb[*]}"

# What the packages ask for: the client takes no database server with it, the office takes no
# database client program but the client of the same version, and neither a server.
field() { dpkg-deb -f "${deb[$1]}" "$2"; }
[[ "$(field counsel Depends)" != *mariadb-server* ]] || fail "counsel depends on a database server"
[[ "$(field counsel Depends)" == *fonts-crosextra-carlito* ]] || fail "counsel does not depend on the document fonts"
[[ "$(field counsel Depends)" == *libqt6widgets6* ]] || fail "counsel's dependencies were not computed from its libraries"
[[ "$(field counsel-office Depends)" != *mariadb-client* ]] \
  || fail "counsel-office depends on the mariadb client, which none of its commands may drive"
[[ "$(field counsel-office Depends)" == *"counsel (= $version)"* ]] || fail "counsel-office does not depend on its client"
[[ "$(field counsel-office Depends)" != *mariadb-server* ]] || fail "counsel-office depends on a database server"
dpkg-deb --ctrl-tarfile "${deb[counsel]}" | tar -xOf - ./conffiles | grep -qx /etc/counsel/counsel.ini \
  || fail "/etc/counsel/counsel.ini is not a conffile of counsel"
for p in "${packages[@]}"; do
  mkdir -p "$work/control/$p"
  dpkg-deb -e "${deb[$p]}" "$work/control/$p"
  for script in "$work/control/$p"/{preinst,postinst,prerm,postrm}; do
    [ -e "$script" ] || continue
    sh -n "$script" || fail "$p: $(basename "$script") is not valid sh"
    grep -qx 'set -e' "$script" || fail "$p: $(basename "$script") does not set -e"
  done
done

# Stand-ins for the commands the maintainer scripts change the machine with. They keep what
# they were asked in files, so that a second run sees the group, the user and the override
# the first one made, and append every call to calls.log.
stubs=$work/stubs
state=$work/state
mkdir -p "$stubs" "$state"
touch "$state/groups" "$state/users" "$state/overrides"
stub() { printf '#!/bin/sh\necho "%s $*" >>"%s/calls.log"\n%s\n' "$1" "$state" "$2" >"$stubs/$1"; chmod +x "$stubs/$1"; }
stub getent 'case "$1" in group) grep -qx "$2" "'"$state"'/groups" ;; passwd) grep -qx "$2" "'"$state"'/users" ;; *) exit 2 ;; esac'
stub addgroup 'for a; do n=$a; done; echo "$n" >>"'"$state"'/groups"'
stub adduser 'for a; do n=$a; done; echo "$n" >>"'"$state"'/users"; echo "$n" >>"'"$state"'/groups"'
stub dpkg-statoverride 'case "$1" in --list) grep -q " $2\$" "'"$state"'/overrides" ;; --update) shift; echo "$2 $3 $4 $5" >>"'"$state"'/overrides" ;; --remove) grep -v " $2\$" "'"$state"'/overrides" >"'"$state"'/o.new"; mv "'"$state"'/o.new" "'"$state"'/overrides" ;; esac'
for c in deb-systemd-helper deb-systemd-invoke systemctl; do stub "$c" 'exit 0'; done

step "dpkg -i into $work/root"
root=$work/root
admin=$root/var/lib/dpkg
mkdir -p "$admin/info" "$admin/updates" "$admin/triggers"
touch "$admin/status" "$admin/available"
# Without a chroot the scripts run on this machine: only the stand-ins above answer them.
install_packages() {
  PATH="$stubs:$PATH" dpkg --root="$root" --force-not-root --force-depends --force-script-chrootless \
    --log="$work/dpkg.log" -i "${deb[@]}"
}
expect "dpkg -i of ${packages[*]}" install_packages

calls() { grep -c "^$1" "$state/calls.log" || true; }
[ "$(calls 'addgroup --system --quiet counsel')" = 1 ] || fail "postinst did not create the group counsel once"
grep -qx 'root counsel 0640 /etc/counsel/counsel.ini' "$state/overrides" \
  || fail "postinst did not set root:counsel 0640 on /etc/counsel/counsel.ini"
if [[ " ${packages[*]} " == *" counsel-hall "* ]]; then
  grep -qx counsel-hall "$state/users" || fail "postinst did not create the system user counsel-hall"
  grep -qx 'root counsel-hall 0640 /etc/counsel/hall.ini' "$state/overrides" \
    || fail "postinst did not set root:counsel-hall 0640 on /etc/counsel/hall.ini"
  grep -q '^deb-systemd-helper enable' "$state/calls.log" && fail "postinst enabled the hall service before its settings"
fi
# A second configure (a reinstall, dpkg-reconfigure) changes nothing the first one made.
calls_before=$(wc -l <"$state/calls.log")
for p in "${packages[@]}"; do
  [ -e "$admin/info/$p.postinst" ] || continue
  expect "second postinst of $p" env PATH="$stubs:$PATH" DPKG_ROOT="$root" "$admin/info/$p.postinst" configure "$version"
done
[ "$(calls 'addgroup')" = 1 ] || fail "a second postinst created the group counsel again"
[ "$(calls 'adduser')" -le 1 ] || fail "a second postinst created the user counsel-hall again"
overrides=1
[[ " ${packages[*]} " == *" counsel-hall "* ]] && overrides=2
[ "$(calls 'dpkg-statoverride --update')" = "$overrides" ] || fail "a second postinst added a mode override again"
[ "$(wc -l <"$state/calls.log")" -gt "$calls_before" ] || fail "the second postinst did not run"
dpkg-query --admindir="$admin" -W -f='${Conffiles}\n' counsel | grep -q '/etc/counsel/counsel.ini' \
  || fail "dpkg did not record /etc/counsel/counsel.ini as a conffile"

step "installed files"
for f in usr/bin/counsel usr/share/applications/counsel.desktop usr/share/icons/hicolor/scalable/apps/counsel.svg \
         usr/share/counsel/counsel-board.desktop usr/share/man/man1/counsel.1.gz etc/counsel/counsel.ini \
         usr/share/counsel/db/schema.sql usr/share/counsel/db/upgrade.sql usr/share/counsel/lib/mariadb.sh \
         usr/share/counsel/example-round/control.csv; do
  [ -e "$root/$f" ] || fail "/$f was not installed"
done
[ ! -e "$root/etc/xdg/autostart/counsel-board.desktop" ] || fail "the board starts on every PC the client is on"
grep -qx 'TryExec=counsel' "$root/usr/share/counsel/counsel-board.desktop" \
  || fail "the board's autostart entry would still run once the client is removed"
office_row=$(grep '^| `counsel-office` |' "$source/docs/install.md" || true)
for doc in install.md operating.md round-files.md hall.md; do
  [ -e "$root/usr/share/doc/counsel-office/$doc" ] || fail "the office package does not ship docs/$doc"
  [[ "$office_row" == *"/usr/share/doc/counsel-office/$doc"* ]] \
    || fail "install.md's package table does not say that counsel-office carries $doc"
done
# A hall PC has only the client's package: its manual page holds the boards' table itself, every
# board of install.md's table by its number and name.
man_counsel=$(zcat "$root/usr/share/man/man1/counsel.1.gz" | sed 's/\\-/-/g')
while read -r number board; do
  grep -qE "^ +$number +$board( |\$)" <<<"$man_counsel" || fail "the manual page of counsel does not list board $number ($board)"
done < <(sed -n 's/^| \([1-8]\) | `\(frmdisplay[0-9]*\)` |.*/\1 \2/p' "$source/docs/install.md")
[ "$(sed -n 's/^| \([1-8]\) | `\(frmdisplay[0-9]*\)` |.*/\1/p' "$source/docs/install.md" | wc -l)" = 8 ] \
  || fail "install.md's boards' table does not list the eight boards"
grep -qx '    rm -f /etc/xdg/autostart/counsel-board.desktop' "$work/control/counsel/postrm" \
  || fail "a purge of counsel leaves the board's autostart copy behind"
grep -qx 'X-GNOME-Autostart-enabled=false' "$root/usr/share/counsel/counsel-board.desktop" \
  || fail "the board's autostart entry is not disabled"
cmp -s "$root/usr/share/counsel/db/schema.sql" "$source/db/schema.sql" \
  || fail "the installed schema.sql is not the tree's"

step "installed programs"
export QT_QPA_PLATFORM=offscreen
[ "$("$root/usr/bin/counsel" --version)" = "counsel $version" ] || fail "counsel --version does not say counsel $version"
tools=(counsel-load-round counsel-create-admin counsel-upgrade counsel-backup counsel-restore counsel-cluster)
for t in "${tools[@]}"; do
  if "$root/usr/bin/$t" --help >"$work/help.out" 2>&1; then
    grep -q "$t" "$work/help.out" || fail "$t --help does not name $t"
  else
    fail "$t --help ended non-zero"; sed 's/^/    /' "$work/help.out" >&2
  fi
  name_line="$(printf '%s' "$t" | sed 's/-/\\-/g') \\- "
  zcat "$root/usr/share/man/man1/$t.1.gz" | grep -qF -- "$name_line" || fail "the manual page of $t does not name it"
done

# Installed, the commands name the installed guides, and each runs from the scratch root with
# what it needs of /usr/share/counsel there:
# against an address where nothing listens each says so, and that it changed nothing.
# Each help is read whole before it is searched: a search that stops at its first match would
# end the program's writing early, which the pipeline would take for its failure.
"$root/usr/bin/counsel-load-round" --help >"$work/help.out" 2>&1 || true
grep -q '/usr/share/doc/counsel-office/round-files.md' "$work/help.out" \
  || fail "counsel-load-round --help does not point to the installed guide"
for t in counsel-load-round counsel-upgrade counsel-backup counsel-restore; do
  "$root/usr/bin/$t" --help >"$work/help.out" 2>&1 || true
  ! grep -q '\bdocs/' "$work/help.out" || fail "$t --help points to the source tree's docs/"
done
expect "installed counsel-cluster ports" "$root/usr/bin/counsel-cluster" ports
mkdir -p "$work/backups" "$work/round"
cp "$root/usr/share/counsel/example-round/"*.csv "$work/round/"
while read -r t done args; do
  if env COUNSEL_DB_SERVER=127.0.0.1 COUNSEL_DB_PORT=1 "$root/usr/bin/$t" $args >"$work/run.out" 2>&1; then
    fail "$t ended with 0 without a server"
  fi
  grep -q 'could not be reached' "$work/run.out" && grep -q "nothing was $done" "$work/run.out" \
    || { fail "the installed $t did not run to its sign-in"; sed 's/^/    /' "$work/run.out" >&2; }
done <<RUNS
counsel-upgrade changed
counsel-load-round loaded $work/round
counsel-backup written $work/backups
counsel-restore restored --empty
RUNS
[ -z "$(ls -A "$work/backups")" ] || fail "a backup without a server left $(ls "$work/backups")"
# create-admin takes the installed client: it answers for the database (none on port 1).
touch "$work/empty.ini"
env COUNSEL_SETTINGS="$work/empty.ini" COUNSEL_DB_SERVER=127.0.0.1 COUNSEL_DB_PORT=1 \
  "$root/usr/bin/counsel-create-admin" <<<"a long enough password" >"$work/admin.out" 2>&1 || true
grep -q 'not created: the database server 127.0.0.1:1 could not be reached' "$work/admin.out" \
  || { fail "the installed counsel-create-admin did not run the installed client"; sed 's/^/    /' "$work/admin.out" >&2; }

# An operator's edit of the settings survives a reinstall; a purge takes the file, its mode
# override and every installed file, and leaves the group (saved documents may belong to it).
echo "; edited by the office" >>"$root/etc/counsel/counsel.ini"
expect "reinstall of ${packages[*]}" install_packages
grep -qx '; edited by the office' "$root/etc/counsel/counsel.ini" || fail "a reinstall replaced the office's settings"
purge_packages() {
  PATH="$stubs:$PATH" dpkg --root="$root" --force-not-root --force-depends --force-script-chrootless \
    --log="$work/dpkg.log" --purge "${packages[@]}"
}
expect "dpkg --purge of ${packages[*]}" purge_packages
[ ! -s "$state/overrides" ] || fail "a purge left the mode overrides: $(cat "$state/overrides")"
[ ! -e "$root/etc/counsel/counsel.ini" ] || fail "a purge left /etc/counsel/counsel.ini"
[ ! -e "$root/usr/bin/counsel" ] || fail "a purge left /usr/bin/counsel"
grep -qx counsel "$state/groups" || fail "a purge removed the group counsel"

step "lintian"
# One run for every package: lintian's start-up is much of its time.
status=0
lintian --tag-display-limit 0 "${deb[@]}" >"$work/lintian.log" 2>&1 || status=$?
grep '^W:' "$work/lintian.log" || true
if grep -q '^E:' "$work/lintian.log"; then
  fail "lintian reports errors"; grep '^E:' "$work/lintian.log" >&2
elif [ "$status" != 0 ]; then
  fail "lintian ended with $status"; cat "$work/lintian.log" >&2
fi

step "done"
if ((failures)); then
  echo "$failures failure(s); the packages and the scratch root stay in $work" >&2
  exit 1
fi
rm -rf "$work"
