#!/usr/bin/env bash
# Runs clang-tidy with the checks of .clang-tidy over the collector's own sources, in parallel,
# from the compile commands of build/tidy, which it configures when needed. A finding fails the
# run. The tests are left out: they use a row after moving it on purpose (a refused row stays
# whole), set environment variables and join string literals, all of which the checks flag.
#   scripts/tidy.sh [FILE...]   only these files (paths from the repository's top)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=build/tidy

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTM_TESTS=OFF -DTM_BENCH=OFF >/dev/null
if [ $# -gt 0 ]; then
  files=("$@")
else
  # Every translation unit of the build but those it generates (Qt's meta-object code).
  mapfile -t files < <(python3 -c '
import json, sys
root = sys.argv[1]
for entry in json.load(open(sys.argv[2])):
    f = entry["file"]
    if f.startswith(root + "/") and not f.startswith(root + "/build/"):
        print(f)' "$root" "$build/compile_commands.json")
fi

log=$build/tidy.log
# One header is checked in every file that includes it: the findings are told once each.
if printf '%s\n' "${files[@]}" |
    xargs -P "$(nproc)" -n 2 clang-tidy -p "$build" --quiet --header-filter="^$root/" \
      >"$log" 2>&1; then
  echo "clang-tidy found nothing in ${#files[@]} files."
  exit 0
fi
grep -E '^/.*: (warning|error): ' "$log" | sort -u >&2 || cat "$log" >&2
echo "clang-tidy found the faults above (the whole output is in $log)." >&2
exit 1
