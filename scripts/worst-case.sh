#!/usr/bin/env bash
# Runs the whole program on its worst inputs: both plan arguments at the largest size a command line
# carries (128 KiB each) filled with hostile markup, posting to the local test homeserver. Each run
# must post once and exit 0 within WORST_LIMIT_SECONDS (default 0.5) of wall time and WORST_LIMIT_MB
# (default 64) of peak memory, as /usr/bin/time -v measures them. Prints one line per input, with the
# program's own CPU time beside the wall time (the rest is the test homeserver taking the request).
#   WORST_INPUTS   only these inputs, blank-separated (default: all)
#   JOBS           parallel build jobs (default: every processor)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
command -v /usr/bin/time >/dev/null || { echo "worst-case: /usr/bin/time is missing (Debian package time)" >&2; exit 2; }

limit_s=${WORST_LIMIT_SECONDS:-0.5}
limit_mb=${WORST_LIMIT_MB:-64}
cmake --preset release >/dev/null
cmake --build --preset release -j "${JOBS:-$(nproc)}" --target vplan-post >/dev/null
program=$PWD/build/release/vplan-post

tmp=$(mktemp -d)
server_pid=
cleanup() {
  # The server ends by the signal, so its status is not the script's (errexit applies here too).
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT

/usr/bin/python3 tests/support/test_homeserver.py --port-file "$tmp/ports" --record-file "$tmp/record" \
  >"$tmp/server.log" 2>&1 &
server_pid=$!
for _ in $(seq 100); do [ -s "$tmp/ports" ] && break; sleep 0.1; done
port=$(awk '$1 == "http" { print $2 }' "$tmp/ports")
[ -n "$port" ] || { echo "worst-case: the test homeserver did not start" >&2; cat "$tmp/server.log" >&2; exit 2; }

mkdir -p "$tmp/work" "$tmp/quenbrook" "$tmp/args"
cat >"$tmp/quenbrook/config.yaml" <<YAML
bot:
  homeserver_url: http://127.0.0.1:$port
  user: bot
  password: secret
  room_id: '!room:homeserver.test'
YAML

# One file per input, at most 131071 bytes: a plan argument of one entry whose note holds the markup,
# and the plans with the most entries an argument can hold.
/usr/bin/python3 - "$tmp/args" <<'PY'
import base64, json, sys
out = sys.argv[1]
limit = 128 * 1024 - 1                     # one argument, its closing NUL aside
room = limit // 4 * 3 - 200                # JSON bytes left for the note
def distinct_fonts(limit):
    text, i = "<p>", 0
    while len(text) + len("<font color=%d>" % i) + 4 <= limit:
        text += "<font color=%d>" % i
        i += 1
    return text + "</p>"
def fill(head, unit, tail=""):
    n = (room - len(head) - len(tail)) // len(unit)
    return head + unit * n + tail
cases = {
    "flat-text": fill("", "Raumwechsel "),
    "flat-tags": fill("", "<b>x</b> "),
    "unclosed-formatting": "".join("<i c=%d>x" % i for i in range(room // 12))[:room],
    "unclosed-div": fill("", "<div>", "x"),
    "nested-lists": fill("", "<ul><li>", "x"),
    "nested-ordered-lists-with-lines": fill("", "<ol><li>a<br>", "x"),
    "unclosed-blockquote-with-lines": fill("", "<blockquote>")[: room // 2] + fill("", "x<br>")[: room // 2],
    "long-list": fill("<ol start=7>", "<li>x", "</ol>"),
    "character-references": fill("", "&amp;"),
    "nested-tables": fill("", "<table><tr><td>", "x"),
    # Misnested formatting: every "<a>" runs the adoption agency over the "<div>" before it.
    "misnested-formatting": fill("", "<a><div>", "x"),
    # Thousands of distinct formatting elements, closed by a paragraph, that every later paragraph
    # re-opens: the standard's own tree grows with the square of the length.
    "distinct-formatting-reopened": distinct_fonts(room // 2) + fill("", "<p>x</p>")[: room // 2 - 8],
}
plans = {}
for name, note in cases.items():
    entry = {"hour": "3", "class": "7b", "representative": "Herr Lange", "teacher": "Frau Berg",
             "subject": "Mathe", "room": "A12", "note": note}
    plans[name] = json.dumps([entry], ensure_ascii=False, separators=(",", ":"))
# The most entries an argument can carry: each makes seven labelled lines of its own.
json_room = limit // 4 * 3
plans["densest-plan-empty-entries"] = "[" + ",".join(["{}"] * ((json_room - 1) // 3)) + "]"
plans["densest-plan-null-entries"] = "[" + ",".join(["null"] * ((json_room - 1) // 5)) + "]"
for name, text in plans.items():
    arg = base64.b64encode(text.encode()).decode()
    assert len(arg) <= limit, (name, len(arg))
    open(f"{out}/{name}", "w").write(arg)
PY

printf '%-34s %8s %8s %10s %6s %s\n' input "wall s" "cpu s" "peak MiB" exit posted
failed=0
runs=0
for f in "$tmp"/args/*; do
  name=$(basename "$f")
  [ -z "${WORST_INPUTS:-}" ] || [[ " $WORST_INPUTS " == *" $name "* ]] || continue
  arg=$(cat "$f")
  runs=$((runs + 1))
  posts_before=$(grep -c '^method PUT' "$tmp/record" 2>/dev/null || true)
  set +e
  (cd "$tmp/work" && /usr/bin/time -v -o "$tmp/time" "$program" "$arg" "$arg" 2>"$tmp/stderr")
  status=$?
  set -e
  posts_after=$(grep -c '^method PUT' "$tmp/record" 2>/dev/null || true)
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; printf "%.2f", s }' "$tmp/time")
  cpu=$(awk -F': ' '/(User|System) time \(seconds\)/ { s += $2 } END { printf "%.2f", s }' "$tmp/time")
  rss_kb=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$tmp/time")
  mib=$(awk -v k="$rss_kb" 'BEGIN { printf "%.1f", k / 1024 }')
  posted=$((posts_after - posts_before))
  verdict=ok
  if [ "$status" -ne 0 ] || [ "$posted" -ne 1 ] ||
     awk -v w="$wall" -v l="$limit_s" -v m="$mib" -v lm="$limit_mb" 'BEGIN { exit !(w > l || m > lm) }'; then
    verdict=FAILED
    failed=$((failed + 1))
  fi
  printf '%-34s %8s %8s %10s %6s %s %s\n' "$name" "$wall" "$cpu" "$mib" "$status" "$posted" "$verdict"
  [ "$status" -eq 0 ] || sed 's/^/    /' "$tmp/stderr" | tail -n 3
done

echo "worst-case: $((runs - failed)) passed, $failed failed"
[ "$failed" -eq 0 ]
