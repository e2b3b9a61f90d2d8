#!/usr/bin/env bash
# Installs what is missing, builds the collector and runs it in the foreground on the example
# configuration: one source, 127.0.0.1 port 2055, CSV files into run/example/flows.
set -euo pipefail
cd "$(dirname "$0")/.."
# Only what building the headless collector and running it into files needs; the test command
# installs the rest.
bash scripts/install-deps.sh example
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DTM_TESTS=OFF -DTM_BENCH=OFF \
  -DTM_WINDOW=OFF >/dev/null
cmake --build build/release -j "$(nproc)" --target tallowmere tallowmere-loadgen

# The collector keeps NetFlow.ini and its log beside its executable, so it runs from a copy.
run=run/example
mkdir -p "$run"
cp build/release/tallowmere/tallowmere "$run/tallowmere"
bash examples/local-csv.sh "$run"
run=$(cd "$run" && pwd)

cat <<INFO

Flows are written as CSV files into $run/flows,
one file per exporter and record layout (a new file after 100,000 records);
the log is $run/NetFlow_<time>.log.

Point an exporter at 127.0.0.1 port 2055, for example
  softflowd -i lo -v 9 -n 127.0.0.1:2055          (live traffic of an interface)
  softflowd -r capture.pcap -v 5 -n 127.0.0.1:2055  (a capture file)
or send generated flows from another terminal:
  build/release/tools/loadgen/tallowmere-loadgen --host 127.0.0.1 --port 2055 --versions 5,9 --flows 10000
Change the configuration with $run/tallowmere --config ... (see --help).
Ctrl-C stops the collector.

INFO
exec "$run/tallowmere" --run
