# UDP helpers of the benchmark scripts, sourced by them: a free port, whether a socket is bound
# to a port, the drop counter of that socket and the machine's UDP counters.

# A UDP port of 127.0.0.1 that nothing is bound to now.
free_port() { /usr/bin/python3 -c 'import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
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
# The receive buffer the kernel gave the socket bound to a local UDP port, in bytes (ss's rb).
socket_rcvbuf() {
  ss -uamn "sport = :$1" | sed -n 's/.*skmem:(r[0-9]*,rb\([0-9]*\).*/\1/p' | head -1
}
