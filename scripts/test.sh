#!/usr/bin/env bash
# Installs what is missing; checks the layout of the C++ files changed on this branch (or by the
# last commit on main) and runs clang-tidy over the collector's sources; then builds with warnings
# as errors and runs the whole suite three times: in a normal build, in a build with
# AddressSanitizer and UndefinedBehaviorSanitizer, and in a build with ThreadSanitizer. Finally
# runs each fuzz target for a short smoke period.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
scripts/format-check.sh
scripts/tidy.sh

jobs=$(nproc)
run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" -DTM_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 600
}

run_suite build/test-release -DCMAKE_BUILD_TYPE=Release
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite build/test-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTM_SANITIZE=ON -DTM_BENCH=OFF
# A report fails the program that made it (exit code 66), the collector run by the end-to-end
# tests included; the options and suppressions are built in (tools/tsan/).
run_suite build/test-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTM_TSAN=ON -DTM_BENCH=OFF
if [ -x scripts/fuzz.sh ]; then
  scripts/fuzz.sh --smoke
fi
echo "All tests passed."
