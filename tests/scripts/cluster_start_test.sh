#!/usr/bin/env bash
# A start of scripts/cluster that fails stops what it started: given too short a join wait
# (CLUSTER_JOIN_SECONDS) the start gives up in those words, and then no process of its folder runs
# and none of its ports is taken; a second start on the same folder and ports, with the default
# wait, brings all three nodes up (it used to fail with "Address already in use", or found the
# first start's nodes still running). Runs a cluster of its own in START_TEST_DIR on
# START_TEST_PORT and START_TEST_GALERA_PORT, and stops it again.
set -uo pipefail
cluster=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/scripts/cluster
dir=${START_TEST_DIR:?the folder of the cluster the test starts}
export CLUSTER_PORT=${START_TEST_PORT:?node 1 client port} CLUSTER_GALERA_PORT=${START_TEST_GALERA_PORT:?node 1 replication port}
# Long enough for node 1 to start on a quiet machine, too short for a node's whole copy over the
# copy's TLS tunnel (about 13 s on an empty cluster).
short=6
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }
ok() { echo "ok   $*"; }

# The cluster's processes: any whose command line names the folder.
folder_processes() {
  ps -eo pid=,args= | FOLDER="$dir/" awk 'index($0, ENVIRON["FOLDER"]) { print }'
}
ports=()
for n in 0 1 2; do
  g=$((CLUSTER_GALERA_PORT + 10 * n))
  ports+=("$((CLUSTER_PORT + n))" "$g" "$((g + 1))" "$((g + 2))")
done
listening() {
  local open p taken=()
  open=$(ss -Hltn | awk '{ n = split($4, a, ":"); print a[n] }')
  for p in "${ports[@]}"; do grep -qx "$p" <<<"$open" && taken+=("$p"); done
  echo "${taken[*]}"
}

"$cluster" stop "$dir" >/dev/null 2>&1
rm -rf "$dir"
trap '"$cluster" stop "$dir" >/dev/null 2>&1; rm -rf "$dir"' EXIT
[ -z "$(listening)" ] || { echo "FAIL the test's ports are taken before it starts: $(listening)"; exit 1; }

# A join wait that is no whole number is refused before anything starts.
if CLUSTER_JOIN_SECONDS=2m "$cluster" start "$dir" >/dev/null 2>"$dir.err"; then
  fail "CLUSTER_JOIN_SECONDS=2m was taken"
elif ! grep -q "CLUSTER_JOIN_SECONDS: whole seconds" "$dir.err"; then
  fail "CLUSTER_JOIN_SECONDS=2m refused without its words: $(cat "$dir.err")"
else
  ok "a join wait that is no whole number is refused"
fi
rm -f "$dir.err"

begun=$SECONDS
CLUSTER_JOIN_SECONDS=$short "$cluster" start "$dir" >"$dir.out" 2>&1
rc=$?
sed 's/^/  | /' "$dir.out" | grep -v '^  | 20[0-9][0-9]-' | head -20
if [ "$rc" = 0 ]; then
  fail "the start with a join wait of $short s succeeded: the test needs a slower join"
else
  grep -Eq "node [123] did not join within $short s \(CLUSTER_JOIN_SECONDS\)" "$dir.out" \
    && ok "the start gave up at the join wait, in its words" || fail "the start gave up without naming the join wait"
  grep -q "the cluster did not start: stopped node(s)" "$dir.out" \
    && ok "it says it stopped the nodes it launched" || fail "it does not say what it stopped"
fi
echo "  (the failed start took $((SECONDS - begun)) s)"
left=$(folder_processes)
[ -z "$left" ] && ok "no process of the cluster's folder is left" || fail "processes left: $left"
taken=$(listening)
[ -z "$taken" ] && ok "none of the cluster's ports is taken" || fail "ports still taken: $taken"

# The next start on the same folder and ports, with the default wait.
if "$cluster" start "$dir" >"$dir.out" 2>&1; then
  ok "the next start on the same ports brings the cluster up"
else
  fail "the next start failed: $(grep -v '^20[0-9][0-9]-' "$dir.out" | tail -5)"
fi
grep -E "^node [123] joined in" "$dir.out" | sed 's/^/  | /'
synced=$("$cluster" status "$dir" 2>/dev/null | grep -c 'Synced, Primary, cluster size 3$')
[ "$synced" = 3 ] && ok "three synced nodes" || fail "$synced of 3 nodes synced"
grep -q "Address already in use" "$dir"/node*/error.log && fail "a node met a port in use" || ok "no node met a port in use"
rm -f "$dir.out"

[ "$failures" = 0 ] || { echo "$failures failed"; exit 1; }
echo "all passed"
