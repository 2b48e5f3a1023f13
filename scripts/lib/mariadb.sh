# Shared by scripts/dbserver and scripts/cluster (sourced, not run).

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
