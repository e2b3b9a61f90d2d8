#!/usr/bin/env bash
# Takes the documents' screenshots of the settings window and its dialogs under Xvfb:
#   scripts/screenshots.sh [FOLDER]      (default docs/screenshots)
# Not part of the test command; needs the packages of scripts/install-deps.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-docs/screenshots}
mkdir -p "$out"
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j 8 --target tallowmere-windowshots
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1600x1000x24" \
    build/release/tools/windowshots/tallowmere-windowshots "$out"
