#!/usr/bin/env bash
# Whole-collector benchmark: runs the collector in the foreground ("/RUN") on a temporary
# configuration (one source on 127.0.0.1, CSV files), offers it NetFlow from the load generator
# on loopback at a fixed rate for a fixed time, and prints what arrived on disk, what the kernel
# dropped before the collector could read it, and what was lost inside the collector.
#
#   scripts/bench-collector.sh [--versions "5 9"] [--rate-v5 N] [--rate-v9 N] [--seconds S]
#                              [--format csv|fixed] [--build-dir DIR] [--keep]
set -euo pipefail
cd "$(dirname "$0")/.."

versions="5 9"
rate_v5=3000000
rate_v9=2000000
seconds=10
format=csv
build=build/bench-collector
keep=0
while [ $# -gt 0 ]; do
  case "$1" in
    --versions) versions=$2; shift 2 ;;
    --rate-v5) rate_v5=$2; shift 2 ;;
    --rate-v9) rate_v9=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --format) format=$2; shift 2 ;;
    --build-dir) build=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTM_TESTS=OFF -DTM_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target tallowmere tallowmere-loadgen >/dev/null
loadgen=$(pwd)/$build/tools/loadgen/tallowmere-loadgen

# UDP counters of the whole machine: RcvbufErrors and InErrors of the "Udp:" lines.
udp_counter() {
  awk -v name="$1" '/^Udp:/ { if (!hdr) { for (i = 2; i <= NF; i++) col[$i] = i; hdr = 1 }
                              else print $col[name] }' /proc/net/snmp
}
# The drop counter of the socket bound to a local UDP port (last column of /proc/net/udp).
socket_drops() {
  awk -v port="$(printf '%04X' "$1")" 'NR > 1 { split($2, a, ":"); if (a[2] == port) d += $NF }
                                        END { print d + 0 }' /proc/net/udp
}
port_bound() {
  awk -v port="$(printf '%04X' "$1")" 'NR > 1 { split($2, a, ":"); if (a[2] == port) f = 1 }
                                        END { exit !f }' /proc/net/udp
}
output_bytes() { du -sb "$1" | cut -f1; }
free_port() { /usr/bin/python3 -c 'import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

echo "Machine: $(nproc) cores ($(lscpu | sed -n 's/^Model name: *//p' | head -1)), $(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo) memory"
echo "Offered: ${seconds} s per run on loopback, output $format files"

run_one() {
  local version=$1 rate=$2
  local dir port pid sum
  dir=$(mktemp -d "${TMPDIR:-/tmp}/tallowmere-bench-XXXXXX")
  cp "$build/app/tallowmere" "$dir/tallowmere"
  mkdir "$dir/flows"
  port=$(free_port)
  "$dir/tallowmere" --config add-source 127.0.0.1 "$port" bench >/dev/null
  "$dir/tallowmere" --config output "$dir/flows" "$format" >/dev/null
  "$dir/tallowmere" /RUN 2>"$dir/stderr.txt" &
  pid=$!
  for _ in $(seq 200); do port_bound "$port" && break; sleep 0.05; done

  local rcvbuf0 inerr0 rcvbuf1 inerr1 drops
  rcvbuf0=$(udp_counter RcvbufErrors)
  inerr0=$(udp_counter InErrors)
  local extra=()
  # Full datagrams as exporters send them: 30 V5 records, or the common 18-field IPv4 template.
  if [ "$version" = 9 ]; then extra=(--v9-templates ipv4); else extra=(--records 30); fi
  local began ended
  began=$(date +%s.%N)
  ended=$began
  sum=$("$loadgen" --port "$port" --versions "$version" "${extra[@]}" --duration "$seconds" --threads 4 \
        --rate "$rate" --seed 1)
  # Wait until the files stop growing: the writers drain what the receiver queued.
  local last=-1 now stable=0
  while [ $stable -lt 20 ]; do
    now=$(output_bytes "$dir/flows")
    if [ "$now" = "$last" ]; then stable=$((stable + 1)); else stable=0; ended=$(date +%s.%N); fi
    last=$now
    sleep 0.1
  done
  drops=$(socket_drops "$port")
  rcvbuf1=$(udp_counter RcvbufErrors)
  inerr1=$(udp_counter InErrors)
  local peak
  peak=$(awk '/VmHWM/ { printf "%.0f MiB", $2 / 1024 }' "/proc/$pid/status")
  kill -TERM "$pid"
  local rc=0
  wait "$pid" || rc=$?

  local files lines written offered datagrams sent_seconds refused
  files=$(find "$dir/flows" -type f | wc -l)
  lines=$(find "$dir/flows" -type f -exec cat {} + | wc -l)
  written=$((lines - files))  # every file begins with its header line
  offered=$(sed -n 's/.* flows=\([0-9]*\).*/\1/p' <<<"$sum")
  datagrams=$(sed -n 's/^datagrams=\([0-9]*\).*/\1/p' <<<"$sum")
  sent_seconds=$(sed -n 's/.* seconds=\([0-9.]*\).*/\1/p' <<<"$sum")
  refused=$(sed -n 's/.* refused=\([0-9]*\).*/\1/p' <<<"$sum")
  awk -v v="$version" -v rate="$rate" -v offered="$offered" -v dg="$datagrams" \
      -v sent="$sent_seconds" -v written="$written" -v began="$began" -v ended="$ended" \
      -v drops="$drops" -v rb=$((rcvbuf1 - rcvbuf0)) -v ie=$((inerr1 - inerr0)) \
      -v files="$files" -v peak="$peak" -v rc="$rc" -v refused="$refused" 'BEGIN {
    span = ended - began
    per = dg > 0 ? offered / dg : 0
    kernel = drops * per
    inside = offered - written - kernel
    printf "\nNetFlow V%s, asked for %d flows/s\n", v, rate
    printf "  offered            %12d flows in %d datagrams over %.2f s = %.0f flows/s (%d datagrams refused by the sending socket)\n", offered, dg, sent, (sent > 0 ? offered / sent : 0), refused
    printf "  written            %12d flows into %d files; %.0f flows/s (first datagram to last row on disk: %.2f s)\n", written, files, (span > 0 ? written / span : 0), span
    printf "  kernel dropped     %12d datagrams (socket drop counter; machine-wide RcvbufErrors +%d, InErrors +%d) = about %.0f flows\n", drops, rb, ie, kernel
    printf "  lost in collector  %12.0f flows\n", inside
    printf "  collector          peak memory %s, exit code %d\n", peak, rc
  }'
  if [ $keep = 1 ]; then echo "  kept $dir"; else rm -rf "$dir"; fi
}

for v in $versions; do
  case $v in
    5) run_one 5 "$rate_v5" ;;
    9) run_one 9 "$rate_v9" ;;
    *) run_one "$v" "$rate_v5" ;;
  esac
done
