#!/usr/bin/env bash
# Builds the fuzz targets with clang (AddressSanitizer, UndefinedBehaviorSanitizer, libFuzzer) and runs
# each one for a bounded time, starting from its seeds in fuzz/corpus/. Fails when any target crashes,
# leaks, trips a sanitizer, runs out of time or memory on one input, or breaks one of its properties;
# the input that did it is kept under build/fuzz/artifacts/<target>/.
#
#   FUZZ_SECONDS   time per target (default 60)
#   FUZZ_TARGETS   which targets, blank-separated (default: all eight)
#   JOBS           parallel build jobs (default: every processor)
#
# Reproduce a finding with: build/fuzz/fuzz/<target>_fuzz build/fuzz/artifacts/<target>/crash-...
set -euo pipefail
cd "$(dirname "$0")/.."
VPLAN_FUZZ=1 scripts/install-deps.sh

seconds=${FUZZ_SECONDS:-60}
read -r -a targets <<<"${FUZZ_TARGETS:-config plan_argument message_content message_text html_tokenizer html_tree url replies}"
declare -A dict=([config]=yaml [plan_argument]=json [message_content]=html [message_text]=html
  [html_tokenizer]=html_tokenizer [html_tree]=html [url]=url [replies]=json)

dir=build/fuzz  # the fuzz preset's
echo "== fuzz build" >&2
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "${JOBS:-$(nproc)}" --target "${targets[@]/%/_fuzz}"

# halt_on_error: an undefined-behaviour report ends the run like a crash instead of scrolling past.
export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=0
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

passed=0
failed=()
for t in "${targets[@]}"; do
  [ -n "${dict[$t]:-}" ] || { echo "unknown fuzz target: $t" >&2; exit 2; }
  work=$dir/corpus/$t artifacts=$dir/artifacts/$t log=$dir/logs/$t.log
  mkdir -p "$work" "$artifacts" "$(dirname "$log")"
  echo "== fuzz $t (${seconds} s)" >&2
  # The first corpus folder collects new inputs; the seeds are only read.
  if "$dir/fuzz/${t}_fuzz" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 \
      -dict="fuzz/dict/${dict[$t]}.dict" -artifact_prefix="$artifacts/" -print_final_stats=1 \
      "$work" "fuzz/corpus/$t" >"$log" 2>&1; then
    passed=$((passed + 1))
    grep -E '^stat::number_of_executed_units' "$log" | sed "s/^/  $t /" >&2 || true
  else
    failed+=("$t")
    echo "fuzz $t FAILED; the end of its log ($log):" >&2
    grep -v -E '^(#[0-9]+|INFO:)' "$log" | tail -n 40 >&2
  fi
done

echo "fuzz: $passed passed, ${#failed[@]} failed"
[ ${#failed[@]} -eq 0 ]
