"""The load generator checked against an outside reading: scapy's NetFlow V1 and V5 dissectors
decode what it sends, and the rows it expects must be exactly those records in the collector's
text forms. Also checks that a chosen local address is the one datagrams come from."""

import collections
import os
import socket
import subprocess
import sys
import tempfile
import time
import unittest

from scapy.layers.netflow import NetflowHeader

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import flowfiles  # noqa: E402

LOADGEN = os.environ.get("TM_LOADGEN", "")
V1 = ("SrcAddress,DstAddress,NextHop,InputSnmpIf,OutputSnmpIf,NumOfPkts,NumOfBytes,StartTime,"
      "EndTime,SrcPort,DstPort,Protocol,TypeOfService,Flags").split(",")
V5 = ("SrcAddress,DstAddress,NextHop,InputSnmpIf,OutputSnmpIf,NumOfPkts,NumOfBytes,StartTime,"
      "EndTime,SrcPort,DstPort,TcpFlags,Protocol,TypeOfService,SrcAS,DstAS,SrcMask,DstMask").split(",")


def stamp(header, uptime_ms):
    seconds = (header.unixSecs - header.sysUptime // 1000 + uptime_ms // 1000) % 2**32
    return time.strftime("%Y%m%d%H%M%S", time.gmtime(seconds))


def receive_from_loadgen(*args, bind_host="127.0.0.1"):
    """Runs the generator against a socket of this test; returns (datagrams with senders, expected)."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s, tempfile.TemporaryDirectory() as tmp:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 16 << 20)
        s.bind((bind_host, 0))
        expect = os.path.join(tmp, "expected")
        subprocess.run([LOADGEN, "--host", bind_host, "--port", str(s.getsockname()[1]),
                        "--expect", expect, "--quiet", *map(str, args)], check=True, timeout=60)
        s.settimeout(1.0)
        got = []
        try:
            while True:
                got.append(s.recvfrom(65535))
        except socket.timeout:
            pass
        return got, flowfiles.expected_streams(expect)


class ScapyReading(unittest.TestCase):
    def test_v1_and_v5_records_are_what_the_generator_expects(self):
        got, expected = receive_from_loadgen("--versions", "1,5", "--flows", 3000, "--seed", 3,
                                             "--engine-id", 9, "--rate", 100000)
        streams = collections.defaultdict(collections.Counter)
        for data, _ in got:
            pkt = NetflowHeader(data)
            h = pkt.payload
            for rec in list(h.payload.iterpayloads())[:h.count]:
                if pkt.version == 5:
                    row = (rec.src, rec.dst, rec.nexthop, rec.input, rec.output, rec.dpkts,
                           rec.dOctets, stamp(h, rec.first), stamp(h, rec.last), rec.srcport,
                           rec.dstport, int(rec.tcpFlags), rec.prot, rec.tos, rec.src_as,
                           rec.dst_as, rec.src_mask, rec.dst_mask)
                    key = (h.engineID, 5, tuple(V5))
                else:
                    raw = bytes(rec)[:48]
                    row = (rec.ipsrc, rec.ipdst, rec.nexthop, rec.inputIfIndex, rec.outpuIfIndex,
                           rec.dpkts, rec.dbytes, stamp(h, rec.starttime), stamp(h, rec.endtime),
                           rec.srcport, rec.dstport, raw[38], raw[39], raw[40])
                    key = (0, 1, tuple(V1))
                streams[key][tuple(str(v) for v in row)] += 1
        self.assertEqual(set(expected), {(0, 1, tuple(V1)), (9, 5, tuple(V5))})
        problems = flowfiles.differences(expected, streams)
        self.assertFalse(problems, "\n".join(problems))

    def test_datagrams_come_from_the_chosen_local_address(self):
        for local in ("127.0.0.2", "127.0.0.3"):
            with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
                s.bind(("0.0.0.0", 0))
                s.settimeout(10)
                subprocess.run([LOADGEN, "--port", str(s.getsockname()[1]), "--bind", local,
                                "--datagrams", "1", "--quiet"], check=True, timeout=30)
                _, sender = s.recvfrom(65535)
                self.assertEqual(sender[0], local)

    def test_processes_naming_one_source_port_send_from_one_address_and_port(self):
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s, \
                socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 16 << 20)
            s.bind(("127.0.0.1", 0))
            probe.bind(("127.0.0.2", 0))
            source_port = probe.getsockname()[1]
            probe.close()
            senders = [subprocess.Popen([LOADGEN, "--port", str(s.getsockname()[1]),
                                         "--bind", "127.0.0.2", "--source-port", str(source_port),
                                         "--threads", "2", "--datagrams", "50", "--seed", str(k),
                                         "--quiet"]) for k in (1, 2)]
            for sender in senders:
                self.assertEqual(sender.wait(timeout=30), 0)
            s.settimeout(1.0)
            froms = collections.Counter()
            try:
                while True:
                    froms[s.recvfrom(65535)[1]] += 1
            except socket.timeout:
                pass
            self.assertEqual(froms, {("127.0.0.2", source_port): 100})

    def test_wrong_arguments_are_refused_with_exit_code_2(self):
        cases = [["--versions", "3"], ["--port", "70000"], ["--port", "2055"],
                 ["--port", "2055", "--flows", "x"], ["--port", "2055", "--malformed", "bogus"],
                 ["--port", "2055", "--flows", "1", "--source-port", "0"],
                 ["--port", "2055", "--flows", "1", "--syslog", "rfc5424", "--transport", "tcp",
                  "--source-port", "5000"]]
        for args in cases:
            with self.subTest(args=args):
                r = subprocess.run([LOADGEN, *args], capture_output=True, text=True, timeout=30)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertIn("tallowmere-loadgen:", r.stderr)


if __name__ == "__main__":
    unittest.main()
