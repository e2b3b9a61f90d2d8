#!/usr/bin/env bash
# Whole-collector benchmark: runs the collector in the foreground ("/RUN") on a temporary
# configuration (one source on 127.0.0.1, CSV files), offers it NetFlow from the load generator
# on loopback at a fixed rate for a fixed time, and prints what arrived on disk, what the kernel
# dropped before the collector could read it, and what was lost inside the collector.
# With --clickhouse FILE the collector writes into the ClickHouse server of TM_CH_CONNECTION in
# FILE (what "scripts/db-servers.sh start DIR" writes as DIR/servers.env) instead of files;
# with --shards 2 as well, into the two shards of its cluster (TM_CH_CLUSTER_CONNECTION), the
# rows counted on both.
# With --exporters N, N sources 127.0.0.1 to 127.0.0.N share the one port, each fed by a load
# generator of its own sending from its address, the rate split between them. Version 10 is
# IPFIX, offered at the V9 rate. Version "sflow" is sFlow flow samples (a counter sample in every
# tenth datagram) to an sFlow source; only the flow samples' rows are counted as written.
# --metrics idle serves the metrics on a port of its own and nobody
# reads them, --metrics scraped reads /metrics once a second with curl, --metrics watched reads
# /traffic every 3 s as the window's traffic page does, off (the default here) serves none.
# --reloads N sends the collector SIGHUP N times during the run, spread over it, each time with
# a second source (127.0.0.9 on another port) added or removed again. With
# --zstd the files are zstd-compressed. With --enrich DIR every row is enriched with the providers
# of DIR/enrichment.conf (what "enrichment_bench --write DIR" makes: a networks file of 1,200,000
# prefixes, a MaxMind-format database and an exporter table), the columns in the files too.
# --bmp-table "V4 V6" (with --enrich DIR whose enrichment.conf has a [bmp] listener) feeds that
# listener a full table of V4 IPv4 and V6 IPv6 prefixes through one BMP session
# (bench_bmp_table --feed) before the load starts, and prints its load time and the memory with
# it; the CPU time per flow is then counted from the end of the load. The metrics are served
# (idle) so that the script sees the table's prefixes.
#
# With --ladder the collector and nfcapd (nfdump's collector, writing its binary files, given the
# same receive buffer) are offered each rate of --rates in turn, --runs times each, one after the
# other under the same load; each step prints the share of the offered flows each kept, and the
# end the highest rate at which each kept every flow in every run and in most runs. --sender
# PATH offers the load with another generator of the same command line as nfsend
# (HOST PORT VERSION RATE SECONDS [BATCH [SOURCE_ADDRESS [FIRST_FLOW]]]).
# With --senders P, each exporter's load comes from P load-generator processes that share its
# address and source port (SO_REUSEPORT on the sending side), so that one exporter's 4-tuple
# carries more than one process sends; each process numbers its datagrams on its own.
# --receive-threads N|auto reads the collector's socket with N threads (--config
# receive-threads); without it, the collector's default. Every step prints /proc/loadavg.
# --sender-threads T: threads of each load-generator process (4 shared by the exporters without
# it). --to-first-loss ends each ladder after the first rate that either side did not hold.
#
#   scripts/bench-collector.sh [--versions "5 9 sflow"] [--rate-v5 N] [--rate-v9 N]
#                              [--rate-sflow N] [--seconds S]
#                              [--exporters N] [--format csv|fixed] [--zstd] [--clickhouse FILE]
#                              [--shards 1|2]
#                              [--build-dir DIR] [--keep] [--metrics off|idle|scraped|watched]
#                              [--reloads N] [--enrich DIR [--bmp-table "V4 V6"]]
#   scripts/bench-collector.sh --ladder [--rates "3000000 4000000 ..."] [--runs R]
#                              [--versions 5] [--exporters N] [--zstd] [--sender PATH]
#                              [--senders P] [--sender-threads T] [--receive-threads N|auto]
#                              [--to-first-loss]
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
shards=1
metrics=off
reloads=0
zstd=0
enrich=
bmp_table=
ladder=0
rates="2000000 3000000 4000000 5000000 6000000 8000000"
runs=3
sender=
senders=1
sender_threads=
receive_threads=
to_first_loss=0
while [ $# -gt 0 ]; do
  case "$1" in
    --zstd) zstd=1; shift ;;
    --enrich) enrich=$(realpath "$2"); shift 2 ;;
    --bmp-table) bmp_table=$2; shift 2 ;;
    --ladder) ladder=1; shift ;;
    --rates) rates=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --sender) sender=$(realpath "$2"); shift 2 ;;
    --senders) senders=$2; shift 2 ;;
    --sender-threads) sender_threads=$2; shift 2 ;;
    --to-first-loss) to_first_loss=1; shift ;;
    --receive-threads) receive_threads=$2; shift 2 ;;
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
    --shards) shards=$2; shift 2 ;;
    --metrics) metrics=$2; shift 2 ;;
    --reloads) reloads=$2; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTM_TESTS=OFF -DTM_BENCH=OFF >/dev/null
cmake --build "$build" -j 4 --target tallowmere tallowmere-loadgen >/dev/null
loadgen=$(pwd)/$build/tools/loadgen/tallowmere-loadgen
bmp_feeder=
if [ -n "$bmp_table" ]; then
  [ -n "$enrich" ] || { echo "--bmp-table needs --enrich DIR with a [bmp] listener" >&2; exit 2; }
  cmake -S . -B "$build" -DTM_BENCH=ON >/dev/null
  cmake --build "$build" -j 4 --target bench_bmp_table >/dev/null
  bmp_feeder=$(pwd)/$build/bench/bmp/bench_bmp_table
  [ "$metrics" = off ] && metrics=idle
fi

. scripts/udp-sockets.sh
output_bytes() { du -sb "$1" | cut -f1; }

# ClickHouse: the connection string's items, and queries with the password on curl's standard
# input, never on a command line.
ch_connection=
ch_servers=()  # the connection strings of the servers whose tables hold the rows
if [ -n "$clickhouse" ]; then
  if [ "$shards" = 2 ]; then
    ch_connection=$(sed -n 's/^TM_CH_CLUSTER_CONNECTION=//p' "$clickhouse")
    ch_servers=("$(sed -n 's/^TM_CH_SHARD1_CONNECTION=//p' "$clickhouse")"
                "$(sed -n 's/^TM_CH_SHARD2_CONNECTION=//p' "$clickhouse")")
  else
    ch_connection=$(sed -n 's/^TM_CH_CONNECTION=//p' "$clickhouse")
    ch_servers=("$ch_connection")
  fi
  [ -n "$ch_connection" ] || { echo "no ClickHouse connection string in $clickhouse" >&2; exit 2; }
fi
ch_item() { tr ';' '\n' <<<"${2:-${ch_servers[0]}}" | sed -n "s/^$1=//p" | head -1; }
ch_query() {  # SQL [CONNECTION]: on the first server unless told
  local on=${2:-${ch_servers[0]}}
  printf 'user = "%s:%s"\n' "$(ch_item Uid "$on")" "$(ch_item Pwd "$on")" |
    curl -sS -K - --data-binary "$1" "http://$(ch_item Server "$on"):$(ch_item Port "$on")/?database=$(ch_item Database "$on")"
}
# Rows of the tables of the benchmark's source on every server: active parts only, so merges do
# not count twice (a cluster's Distributed tables have none).
ch_rows() {
  local on total=0 n
  for on in "${ch_servers[@]}"; do
    n=$(ch_query "SELECT sum(rows) FROM system.parts WHERE active AND database = currentDatabase() AND startsWith(table, 'NFLOW_127_0_0_1_')" "$on")
    total=$((total + n))
  done
  echo "$total"
}
ch_drop_tables() {
  local on table
  for on in "${ch_servers[@]}"; do
    for table in $(ch_query "SELECT name FROM system.tables WHERE database = currentDatabase() AND startsWith(name, 'NFLOW_127_0_0_1_')" "$on"); do
      ch_query "DROP TABLE \`$table\`" "$on"
    done
  done
}
written_so_far() {
  if [ -n "$clickhouse" ]; then ch_rows; else output_bytes "$1"; fi
}

echo "Machine: $(nproc) cores ($(lscpu | sed -n 's/^Model name: *//p' | head -1)), $(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo) memory"
if [ -n "$clickhouse" ]; then
  echo "Offered: ${seconds} s per run on loopback, output into ClickHouse $(ch_item Server "$ch_connection")$( [ "$shards" = 2 ] && echo " (two shards, cluster $(ch_item Cluster "$ch_connection"))" || echo ":$(ch_item Port)")"
else
  echo "Offered: ${seconds} s per run on loopback, output $format files"
fi
if [ "$exporters" -gt 1 ]; then
  echo "Exporters: $exporters sources on one port (127.0.0.1 to 127.0.0.$exporters), each with its own load generator"
fi
if [ "$senders" -gt 1 ]; then
  echo "Senders: $senders load-generator processes per exporter, sharing its address and source port"
fi
echo "Receive threads: ${receive_threads:-default} per socket"

# One exporter's load: the project's load generator, or the --sender program, from 127.0.0.K.
offer() {
  local port=$1 version=$2 rate=$3 k=$4 threads=$5
  shift 5
  if [ -n "$sender" ]; then
    # Distinct flows for each exporter: its first flow number is far from the others'.
    "$sender" 127.0.0.1 "$port" "$version" "$rate" "$seconds" 32 "127.0.0.$k" $((k * 100000000))
  elif [ "$senders" -gt 1 ]; then
    # One exporter's address and port, sent by several processes: one summary line each.
    local source_port p pids=()
    source_port=$(free_port)
    for p in $(seq "$senders"); do
      "$loadgen" --port "$port" --bind "127.0.0.$k" --source-port "$source_port" "$@" \
        --duration "$seconds" --threads "$threads" --rate "$((rate / senders))" \
        --seed "$((k * 1000 + p * 10))" --source-id "$k" &
      pids+=($!)
    done
    wait "${pids[@]}"
  else
    "$loadgen" --port "$port" --bind "127.0.0.$k" "$@" \
      --duration "$seconds" --threads "$threads" --rate "$rate" --seed "$k" --source-id "$k"
  fi
}

# Lines of the output files that the find arguments after the folder select: compressed ones
# through zstdcat.
output_lines() {
  local dir=$1
  shift
  if [ $zstd = 1 ]; then
    find "$dir" "$@" -exec zstdcat -q {} + | wc -l
  else
    find "$dir" "$@" -exec cat {} + | wc -l
  fi
}

# --bmp-table: the collector's BMP listener (its port from the log) gets the table through one
# session; waits until the routes' entries hold every prefix. Sets feeder and cpu_before of
# run_one.
feed_table() {
  local bmp_port= want began entries=0
  for _ in $(seq 200); do
    bmp_port=$(sed -n 's/.*BMP: listening on [^ ]* port \([0-9]*\).*/\1/p' "$dir/stderr.txt" | head -1)
    [ -n "$bmp_port" ] && break
    sleep 0.05
  done
  [ -n "$bmp_port" ] || { echo "no BMP listener in the collector's log" >&2; return 1; }
  want=$(awk '{ print $1 + $2 }' <<<"$bmp_table")
  began=$(date +%s.%N)
  "$bmp_feeder" --feed "$bmp_port" $bmp_table >"$dir/feed.txt" &
  feeder=$!
  for _ in $(seq 1200); do
    entries=$(curl -sf "http://127.0.0.1:$metrics_port/metrics" |
              sed -n 's/^tallowmere_enrichment_entries{provider="routes"} \([0-9]*\).*/\1/p')
    [ "${entries:-0}" -ge "$want" ] && break
    sleep 0.1
  done
  local ticks
  ticks=$(getconf CLK_TCK)
  cpu_before=$(awk -v t="$ticks" '{ sub(/^.*\) /, ""); printf "%.2f", ($12 + $13) / t }' "/proc/$pid/stat")
  awk -v b="$began" -v e="$(date +%s.%N)" -v n="${entries:-0}" -v c="$cpu_before" \
      -v rss="$(awk '/VmRSS/ { printf "%.0f MiB", $2 / 1024 }' "/proc/$pid/status")" 'BEGIN {
    printf "  BMP table          %d prefixes in the routes table %.1f s after the session opened; resident memory %s; %.2f s CPU so far (not counted below)\n", n, e - b, rss, c }'
}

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
    local enriched=()
    [ -n "$enrich" ] && enriched=(enriched)
    if [ $zstd = 1 ]; then
      "$dir/tallowmere" --config output "$dir/flows" "$format" zstd "${enriched[@]}" >/dev/null
    else
      "$dir/tallowmere" --config output "$dir/flows" "$format" "${enriched[@]}" >/dev/null
    fi
  fi
  if [ -n "$receive_threads" ]; then
    "$dir/tallowmere" --config receive-threads "$receive_threads" >/dev/null
  fi
  [ -n "$enrich" ] && "$dir/tallowmere" --config enrichment "$enrich/enrichment.conf" >/dev/null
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
  local feeder= cpu_before=0
  [ -n "$bmp_table" ] && feed_table
  local scraper= reloader= scrapes=0
  if [ "$metrics" = scraped ]; then
    ( n=0; while kill -0 "$pid" 2>/dev/null; do
        curl -sf "http://127.0.0.1:$metrics_port/metrics" >/dev/null && n=$((n + 1))
        echo "$n" >"$dir/scrapes"; sleep 1
      done ) &
    scraper=$!
  elif [ "$metrics" = watched ]; then
    # As the window's traffic page: /traffic every 3 s, so that the talkers are counted.
    ( n=0; while kill -0 "$pid" 2>/dev/null; do
        curl -sf "http://127.0.0.1:$metrics_port/traffic" >/dev/null && n=$((n + 1))
        echo "$n" >"$dir/scrapes"; sleep 3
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
  local threads=${sender_threads:-$(( (4 + exporters - 1) / exporters ))} sums=()
  for k in $(seq "$exporters"); do
    offer "$port" "$version" "$((rate / exporters))" "$k" "$threads" "${extra[@]}" >"$dir/sum.$k" &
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
  cpu=$(awk -v t="$ticks" -v b="$cpu_before" '{ sub(/^.*\) /, ""); printf "%.2f", ($12 + $13) / t - b }' "/proc/$pid/stat")
  threads=$(for f in /proc/"$pid"/task/*/stat; do
              awk -v t="$ticks" '{ match($0, /\(.*\)/); name = substr($0, RSTART + 1, RLENGTH - 2)
                                   sub(/^.*\) /, ""); printf "%s %.2f\n", name, ($12 + $13) / t }' "$f"
            done | awk '{ s[$1] += $2; n[$1]++ } END { for (k in s) printf "%s%s x%d %.2f s", sep, k, n[k], s[k]; sep = ", " }')
  if [ -n "$feeder" ]; then kill -TERM "$feeder"; wait "$feeder" 2>/dev/null || true; fi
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
      lines=$(output_lines "$dir/flows" "${only[@]}")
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
  # The size beside zstd -1 takes a while for gigabytes of text: not on every ladder step.
  if [ $zstd = 1 ] && [ -z "$clickhouse" ] && [ -z "${result_file:-}" ]; then
    local packed
    packed=$(find "$dir/flows" -type f -name '*.zst' -exec cat {} + | wc -c)
    local plain
    plain=$(find "$dir/flows" -type f -name '*.zst' -exec zstdcat -q {} + | wc -c)
    local level1
    level1=$(find "$dir/flows" -type f -name '*.zst' -exec zstdcat -q {} + | zstd -1 -q -c | wc -c)
    awk -v p="$packed" -v t="$plain" -v z="$level1" 'BEGIN {
      printf "  compressed files   %d bytes for %d bytes of text (%.1f x); zstd -1 of the same text %d bytes: %.3f of it\n", p, t, (p > 0 ? t / p : 0), z, (z > 0 ? p / z : 0) }'
  fi
  [ -n "${result_file:-}" ] && echo "$offered $written $cpu" >"$result_file"
  if [ $keep = 1 ]; then echo "  kept $dir"; else rm -rf "$dir"; fi
}

# nfcapd under the same load: the flows it stored, as nfdump counts them, and its CPU time.
nfcapd_one() {
  local version=$1 rate=$2
  local dir port pid k sums=() extra=()
  dir=$(mktemp -d "${TMPDIR:-/tmp}/tallowmere-nfcapd-XXXXXX")
  port=$(free_port)
  nfcapd -w "$dir" -B "$buffer" -p "$port" >"$dir/nfcapd.log" 2>&1 &
  pid=$!
  for _ in $(seq 200); do port_bound "$port" && break; sleep 0.05; done
  if [ "$version" = 9 ]; then
    extra=(--versions 9 --v9-templates ipv4)
  else
    extra=(--versions "$version" --records 30)
  fi
  local threads=${sender_threads:-$(( (4 + exporters - 1) / exporters ))}
  for k in $(seq "$exporters"); do
    offer "$port" "$version" "$((rate / exporters))" "$k" "$threads" "${extra[@]}" >"$dir/sum.$k" &
    sums+=($!)
  done
  wait "${sums[@]}"
  sleep 1
  local ticks cpu
  ticks=$(getconf CLK_TCK)
  cpu=$(awk -v t="$ticks" -v b="$cpu_before" '{ sub(/^.*\) /, ""); printf "%.2f", ($12 + $13) / t - b }' "/proc/$pid/stat")
  kill -TERM "$pid"
  wait "$pid" || true
  local offered stored
  offered=$(cat "$dir"/sum.* | sed -n 's/.* flows=\([0-9]*\).*/\1/p' | awk '{ s += $1 } END { print s + 0 }')
  stored=$(nfdump -R "$dir" -I 2>/dev/null | awk '/^Flows:/ { print $2; exit }')
  echo "$offered ${stored:-0} $cpu"
  rm -rf "$dir"
}

# The share of offered flows kept, in per cent, from "offered kept ..." lines.
# 100 only when every flow was kept.
kept_share() {
  awk '{ if ($1 > 0 && $2 >= $1) print 100; else { s = $1 > 0 ? 100 * $2 / $1 : 0; printf "%.2f\n", (s > 99.99 ? 99.99 : s) } }' <<<"$1"
}

ladder() {
  command -v nfcapd >/dev/null || { echo "nfcapd is missing: scripts/install-deps.sh installs nfdump" >&2; exit 2; }
  # Both collectors get the same receive buffer: the collector asks for it with SO_RCVBUFFORCE,
  # nfcapd with SO_RCVBUF, which net.core.rmem_max caps; it is raised for the run.
  buffer=134217728
  local rmem
  rmem=$(sysctl -n net.core.rmem_max)
  if [ "$rmem" -lt "$buffer" ]; then
    sysctl -q -w net.core.rmem_max="$buffer" || echo "net.core.rmem_max stays $rmem: nfcapd gets less" >&2
    trap 'sysctl -q -w net.core.rmem_max='"$rmem"'' EXIT
  fi
  local v rate run r n results=()
  for v in $versions; do
    echo
    echo "Ladder, NetFlow V$v, $exporters exporter(s), ${seconds} s a step, $runs runs a rate, $( [ $zstd = 1 ] && echo "zstd-compressed $format" || echo "$format") files; generator $( [ -n "$sender" ] && basename "$sender" || echo tallowmere-loadgen)"
    printf "  %-12s %-28s %-28s %s\n" "offered/s" "collector kept (runs)" "nfcapd kept (runs)" "/proc/loadavg"
    local best_all=0 best_most=0 nf_all=0 nf_most=0
    for rate in $rates; do
      local mine=() theirs=() load
      load=$(awk '{ print $1, $2, $3 }' /proc/loadavg)
      for run in $(seq "$runs"); do
        result_file=$(mktemp)
        run_one "$v" "$rate" >/dev/null
        r=$(cat "$result_file"); rm -f "$result_file"; result_file=
        mine+=("$(kept_share "$r")")
        r=$(nfcapd_one "$v" "$rate")
        theirs+=("$(kept_share "$r")")
      done
      printf "  %-12s %-28s %-28s %s\n" "$rate" "${mine[*]}" "${theirs[*]}" "$load"
      all=$(printf '%s\n' "${mine[@]}" | awk '$1 < 100 { bad = 1 } END { print !bad }')
      most=$(printf '%s\n' "${mine[@]}" | awk '$1 >= 100 { n++ } END { print (n * 2 > NR) }')
      [ "$all" = 1 ] && best_all=$rate
      [ "$most" = 1 ] && best_most=$rate
      all=$(printf '%s\n' "${theirs[@]}" | awk '$1 < 100 { bad = 1 } END { print !bad }')
      most=$(printf '%s\n' "${theirs[@]}" | awk '$1 >= 100 { n++ } END { print (n * 2 > NR) }')
      [ "$all" = 1 ] && nf_all=$rate
      [ "$most" = 1 ] && nf_most=$rate
      if [ $to_first_loss = 1 ] && { [ "$best_all" != "$rate" ] || [ "$nf_all" != "$rate" ]; }; then
        break
      fi
    done
    echo "  every flow kept in every run up to: collector $best_all, nfcapd $nf_all flows/s; in most runs: collector $best_most, nfcapd $nf_most"
  done
}

if [ $ladder = 1 ]; then
  ladder
  exit 0
fi

for v in $versions; do
  case $v in
    5) run_one 5 "$rate_v5" ;;
    9) run_one 9 "$rate_v9" ;;
    10) run_one 10 "$rate_v9" ;;
    sflow) run_one sflow "$rate_sflow" ;;
    *) run_one "$v" "$rate_v5" ;;
  esac
done
