#!/usr/bin/env bash
# Makes the example configuration beside a copy of the collector: one NetFlow source, 127.0.0.1
# port 2055, written as CSV files into the folder "flows" there. Run again, it starts afresh.
#   examples/local-csv.sh RUN-FOLDER      (RUN-FOLDER holds the executable "tallowmere")
set -euo pipefail
run=$(cd "${1:?usage: $0 RUN-FOLDER}" && pwd)
collector="$run/tallowmere"
[ -x "$collector" ] || { echo "$0: no executable $collector" >&2; exit 2; }

rm -f "$run/NetFlow.ini"
mkdir -p "$run/flows"
"$collector" --config add-source 127.0.0.1 2055 "Example exporter on this machine" >/dev/null
"$collector" --config output "$run/flows" csv >/dev/null
"$collector" --config show
