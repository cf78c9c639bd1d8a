#!/usr/bin/env bash
# The main job, end to end on this machine: build vplan-post, start the local test homeserver on
# loopback, post the sample plan in examples/ for both days, and show what the homeserver received.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
scripts/install-deps.sh

cmake --preset release >/dev/null
cmake --build --preset release --target vplan-post -j "${JOBS:-$(nproc)}" >/dev/null

scratch=$(mktemp -d)
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

mkdir -p "$scratch/work" "$scratch/quenbrook"
/usr/bin/python3 tests/support/test_homeserver.py --port-file "$scratch/ports" \
  --record-file "$scratch/requests" &
server_pid=$!
for _ in $(seq 100); do [ -s "$scratch/ports" ] && break; sleep 0.1; done
port=$(awk '$1 == "http" {print $2}' "$scratch/ports")
[ -n "$port" ] || { echo "the local homeserver did not start" >&2; exit 1; }

cat >"$scratch/quenbrook/config.yaml" <<YAML
bot:
  homeserver_url: http://127.0.0.1:$port
  user: vplan-bot
  password: demo-password
  room_id: "!vertretung:homeserver.test"
YAML
chmod 600 "$scratch/quenbrook/config.yaml"

echo "== vplan-post \"\$(base64 -w0 examples/plan-today.json)\" \"\$(base64 -w0 examples/plan-next-day.json)\""
status=0
(cd "$scratch/work" && "$root/build/release/vplan-post" \
  "$(base64 -w0 "$root/examples/plan-today.json")" "$(base64 -w0 "$root/examples/plan-next-day.json")") || status=$?
echo "== exit status $status"
echo
echo "== what the homeserver received"
/usr/bin/python3 tests/support/test_homeserver.py show "$scratch/requests"
exit "$status"
