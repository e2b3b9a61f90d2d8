#!/usr/bin/env bash
# Insert benchmark of one ClickHouse server, apart from the collector: 100,000 rows of the V5
# table layout the collector makes (typed columns, MergeTree by day of StartTime) are sent again
# and again by curl, one client or several at once, as RowBinary and as Native, plain, gzip
# (Content-Encoding: gzip) or in the server's own LZ4 blocks (decompress=1), and the rows per
# second and the body's size are printed for each. The bodies are made by the server itself from
# a table of rows (the LZ4 one with compress=1), so that each form holds the same rows: random
# values in every field (--values random, what the load generator sends, the worst case for
# compression), or values as traffic has them (--values traffic, the default: a few networks,
# well-known ports on one side, TCP and UDP, small packet counts).
#
#   scripts/bench-clickhouse-insert.sh SERVERS_ENV [--url http://HOST:PORT] [--inserts N]
#                                      [--clients "1 4"] [--forms "RowBinary Native ..."]
#                                      [--values traffic|random]
#
# SERVERS_ENV is what "scripts/db-servers.sh start DIR" writes (DIR/servers.env); its
# TM_CH_CONNECTION names the server, user and password. --url sends everything to another
# address of that server (a slower link, for example); the password still comes from the file
# and is never printed or put on a command line. The gzip bodies are compressed before the
# inserts start: the time the client would take to compress them (gzip -1 on one core) is
# printed beside them.
set -euo pipefail

[ $# -ge 1 ] || { sed -n 2,14p "$0" >&2; exit 2; }
env_file=$1
shift
inserts=20
clients="1 4"
forms="RowBinary RowBinary.gz RowBinary.lz4 Native Native10k Native.gz"
url=
values=traffic
while [ $# -gt 0 ]; do
  case "$1" in
    --inserts) inserts=$2; shift 2 ;;
    --clients) clients=$2; shift 2 ;;
    --forms) forms=$2; shift 2 ;;
    --url) url=$2; shift 2 ;;
    --values) values=$2; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done

connection=$(sed -n 's/^TM_CH_CONNECTION=//p' "$env_file")
item() { tr ';' '\n' <<<"$connection" | sed -n "s/^$1=//p"; }
host=$(item Server)
port=$(item Port)
password=$(item Pwd)
database=$(item Database)
[ -n "$url" ] || url=http://$host:$port

work=$(mktemp -d "${TMPDIR:-/tmp}/tm-chbench.XXXXXX")
trap 'rm -rf "$work"' EXIT
( umask 077; printf 'user = "tallowmere:%s"\n' "$password" >"$work/curl.cfg" )

query() {  # statement [extra URL parameters]; the answer on standard output
  curl -sS --fail-with-body -K "$work/curl.cfg" --data-binary "$1" "$url/?database=$database${2:-}"
}

columns="SrcAddress UInt32, DstAddress UInt32, NextHop UInt32, InputSnmpIf UInt16,
  OutputSnmpIf UInt16, NumOfPkts UInt32, NumOfBytes UInt32, StartTime DateTime('UTC'),
  EndTime DateTime('UTC'), SrcPort UInt16, DstPort UInt16, TcpFlags UInt8, Protocol UInt8,
  TypeOfService UInt8, SrcAS UInt16, DstAS UInt16, SrcMask UInt8, DstMask UInt8"
engine="ENGINE = MergeTree PARTITION BY toYYYYMMDD(StartTime) ORDER BY StartTime"
query "DROP TABLE IF EXISTS bench_insert_source"
query "CREATE TABLE bench_insert_source ($columns) $engine"
# Flows of the last hour, as the load generator's --clock now makes them.
if [ "$values" = random ]; then
  query "INSERT INTO bench_insert_source SELECT rand(1), rand(2), rand(3), rand(4) % 65536,
    rand(5) % 65536, rand(6) % 100000, rand(7) % 100000000, toDateTime(now() - rand(8) % 3600),
    toDateTime(now() - rand(8) % 3600 + 5), rand(9) % 65536, rand(10) % 65536, rand(11) % 256,
    rand(12) % 256, rand(13) % 256, rand(14) % 65536, rand(15) % 65536, rand(16) % 33,
    rand(17) % 33 FROM numbers(100000)"
else
  # Hosts of 16 networks talking to 4,096 outside addresses, one side a well-known port,
  # mostly TCP, a few routers' interfaces and next hops, packets and bytes of small flows.
  query "INSERT INTO bench_insert_source SELECT 167772160 + (rand(1) % 16) * 256 + rand(2) % 200,
    3221225472 + rand(3) % 4096, 167772161 + rand(4) % 4, 1 + rand(5) % 8, 1 + rand(6) % 8,
    1 + rand(7) % 40, 40 + rand(8) % 60000, toDateTime(now() - rand(9) % 3600),
    toDateTime(now() - rand(9) % 3600 + rand(10) % 30), 1024 + rand(11) % 64000,
    [80, 443, 53, 22, 25, 123, 8080, 3389][1 + rand(12) % 8], [2, 16, 17, 18, 24][1 + rand(13) % 5],
    [6, 6, 6, 17, 17, 1][1 + rand(14) % 6], [0, 0, 0, 184][1 + rand(15) % 4],
    64512 + rand(16) % 8, [15169, 16509, 13335, 32934, 8075][1 + rand(17) % 5], 24,
    [16, 20, 24][1 + rand(18) % 3] FROM numbers(100000)"
fi
declare -A gzip_rows
# Native also as ten blocks of 10,000 rows, as the collector sends it (a block per batch).
query "SELECT * FROM bench_insert_source FORMAT Native" "&max_block_size=10000" >"$work/Native10k"
for format in RowBinary Native; do
  query "SELECT * FROM bench_insert_source FORMAT $format" >"$work/$format"
  start=$(date +%s.%N)
  gzip -1 -c "$work/$format" >"$work/$format.gz"
  end=$(date +%s.%N)
  gzip_rows[$format]=$(echo "100000 / ($end - $start)" | bc -l)
  query "SELECT * FROM bench_insert_source FORMAT $format" "&compress=1" >"$work/$format.lz4"
done

echo "ClickHouse $(query 'SELECT version()') at $url, 100,000 V5 rows per insert ($values values), $inserts inserts per client; load: $(uptime | sed 's/.*load average: //')"
printf 'gzip -1 on one core: RowBinary %.0f, Native %.0f rows/s\n' "${gzip_rows[RowBinary]}" "${gzip_rows[Native]}"
printf '%-16s %10s %8s %14s\n' form "body, B" clients "rows/s"
for form in $forms; do
  format=${form%%.*}
  format=${format%10k}
  headers=()
  parameters=
  case "$form" in
    *.gz) headers=(-H "Content-Encoding: gzip") ;;
    *.lz4) parameters="&decompress=1" ;;
  esac
  for n in $clients; do
    query "DROP TABLE IF EXISTS bench_insert_target"
    query "CREATE TABLE bench_insert_target ($columns) $engine"
    insert_url="$url/?database=$database$parameters&query=INSERT%20INTO%20bench_insert_target%20FORMAT%20$format"
    urls=()
    for _ in $(seq "$inserts"); do urls+=("$insert_url"); done
    start=$(date +%s.%N)
    pids=()
    for _ in $(seq "$n"); do
      # One connection per client, kept for all its inserts.
      curl -sS --fail-with-body -o /dev/null -K "$work/curl.cfg" "${headers[@]}" \
        --data-binary "@$work/$form" "${urls[@]}" &
      pids+=($!)
    done
    for pid in "${pids[@]}"; do wait "$pid"; done
    end=$(date +%s.%N)
    stored=$(query "SELECT count() FROM bench_insert_target")
    [ "$stored" -eq $((n * inserts * 100000)) ] || echo "  only $stored rows stored" >&2
    printf '%-16s %10d %8d %14.0f\n' "$form" "$(stat -c %s "$work/$form")" "$n" \
      "$(echo "$stored / ($end - $start)" | bc -l)"
  done
done
query "DROP TABLE IF EXISTS bench_insert_source"
query "DROP TABLE IF EXISTS bench_insert_target"
