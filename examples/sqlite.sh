#!/usr/bin/env bash
# A collector that writes its flows into tables of an SQLite database file, through the SQLite
# ODBC driver: no database server is needed. The database file is made on the first batch.
#   examples/sqlite.sh RUN-FOLDER
set -euo pipefail
run=$(cd "${1:?usage: $0 RUN-FOLDER}" && pwd)
collector="$run/tallowmere"
[ -x "$collector" ] || { echo "$0: no executable $collector" >&2; exit 2; }

rm -f "$run/NetFlow.ini"
"$collector" --config add-source 127.0.0.1 2055 "Example exporter on this machine" >/dev/null
echo "Driver=SQLite3;Database=$run/flows.db;JournalMode=WAL;SyncPragma=NORMAL" | "$collector" --config database - >/dev/null
"$collector" --config show
