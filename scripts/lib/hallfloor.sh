# The floor for the hall's phones (sourced by scripts/load): the very bytes the service answered,
# served by nginx, a server made for it, so that the phones' figures against it show what the
# machine and the phones themselves allow. A private nginx on a loopback port, its configuration,
# pages, logs and pid in a folder of the run's own; the system's nginx is never touched.
#   floor_capture BASE_URL DIR RANKS   the service's answers into DIR/pages (boards, a rank's place)
#   floor_start DIR PORT                starts nginx on 127.0.0.1:PORT serving DIR/pages
#   floor_stop DIR                      stops it

floor_nginx=${FLOOR_NGINX:-/usr/sbin/nginx}

floor_capture() {
  local base=$1 dir=$2 ranks=$3 board rank
  mkdir -p "$dir/pages/board"
  for board in 5 6 7 8 4 1 0; do
    # A board the service does not have is not there for nginx either (404 for both).
    curl -fsS -m 30 -o "$dir/pages/board/$board.json" "$base/board/$board.json" 2>/dev/null \
      || rm -f "$dir/pages/board/$board.json"
  done
  # Board 5's own page, which nginx answers to a screen pinned to any of its pages (the query
  # is no part of the file's name).
  curl -fsS -m 30 -o "$dir/pages/board/5" "$base/board/5" 2>/dev/null || rm -f "$dir/pages/board/5"
  # The first phone's rank's place: every rank's answer has the same shape (the same figures of the
  # round with the rank's own count), so nginx answers it to every rank the phones ask.
  read -r rank <"$ranks" || true
  curl -fsS -m 30 -o "$dir/pages/candidate.json" "$base/candidate.json?rank=${rank:-1}" \
    || { echo "the service did not answer rank ${rank:-1}'s place for the floor" >&2; return 1; }
}

floor_start() {
  local dir=$1 port=$2
  [ -x "$floor_nginx" ] || { echo "missing $floor_nginx: install nginx-light (scripts/install)" >&2; return 1; }
  mkdir -p "$dir/temp"
  # The workers run as nobody: they read the pages and nothing else of the run's folder (its
  # parent is only passed through).
  chmod a+x "$(dirname "$dir")"
  chmod a+rx "$dir" "$dir/pages" "$dir/pages/board"
  chmod a+r "$dir"/pages/*.json "$dir"/pages/board/* 2>/dev/null || true
  cat >"$dir/nginx.conf" <<EOF
worker_processes ${FLOOR_WORKERS:-4};
worker_rlimit_nofile 65536;
pid $dir/nginx.pid;
error_log $dir/error.log warn;
user nobody nogroup;
events { worker_connections 16384; multi_accept on; accept_mutex off; }
http {
  access_log off;
  client_body_temp_path $dir/temp/body;
  proxy_temp_path $dir/temp/proxy;
  fastcgi_temp_path $dir/temp/fastcgi;
  uwsgi_temp_path $dir/temp/uwsgi;
  scgi_temp_path $dir/temp/scgi;
  keepalive_requests 1000000;
  keepalive_timeout 120s;
  types { application/json json; text/html html; }
  default_type application/json;
  server {
    listen 127.0.0.1:$port backlog=4096 reuseport;
    root $dir/pages;
  }
}
EOF
  "$floor_nginx" -p "$dir" -e "$dir/error.log" -c "$dir/nginx.conf" || return 1
  local _
  for _ in $(seq 50); do
    curl -fsS -o /dev/null "http://127.0.0.1:$port/board/5.json" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "the floor's nginx did not answer on 127.0.0.1:$port (see $dir/error.log)" >&2
  return 1
}

floor_stop() {
  local dir=$1 pid
  [ -f "$dir/nginx.pid" ] || return 0
  pid=$(cat "$dir/nginx.pid")
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  rm -f "$dir/nginx.pid"
}
