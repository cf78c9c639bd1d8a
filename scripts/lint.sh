#!/usr/bin/env bash
# The static checks CI runs: the strict build (preset strict: every warning an error, with -Wshadow
# -Wconversion -Wsign-conversion), the layout of .clang-format and the checks of .clang-tidy, over the
# whole tree.
#   JOBS   parallel build and clang-tidy jobs (default: every processor)
set -euo pipefail
cd "$(dirname "$0")/.."
VPLAN_LINT=1 scripts/install-deps.sh
jobs=${JOBS:-$(nproc)}

echo "== strict build" >&2
cmake --preset strict >/dev/null
cmake --build --preset strict -j "$jobs"

sources=() headers=()
while IFS= read -r f; do
  case $f in *.cpp) sources+=("$f") ;; *.h) headers+=("$f") ;; esac
done < <(git ls-files '*.cpp' '*.h')

echo "== clang-format (${#sources[@]} sources, ${#headers[@]} headers)" >&2
clang-format --dry-run -Werror "${sources[@]}" "${headers[@]}"

echo "== clang-tidy" >&2
log=build/strict/clang-tidy.log
# clang-tidy reads the strict build's compile commands; GCC's own warning flags are unknown to it.
printf '%s\n' "${sources[@]}" |
  xargs -P "$jobs" -n 4 clang-tidy -p build/strict --quiet --extra-arg=-Wno-unknown-warning-option \
    >"$log" 2>&1 || true
# Headers are named by their include roots' links (build/strict/include/<library>/<path>).
findings=$(grep -E '^[^ ]+:[0-9]+:[0-9]+: (warning|error):' "$log" |
  sed -E "s#^$PWD/##; s#^build/strict/include/[^/]+/##" | sort -u || true)
if [ -n "$findings" ]; then
  printf '%s\n' "$findings" >&2
  echo "clang-tidy: $(printf '%s\n' "$findings" | wc -l) findings (the whole output: $log)" >&2
  exit 1
fi
echo "lint: clean"
