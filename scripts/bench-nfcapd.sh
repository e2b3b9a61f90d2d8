#!/usr/bin/env bash
# CPU time of nfcapd (nfdump's collector, writing its binary files) for the load that
# scripts/bench-collector.sh offers, so that the collector's CPU time per million flows can be
# read beside another collector's of the same hour.
#
#   scripts/bench-nfcapd.sh [--versions "5 9"] [--rate N] [--seconds S] [--build-dir DIR]
set -euo pipefail
cd "$(dirname "$0")/.."

versions="5 9"
rate=1000000
seconds=5
build=build/bench-collector
while [ $# -gt 0 ]; do
  case "$1" in
    --versions) versions=$2; shift 2 ;;
    --rate) rate=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --build-dir) build=$2; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
command -v nfcapd >/dev/null || { echo "nfcapd is missing: scripts/install-deps.sh installs nfdump" >&2; exit 2; }
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTM_TESTS=OFF -DTM_BENCH=OFF >/dev/null
cmake --build "$build" -j 8 --target tallowmere-loadgen >/dev/null
loadgen=$(pwd)/$build/tools/loadgen/tallowmere-loadgen

. scripts/udp-sockets.sh

echo "Machine: $(nproc) cores ($(lscpu | sed -n 's/^Model name: *//p' | head -1)); $(nfcapd -V 2>&1 | head -1)"
for version in $versions; do
  dir=$(mktemp -d "${TMPDIR:-/tmp}/tallowmere-nfcapd-XXXXXX")
  port=$(free_port)
  nfcapd -w "$dir" -B 33554432 -p "$port" >"$dir/nfcapd.log" 2>&1 &
  pid=$!
  for _ in $(seq 200); do port_bound "$port" && break; sleep 0.05; done
  if [ "$version" = 9 ]; then extra=(--v9-templates ipv4); else extra=(--records 30); fi
  sum=$("$loadgen" --port "$port" --versions "$version" "${extra[@]}" --duration "$seconds" \
        --threads 4 --rate "$rate" --seed 1)
  sleep 1
  ticks=$(getconf CLK_TCK)
  cpu=$(awk -v t="$ticks" '{ sub(/^.*\) /, ""); printf "%.2f", ($12 + $13) / t }' "/proc/$pid/stat")
  drops=$(socket_drops "$port")
  kill -TERM "$pid"
  wait "$pid" || true
  offered=$(sed -n 's/.* flows=\([0-9]*\).*/\1/p' <<<"$sum")
  awk -v v="$version" -v offered="$offered" -v cpu="$cpu" -v drops="$drops" 'BEGIN {
    printf "nfcapd, NetFlow V%s: %d flows offered, %d datagrams dropped by the kernel; CPU time %.2f s = %.3f s per million flows\n", v, offered, drops, cpu, (offered > 0 ? cpu / offered * 1e6 : 0)
  }'
  rm -rf "$dir"
done
