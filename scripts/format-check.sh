#!/usr/bin/env bash
# Checks that the C++ files changed since BASE are laid out as .clang-format says (clang-format
# --dry-run -Werror); files nobody touched are left as they are.
#   scripts/format-check.sh [BASE]   BASE: a commit; by default the merge base with main, or
#                                    HEAD~1 when HEAD is on main itself
# Changes not yet committed count as changed.
set -euo pipefail
cd "$(dirname "$0")/.."

base=${1:-}
if [ -z "$base" ]; then
  main=main
  git rev-parse -q --verify main >/dev/null || main=origin/main
  base=$(git merge-base HEAD "$main" 2>/dev/null || true)
  if [ -z "$base" ] || [ "$base" = "$(git rev-parse HEAD)" ]; then
    # On main itself: the last commit. A repository of one commit has nothing to compare with.
    base=$(git rev-parse -q --verify HEAD~1 || true)
    [ -n "$base" ] || { echo "No earlier commit to compare with; nothing to check."; exit 0; }
  fi
fi

mapfile -t files < <(git diff --name-only --diff-filter=ACMR "$base" -- '*.cpp' '*.h')
if [ ${#files[@]} -eq 0 ]; then
  echo "No C++ file changed since $(git rev-parse --short "$base")."
  exit 0
fi
if ! clang-format --dry-run -Werror "${files[@]}"; then
  echo "Not laid out as .clang-format says (run clang-format -i on the files above)." >&2
  exit 1
fi
echo "${#files[@]} changed C++ files laid out as .clang-format says."
