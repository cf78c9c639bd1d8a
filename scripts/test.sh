#!/usr/bin/env bash
# Builds everything and runs the whole test suite twice: once as built for use (preset release),
# once under AddressSanitizer and UndefinedBehaviorSanitizer (preset asan), each in build/<preset>.
#   JOBS   parallel build and test jobs (default: every processor)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

jobs=${JOBS:-$(nproc)}
for preset in release asan; do
  echo "== $preset build" >&2
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "== $preset tests" >&2
  ctest --preset "$preset" -j "$jobs"
done
