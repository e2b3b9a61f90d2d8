#!/usr/bin/env bash
# The floor of CPU time per million flows on this machine, beside nfcapd's under the same load:
# nfcapd (nfdump's collector, its binary files, a 128 MiB receive buffer with net.core.rmem_max
# raised for the run) and bench_floor (bench/output/ReceiveWriteFloor.cpp: receiving as the
# collector does and writing fixed bytes per flow, nothing decoded) one after the other, each
# offered the same datagrams: the floor with the page-cache advice the collector's file writer
# gives, for each size of --bytes (the collector's V5 CSV line is 148 bytes of the load
# generator's text), and once more without the advice. Prints each one's CPU time per million
# flows, and nfcapd's bytes written per flow and its split into user and system time.
#
#   scripts/bench-floor.sh [--versions "5 9"] [--rate N] [--seconds S] [--runs R]
#                          [--bytes "148 124"] [--sender PATH] [--build-dir DIR]
# --sender PATH offers the load with nfsend or another generator of its command line
# (HOST PORT VERSION RATE SECONDS [BATCH [SOURCE_ADDRESS [FIRST_FLOW]]]).
set -euo pipefail
cd "$(dirname "$0")/.."

versions="5 9"
rate=1000000
seconds=5
runs=3
sizes="148 124"
sender=
build=build/bench-floor
while [ $# -gt 0 ]; do
  case "$1" in
    --versions) versions=$2; shift 2 ;;
    --rate) rate=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --bytes) sizes=$2; shift 2 ;;
    --sender) sender=$(realpath "$2"); shift 2 ;;
    --build-dir) build=$2; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
command -v nfcapd >/dev/null || { echo "nfcapd is missing: scripts/install-deps.sh installs nfdump" >&2; exit 2; }
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTM_TESTS=OFF -DTM_BENCH=ON >/dev/null
cmake --build "$build" -j 4 --target bench_floor tallowmere-loadgen >/dev/null
loadgen=$(pwd)/$build/tools/loadgen/tallowmere-loadgen
floor=$(pwd)/$build/bench/output/bench_floor

. scripts/udp-sockets.sh

buffer=134217728
rmem=$(sysctl -n net.core.rmem_max)
if [ "$rmem" -lt "$buffer" ]; then
  sysctl -q -w net.core.rmem_max="$buffer" || echo "net.core.rmem_max stays $rmem: nfcapd gets less" >&2
  trap 'sysctl -q -w net.core.rmem_max='"$rmem"'' EXIT
fi

offer() {  # PORT VERSION
  if [ -n "$sender" ]; then
    "$sender" 127.0.0.1 "$1" "$2" "$rate" "$seconds" 32 127.0.0.1 100000000
  elif [ "$2" = 9 ]; then
    "$loadgen" --port "$1" --versions 9 --v9-templates ipv4 --duration "$seconds" --threads 4 --rate "$rate" --seed 1
  else
    "$loadgen" --port "$1" --versions "$2" --records 30 --duration "$seconds" --threads 4 --rate "$rate" --seed 1
  fi
}

nfcapd_one() {  # VERSION
  local dir port pid
  dir=$(mktemp -d "${TMPDIR:-/tmp}/tallowmere-floor-XXXXXX")
  port=$(free_port)
  nfcapd -w "$dir" -B "$buffer" -p "$port" >"$dir/nfcapd.log" 2>&1 &
  pid=$!
  for _ in $(seq 200); do port_bound "$port" && break; sleep 0.05; done
  offer "$port" "$1" >/dev/null
  sleep 1
  local ticks user system drops stored bytes
  ticks=$(getconf CLK_TCK)
  read -r user system < <(awk '{ sub(/^.*\) /, ""); print $12, $13 }' "/proc/$pid/stat")
  drops=$(socket_drops "$port")
  kill -TERM "$pid"
  wait "$pid" || true
  stored=$(nfdump -R "$dir" -I 2>/dev/null | awk '/^Flows:/ { print $2; exit }')
  bytes=$(find "$dir" -name 'nfcapd.2*' -exec cat {} + | wc -c)
  awk -v u="$user" -v s="$system" -v t="$ticks" -v n="${stored:-0}" -v b="$bytes" -v d="$drops" 'BEGIN {
    printf "  nfcapd               %.3f s per million flows (user %.2f s, system %.2f s; %d flows stored, %.1f bytes of file per flow, %d datagrams dropped)\n",
      (n > 0 ? (u + s) / t / n * 1e6 : 0), u / t, s / t, n, (n > 0 ? b / n : 0), d }'
  rm -rf "$dir"
}

floor_one() {  # VERSION BYTES [--advise]
  local dir port pid line drops
  dir=$(mktemp -d "${TMPDIR:-/tmp}/tallowmere-floor-XXXXXX")
  port=$(free_port)
  "$floor" "$port" "$2" "$dir" ${3:-} >"$dir/out" 2>&1 &
  pid=$!
  for _ in $(seq 200); do port_bound "$port" && break; sleep 0.05; done
  offer "$port" "$1" >/dev/null
  drops=$(socket_drops "$port")
  wait "$pid" || true
  line=$(cat "$dir/out")
  printf "  %-20s %s (%d datagrams dropped)\n" "floor $2 B${3:+ advised}" "${line#floor: }" "$drops"
  rm -rf "$dir"
}

echo "Machine: $(nproc) cores ($(lscpu | sed -n 's/^Model name: *//p' | head -1)); $(nfcapd -V 2>&1 | head -1)"
echo "Offered: $rate flows/s for $seconds s a run by $( [ -n "$sender" ] && basename "$sender" || echo tallowmere-loadgen)"
for v in $versions; do
  for run in $(seq "$runs"); do
    echo
    echo "NetFlow V$v, run $run, load $(cut -d' ' -f1-3 /proc/loadavg)"
    nfcapd_one "$v"
    for bytes in $sizes; do floor_one "$v" "$bytes" --advise; done
    floor_one "$v" "${sizes%% *}"
  done
done
