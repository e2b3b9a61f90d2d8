#!/usr/bin/env bash
# Syslog, sFlow and TCP benchmark: runs the collector in the foreground ("/RUN") on a temporary
# configuration with one source of the chosen kind on 127.0.0.1 (CSV files), offers it messages
# from the load generator on loopback at a fixed rate for a fixed time, and prints what was sent,
# what was written and the collector's own totals line. Kinds: syslog-udp, syslog-tcp (line feed
# framing), syslog-tcp-count (octet counting), ipfix-tcp, ipfix-udp, sflow (flow samples from
# --agents load-generator processes, 4 without it: the sub-agents 1, 2, ... of one agent, each
# with its own numbering, all from 127.0.0.1); a rate of 0 is as fast as the sender can. With
# several --threads, the load generator sends over that many connections (or sockets) at once.
# --receive-threads N|auto reads a UDP source's socket with N threads (--config receive-threads;
# without it, the collector's default).
#
# With --rsyslog (syslog-tcp or syslog-udp) the same load then goes to rsyslogd, and with
# --sfacctd (sflow) to pmacct's sfacctd, each run from a configuration of this script's own
# (never a system service): rsyslog's imtcp, which in Debian 12's rsyslog reads every connection
# on one thread as the collector's listener does, or imudp with --rsyslog-threads N (2 without
# it), a FixedArray main queue of four workers and asynchronous file writes, its lines counted;
# sfacctd with its print plugin behind a ZeroMQ pipe of the xlarge profile, writing a CSV table
# every second, aggregated by the sampled packet's addresses, ports and protocol (the load
# generator's random headers make nearly every sample a row of its own, as each is one of the
# collector's) or by --sfacctd-aggregate "PRIMITIVES" (peer_src_ip: one row a second, its best
# case), its PACKETS summed (one a sample, not renormalised). Both get the
# collector's receive buffer (net.core.rmem_max is raised for the run where it is lower), read
# back from the kernel and printed. Peak memory (VmHWM; for sfacctd, of all its processes) is
# printed for both.
#
# --rates "R1 R2 ..." makes a ladder: each rate --runs times (1), collector then peer, one line a
# step with the share each kept, their peak memory and /proc/loadavg, and at the end the highest
# rate at which each kept every message in every run, and their ratio.
#
#   scripts/bench-syslog-tcp.sh --kind KIND [--rate N] [--seconds S] [--threads N] [--agents N]
#                               [--receive-threads N|auto] [--rsyslog] [--rsyslog-threads N]
#                               [--sfacctd] [--sfacctd-aggregate "PRIMITIVES"]
#                               [--rates "R1 R2 ..."] [--runs N]
#                               [--build-dir DIR] [--keep]
set -euo pipefail
cd "$(dirname "$0")/.."

kind=syslog-udp
rate=100000
seconds=10
threads=1
agents=4
build=build/bench-collector
keep=0
receive_threads=
peer=
rsyslog_threads=2
rates=
runs=1
aggregate="src_host, dst_host, src_port, dst_port, proto"
while [ $# -gt 0 ]; do
  case "$1" in
    --kind) kind=$2; shift 2 ;;
    --rate) rate=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --threads) threads=$2; shift 2 ;;
    --agents) agents=$2; shift 2 ;;
    --receive-threads) receive_threads=$2; shift 2 ;;
    --rsyslog) peer=rsyslog; shift ;;
    --rsyslog-threads) rsyslog_threads=$2; shift 2 ;;
    --sfacctd) peer=sfacctd; shift ;;
    --sfacctd-aggregate) aggregate=$2; shift 2 ;;
    --rates) rates=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --build-dir) build=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done

case "$kind" in
  syslog-udp) switches=(--syslog); load=(--syslog both) ;;
  syslog-tcp) switches=(--syslog --tcp); load=(--syslog both --transport tcp --framing lf) ;;
  syslog-tcp-count) switches=(--syslog --tcp); load=(--syslog both --transport tcp --framing count) ;;
  ipfix-tcp) switches=(--tcp); load=(--versions 10 --transport tcp) ;;
  ipfix-udp) switches=(); load=(--versions 10) ;;
  sflow) switches=(--sflow); load=(--sflow) ;;
  *) echo "unknown kind $kind" >&2; exit 2 ;;
esac
case "$peer:$kind" in
  : | rsyslog:syslog-tcp | rsyslog:syslog-udp | sfacctd:sflow) ;;
  rsyslog:*) echo "--rsyslog goes with --kind syslog-tcp or syslog-udp" >&2; exit 2 ;;
  sfacctd:*) echo "--sfacctd goes with --kind sflow" >&2; exit 2 ;;
esac
[ -n "$peer" ] && ! command -v "${peer}d" >/dev/null && ! command -v "$peer" >/dev/null && {
  echo "$peer is missing: scripts/install-deps.sh installs it" >&2; exit 2; }

# A build folder of another configuration (a Release build with tests) is used as it is.
[ -f "$build/CMakeCache.txt" ] ||
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTM_TESTS=OFF -DTM_BENCH=OFF >/dev/null
cmake --build "$build" -j 4 --target tallowmere tallowmere-loadgen >/dev/null
loadgen=$(pwd)/$build/tools/loadgen/tallowmere-loadgen

# The collector asks for this with SO_RCVBUFFORCE; the peers ask with SO_RCVBUF, which
# net.core.rmem_max caps.
buffer=134217728
rmem=$(sysctl -n net.core.rmem_max)
top=$(mktemp -d /tmp/tallowmere-bench-syslog-tcp.XXXXXX)
cleanup() {
  [ -n "${pid:-}" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  [ -n "${rpid:-}" ] && kill "$rpid" 2>/dev/null && wait "$rpid" 2>/dev/null || true
  [ "$(sysctl -n net.core.rmem_max)" != "$rmem" ] && sysctl -q -w net.core.rmem_max="$rmem"
  [ "$keep" = 1 ] && echo "kept $top" || rm -rf "$top"
}
trap cleanup EXIT
if [ -n "$peer" ] && [ "$rmem" -lt "$buffer" ]; then
  sysctl -q -w net.core.rmem_max="$buffer" || echo "net.core.rmem_max stays $rmem: $peer gets less" >&2
fi
cp "$build/tallowmere/tallowmere" "$top/"

free_port() {
  python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
# The receive buffer the kernel gave the UDP socket bound to the port, or "-" over TCP.
read_back_buffer() {
  ss -uamn "sport = :$1" 2>/dev/null | sed -n 's/.*rb\([0-9]*\).*/\1/p' | head -1 | grep . || echo -
}
# Peak memory in MiB of the processes given (summed).
peak_mib() {
  local p s=0 k
  for p in "$@"; do
    k=$(awk '/^VmHWM:/ { print $2 }' "/proc/$p/status" 2>/dev/null || true)
    s=$(( s + ${k:-0} ))
  done
  echo $(( s / 1024 ))
}
# The load at RATE to PORT: one load-generator process, or for sFlow one per sub-agent. Prints
# the messages or flow samples sent.
offer() {
  local port=$1 r=$2 out=$3
  local rate_args=() a pids=()
  if [ "$kind" = sflow ]; then
    for a in $(seq "$agents"); do
      [ "$r" != 0 ] && rate_args=(--rate $(( r / agents )))
      "$loadgen" --port "$port" "${load[@]}" --source-id "$a" --seed "$a" --duration "$seconds" \
        --threads "$threads" "${rate_args[@]}" >"$out.$a" &
      pids+=($!)
    done
    wait "${pids[@]}"
  else
    [ "$r" != 0 ] && rate_args=(--rate "$r")
    "$loadgen" --port "$port" "${load[@]}" --duration "$seconds" --threads "$threads" \
      "${rate_args[@]}" >"$out.1"
  fi
  [ "$ladder" = 1 ] || sed 's/^/sent:    /' "$out".* >&2
  cat "$out".* | sed -n 's/.* flows=\([0-9]*\) .*/\1/p' | awk '{ s += $1 } END { print s + 0 }'
}
# The time of the last write: the files' bytes, read every 0.1 s until they stay for 2 s (cheap
# beside counting lines); the lines are counted once at the end.
wait_written() {  # PATH...: sets ended
  local last=-1 now still=0
  ended=$(date +%s.%N)
  for _ in $(seq 3000); do
    now=$(du -sb "$@" 2>/dev/null | awk '{ s += $1 } END { print s + 0 }')
    if [ "$now" = "$last" ]; then still=$(( still + 1 )); else still=0; ended=$(date +%s.%N); fi
    [ "$still" -ge 20 ] && break
    last=$now
    sleep 0.1
  done
}
# sfacctd writes its table in a process of its own every second, which takes seconds for a
# large one: it has written everything once every purge it began has ended and the last two
# found nothing (QN: 0/0; its pipe hands on the last samples up to a second late). Sets ended to the last change of the files.
wait_purged() {  # LOG FOLDER
  local starts ends
  for _ in $(seq 1200); do
    sleep 0.25
    starts=$(grep -c "Purging cache - START" "$1" || true)
    ends=$(grep -c "Purging cache - END" "$1" || true)
    [ "$starts" = "$ends" ] &&
      [ "$(grep "Purging cache - END" "$1" | tail -2 | grep -c "QN: 0/0")" = 2 ] && break
  done
  ended=$(find "$2" -type f -printf '%T@\n' | sort -n | tail -1)
  [ -n "$ended" ] || ended=$(date +%s.%N)
}
# Data lines of the CSV files named (without their header lines).
count_rows() {  # FIND-ARGS...
  local files lines
  files=$(find "$@" | wc -l)
  lines=$(find "$@" -exec cat {} + 2>/dev/null | wc -l)
  echo $(( lines - files ))
}
rate_text() {  # KEPT BEGAN ENDED
  awk -v n="$1" -v b="$2" -v e="$3" 'BEGIN { printf "%.0f a second from the first sent to the last written (%.2f s, last growth of the files seen within 0.1 s)", n / (e - b), e - b }'
}

# One run of the collector at RATE: prints "sent kept peak-MiB buffer".
collector_run() {
  local r=$1 dir port sent kept began mib rb
  dir=$(mktemp -d "$top/collector.XXXXXX")
  port=$(free_port)
  mkdir "$dir/flows"
  cp "$top/tallowmere" "$dir/"
  "$dir/tallowmere" --config output "$dir/flows" csv >/dev/null
  "$dir/tallowmere" --config add-source 127.0.0.1 "$port" bench "${switches[@]}" >/dev/null
  [ -z "$receive_threads" ] || "$dir/tallowmere" --config receive-threads "$receive_threads" >/dev/null
  "$dir/tallowmere" /RUN 2>"$dir/stderr.txt" &
  pid=$!
  for _ in $(seq 100); do grep -q "Listening on" "$dir/stderr.txt" && break; sleep 0.1; done
  rb=$(read_back_buffer "$port")
  [ "$ladder" = 1 ] || echo "load: $(cat /proc/loadavg); receive threads: ${receive_threads:-default}; receive buffer: $rb" >&2
  began=$(date +%s.%N)
  sent=$(offer "$port" "$r" "$dir/sent")
  # Written rows: every line but the header lines, once the files hold them all or stop growing
  # for 2 s. For IPFIX they include the options records, which the load generator does not count
  # as flows; the collector's totals line counts flows only. For sFlow the flow samples' files.
  wait_written "$dir/flows"
  if [ "$kind" = sflow ]; then
    kept=$(count_rows "$dir/flows" -name '*_sflowflow_*.csv')
  else
    kept=$(count_rows "$dir/flows" -name '*.csv')
  fi
  mib=$(peak_mib "$pid")
  kill -TERM "$pid"; wait "$pid" || true; pid=
  if [ "$ladder" != 1 ]; then
    echo "written: $kept rows for $sent messages or flows sent; $(rate_text "$kept" "$began" "$ended"); peak memory $mib MiB" >&2
    grep -a "Since the start" "$dir/stderr.txt" | tail -1 >&2
    grep -a "Receiving with" "$dir/stderr.txt" | tail -1 >&2 || true
  fi
  [ "$keep" = 1 ] || rm -rf "$dir"
  echo "$sent $kept $mib $rb"
}

# One run of the peer at RATE: prints "sent kept peak-MiB buffer".
peer_run() {
  local r=$1 dir port sent kept began mib rb out
  dir=$(mktemp -d "$top/$peer.XXXXXX")
  port=$(free_port)
  if [ "$peer" = rsyslog ]; then
    local module options listening
    case "$kind" in
      syslog-tcp) module=imtcp; options='MaxSessions="1000"'; listening=(-ltn) ;;
      syslog-udp) module=imudp; options="threads=\"$rsyslog_threads\""; listening=(-lun) ;;
    esac
    cat >"$dir/rsyslog.conf" <<EOF
global(workDirectory="$dir")
module(load="$module" $options)
main_queue(queue.type="FixedArray" queue.size="1000000" queue.workerThreads="4" queue.dequeueBatchSize="4096")
input(type="$module" port="$port" address="127.0.0.1"$([ "$kind" = syslog-udp ] && echo " rcvbufSize=\"$buffer\""))
action(type="omfile" file="$dir/messages.log" template="RSYSLOG_FileFormat" asyncWriting="on" ioBufferSize="4m" flushOnTXEnd="off")
EOF
    rsyslogd -n -f "$dir/rsyslog.conf" -i "$dir/rsyslogd.pid" 2>"$dir/stderr.txt" &
    rpid=$!
    for _ in $(seq 100); do ss "${listening[@]}" 2>/dev/null | grep -q ":$port " && break; sleep 0.1; done
    out=("$dir/messages.log")
  else
    mkdir "$dir/out"
    cat >"$dir/sfacctd.conf" <<EOF
daemonize: false
pidfile: $dir/sfacctd.pid
logfile: $dir/sfacctd.log
sfacctd_ip: 127.0.0.1
sfacctd_port: $port
sfacctd_pipe_size: $buffer
plugins: print[out]
aggregate[out]: $aggregate
print_output[out]: csv
print_output_file[out]: $dir/out/rows-%s.csv
print_output_file_append[out]: true
print_refresh_time[out]: 1
plugin_pipe_zmq[out]: true
plugin_pipe_zmq_profile[out]: xlarge
EOF
    sfacctd -f "$dir/sfacctd.conf" >"$dir/stdout.txt" 2>&1 &
    rpid=$!
    for _ in $(seq 100); do grep -q "waiting for sFlow data" "$dir/sfacctd.log" 2>/dev/null && break; sleep 0.1; done
    # Its plugin takes a moment more to join the pipe; datagrams before that are lost unsaid.
    sleep 2
    out=("$dir/out")
  fi
  rb=$(read_back_buffer "$port")
  [ "$ladder" = 1 ] || echo "$peer load: $(cat /proc/loadavg); receive buffer: $rb" >&2
  began=$(date +%s.%N)
  sent=$(offer "$port" "$r" "$dir/sent")
  if [ "$peer" = rsyslog ]; then
    wait_written "${out[@]}"
  else
    wait_purged "$dir/sfacctd.log" "$dir/out"
  fi
  [ "$peer" = sfacctd ] && [ "$ladder" != 1 ] &&
    echo "sfacctd's socket: $(ss -uamn "sport = :$port" | grep -o 'skmem:.*')" >&2
  mib=$(peak_mib "$rpid" $(ps -o pid= --ppid "$rpid" 2>/dev/null || true))
  # sfacctd ends on SIGINT (it keeps running on SIGTERM in the foreground), and its plugin
  # writes what its pipe still held as it ends.
  kill -"$([ "$peer" = sfacctd ] && echo INT || echo TERM)" "$rpid"; wait "$rpid" || true; rpid=
  if [ "$peer" = rsyslog ]; then
    kept=$(wc -l <"$dir/messages.log")
  else
    for _ in $(seq 100); do pgrep -f "sfacctd: .*Plugin" >/dev/null || break; sleep 0.1; done
    # Without renormalising, each flow sample is one packet of its row.
    kept=$(find "$dir/out" -name '*.csv' -exec awk -F, '/PACKETS/ { for (i = 1; i <= NF; i++) if ($i == "PACKETS") c = i; next } c { s += $c } END { print s + 0 }' {} + | awk '{ s += $1 } END { print s + 0 }')
  fi
  [ "$ladder" = 1 ] ||
    echo "$peer written: $kept for $sent sent; $(rate_text "$kept" "$began" "$ended"); peak memory $mib MiB" >&2
  [ "$keep" = 1 ] || rm -rf "$dir"
  echo "$sent $kept $mib $rb"
}

# The share kept, in per cent, of "sent kept ..."; 100 only when every one was kept.
kept_share() {
  awk '{ if ($1 > 0 && $2 >= $1) print 100; else { s = $1 > 0 ? 100 * $2 / $1 : 0; printf "%.2f\n", (s > 99.99 ? 99.99 : s) } }' <<<"$1"
}

if [ -z "$rates" ]; then
  ladder=0
  collector_run "$rate" >/dev/null
  [ -n "$peer" ] && peer_run "$rate" >/dev/null
  exit 0
fi

ladder=1
peer_name=${peer:-none}
[ "$peer" = sfacctd ] && echo "sfacctd aggregates by: $aggregate"
echo "Ladder, $kind, ${seconds} s a step, $runs run(s) a rate, $threads sending thread(s)$([ "$kind" = sflow ] && echo " in each of $agents sub-agents"), collector receive threads ${receive_threads:-default}$([ "$peer" = rsyslog ] && [ "$kind" = syslog-udp ] && echo ", rsyslog imudp threads $rsyslog_threads")"
printf "  %-10s %-12s %-22s %-22s %-14s %-14s %s\n" "offered/s" "sent/s" "collector kept (runs)" "$peer_name kept (runs)" "collector MiB" "$peer_name MiB" "/proc/loadavg"
best=0 best_peer=0 buffers=
for r in $rates; do
  mine=() theirs=() mem=() peer_mem=() sent_rate=()
  loadavg=$(awk '{ print $1, $2, $3 }' /proc/loadavg)
  for _ in $(seq "$runs"); do
    line=$(collector_run "$r" 2>/dev/null)
    mine+=("$(kept_share "$line")")
    mem+=("$(awk '{ print $3 }' <<<"$line")")
    sent_rate+=("$(awk -v s="$seconds" '{ printf "%.0f", $1 / s }' <<<"$line")")
    buffers="collector $(awk '{ print $4 }' <<<"$line")"
    if [ -n "$peer" ]; then
      line=$(peer_run "$r" 2>/dev/null)
      theirs+=("$(kept_share "$line")")
      peer_mem+=("$(awk '{ print $3 }' <<<"$line")")
      buffers="$buffers, $peer $(awk '{ print $4 }' <<<"$line")"
    fi
  done
  printf "  %-10s %-12s %-22s %-22s %-14s %-14s %s\n" "$r" "${sent_rate[*]}" "${mine[*]}" "${theirs[*]:--}" \
    "${mem[*]}" "${peer_mem[*]:--}" "$loadavg"
  all=$(printf '%s\n' "${mine[@]}" | awk '$1 < 100 { bad = 1 } END { print !bad }')
  [ "$all" = 1 ] && [ "$r" -gt "$best" ] && best=$r
  if [ -n "$peer" ]; then
    all=$(printf '%s\n' "${theirs[@]}" | awk '$1 < 100 { bad = 1 } END { print !bad }')
    [ "$all" = 1 ] && [ "$r" -gt "$best_peer" ] && best_peer=$r
  fi
done
echo "  receive buffers read back from the kernel (bytes): $buffers"
echo "  every message kept in every run up to: collector $best/s$([ -n "$peer" ] && echo ", $peer $best_peer/s$(awk -v a="$best" -v b="$best_peer" 'BEGIN { if (b > 0) printf " (%.2f x)", a / b }')")"
