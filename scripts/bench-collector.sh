#!/usr/bin/env bash
# Whole-collector benchmark: runs the collector in the foreground ("/RUN") on a temporary
# configuration (one source on 127.0.0.1, CSV files), offers it NetFlow from the load generator
# on loopback at a fixed rate for a fixed time, and prints what arrived on disk, what the kernel
# dropped before the collector could read it, and what was lost inside the collector.
# With --clickhouse FILE the collector writes into the ClickHouse server of TM_CH_CONNECTION in
# FILE (what "scripts/db-servers.sh start DIR" writes as DIR/servers.env) instead of files.
# With --exporters N, N sources 127.0.0.1 to 127.0.0.N share the one port, each fed by a load
# generator of its own sending from its address, the rate split between them. Version 10 is
# IPFIX, offered at the V9 rate. Version "sflow" is sFlow flow samples (a counter sample in every
# tenth datagram) to an sFlow source; only the flow samples' rows are counted as written.
# --metrics idle serves the metrics on a port of its own and nobody
# reads them, --metrics scraped reads /metrics once a second with curl, off (the default here)
# serves none. --reloads N sends the collector SIGHUP N times during the run, spread over it,
# each time with a second source (127.0.0.9 on another port) added or removed again.
#
#   scripts/bench-collector.sh [--versions "5 9 sflow"] [--rate-v5 N] [--rate-v9 N]
#                              [--rate-sflow N] [--seconds S]
#                              [--exporters N] [--format csv|fixed] [--clickhouse FILE]
#                              [--build-dir DIR] [--keep] [--metrics off|idle|scraped]
#                              [--reloads N]
set -euo pipefail
cd "$(dirname "$0")/.."

versions="5 9"
rate_v5=3000000
rate_v9=2000000
rate_sflow=1000000
seconds=10
exporters=1
format=csv
build=build/bench-collector
keep=0
clickhouse=
metrics=off
reloads=0
while [ $# -gt 0 ]; do
  case "$1" in
    --versions) versions=$2; shift 2 ;;
    --rate-v5) rate_v5=$2; shift 2 ;;
    --rate-v9) rate_v9=$2; shift 2 ;;
    --rate-sflow) rate_sflow=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --exporters) exporters=$2; shift 2 ;;
    --format) format=$2; shift 2 ;;
    --build-dir) build=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    --clickhouse) clickhouse=$2; shift 2 ;;
    --metrics) metrics=$2; shift 2 ;;
    --reloads) reloads=$2; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTM_TESTS=OFF -DTM_BENCH=OFF >/dev/null
cmake --build "$build" -j 8 --target tallowmere tallowmere-loadgen >/dev/null
loadgen=$(pwd)/$build/tools/loadgen/tallowmere-loadgen

. scripts/udp-sockets.sh
output_bytes() { du -sb "$1" | cut -f1; }

# ClickHouse: the connection string's items, and queries with the password on curl's standard
# input, never on a command line.
ch_connection=
if [ -n "$clickhouse" ]; then
  ch_connection=$(sed -n 's/^TM_CH_CONNECTION=//p' "$clickhouse")
  [ -n "$ch_connection" ] || { echo "no TM_CH_CONNECTION in $clickhouse" >&2; exit 2; }
fi
ch_item() { tr ';' '\n' <<<"$ch_connection" | sed -n "s/^$1=//p" | head -1; }
ch_query() {
  printf 'user = "%s:%s"\n' "$(ch_item Uid)" "$(ch_item Pwd)" |
    curl -sS -K - --data-binary "$1" "http://$(ch_item Server):$(ch_item Port)/?database=$(ch_item Database)"
}
# Rows of the tables of the benchmark's source: active parts only, so merges do not count twice.
ch_rows() {
  ch_query "SELECT sum(rows) FROM system.parts WHERE active AND database = currentDatabase() AND startsWith(table, 'NFLOW_127_0_0_1_')"
}
ch_drop_tables() {
  local table
  for table in $(ch_query "SELECT name FROM system.tables WHERE database = currentDatabase() AND startsWith(name, 'NFLOW_127_0_0_1_')"); do
    ch_query "DROP TABLE \`$table\`"
  done
}
written_so_far() {
  if [ -n "$clickhouse" ]; then ch_rows; else output_bytes "$1"; fi
}

echo "Machine: $(nproc) cores ($(lscpu | sed -n 's/^Model name: *//p' | head -1)), $(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo) memory"
if [ -n "$clickhouse" ]; then
  echo "Offered: ${seconds} s per run on loopback, output into ClickHouse $(ch_item Server):$(ch_item Port)"
else
  echo "Offered: ${seconds} s per run on loopback, output $format files"
fi
if [ "$exporters" -gt 1 ]; then
  echo "Exporters: $exporters sources on one port (127.0.0.1 to 127.0.0.$exporters), each with its own load generator"
fi

run_one() {
  local version=$1 rate=$2
  local dir port pid sum
  dir=$(mktemp -d "${TMPDIR:-/tmp}/tallowmere-bench-XXXXXX")
  cp "$build/tallowmere/tallowmere" "$dir/tallowmere"
  mkdir "$dir/flows"
  port=$(free_port)
  local k
  local family=()
  [ "$version" = sflow ] && family=(--sflow)
  for k in $(seq "$exporters"); do
    "$dir/tallowmere" --config add-source "127.0.0.$k" "$port" "bench $k" "${family[@]}" >/dev/null
  done
  if [ -n "$clickhouse" ]; then
    ch_drop_tables
    "$dir/tallowmere" --config database - <<<"$ch_connection" >/dev/null
  else
    "$dir/tallowmere" --config output "$dir/flows" "$format" >/dev/null
  fi
  local metrics_port=
  if [ "$metrics" = off ]; then
    "$dir/tallowmere" --config metrics off >/dev/null
  else
    metrics_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    "$dir/tallowmere" --config metrics "127.0.0.1:$metrics_port" >/dev/null
  fi
  "$dir/tallowmere" /RUN 2>"$dir/stderr.txt" &
  pid=$!
  for _ in $(seq 200); do port_bound "$port" && break; sleep 0.05; done
  local scraper= reloader= scrapes=0
  if [ "$metrics" = scraped ]; then
    ( n=0; while kill -0 "$pid" 2>/dev/null; do
        curl -sf "http://127.0.0.1:$metrics_port/metrics" >/dev/null && n=$((n + 1))
        echo "$n" >"$dir/scrapes"; sleep 1
      done ) &
    scraper=$!
  fi
  if [ "$reloads" -gt 0 ]; then
    local extra_port
    extra_port=$(free_port)
    ( for r in $(seq "$reloads"); do
        sleep "$(awk -v s="$seconds" -v n="$reloads" 'BEGIN { printf "%.3f", s / (n + 1) }')"
        if [ $((r % 2)) = 1 ]; then
          "$dir/tallowmere" --config add-source 127.0.0.9 "$extra_port" "reload $r" >/dev/null
        else
          "$dir/tallowmere" --config remove-source 127.0.0.9 >/dev/null
        fi
        kill -HUP "$pid"
      done ) &
    reloader=$!
  fi

  local rcvbuf0 inerr0 rcvbuf1 inerr1 drops
  rcvbuf0=$(udp_counter RcvbufErrors)
  inerr0=$(udp_counter InErrors)
  local extra=()
  # Full datagrams as exporters send them: 30 V5 records, or the common 18-field IPv4 template.
  if [ "$version" = 9 ] || [ "$version" = 10 ]; then
    extra=(--versions "$version" --v9-templates ipv4)
  elif [ "$version" = sflow ]; then
    extra=(--sflow)  # as many flow samples as fit into 1,400 bytes: 8
  else
    extra=(--versions "$version" --records 30)
  fi
  # ClickHouse files flows by the day they started: exporters of today, as in real use.
  if [ -n "$clickhouse" ]; then extra+=(--clock now); fi
  local began ended
  began=$(date +%s.%N)
  ended=$began
  local threads=$(( (4 + exporters - 1) / exporters )) sums=()
  for k in $(seq "$exporters"); do
    "$loadgen" --port "$port" --bind "127.0.0.$k" "${extra[@]}" \
      --duration "$seconds" --threads "$threads" --rate $((rate / exporters)) --seed "$k" \
      --source-id "$k" >"$dir/sum.$k" &
    sums+=($!)
  done
  wait "${sums[@]}"
  if [ -n "$reloader" ]; then wait "$reloader"; fi
  # One summary line for all senders: counts add up, the longest sender's time counts.
  sum=$(cat "$dir"/sum.* | awk '{ for (i = 1; i <= NF; i++) { split($i, kv, "="); v[kv[1]] += kv[2]; if (kv[1] == "seconds" && kv[2] > s) s = kv[2] } }
        END { printf "datagrams=%d flows=%d bytes=%d refused=%d seconds=%.3f\n", v["datagrams"], v["flows"], v["bytes"], v["refused"], s }')
  # Wait until the output stops growing: the writers drain what the receiver queued.
  local last=-1 now stable=0
  while [ $stable -lt 20 ]; do
    now=$(written_so_far "$dir/flows")
    if [ "$now" = "$last" ]; then stable=$((stable + 1)); else stable=0; ended=$(date +%s.%N); fi
    last=$now
    sleep 0.1
  done
  drops=$(socket_drops "$port")
  rcvbuf1=$(udp_counter RcvbufErrors)
  inerr1=$(udp_counter InErrors)
  local peak
  peak=$(awk '/VmHWM/ { printf "%.0f MiB", $2 / 1024 }' "/proc/$pid/status")
  # CPU time of the whole process (user + system, every thread), and of its threads by name.
  local ticks cpu threads
  ticks=$(getconf CLK_TCK)
  cpu=$(awk -v t="$ticks" '{ sub(/^.*\) /, ""); printf "%.2f", ($12 + $13) / t }' "/proc/$pid/stat")
  threads=$(for f in /proc/"$pid"/task/*/stat; do
              awk -v t="$ticks" '{ match($0, /\(.*\)/); name = substr($0, RSTART + 1, RLENGTH - 2)
                                   sub(/^.*\) /, ""); printf "%s %.2f\n", name, ($12 + $13) / t }' "$f"
            done | awk '{ s[$1] += $2; n[$1]++ } END { for (k in s) printf "%s%s x%d %.2f s", sep, k, n[k], s[k]; sep = ", " }')
  kill -TERM "$pid"
  local rc=0
  wait "$pid" || rc=$?
  if [ -n "$scraper" ]; then
    wait "$scraper" || true
    scrapes=$(cat "$dir/scrapes" 2>/dev/null || echo 0)
  fi

  local files lines written offered datagrams sent_seconds refused
  if [ -n "$clickhouse" ]; then
    files=$(ch_query "SELECT count() FROM system.tables WHERE database = currentDatabase() AND startsWith(name, 'NFLOW_127_0_0_1_')")
    written=$(ch_rows)
  else
    local only=(-type f)
    [ "$version" = sflow ] && only=(-type f -name '*_sflowflow_*')
    files=$(find "$dir/flows" "${only[@]}" | wc -l)
    if [ "$version" = 10 ]; then
      # IPFIX names may hold a line break inside their quotes: count the breaks outside quotes.
      lines=$(find "$dir/flows" -type f -exec cat {} + |
              awk '{ q = gsub(/"/, "\""); if (!open) n++; if (q % 2) open = !open } END { print n + 0 }')
    else
      lines=$(find "$dir/flows" "${only[@]}" -exec cat {} + | wc -l)
    fi
    written=$((lines - files))  # every file begins with its header line
  fi
  offered=$(sed -n 's/.* flows=\([0-9]*\).*/\1/p' <<<"$sum")
  datagrams=$(sed -n 's/^datagrams=\([0-9]*\).*/\1/p' <<<"$sum")
  sent_seconds=$(sed -n 's/.* seconds=\([0-9.]*\).*/\1/p' <<<"$sum")
  refused=$(sed -n 's/.* refused=\([0-9]*\).*/\1/p' <<<"$sum")
  awk -v v="$version" -v rate="$rate" -v offered="$offered" -v dg="$datagrams" \
      -v sent="$sent_seconds" -v written="$written" -v began="$began" -v ended="$ended" \
      -v drops="$drops" -v rb=$((rcvbuf1 - rcvbuf0)) -v ie=$((inerr1 - inerr0)) \
      -v files="$files" -v peak="$peak" -v rc="$rc" -v refused="$refused" -v cpu="$cpu" \
      -v threads="$threads" 'BEGIN {
    span = ended - began
    per = dg > 0 ? offered / dg : 0
    kernel = drops * per
    inside = offered - written - kernel
    if (v == "sflow") printf "\nsFlow flow samples, asked for %d flows/s\n", rate
    else printf "\nNetFlow V%s%s, asked for %d flows/s\n", v, (v == 10 ? " (IPFIX)" : ""), rate
    printf "  offered            %12d flows in %d datagrams over %.2f s = %.0f flows/s (%d datagrams refused by the sending socket)\n", offered, dg, sent, (sent > 0 ? offered / sent : 0), refused
    printf "  written            %12d flows into %d files or tables; %.0f flows/s (first datagram to last row stored: %.2f s)\n", written, files, (span > 0 ? written / span : 0), span
    printf "  kernel dropped     %12d datagrams (socket drop counter; machine-wide RcvbufErrors +%d, InErrors +%d) = about %.0f flows\n", drops, rb, ie, kernel
    printf "  lost in collector  %12.0f flows\n", inside
    printf "  collector          peak memory %s, exit code %d\n", peak, rc
    printf "  CPU time           %.2f s for the whole process = %.2f s per million flows written (%s)\n", cpu, (written > 0 ? cpu / written * 1e6 : 0), threads
  }'
  # The totals of the benchmark's sources; the second source of --reloads receives nothing.
  grep -v '\[127\.0\.0\.9\]' "$dir/stderr.txt" |
    sed -n 's/.*\] Since the start: /  collector counted  /p'
  if [ "$metrics" != off ]; then
    echo "  metrics            $metrics on port $metrics_port ($scrapes scrapes)"
  fi
  if [ "$reloads" -gt 0 ]; then
    echo "  reloads            $(grep -c 'Configuration read again' "$dir/stderr.txt") of $reloads applied"
  fi
  if [ $keep = 1 ]; then echo "  kept $dir"; else rm -rf "$dir"; fi
}

for v in $versions; do
  case $v in
    5) run_one 5 "$rate_v5" ;;
    9) run_one 9 "$rate_v9" ;;
    10) run_one 10 "$rate_v9" ;;
    sflow) run_one sflow "$rate_sflow" ;;
    *) run_one "$v" "$rate_v5" ;;
  esac
done
