#!/usr/bin/env bash
# A collector that writes its flows into database tables. The connection string is read
# from standard input, so that its password shows neither in the process list nor in the shell
# history; it is stored encrypted with the key file NetFlow.key, made beside NetFlow.ini.
#   examples/database.sh RUN-FOLDER < connection-string.txt
# for example with the line
#   Driver=PostgreSQL Unicode;Server=127.0.0.1;Port=5432;Database=flows;Uid=collector;Pwd=...
# or, for ClickHouse,
#   Driver=ClickHouse;Server=127.0.0.1;Port=8123;Database=flows;Uid=collector;Pwd=...
set -euo pipefail
run=$(cd "${1:?usage: $0 RUN-FOLDER}" && pwd)
collector="$run/tallowmere"
[ -x "$collector" ] || { echo "$0: no executable $collector" >&2; exit 2; }

rm -f "$run/NetFlow.ini"
"$collector" --config add-source 127.0.0.1 2055 "Example exporter on this machine" >/dev/null
"$collector" --config database - >/dev/null
"$collector" --config show
