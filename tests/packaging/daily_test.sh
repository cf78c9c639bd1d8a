#!/usr/bin/env bash
# The daily helper against a stand-in export and a stand-in vplan-post that
# records its arguments: both plans must arrive as base64 -w0 of the export's
# output, today's first, and a failed or oversized export must stop the run
# before vplan-post starts.
#   daily_test.sh HELPER
set -euo pipefail
helper=$1
for tool in base64 sh; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

mkdir -p "$scratch/bin"
# The export prints $PLAN_today or $PLAN_next, or fails when FAIL_DAY names
# the day asked for.
cat >"$scratch/export" <<'EOF'
#!/bin/sh
[ "$1" = --day ] || exit 2
[ "${FAIL_DAY:-}" = "$2" ] && { echo "export: database unreachable" >&2; exit 3; }
eval "printf '%s\n' \"\$PLAN_$2\""
EOF
cat >"$scratch/bin/vplan-post" <<'EOF'
#!/bin/sh
printf '%s' "$#" >"$CALLS/argc"
printf '%s' "$1" >"$CALLS/today"
printf '%s' "$2" >"$CALLS/next"
exit "${POST_STATUS:-0}"
EOF
chmod 755 "$scratch/export" "$scratch/bin/vplan-post"

big() { head -c "$1" /dev/zero | tr '\0' 'x'; }
small='[{"hour":"1","class":"5a","note":"Raum 3 <b>neu</b>"}]'
multi='[
  {"hour": "2", "teacher": "Ott"},
  {"hour": "3", "teacher": "Mei"}
]'

# name | today's JSON | next day's JSON | failing day | vplan-post status | want status | want stderr
# The limit is 131071 bytes of Base64: 98301 bytes of JSON give 131068,
# 98302 give 131072.
cases=(
  "two days|$small|$multi||0|0|"
  "empty days|[]|[]||0|0|"
  "status passed on|$small|[]||1|1|"
  "today fails|$small|$small|today|0|1|export: database unreachable
vplan-post-daily: plan export for today failed: $scratch/export --day today"
  "next fails|$small|$small|next|0|1|export: database unreachable
vplan-post-daily: plan export for next failed: $scratch/export --day next"
  "largest argument|$(big 98301)|[]||0|0|"
  "too large|[]|$(big 98302)||0|1|vplan-post-daily: the plan for next is too large for one argument: 131072 bytes of Base64, at most 131071"
)
for c in "${cases[@]}"; do
  IFS='|' read -r -d '' name today next fail_day post_status want_status want_err <<<"$c" || true
  want_err=${want_err%$'\n'}
  calls=$scratch/calls-${name// /-}
  mkdir -p "$calls"
  status=0
  PLAN_today=$today PLAN_next=$next FAIL_DAY=$fail_day POST_STATUS=$post_status CALLS=$calls \
    VPLAN_PLAN_EXPORT=$scratch/export PATH="$scratch/bin:$PATH" \
    sh "$helper" >"$calls/out" 2>"$calls/err" || status=$?
  [ "$status" -eq "$want_status" ] || fail "$name: exit status $status, want $want_status"
  [ "$(cat "$calls/err")" = "$want_err" ] || fail "$name: standard error"$'\n'"$(cat "$calls/err")"$'\n'"want"$'\n'"$want_err"
  [ ! -s "$calls/out" ] || fail "$name: standard output not empty"
  if [ -n "$want_err" ]; then
    [ ! -e "$calls/argc" ] || fail "$name: vplan-post was started"
    continue
  fi
  [ "$(cat "$calls/argc" 2>/dev/null)" = 2 ] || fail "$name: vplan-post did not get two arguments"
  [ "$(cat "$calls/today")" = "$(printf '%s' "$today" | base64 -w0)" ] || fail "$name: today's argument"
  [ "$(cat "$calls/next")" = "$(printf '%s' "$next" | base64 -w0)" ] || fail "$name: next day's argument"
  # What vplan-post decodes must be the export's JSON, line breaks and all.
  [ "$(base64 -d "$calls/next")" = "$next" ] || fail "$name: next day's argument does not decode to the export"
done

# On the journal's stream (JOURNAL_STREAM names standard error's file) the
# helper's own failure is marked with priority err; the export's words stay as
# they are. A JOURNAL_STREAM of another file marks nothing.
for stream in own other; do
  calls=$scratch/calls-journal-$stream
  mkdir -p "$calls"
  : >"$calls/err"
  journal=$(stat -c '%d:%i' "$calls/err")
  [ "$stream" = own ] || journal=$(stat -c '%d:%i' "$scratch/export")
  status=0
  PLAN_today='[]' PLAN_next='[]' FAIL_DAY=next CALLS=$calls JOURNAL_STREAM=$journal \
    VPLAN_PLAN_EXPORT=$scratch/export PATH="$scratch/bin:$PATH" \
    sh "$helper" >"$calls/out" 2>>"$calls/err" || status=$?
  mark=
  [ "$stream" = own ] && mark='<3>'
  want="export: database unreachable
${mark}vplan-post-daily: plan export for next failed: $scratch/export --day next"
  [ "$status" -eq 1 ] || fail "journal ($stream): exit status $status, want 1"
  [ "$(cat "$calls/err")" = "$want" ] || fail "journal ($stream): standard error"$'\n'"$(cat "$calls/err")"$'\n'"want"$'\n'"$want"
done

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo ok
