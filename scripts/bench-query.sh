#!/usr/bin/env bash
# The query over stored flows beside nfdump and zstdcat | mawk, on the same flows: the collector
# and nfcapd receive the same V5 and V9 datagrams (bench/query/flowpair.c sends each datagram to
# both), then the top 10 sources by bytes are asked of the collector's zstd CSV files
# (tallowmere query), of nfcapd's files (nfdump -R DIR -s srcip/bytes -n 10) and of the
# collector's files through zstdcat | mawk; the script prints each one's time and rows per
# second, and whether the three answers are the same.
#
#   scripts/bench-query.sh [--flows N] [--rate N] [--build-dir DIR] [--keep DIR]
# N flows are sent, half V5 and half V9 (100,000,000 unless told), at --rate flows per second
# (1,500,000). --keep leaves the files in DIR for more queries.
set -euo pipefail
cd "$(dirname "$0")/.."

flows=100000000
rate=1500000
build=build/bench-query
keep=
while [ $# -gt 0 ]; do
  case "$1" in
    --flows) flows=$2; shift 2 ;;
    --rate) rate=$2; shift 2 ;;
    --build-dir) build=$2; shift 2 ;;
    --keep) keep=$2; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
for tool in nfcapd nfdump zstdcat mawk cc; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: scripts/install-deps.sh installs it" >&2; exit 2; }
done
# A build folder of its own is made without the tests; one given that exists keeps its options.
if [ -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" >/dev/null
else
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTM_TESTS=OFF -DTM_BENCH=OFF >/dev/null
fi
cmake --build "$build" -j 4 --target tallowmere >/dev/null
. scripts/udp-sockets.sh

work=${keep:-$(mktemp -d "${TMPDIR:-/tmp}/tallowmere-bench-query-XXXXXX")}
mkdir -p "$work/collector/flows" "$work/nfcapd"
cleanup() {
  [ -n "${cpid:-}" ] && kill "$cpid" 2>/dev/null || true
  [ -n "${npid:-}" ] && kill "$npid" 2>/dev/null || true
  [ -z "$keep" ] && rm -rf "$work"
}
trap cleanup EXIT
cc -O2 -o "$work/flowpair" bench/query/flowpair.c
exe=$work/collector/tallowmere
cp "$build/tallowmere/tallowmere" "$exe"
cport=$(free_port)
nport=$(free_port)
"$exe" --config output "$work/collector/flows" csv zstd >/dev/null
"$exe" --config add-source 127.0.0.1 "$cport" bench >/dev/null
"$exe" --config metrics off >/dev/null
(cd "$work/collector" && exec ./tallowmere --run 2>"$work/collector.err") &
cpid=$!
nfcapd -w "$work/nfcapd" -p "$nport" -B 134217728 -y >"$work/nfcapd.log" 2>&1 &
npid=$!
for _ in $(seq 200); do port_bound "$cport" && port_bound "$nport" && break; sleep 0.05; done

echo "Machine: $(nproc) cores ($(lscpu | sed -n 's/^Model name: *//p' | head -1)); $(nfdump -V 2>&1 | head -1); load before: $(cut -d' ' -f1-3 /proc/loadavg)"
half=$((flows / 2))
"$work/flowpair" "$cport" "$nport" 5 "$half" "$rate" 1 | sed 's/^/V5 sent: /'
"$work/flowpair" "$cport" "$nport" 9 "$((flows - half))" "$rate" 2 | sed 's/^/V9 sent: /'
sleep 2
echo "dropped by the kernel: collector $(socket_drops "$cport"), nfcapd $(socket_drops "$nport")"
kill -TERM "$cpid"; wait "$cpid" || true; cpid=
kill -TERM "$npid"; wait "$npid" || true; npid=
echo "files: collector $(ls "$work/collector/flows" | wc -l) ($(du -sh "$work/collector/flows" | cut -f1)), nfcapd $(ls "$work/nfcapd" | wc -l) ($(du -sh "$work/nfcapd" | cut -f1))"

# Each is run twice, the first to bring the files into the page cache; the second is timed.
timed() {
  local out=$1; shift
  "$@" >/dev/null 2>&1 || true
  local began=$(date +%s.%N)
  "$@" >"$out" 2>"$out.err"
  awk -v a="$began" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }'
}
q=$work/answers
mkdir -p "$q"
t_query=$(timed "$q/query" "$exe" query --dir "$work/collector/flows" --top 10 --by src --format csv --no-progress)
t_nfdump=$(timed "$q/nfdump" nfdump -R "$work/nfcapd" -s srcip/bytes -n 10 -N -o csv)
mawk_top() {
  zstdcat -q "$work"/collector/flows/*.csv.zst |
    mawk -F, '/^[0-9]/ { b[$1] += $7; n++ } END { for (k in b) printf "%s,%.0f\n", k, b[k]; print "rows," n > "/dev/stderr" }' |
    sort -t, -k2,2nr | head -10
}
t_mawk=$(timed "$q/mawk" mawk_top)

rows=$(sed -n 's/.* of \([0-9]*\) rows scanned.*/\1/p' "$q/query.err")
nfrows=$(awk -F, 'f { print $1; exit } /^flows,bytes/ { f = 1 }' "$q/nfdump")
mawkrows=$(sed -n 's/^rows,//p' "$q/mawk.err")
sed 1d "$q/query" | cut -d, -f1,4 >"$q/query.top"
awk -F, '/^[0-9-]+ [0-9:]+,/ && NF > 10 { print $5 "," $10 }' "$q/nfdump" >"$q/nfdump.top"
cp "$q/mawk" "$q/mawk.top"
rate_of() { awk -v r="$1" -v t="$2" 'BEGIN { printf "%.1f", (t > 0 ? r / t / 1e6 : 0) }'; }
echo "rows stored: collector $rows, nfcapd $nfrows (of $flows sent); load after: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-34s %10s %22s\n' "top 10 sources by bytes" "seconds" "million rows/s"
printf '%-34s %10s %22s\n' "tallowmere query ($(nproc) cores)" "$t_query" "$(rate_of "$rows" "$t_query")"
printf '%-34s %10s %22s\n' "nfdump -R -s srcip/bytes -n 10" "$t_nfdump" "$(rate_of "$nfrows" "$t_nfdump")"
printf '%-34s %10s %22s\n' "zstdcat | mawk" "$t_mawk" "$(rate_of "$mawkrows" "$t_mawk")"
if cmp -s "$q/query.top" "$q/nfdump.top" && cmp -s "$q/query.top" "$q/mawk.top"; then
  echo "answers: the same top 10 (source, bytes) from all three"
else
  echo "answers DIFFER:"; paste -d' ' "$q/query.top" "$q/nfdump.top" "$q/mawk.top"
fi
head -3 "$q/query.top" | sed 's/^/  /'
