#!/usr/bin/env bash
# The insert benchmark (scripts/bench-clickhouse-insert.sh) over an emulated link: a veth pair
# whose far end is in a network namespace of its own, both ends shaped by tc to RATE (a token
# bucket filter, tbf), and a socat relay on the near end's address to the ClickHouse server on
# loopback.
# The inserts are sent from inside the namespace, so every byte of them crosses the link. Run as
# root; the namespace, the pair and the relay are removed at the end, however it ends.
#
#   scripts/bench-clickhouse-link.sh SERVERS_ENV [--rate 1gbit] [options of
#                                    bench-clickhouse-insert.sh]
set -euo pipefail
cd "$(dirname "$0")/.."

[ $# -ge 1 ] || { sed -n 2,10p "$0" >&2; exit 2; }
env_file=$(realpath "$1")
shift
rate=1gbit
rest=()
while [ $# -gt 0 ]; do
  case "$1" in
    --rate) rate=$2; shift 2 ;;
    *) rest+=("$1"); shift ;;
  esac
done
[ "$(id -u)" -eq 0 ] || { echo "run as root (ip netns, tc)" >&2; exit 2; }

connection=$(sed -n 's/^TM_CH_CONNECTION=//p' "$env_file")
port=$(tr ';' '\n' <<<"$connection" | sed -n 's/^Port=//p')
ns=tm-chlink-$$
near=tmchl$$a
far=tmchl$$b
relay=
cleanup() {
  [ -n "$relay" ] && kill "$relay" 2>/dev/null || true
  ip link del "$near" 2>/dev/null || true
  ip netns del "$ns" 2>/dev/null || true
}
trap cleanup EXIT

ip netns add "$ns"
ip link add "$near" type veth peer name "$far"
ip link set "$far" netns "$ns"
ip addr add 10.213.0.1/30 dev "$near"
ip link set "$near" up
ip -n "$ns" addr add 10.213.0.2/30 dev "$far"
ip -n "$ns" link set "$far" up
ip -n "$ns" link set lo up
# Each direction is shaped where it leaves: inserts on the far end, answers on the near end.
tc qdisc add dev "$near" root tbf rate "$rate" burst 256kb latency 20ms
tc -n "$ns" qdisc add dev "$far" root tbf rate "$rate" burst 256kb latency 20ms
relay_port=$((20000 + $$ % 20000))
socat "TCP-LISTEN:$relay_port,bind=10.213.0.1,fork,reuseaddr" "TCP:127.0.0.1:$port" &
relay=$!
sleep 0.5
echo "Link: veth pair shaped by tbf to $rate each way; relay 10.213.0.1:$relay_port to 127.0.0.1:$port"
ip netns exec "$ns" scripts/bench-clickhouse-insert.sh "$env_file" \
  --url "http://10.213.0.1:$relay_port" "${rest[@]}"
