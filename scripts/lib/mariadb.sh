# Shared by scripts/dbserver, scripts/cluster, scripts/load and scripts/demo (sourced, not run).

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

# The hall service's GRANT statements as docs/hall.md gives them (column by column, the columns its
# statements read: hallaccount_test holds the guide to them), for 'USER'@'HOST' on DATABASE, one
# statement a line: hall_grants GUIDE DATABASE USER HOST
hall_grants() {
  local guide=$1 database=$2 user=$3 host=$4
  awk '/^GRANT SELECT/ { grant = "" } /^GRANT SELECT/, /;$/ { grant = grant " " $0; if ($0 ~ /;$/) print grant }' "$guide" \
    | sed -e "s/^ *//; s/  */ /g; s/ rovma_coun\./ \`$database\`./; s/'counsel_hall'@'WEB_HOST'/'$user'@'$host'/" \
    | grep -F "'$user'@'$host'"
}
