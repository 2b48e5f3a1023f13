#!/usr/bin/env bash
# scripts/cluster reports the ports a cluster folder was started with, not the ones the caller's
# environment names. Runs without starting a cluster: a folder with kept ports stands for one.
# With RUNNING_CLUSTER_DIR and RUNNING_CLUSTER_PORT set it also checks the folder of a cluster that
# really runs (the test cluster), under a CLUSTER_PORT that names another.
set -uo pipefail
cluster=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/scripts/cluster
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# name | ports file ("" = none) | CLUSTER_PORT ("" = unset) | action | expected stdout | expected exit
cases=(
  "no kept ports, defaults|||ports|3411 3412 3413|0"
  "no kept ports, the environment's||3845|ports|3845 3846 3847|0"
  "kept ports, no environment|client=3841\nreplication=3900||ports|3841 3842 3843|0"
  "kept ports win over the environment|client=3841\nreplication=3900|3411|ports|3841 3842 3843|0"
  "status names the kept ports|client=3841\nreplication=3900|3411|status|node 1: stopped (port 3841) node 2: stopped (port 3842) node 3: stopped (port 3843)|0"
  "a kept file without the replication port|client=3841||ports||1"
  "a kept file that is no number|client=38x1\nreplication=3900||ports||1"
)
for row in "${cases[@]}"; do
  IFS='|' read -r name file env action expected code <<<"$row"
  dir="$work/${name// /-}"
  mkdir -p "$dir"
  [ -n "$file" ] && printf "$file\n" >"$dir/ports"
  if [ -n "$env" ]; then
    out=$(env -u CLUSTER_GALERA_PORT CLUSTER_PORT="$env" "$cluster" "$action" "$dir" 2>/dev/null); rc=$?
  else
    out=$(env -u CLUSTER_PORT -u CLUSTER_GALERA_PORT "$cluster" "$action" "$dir" 2>/dev/null); rc=$?
  fi
  out=$(echo $out)
  if [ "$rc" != "$code" ] || [ "$out" != "$expected" ]; then
    echo "FAIL $name: exit $rc (expected $code), output '$out' (expected '$expected')"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
done

if [ -n "${RUNNING_CLUSTER_DIR:-}" ]; then
  expected="$RUNNING_CLUSTER_PORT $((RUNNING_CLUSTER_PORT + 1)) $((RUNNING_CLUSTER_PORT + 2))"
  out=$(echo $(CLUSTER_PORT=1 CLUSTER_GALERA_PORT=1 "$cluster" ports "$RUNNING_CLUSTER_DIR" 2>/dev/null))
  if [ "$out" != "$expected" ]; then
    echo "FAIL running cluster: ports '$out' (expected '$expected')"; failures=$((failures + 1))
  else
    echo "ok   running cluster: ports"
  fi
  synced=$(CLUSTER_PORT=1 "$cluster" status "$RUNNING_CLUSTER_DIR" 2>/dev/null | grep -c "port $RUNNING_CLUSTER_PORT, Synced")
  if [ "$synced" != 1 ]; then
    echo "FAIL running cluster: status does not show node 1 synced on port $RUNNING_CLUSTER_PORT"; failures=$((failures + 1))
  else
    echo "ok   running cluster: status"
  fi
  # What the nodes say to each other travels over TLS, on the loopback only.
  gport=$(sed -n 's/^replication=//p' "$RUNNING_CLUSTER_DIR/ports")
  wide=$(ss -Hltn 2>/dev/null | awk '{print $4}' | grep -E ":($gport|$((gport + 1))|$((gport + 10))|$((gport + 11))|$((gport + 20))|$((gport + 21)))\$" \
    | grep -v '^127\.0\.0\.1:' || true)
  if [ -n "$wide" ]; then
    echo "FAIL running cluster: node ports open beyond the loopback: $wide"; failures=$((failures + 1))
  else
    echo "ok   running cluster: node ports on the loopback only"
  fi
  if grep -q "listening at ssl://127.0.0.1:$gport" "$RUNNING_CLUSTER_DIR/node1/error.log" \
     && ! grep -q "listening at tcp://" "$RUNNING_CLUSTER_DIR/node1/error.log"; then
    echo "ok   running cluster: replication over TLS"
  else
    echo "FAIL running cluster: node 1 does not replicate over TLS"; failures=$((failures + 1))
  fi
  # A peer without the authority's certificate is not taken: node 1 ends the handshake of one
  # whose certificate another authority signed, and completes it for the nodes' own. Under TLS 1.3
  # the refusal comes after the client's last flight: the client stays two seconds to read it.
  other="$work/other"
  mkdir -p "$other"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj "/CN=stranger" \
    -keyout "$other/key.pem" -out "$other/cert.pem" 2>/dev/null
  handshake() {
    sleep 2 | timeout 10 openssl s_client -connect "127.0.0.1:$gport" -CAfile "$RUNNING_CLUSTER_DIR/tls/ca.pem" \
      -cert "$1" -key "$2" -verify_return_error >"$other/out" 2>&1 && ! grep -qi "alert\|error" "$other/out"
  }
  if handshake "$other/cert.pem" "$other/key.pem"; then
    echo "FAIL running cluster: node 1 took a peer whose certificate no authority of the cluster signed"
    failures=$((failures + 1))
  elif ! handshake "$RUNNING_CLUSTER_DIR/tls/node.pem" "$RUNNING_CLUSTER_DIR/tls/node-key.pem"; then
    echo "FAIL running cluster: node 1 refused the nodes' own certificate: $(grep -i 'alert\|error' "$other/out" | head -1)"
    failures=$((failures + 1))
  else
    echo "ok   running cluster: a stranger's certificate is refused, a node's taken"
  fi
fi
exit $((failures > 0))
