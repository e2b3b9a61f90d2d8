#!/usr/bin/python3
"""Writes flows.pcap: a few conversations of known shape (TCP with its flags, UDP, ICMP, IPv4 and
IPv6) at fixed times, for softflowd to turn into NetFlow in the end-to-end test.
Run: /usr/bin/python3 tests/e2e/data/make_pcap.py [output]"""

import os
import sys

from scapy.all import ICMP, IP, TCP, UDP, Ether, ICMPv6EchoRequest, IPv6, Raw, wrpcap

BASE = 1_700_000_000.0  # 2023-11-14 22:13:20 UTC
MAC_A, MAC_B = "02:00:00:00:00:0a", "02:00:00:00:00:0b"


def at(packet, seconds):
    packet.time = BASE + seconds
    return packet


def tcp_session(src, dst, sport, dport, start, payloads):
    e = Ether(src=MAC_A, dst=MAC_B)
    r = Ether(src=MAC_B, dst=MAC_A)
    t = start
    pkts = [at(e / IP(src=src, dst=dst, tos=0x10) / TCP(sport=sport, dport=dport, flags="S"), t),
            at(r / IP(src=dst, dst=src, tos=0x10) / TCP(sport=dport, dport=sport, flags="SA"), t + 0.01),
            at(e / IP(src=src, dst=dst, tos=0x10) / TCP(sport=sport, dport=dport, flags="A"), t + 0.02)]
    for i, size in enumerate(payloads):
        pkts.append(at(e / IP(src=src, dst=dst, tos=0x10) / TCP(sport=sport, dport=dport, flags="PA")
                       / Raw(b"x" * size), t + 0.1 + i * 0.5))
        pkts.append(at(r / IP(src=dst, dst=src, tos=0x10) / TCP(sport=dport, dport=sport, flags="A"),
                       t + 0.11 + i * 0.5))
    end = t + 0.2 + len(payloads) * 0.5
    pkts += [at(e / IP(src=src, dst=dst, tos=0x10) / TCP(sport=sport, dport=dport, flags="FA"), end),
             at(r / IP(src=dst, dst=src, tos=0x10) / TCP(sport=dport, dport=sport, flags="FA"), end + 0.01),
             at(e / IP(src=src, dst=dst, tos=0x10) / TCP(sport=sport, dport=dport, flags="A"), end + 0.02)]
    return pkts


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "flows.pcap")
    pkts = []
    pkts += tcp_session("10.1.0.1", "192.0.2.80", 40001, 80, 0.0, [100, 1400, 1400, 700])
    pkts += tcp_session("10.1.0.2", "198.51.100.25", 40002, 443, 1.5, [517, 60])
    for i in range(6):  # DNS queries and answers
        pkts.append(at(Ether(src=MAC_A, dst=MAC_B) / IP(src="10.1.0.3", dst="203.0.113.53")
                       / UDP(sport=53001, dport=53) / Raw(b"q" * (30 + i)), 2.0 + i))
        pkts.append(at(Ether(src=MAC_B, dst=MAC_A) / IP(src="203.0.113.53", dst="10.1.0.3")
                       / UDP(sport=53, dport=53001) / Raw(b"a" * (90 + i)), 2.05 + i))
    for i in range(4):  # pings
        pkts.append(at(Ether(src=MAC_A, dst=MAC_B) / IP(src="10.1.0.4", dst="192.0.2.1", ttl=33)
                       / ICMP(type=8, id=7, seq=i) / Raw(b"p" * 56), 3.0 + i))
    for i in range(3):  # IPv6: UDP and echo requests
        pkts.append(at(Ether(src=MAC_A, dst=MAC_B) / IPv6(src="2001:db8::10", dst="2001:db8:1::20")
                       / UDP(sport=5000, dport=5001) / Raw(b"6" * (200 + i)), 4.0 + i))
        pkts.append(at(Ether(src=MAC_A, dst=MAC_B) / IPv6(src="2001:db8::11", dst="2001:db8:1::21")
                       / ICMPv6EchoRequest(id=1, seq=i), 4.5 + i))
    pkts.sort(key=lambda p: p.time)
    wrpcap(out, pkts)


if __name__ == "__main__":
    main()
