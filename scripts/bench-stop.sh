#!/usr/bin/env bash
# Stop benchmark: runs the collector in the foreground ("/RUN") on a temporary configuration (one
# source on 127.0.0.1, CSV files), offers it NetFlow V5 from the load generator on loopback at a
# fixed rate, and sends SIGTERM while datagrams still arrive. For every run it prints how long the
# stop took, the collector's totals line, the rows on disk, and the flows that are neither on disk
# nor counted as lost (the goal is 0), then the minimum, median and maximum over the runs.
#
#   scripts/bench-stop.sh [--rate N] [--runs N] [--seconds S] [--build-dir DIR] [--keep]
set -euo pipefail
cd "$(dirname "$0")/.."

rate=2000000
runs=10
seconds=3
build=build/bench-collector
keep=0
while [ $# -gt 0 ]; do
  case "$1" in
    --rate) rate=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --build-dir) build=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTM_TESTS=OFF -DTM_BENCH=OFF >/dev/null
cmake --build "$build" -j 4 --target tallowmere tallowmere-loadgen >/dev/null
loadgen=$(pwd)/$build/tools/loadgen/tallowmere-loadgen

. scripts/udp-sockets.sh

echo "Machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "Offered: NetFlow V5 (30 records a datagram) at $rate flows/s on loopback, SIGTERM after ${seconds} s while it still arrives; $runs runs"

results=$(mktemp)
for run in $(seq "$runs"); do
  dir=$(mktemp -d "${TMPDIR:-/tmp}/tallowmere-bench-stop-XXXXXX")
  cp "$build/tallowmere/tallowmere" "$dir/tallowmere"
  mkdir "$dir/flows"
  port=$(free_port)
  "$dir/tallowmere" --config add-source 127.0.0.1 "$port" "bench" >/dev/null
  "$dir/tallowmere" --config output "$dir/flows" csv >/dev/null
  "$dir/tallowmere" /RUN 2>"$dir/stderr.txt" &
  pid=$!
  for _ in $(seq 200); do port_bound "$port" && break; sleep 0.05; done
  "$loadgen" --port "$port" --versions 5 --records 30 --threads 4 --rate "$rate" \
    --duration $((seconds + 30)) --seed "$run" --quiet >/dev/null 2>&1 &
  feed=$!
  sleep "$seconds"
  began=$(date +%s.%N)
  kill -TERM "$pid"
  rc=0
  wait "$pid" || rc=$?
  ended=$(date +%s.%N)
  kill "$feed" 2>/dev/null || true
  wait "$feed" 2>/dev/null || true

  files=$(find "$dir/flows" -type f | wc -l)
  lines=$(find "$dir/flows" -type f -exec cat {} + | wc -l)
  on_disk=$((lines - files))  # every file begins with its header line
  totals=$(sed -n 's/.*\] Since the start: //p' "$dir/stderr.txt" | tail -1)
  awk -v run="$run" -v rc="$rc" -v began="$began" -v ended="$ended" -v disk="$on_disk" \
      -v totals="$totals" 'BEGIN {
    n = split(totals, w, /[ ,;]+/)
    for (i = 1; i < n; i++) {
      if (w[i + 1] == "flows" && w[i + 2] == "received") received = w[i]
      if (w[i + 1] == "rows" && w[i + 2] == "written") written = w[i]
      if (w[i + 1] == "rows" && w[i + 2] == "on") way = w[i]
      if (w[i + 1] == "rows" && w[i + 2] == "refused") refused = w[i]
      if (w[i + 1] == "rows" && w[i + 2] == "lost") failed = w[i]
      if (w[i + 1] == "rows" && w[i + 2] == "not") unwritten = w[i]
      if (w[i + 1] == "rows" && w[i + 2] == "without") untemplated = w[i]
      if (w[i + 1] == "datagrams" && w[i + 2] == "dropped") kernel = w[i]
    }
    uncounted = received - disk - refused - failed - unwritten - untemplated
    printf "run %2d: stop took %.2f s (exit %d); %d flows received, %d rows on disk (%d counted written), lost and counted: %d refused, %d write failures, %d not written at stop, %d on their way; %d datagrams dropped by the kernel; uncounted: %d\n",
      run, ended - began, rc, received, disk, written, refused, failed, unwritten, way, kernel, uncounted
    printf "%.3f %d %d\n", ended - began, uncounted, refused + failed + unwritten > "/dev/stderr"
  }' 2>>"$results"
  if [ $keep = 1 ]; then echo "  kept $dir"; else rm -rf "$dir"; fi
done
summary() {  # column name
  sort -n | awk -v name="$1" '{ v[NR] = $1 } END { printf "%s: minimum %s, median %s, maximum %s\n", name, v[1], v[int((NR + 1) / 2)], v[NR] }'
}
echo "Over $runs runs (load $(cut -d' ' -f1-3 /proc/loadavg)):"
cut -d' ' -f1 "$results" | summary "  stop took (s)"
cut -d' ' -f2 "$results" | summary "  flows neither on disk nor counted"
cut -d' ' -f3 "$results" | summary "  rows lost and counted at the stop"
rm -f "$results"
