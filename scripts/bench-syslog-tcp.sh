#!/usr/bin/env bash
# Syslog and TCP benchmark: runs the collector in the foreground ("/RUN") on a temporary
# configuration with one source of the chosen kind on 127.0.0.1 (CSV files), offers it messages
# from the load generator on loopback at a fixed rate for a fixed time, and prints what was sent,
# what was written and the collector's own totals line. Kinds: syslog-udp, syslog-tcp (line feed
# framing), syslog-tcp-count (octet counting), ipfix-tcp, ipfix-udp; a rate of 0 is as fast as
# the sender can. With several --threads, the load generator sends over that many connections
# (or sockets) at once. --receive-threads N|auto reads a UDP source's socket with N threads
# (--config receive-threads). With --rsyslog (syslog-tcp or syslog-udp) the same load then goes
# to rsyslogd, run from a configuration of this script's own (never its system service): imtcp,
# which in Debian 12's rsyslog reads every connection on one thread as the collector's listener
# does, or imudp with --rsyslog-threads N (2 without it), a main queue of four workers and
# asynchronous file writes; its lines are counted.
#
#   scripts/bench-syslog-tcp.sh --kind KIND [--rate N] [--seconds S] [--threads N]
#                               [--receive-threads N|auto] [--rsyslog] [--rsyslog-threads N]
#                               [--build-dir DIR] [--keep]
set -euo pipefail
cd "$(dirname "$0")/.."

kind=syslog-udp
rate=100000
seconds=10
threads=1
build=build/bench-collector
keep=0
receive_threads=1
rsyslog=0
rsyslog_threads=2
while [ $# -gt 0 ]; do
  case "$1" in
    --kind) kind=$2; shift 2 ;;
    --rate) rate=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --threads) threads=$2; shift 2 ;;
    --receive-threads) receive_threads=$2; shift 2 ;;
    --rsyslog) rsyslog=1; shift ;;
    --rsyslog-threads) rsyslog_threads=$2; shift 2 ;;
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
  *) echo "unknown kind $kind" >&2; exit 2 ;;
esac

# A build folder of another configuration (a Release build with tests) is used as it is.
[ -f "$build/CMakeCache.txt" ] ||
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTM_TESTS=OFF -DTM_BENCH=OFF >/dev/null
cmake --build "$build" -j 4 --target tallowmere tallowmere-loadgen >/dev/null
loadgen=$(pwd)/$build/tools/loadgen/tallowmere-loadgen

dir=$(mktemp -d /tmp/tallowmere-bench-syslog-tcp.XXXXXX)
cleanup() {
  [ -n "${pid:-}" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  [ -n "${rpid:-}" ] && kill "$rpid" 2>/dev/null && wait "$rpid" 2>/dev/null || true
  [ "$keep" = 1 ] && echo "kept $dir" || rm -rf "$dir"
}
trap cleanup EXIT
cp "$build/tallowmere/tallowmere" "$dir/"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir "$dir/flows"
"$dir/tallowmere" --config output "$dir/flows" csv >/dev/null
"$dir/tallowmere" --config add-source 127.0.0.1 "$port" bench "${switches[@]}" >/dev/null
"$dir/tallowmere" --config receive-threads "$receive_threads" >/dev/null
"$dir/tallowmere" /RUN 2>"$dir/stderr.txt" &
pid=$!
for _ in $(seq 100); do grep -q "Listening on" "$dir/stderr.txt" && break; sleep 0.1; done

echo "load: $(cat /proc/loadavg); receive threads: $receive_threads"
rate_args=()
[ "$rate" != 0 ] && rate_args=(--rate "$rate")
began=$(date +%s.%N)
sent=$("$loadgen" --port "$port" "${load[@]}" --duration "$seconds" --threads "$threads" \
  "${rate_args[@]}")
echo "sent:    $sent"
flows=$(sed -n 's/.* flows=\([0-9]*\) .*/\1/p' <<<"$sent")
# Written rows: every line but the header lines, once the files hold them all or stop growing for
# 2 s. For IPFIX they include the options records, which the load generator does not count as
# flows; the collector's totals line counts flows only.
count_rows() {
  local files lines
  files=$(find "$dir/flows" -name '*.csv' | wc -l)
  lines=$(find "$dir/flows" -name '*.csv' -exec cat {} + 2>/dev/null | wc -l)
  echo $(( lines - files ))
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
wait_written "$dir/flows"
last=$(count_rows)
kill -TERM "$pid"; wait "$pid" || true; pid=
echo "written: $last rows for $flows messages or flows sent; $(awk -v n="$last" -v b="$began" -v e="$ended" 'BEGIN { printf "%.0f a second from the first sent to the last written (%.2f s, last growth of the files seen within 0.1 s)", n / (e - b), e - b }')"
grep -a "Since the start" "$dir/stderr.txt" | tail -1
grep -a "Receiving with" "$dir/stderr.txt" | tail -1 || true

if [ "$rsyslog" = 1 ]; then
  case "$kind" in
    syslog-tcp) module=imtcp; options='MaxSessions="1000"'; listening=(-ltn) ;;
    syslog-udp) module=imudp; options="threads=\"$rsyslog_threads\""; listening=(-lun) ;;
    *) echo "--rsyslog goes with --kind syslog-tcp or syslog-udp" >&2; exit 2 ;;
  esac
  command -v rsyslogd >/dev/null || { echo "rsyslogd is missing: scripts/install-deps.sh installs rsyslog" >&2; exit 2; }
  rs=$dir/rsyslog
  mkdir -p "$rs"
  rport=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  cat >"$rs/rsyslog.conf" <<EOF
global(workDirectory="$rs")
module(load="$module" $options)
main_queue(queue.type="FixedArray" queue.size="1000000" queue.workerThreads="4" queue.dequeueBatchSize="4096")
input(type="$module" port="$rport" address="127.0.0.1"$([ "$kind" = syslog-udp ] && echo ' rcvbufSize="128m"'))
action(type="omfile" file="$rs/messages.log" template="RSYSLOG_FileFormat" asyncWriting="on" ioBufferSize="4m" flushOnTXEnd="off")
EOF
  rsyslogd -n -f "$rs/rsyslog.conf" -i "$rs/rsyslogd.pid" 2>"$rs/stderr.txt" &
  rpid=$!
  for _ in $(seq 100); do ss "${listening[@]}" 2>/dev/null | grep -q ":$rport " && break; sleep 0.1; done
  echo "rsyslog load: $(cat /proc/loadavg)"
  began=$(date +%s.%N)
  sent=$("$loadgen" --port "$rport" "${load[@]}" --duration "$seconds" --threads "$threads" \
    "${rate_args[@]}")
  echo "rsyslog sent:    $sent"
  flows=$(sed -n 's/.* flows=\([0-9]*\) .*/\1/p' <<<"$sent")
  wait_written "$rs/messages.log"
  kill -TERM "$rpid"; wait "$rpid" || true; rpid=
  kept=$(wc -l <"$rs/messages.log")
  echo "rsyslog written: $kept lines for $flows messages sent; $(awk -v n="$kept" -v b="$began" -v e="$ended" 'BEGIN { printf "%.0f a second from the first sent to the last written (%.2f s, last growth of the file seen within 0.1 s)", n / (e - b), e - b }')"
fi
