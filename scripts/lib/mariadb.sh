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
# take database/tls and database/ca: left out, verify-ca when COUNSEL_DB_CA names the certificate
# authority's file, else off.
tls_level() {
  local tls=${COUNSEL_DB_TLS:-}
  tls=${tls,,}
  [ -n "$tls" ] || { [ -n "${COUNSEL_DB_CA:-}" ] && tls=verify-ca || tls=off; }
  printf '%s' "$tls"
}

# The [client] option lines that give the mariadb client the terminals' TLS level (off, required,
# verify-ca, verify-identity; tls_level) and COUNSEL_DB_CA. off is plain, as at a terminal: the
# client would otherwise take TLS from any server that offers it. Refuses a level that verifies
# without an authority: the client would take any certificate.
tls_client_options() {
  local tls ca=${COUNSEL_DB_CA:-}
  tls=$(tls_level)
  case "$tls" in
    off) printf 'skip-ssl\n' ;;
    required) printf 'ssl\n' ;;
    verify-ca|verify-identity)
      [ -n "$ca" ] || { echo "COUNSEL_DB_TLS is $tls but COUNSEL_DB_CA names no certificate authority" >&2; return 1; }
      [ -r "$ca" ] || { echo "COUNSEL_DB_CA names $ca, which cannot be read" >&2; return 1; }
      printf 'ssl\nssl-ca=%s\n' "$ca"
      [ "$tls" = verify-ca ] || printf 'ssl-verify-server-cert\n' ;;
    *) echo "COUNSEL_DB_TLS is $tls: write off, required, verify-ca or verify-identity" >&2; return 1 ;;
  esac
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
      echo "the database server $server was refused: its certificate does not name ${server%:*}, the address COUNSEL_DB_SERVER gives, and COUNSEL_DB_TLS $tls compares them: set COUNSEL_DB_SERVER to a name or address the certificate lists, or COUNSEL_DB_TLS to verify-ca, which checks the authority and compares no names" ;;
    *"self-signed certificate"*|*"unable to get local issuer certificate"*|*"unable to get issuer certificate"*|*"unable to verify the first certificate"*|*"certificate verify failed"*)
      echo "the database server $server was refused: its certificate is not signed by the certificate authority in COUNSEL_DB_CA (${COUNSEL_DB_CA:-}), which COUNSEL_DB_TLS $tls checks: name in COUNSEL_DB_CA the file of the authority that signed the server's certificate (the office's ca.pem, as the terminals' database/ca)" ;;
    *"ERROR 1045"*|*"error: 1045"*)
      if [ "$tls" = off ] && [ $# -gt 0 ] && "$@" --ssl -e "select 1" >/dev/null 2>&1; then
        echo "the database server $server refused the account: it requires TLS and COUNSEL_DB_TLS is off: set COUNSEL_DB_TLS to verify-ca and COUNSEL_DB_CA to the file of the office's certificate authority (ca.pem), as the terminals' database/tls and database/ca"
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
