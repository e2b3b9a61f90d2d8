"""A real exporter: softflowd replays the project's pcap and exports NetFlow V5, V9 and IPFIX to the
collector. The rows written must be those of softflowd's datagrams, and the flows those of the pcap."""

import collections
import os
import shutil
import socket
import subprocess
import threading
import unittest

from scapy.all import ICMP, IP, TCP, UDP, IPv6, rdpcap

import nfref
from harness import Collector, free_tcp_port, start_collector, wait_until
from test_e2e import E2ECase

PCAP = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data", "flows.pcap")
SOFTFLOWD = shutil.which("softflowd") or "/usr/sbin/softflowd"


class Tap:
    """Sits between softflowd and the collector on loopback: keeps a copy of every datagram and
    passes it on unchanged, from 127.0.0.1 like softflowd itself."""

    def __init__(self, collector_port):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.settimeout(0.2)
        self.port = self.sock.getsockname()[1]
        self.target = ("127.0.0.1", collector_port)
        self.datagrams = []
        self.running = True
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while self.running:
            try:
                d = self.sock.recv(65535)
            except socket.timeout:
                continue
            self.datagrams.append(d)
            self.sock.sendto(d, self.target)

    def close(self):
        self.running = False
        self.thread.join()
        self.sock.close()


class TcpTap:
    """The same over TCP: takes softflowd's connection, opens one of its own to the collector
    from 127.0.0.1, and passes every byte on unchanged, keeping a copy of the stream."""

    def __init__(self, collector_port):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen()
        self.listener.settimeout(30)
        self.port = self.listener.getsockname()[1]
        self.target = ("127.0.0.1", collector_port)
        self.stream = b""
        self.ended = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        try:
            exporter, _ = self.listener.accept()
            with exporter, socket.create_connection(self.target) as collector:
                while True:
                    data = exporter.recv(65536)
                    if not data:
                        break
                    self.stream += data
                    collector.sendall(data)
        finally:
            self.ended.set()

    def messages(self):
        """The stream cut into IPFIX messages by the length in each header."""
        out, at = [], 0
        while at + 4 <= len(self.stream):
            length = int.from_bytes(self.stream[at + 2:at + 4], "big")
            out.append(self.stream[at:at + length])
            at += length
        return out

    def close(self):
        self.listener.close()
        self.thread.join(timeout=10)


def pcap_flows(version):
    """(src, dst, sport, dport, protocol) -> [packets, octets] from the pcap; V5 carries IPv4 only."""
    flows = collections.defaultdict(lambda: [0, 0])
    for p in rdpcap(PCAP):
        ip = p[IP] if IP in p else (p[IPv6] if IPv6 in p and version == 9 else None)
        if ip is None:
            continue
        if IP in p:
            proto, length, src, dst = ip.proto, ip.len, ip.src, ip.dst
        else:
            proto, length = ip.nh, ip.plen + 40
            src, dst = (nfref.ipv6(socket.inet_pton(socket.AF_INET6, a)) for a in (ip.src, ip.dst))
        if TCP in p or UDP in p:
            l4 = p[TCP] if TCP in p else p[UDP]
            ports = (l4.sport, l4.dport)
        elif ICMP in p:
            ports = (0, p[ICMP].type * 256 + p[ICMP].code)
        else:  # ICMPv6: type and code travel in their own field
            ports = (0, 0)
        f = flows[(src, dst, *ports, proto)]
        f[0] += 1
        f[1] += length
    return dict(flows)


def exported_flows(streams):
    """The same shape from the decoded rows of any V5 or V9 stream."""
    flows = {}
    for (_, _, header), rows in streams.items():
        col = {name: i for i, name in enumerate(header)}
        if "SrcAddress" in col:
            names = ("SrcAddress", "DstAddress", "SrcPort", "DstPort", "Protocol", "NumOfPkts", "NumOfBytes")
        elif "IPV4_SRC_ADDR" in col or "IPV6_SRC_ADDR" in col:
            v = "IPV4" if "IPV4_SRC_ADDR" in col else "IPV6"
            names = (f"{v}_SRC_ADDR", f"{v}_DST_ADDR", "L4_SRC_PORT", "L4_DST_PORT", "PROTOCOL",
                     "IN_PKTS", "IN_BYTES")
        else:
            continue  # options records
        for row in rows:
            values = [row[col[n]] if n in col else "0" for n in names]
            if "ICMP_TYPE" in col:
                values[3] = str(int(row[col["ICMP_TYPE"]], 16))
            src, dst, sport, dport, proto, pkts, octets = values
            flows[(src, dst, int(sport), int(dport), int(proto))] = [int(pkts), int(octets)]
    return flows


class Softflowd(E2ECase):
    def export(self, version):
        c, port = start_collector(self)
        tap = Tap(port)
        self.addCleanup(tap.close)
        run = os.path.join(c.folder, "softflowd")
        os.mkdir(run)
        # Short relative names for its pid file and control socket: softflowd 1.1.0 hangs after
        # the end of the pcap when the control socket's path is longer than about a dozen bytes.
        r = subprocess.run([SOFTFLOWD, "-r", PCAP, "-n", f"127.0.0.1:{tap.port}", "-v", str(version),
                            "-d", "-p", "pid", "-c", "ctl"], cwd=run, stdin=subprocess.DEVNULL,
                           capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(wait_until(lambda: tap.datagrams, 10), "softflowd exported nothing")
        ref = nfref.Reference()
        count = -1
        while count != len(tap.datagrams):  # softflowd has ended; let the tap drain
            count = len(tap.datagrams)
            wait_until(lambda: len(tap.datagrams) > count, 0.5)
        for d in list(tap.datagrams):
            ref.datagram(d)
        self.assertStreamsEqual(ref.streams, c.wait_for_rows(ref.streams))
        self.assertEqual(c.stop()[0], 0)
        self.assertNoSanitizerReport(c)
        return ref.streams

    def test_ipfix_over_tcp_rows_are_those_of_its_stream_and_of_its_udp_export(self):
        c = Collector(self)
        port = free_tcp_port()
        c.config("add-source", "127.0.0.1", str(port), "tcp", "--tcp")
        c.start()
        self.assertTrue(wait_until(lambda: c.log_lines_with(f"Listening on TCP port {port}")
                                   or c.proc.poll() is not None), c.log())
        tap = TcpTap(port)
        self.addCleanup(tap.close)
        run = os.path.join(c.folder, "softflowd")
        os.mkdir(run)
        r = subprocess.run([SOFTFLOWD, "-r", PCAP, "-n", f"127.0.0.1:{tap.port}", "-v", "10",
                            "-P", "tcp", "-d", "-p", "pid", "-c", "ctl"], cwd=run,
                           stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(tap.ended.wait(20), "softflowd did not end its connection")
        messages = tap.messages()
        self.assertTrue(messages, "softflowd exported nothing")
        ref = nfref.Reference()
        for m in messages:
            ref.datagram(m)
        self.assertStreamsEqual(ref.streams, c.wait_for_rows(ref.streams))
        self.assertTrue(wait_until(lambda: c.log_lines_with("closed by the sender after")), c.log())
        self.assertEqual(c.stop()[0], 0)
        self.assertNoSanitizerReport(c)
        self.assertEqual(exported_flows(ref.streams), exported_flows(self.export(10)))

    def test_v5_rows_are_softflowds_flows(self):
        streams = self.export(5)
        self.assertEqual(exported_flows(streams), pcap_flows(5))

    def test_v9_rows_are_softflowds_flows(self):
        streams = self.export(9)
        flows = exported_flows(streams)
        # softflowd puts an ICMPv6 type and code in a field of its own; compare the rest.
        want = pcap_flows(9)
        self.assertEqual({k: v for k, v in flows.items() if k[4] != 58},
                         {k: v for k, v in want.items() if k[4] != 58})
        self.assertEqual(sorted(v for k, v in flows.items() if k[4] == 58),
                         sorted(v for k, v in want.items() if k[4] == 58))

    def test_ipfix_rows_are_the_flows_of_its_v9_export(self):
        streams = self.export(10)
        self.assertTrue(any(key[1] == 10 for key in streams))
        flows = exported_flows(streams)
        self.assertTrue(flows)
        self.assertEqual(flows, exported_flows(self.export(9)))
        # The uptimes are times of day once the options data has given the system init time.
        times = [row[header.index("FIRST_SWITCHED")] for (_, _, header), rows in streams.items()
                 if "FIRST_SWITCHED" in header for row in rows]
        self.assertTrue(times and all(len(t) == 14 for t in times), times)


if __name__ == "__main__":
    unittest.main()
