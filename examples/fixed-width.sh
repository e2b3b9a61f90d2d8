#!/usr/bin/env bash
# A collector for two exporters, one over IPv4 and one over IPv6, writing fixed-width text files
# into the folder "flows" beside the executable. Adjust the addresses to your exporters.
#   examples/fixed-width.sh RUN-FOLDER
set -euo pipefail
run=$(cd "${1:?usage: $0 RUN-FOLDER}" && pwd)
collector="$run/tallowmere"
[ -x "$collector" ] || { echo "$0: no executable $collector" >&2; exit 2; }

rm -f "$run/NetFlow.ini"
mkdir -p "$run/flows"
"$collector" --config add-source 192.0.2.1 2055 "Border router" >/dev/null
"$collector" --config add-source 2001:db8::1 2055 "Border router, IPv6 export" >/dev/null
"$collector" --config output "$run/flows" fixed >/dev/null
"$collector" --config show
