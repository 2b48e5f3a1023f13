#!/usr/bin/env bash
# scripts/cluster-pause-cycles refuses what it cannot run before it touches a cluster, and, with
# RUNNING_CLUSTER_DIR set (the test cluster), hangs its nodes for the time asked and no longer,
# begins each hang only on one view the three have held past the suspect time and the install
# time-out, and leaves the cluster running as it found it; its default hangs hold the suspect
# time itself and a little under and over it.
set -uo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cycles_script=$repo/scripts/cluster-pause-cycles
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }

# name | CYCLES | HANGS ("unset" = not set) | expected exit | expected first line of standard error
cases=(
  "cycles not a number|x|unset|2|CYCLES: a positive number"
  "no hang|1||2|HANGS: at least one time"
  "a hang of 0 s|1|0|2|HANGS: seconds above 0 and at most 60, separated by blanks (0)"
  "a hang past 60 s|1|1 60.5|2|HANGS: seconds above 0 and at most 60, separated by blanks (60.5)"
  "a hang that is no number|1|2,5|2|HANGS: seconds above 0 and at most 60, separated by blanks (2,5)"
)
for row in "${cases[@]}"; do
  IFS='|' read -r name cycles hangs code expected <<<"$row"
  dir="$work/${name// /-}"
  if [ "$hangs" = unset ]; then
    env -u HANGS timeout 20 "$cycles_script" "$cycles" "$dir" >/dev/null 2>"$work/err"; rc=$?
  else
    HANGS="$hangs" timeout 20 "$cycles_script" "$cycles" "$dir" >/dev/null 2>"$work/err"; rc=$?
  fi
  err=$(head -1 "$work/err")
  if [ "$rc" != "$code" ] || [ "$err" != "$expected" ]; then
    fail "$name: exit $rc (expected $code), '$err' (expected '$expected')"
  elif [ -e "$dir" ]; then
    fail "$name: refused, but made $dir"
  else
    echo "ok   $name"
  fi
done

if [ -n "${RUNNING_CLUSTER_DIR:-}" ]; then
  # Two hangs of 1 s, far below the suspect time, on nodes 1 and 2, one writer beside them.
  out=$(HANGS=1 WRITERS=1 SYNC_SECONDS=120 timeout 300 "$cycles_script" 2 "$RUNNING_CLUSTER_DIR" 2>&1); rc=$?
  echo "$out"
  [ "$rc" = 0 ] || fail "running cluster: exit $rc"
  # The hang lasts the time asked, and no more than half a second beyond it on a busy machine.
  held=$(sed -n 's/^cycle *[0-9]*: node [0-9] hung *\([0-9.]*\) s (asked 1)[ ,].*/\1/p' <<<"$out")
  [ "$(wc -w <<<"$held")" = 2 ] || fail "running cluster: not two cycles of a 1 s hang"
  for h in $held; do
    awk -v h="$h" 'BEGIN { exit !(h >= 1 && h < 1.5) }' || fail "running cluster: a hang of 1 s asked lasted $h s"
  done
  [ "$(grep -c 'one view again *[0-9.]* s after it' <<<"$out")" = 2 ] || fail "running cluster: a cycle without its time to one view"
  # Each hang began on one view held longer than the suspect time and the install time-out.
  settle=$(sed -n 's/.*each cycle begun on one view held \([0-9.]*\) s).*/\1/p' <<<"$out")
  [ -n "$settle" ] && awk -v s="$settle" 'BEGIN { exit !(s >= 2) }' || fail "running cluster: no time a view must hold ($settle)"
  viewed=$(sed -n 's/^cycle *[0-9]*: .* on a view held \([0-9.]*\) s,.*/\1/p' <<<"$out")
  [ "$(wc -w <<<"$viewed")" = 2 ] || fail "running cluster: not two cycles begun on a view"
  for v in $viewed; do
    awk -v v="$v" -v s="$settle" 'BEGIN { exit !(v > s) }' || fail "running cluster: a hang began on a view held $v s, not past $settle s"
  done
  grep -qx "healthy nodes left the primary component: 0 times, in 0 of 2 cycles" <<<"$out" \
    || fail "running cluster: no last line of 0 departures"
  status=$("$repo/scripts/cluster" status "$RUNNING_CLUSTER_DIR" 2>/dev/null)
  [ "$(grep -c ', Synced, Primary, cluster size 3$' <<<"$status")" = 3 ] \
    || fail "running cluster: not left running and whole: $status"
  "$repo/scripts/cluster" sql 1 "$RUNNING_CLUSTER_DIR" -e "drop database if exists pausecycles" \
    || fail "running cluster: its table not dropped"
  [ "$failures" = 0 ] && echo "ok   running cluster: two hangs of 1 s"
  # The default hangs, as the first line names them: the suspect time, and 0.1 s under and over it.
  first=$(HANGS_ONLY=1 "$cycles_script" 1 "$RUNNING_CLUSTER_DIR" 2>&1 | head -1)
  suspect=$(sed -n 's/.*evs.suspect_timeout PT\([0-9.]*\)S.*/\1/p' <<<"$first")
  listed=$(sed -n 's/.* hung in turn for \(.*\) s in turn .*/\1/p' <<<"$first")
  for h in $(awk -v s="$suspect" 'BEGIN { print s - 0.1, s, s + 0.1 }'); do
    [[ " $listed " == *" $h "* ]] || fail "default hangs ($listed) without $h s (suspect time $suspect s)"
  done
  [ "$failures" = 0 ] && echo "ok   default hangs: $listed"
fi
[ "$failures" = 0 ]
