# Shared by scripts/dbserver, scripts/cluster and the office scripts (sourced, not run).

# The first of the named programs on the PATH or in /usr/sbin.
find_bin() { for b in "$@"; do command -v "$b" >/dev/null 2>&1 && { command -v "$b"; return; }; [ -x "/usr/sbin/$b" ] && { echo "/usr/sbin/$b"; return; }; done; echo "missing: $*" >&2; exit 1; }

# Creates the application's account with every right on the server, through the client command
# given as arguments (the statements go through its stdin, never on a command line).
create_account() {
  local user=${COUNSEL_DB_USER:-admin} password=${COUNSEL_DB_PASSWORD:-Tervoxal#5928}
  local esc_user=${user//\'/\'\'} esc_pw=${password//\\/\\\\}
  esc_pw=${esc_pw//\'/\'\'}
  "$@" <<SQL
CREATE USER IF NOT EXISTS '${esc_user}'@'127.0.0.1' IDENTIFIED BY '${esc_pw}';
CREATE USER IF NOT EXISTS '${esc_user}'@'localhost' IDENTIFIED BY '${esc_pw}';
GRANT ALL PRIVILEGES ON *.* TO '${esc_user}'@'127.0.0.1' WITH GRANT OPTION;
GRANT ALL PRIVILEGES ON *.* TO '${esc_user}'@'localhost' WITH GRANT OPTION;
SQL
}

# Makes a certificate authority and a server certificate signed by it in DIR (ca.pem, ca-key.pem,
# server.pem, server-key.pem), the server's valid for the names given ("DNS:localhost,IP:127.0.0.1").
# Kept while they stay valid for another day: a server restarted mid-run keeps the authority its
# clients already trust. The keys are readable by their owner only.
make_certificates() {
  local dir=$1 names=$2
  if [ -f "$dir/ca.pem" ] && [ -f "$dir/server.pem" ] && [ -f "$dir/server-key.pem" ] \
     && openssl x509 -checkend 86400 -noout -in "$dir/server.pem" >/dev/null 2>&1 \
     && openssl x509 -checkend 86400 -noout -in "$dir/ca.pem" >/dev/null 2>&1; then
    return 0
  fi
  mkdir -p "$dir"
  chmod 700 "$dir"
  (
    set -e
    cd "$dir"
    umask 077
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 3650 \
      -subj "/CN=counsel test authority" -keyout ca-key.pem -out ca.pem 2>/dev/null
    chmod 644 ca.pem
    issue_certificate server "counsel test server" "$names" serverAuth
  ) || { echo "openssl could not make the certificates in $dir" >&2; return 1; }
}

# Inside a folder holding the authority (ca.pem, ca-key.pem): NAME.pem and NAME-key.pem, signed by
# it for the names given and the uses given (serverAuth, or serverAuth,clientAuth).
issue_certificate() {
  local name=$1 subject=$2 names=$3 uses=$4
  openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -subj "/CN=$subject" -keyout "$name-key.pem" -out "$name.csr" 2>/dev/null
  printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=%s\n' \
    "$names" "$uses" >"$name.ext"
  openssl x509 -req -in "$name.csr" -CA ca.pem -CAkey ca-key.pem -CAcreateserial -days 825 \
    -extfile "$name.ext" -out "$name.pem" 2>/dev/null
  rm -f "$name.csr" "$name.ext" ca.srl
  chmod 644 "$name.pem"
}

# A certificate the nodes of a cluster show each other (its name holds no blank: the whole-copy
# script passes it along in an address), made beside make_certificates' files in DIR
# and signed by the same authority: it serves and it connects (replication, incremental and whole
# copies), so it carries both uses. Kept while valid.
make_node_certificate() {
  local dir=$1 names=$2
  if [ -f "$dir/node.pem" ] && [ -f "$dir/node-key.pem" ] \
     && openssl x509 -checkend 86400 -noout -in "$dir/node.pem" >/dev/null 2>&1; then
    return 0
  fi
  [ -f "$dir/ca-key.pem" ] || { echo "the certificate authority's key is missing in $dir" >&2; return 1; }
  (
    set -e
    cd "$dir"
    umask 077
    issue_certificate node counsel-cluster-node "$names" serverAuth,clientAuth
  ) || { echo "openssl could not make the nodes' certificate in $dir" >&2; return 1; }
}

# The TLS level the office scripts take from COUNSEL_DB_TLS and COUNSEL_DB_CA, as the terminals
# take database/tls and database/ca: left out, verify-identity when COUNSEL_DB_CA names the
# certificate authority's file, else off. The terminals' default, verify-ca, is no level these
# scripts can hold (tls_client_options).
tls_level() {
  local tls=${COUNSEL_DB_TLS:-}
  tls=${tls,,}
  [ -n "$tls" ] || { [ -n "${COUNSEL_DB_CA:-}" ] && tls=verify-identity || tls=off; }
  printf '%s' "$tls"
}

# The [client] option lines that give the mariadb tools the terminals' TLS level (tls_level) and
# COUNSEL_DB_CA. off is plain, as at a terminal: the client would otherwise take TLS from any
# server that offers it. Asked for TLS without comparing the certificate's names, the tools
# talk plain text to a server whose greeting offers no TLS, on the very connection that carries
# the account: required and verify-ca are refused here, since only verify-identity is held by the
# tools themselves (a server without TLS is refused before the account is sent). A level that
# verifies without an authority is refused too: the client would take any certificate.
tls_client_options() {
  local tls ca=${COUNSEL_DB_CA:-}
  tls=$(tls_level)
  case "$tls" in
    off) printf 'skip-ssl\n' ;;
    required|verify-ca)
      echo "COUNSEL_DB_TLS is $tls, which the mariadb tools of the office commands do not hold: they talk plain text, the account and every row with it, to a server (or a machine in between) that offers no TLS; set COUNSEL_DB_TLS to verify-identity, which they hold on the connection that carries the account, with COUNSEL_DB_CA naming the office's ca.pem and COUNSEL_DB_SERVER a name or address the server's certificate lists" >&2
      return 1 ;;
    verify-identity)
      [ -n "$ca" ] || { echo "COUNSEL_DB_TLS is $tls but COUNSEL_DB_CA names no certificate authority" >&2; return 1; }
      [ -r "$ca" ] || { echo "COUNSEL_DB_CA names $ca, which cannot be read" >&2; return 1; }
      printf 'ssl\nssl-ca=%s\nssl-verify-server-cert\n' "$ca" ;;
    *) echo "COUNSEL_DB_TLS is $tls: write off, required, verify-ca or verify-identity" >&2; return 1 ;;
  esac
}

# The [client] option line that limits the mariadb tools to the sign-in method the office's
# accounts are made with (IDENTIFIED BY: mysql_native_password, built into the client). Every other
# method comes from the client's plugin folder, the clear-text one and dialog among them, which
# hand the password over in a form the server can read: pointed at an empty folder of the
# script's own ($1), the tools refuse a server that asks for one before the password leaves.
auth_client_options() {
  printf 'plugin-dir=%s\n' "$1"
}

# The terminals' connect bound (database/connectTimeout), as COUNSEL_DB_CONNECT_TIMEOUT gives it:
# how long an office command waits for a server's greeting, and for its answer when asked on the
# way whether it still answers.
connect_bound() {
  local seconds=${COUNSEL_DB_CONNECT_TIMEOUT:-5}
  if ! [[ "$seconds" =~ ^[0-9]{1,4}$ ]] || [ "$seconds" -lt 1 ] || [ "$seconds" -gt 3600 ]; then
    echo "COUNSEL_DB_CONNECT_TIMEOUT is $seconds: write a number of seconds from 1 to 3600" >&2
    return 1
  fi
  printf '%s' "$((10#$seconds))"
}

# The option lines that bound the mariadb client's wait for the greeting ($1 seconds). They go
# last, in a group only the client reads: mariadb-dump knows no such option and would stop at it.
bound_client_options() {
  printf '[mysql]\nconnect-timeout=%s\n' "$1"
}

# Whether the server answers: a sign-in and "select 1" through the command's own option file
# ($1; its level holds there as on the command's own sessions), given the connect bound ($2) and
# two seconds more for the answer. Returns 1 when the server did not answer (no greeting, no
# answer, no listener); a server that answered and refused returns 0: the command's own
# connection then tells it in its words.
server_answers() {
  local options=$1 bound=$2 client out status=0
  client=$(command -v mariadb || command -v mysql) || return 0
  out=$(timeout -k 1 "$((bound + 2))" "$client" --defaults-extra-file="$options" --protocol=tcp --batch \
          --skip-column-names -e 'select 1' 2>&1 </dev/null) || status=$?
  [ "$status" -ne 0 ] || return 0
  case "$status" in 124|137) return 1 ;; esac
  case "$out" in *"ERROR 2002 "*|*"ERROR 2003 "*|*"ERROR 2006 "*|*"ERROR 2013 "*) return 1 ;; esac
  return 0
}

# Watches the command whose process is $1 while it runs: every 5 s asks whether the server still
# answers (server_answers, option file $2, bound $3). A server that stops answering midway (hung,
# stopped, cut off) would hold the command for ever, since the mariadb tools have no read bound:
# the file $4 is made and the command ended. It ends itself when the command has ended.
watch_server() {
  local pid=$1 options=$2 bound=$3 flag=$4 step=''
  trap '[ -z "$step" ] || kill "$step" 2>/dev/null; exit 0' TERM
  while kill -0 "$pid" 2>/dev/null; do
    sleep 5 &
    step=$!
    wait "$step" || true
    kill -0 "$pid" 2>/dev/null || return 0
    server_answers "$options" "$bound" &
    step=$!
    if ! wait "$step"; then
      : >"$flag"
      kill -TERM "$pid" 2>/dev/null || true
      return 0
    fi
  done
}

# Runs a mariadb tool (the arguments) with the server watched (watch_server on the option file
# $watch_options, bound $watch_bound, file $silent_flag); its exit status. The caller's standard
# input reaches the tool.
watched() {
  local tool watcher status=0
  "$@" <&0 &
  tool=$!
  watch_server "$tool" "$watch_options" "$watch_bound" "$silent_flag" </dev/null >/dev/null 2>&1 &
  watcher=$!
  wait "$tool" || status=$?
  kill "$watcher" 2>/dev/null || true
  wait "$watcher" 2>/dev/null || true
  return "$status"
}

# Whether the client's error output ($1) tells of a server that said nothing: no greeting within
# the bound, or a link lost while a statement waited.
silent_error() {
  case "$1" in *"ERROR 2013 "*|*"ERROR 2006 "*|*"error: 2013: "*) return 0 ;; esac
  return 1
}

# The words of a server that did not answer within the bound: $1 the database, $2 the server
# (host:port), $3 the bound.
silent_server() {
  printf 'the database %s on %s did not answer: nothing came back within %s s (COUNSEL_DB_CONNECT_TIMEOUT); the server is stopped, hung or cut off' "$1" "$2" "$3"
}

# What a refusal of the mariadb client says about the TLS settings and what to change, in one
# line, or nothing when it is no matter of TLS. $1 is the client's error output, $2 the server
# as the script reached it (host:port); the rest, when given, runs the client as the script does
# (its option file first): a plain terminal refused in the words of a wrong password is tried
# once more over TLS, which tells a server that requires TLS from a wrong password.
tls_refusal_advice() {
  local errors=$1 server=$2 tls
  shift 2
  tls=$(tls_level)
  case "$errors" in
    *"Validation of SSL server certificate failed"*)
      echo "the database server $server was refused: its certificate does not name ${server%:*}, the address COUNSEL_DB_SERVER gives, and COUNSEL_DB_TLS $tls compares them: set COUNSEL_DB_SERVER to a name or address the certificate lists (verify-identity is the one level the office commands hold; they take no verify-ca)" ;;
    *" could not be loaded"*)
      local method
      method=$(printf '%s\n' "$errors" | sed -n 's/.*Plugin \([A-Za-z0-9_]*\) could not be loaded.*/\1/p' | head -1)
      echo "the database server $server was refused: it asked for the sign-in method ${method:-unknown}, which the office's accounts are not made with (install.md makes them with mysql_native_password) and which would hand it the password in a form it can read; the password was not sent: a server of the office never asks for it, so look at what answers at that address" ;;
    *"server does not support it"*|*"server doesn't support"*)
      echo "the database server $server was refused: it offered no TLS, and COUNSEL_DB_TLS $tls talks to a server over TLS only; the account was not sent to it: give the server TLS as install.md's section \"TLS between the terminals and the server\" says (have_ssl must read YES there); if it has TLS, something between this PC and the server took it out" ;;
    *"self-signed certificate"*|*"unable to get local issuer certificate"*|*"unable to get issuer certificate"*|*"unable to verify the first certificate"*|*"certificate verify failed"*)
      echo "the database server $server was refused: its certificate is not signed by the certificate authority in COUNSEL_DB_CA (${COUNSEL_DB_CA:-}), which COUNSEL_DB_TLS $tls checks: name in COUNSEL_DB_CA the file of the authority that signed the server's certificate (the office's ca.pem, as the terminals' database/ca)" ;;
    *"ERROR 1045"*|*"error: 1045"*)
      if [ "$tls" = off ] && [ $# -gt 0 ] && "$@" --ssl -e "select 1" >/dev/null 2>&1; then
        echo "the database server $server refused the account: it requires TLS and COUNSEL_DB_TLS is off: set COUNSEL_DB_TLS to verify-identity and COUNSEL_DB_CA to the file of the office's certificate authority (ca.pem), with COUNSEL_DB_SERVER a name or address the server's certificate lists"
      fi ;;
  esac
}

# The hall service's GRANT statements as docs/hall.md gives them (column by column, the columns its
# statements read: hallaccount_test holds the guide to them), for 'USER'@'HOST' on DATABASE, one
# statement a line: hall_grants GUIDE DATABASE USER HOST
hall_grants() {
  local guide=$1 database=$2 user=$3 host=$4
  awk '/^GRANT SELECT/ { grant = "" } /^GRANT SELECT/, /;$/ { grant = grant " " $0; if ($0 ~ /;$/) print grant }' "$guide" \
    | sed -e "s/^ *//; s/  */ /g; s/ rovma_coun\./ \`$database\`./; s/'counsel_hall'@'WEB_HOST'/'$user'@'$host'/" \
    | grep -F "'$user'@'$host'"
}

# How an office script tells a connection that failed, before the client's own words: a server
# that answered and refused (an error number below 2000 is the server's: 1045 a wrong account or
# password) is no server that did not answer. $1 is the client's error output ("ERROR 1045 ..."
# of mariadb, 'Got error: 1045: "..."' of mariadb-dump), $2 the database, $3 the server as the
# script reached it (host:port), $4 the account.
connect_failure() {
  local number
  number=$(printf '%s\n' "$1" | sed -n -e 's/^ERROR \([0-9]*\) .*/\1/p' -e 's/^.*Got error: \([0-9]*\): .*/\1/p' | head -1)
  case "$number" in
    1044|1045|1698) printf 'the database server %s refused the account %s' "$3" "$4" ;;
    2059) printf 'the database server %s asked for a sign-in method that is refused' "$3" ;;
    1[0-9][0-9][0-9]|[1-9][0-9][0-9]) printf 'the database server %s refused the connection' "$3" ;;
    *) printf 'the database %s on %s did not answer' "$2" "$3" ;;
  esac
}
