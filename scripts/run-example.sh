#!/usr/bin/env bash
# Installs what is missing, builds the collector and runs it in the foreground on the bundled
# example configuration.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DTM_TESTS=OFF -DTM_BENCH=OFF >/dev/null
cmake --build build/release -j "$(nproc)" --target tallowmere
build/release/app/tallowmere --help
