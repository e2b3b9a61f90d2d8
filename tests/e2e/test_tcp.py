"""TCP sources against the real collector: the load generator's IPFIX over several connections
at once, every row compared with what it sent, and its syslog messages over TCP in both framings
and over UDP."""

import os
import socket
import subprocess
import unittest

import flowfiles
from harness import LOADGEN, Collector, free_tcp_port, free_udp_port, loadgen, wait_until
from test_e2e import E2ECase
from test_syslog import syslog_rows


class Tcp(E2ECase):
    def tcp_collector(self, *switches):
        c = Collector(self)
        port = free_tcp_port()
        c.config("add-source", "127.0.0.1", str(port), "tcp", "--tcp", *switches)
        c.start()
        self.assertTrue(wait_until(lambda: c.log_lines_with(f"Listening on TCP port {port}")
                                   or c.proc.poll() is not None), c.log())
        return c, port

    def test_ipfix_of_several_connections_at_once_is_every_row_sent(self):
        c, port = self.tcp_collector()
        # Three exporters' connections at once, each with templates of its own making.
        folders = [os.path.join(c.folder, f"expected{i}") for i in range(3)]
        senders = [subprocess.Popen([LOADGEN, "--port", str(port), "--transport", "tcp",
                                     "--versions", "10", "--flows", "15000", "--rate", "30000",
                                     "--seed", str(20 + i), "--quiet", "--expect", folder],
                                    stderr=subprocess.PIPE, text=True)
                   for i, folder in enumerate(folders)]
        for s in senders:
            _, errors = s.communicate(timeout=60)
            self.assertEqual(s.returncode, 0, errors)
        expected = flowfiles.merge(*(flowfiles.expected_streams(f) for f in folders))
        self.assertStreamsEqual(expected, c.wait_for_rows(expected))
        self.assertTrue(wait_until(lambda: len(c.log_lines_with("closed by the sender")) == 3),
                        c.log())
        self.assertEqual(c.stop()[0], 0)
        self.assertNoSanitizerReport(c)

    def test_netflow_v9_over_tcp_closes_the_connection_with_a_clear_line(self):
        c, port = self.tcp_collector()
        with socket.create_connection(("127.0.0.1", port)) as s:
            s.sendall(bytes([0, 9, 0, 1]) + bytes(16))
            s.settimeout(10)
            self.assertEqual(s.recv(1), b"")
        self.assertTrue(wait_until(lambda: c.log_lines_with(
            "a message of version 9 where an IPFIX message (version 10) must begin")), c.log())
        self.assertEqual(c.stop()[0], 0)

    def test_syslog_load_over_tcp_in_both_framings_and_over_udp_is_every_message(self):
        for framing in ("lf", "count"):
            c, port = self.tcp_collector("--syslog")
            loadgen(port, "--syslog", "both", "--transport", "tcp", "--framing", framing,
                    "--datagrams", 3000, "--threads", 3)
            self.assertTrue(wait_until(lambda: len(syslog_rows(c.out)) == 3000), framing)
            rows = syslog_rows(c.out)
            self.assertTrue(all(r["Facility"] and r["AppName"] for r in rows), framing)
            self.assertEqual(c.stop()[0], 0)
        c = Collector(self)
        port = free_udp_port()
        c.config("add-source", "127.0.0.1", str(port), "udp", "--syslog")
        c.start(wait_ports=[port])
        loadgen(port, "--syslog", "rfc5424", "--datagrams", 2000, "--rate", 20000)
        self.assertTrue(wait_until(lambda: len(syslog_rows(c.out)) == 2000))
        self.assertEqual(c.stop()[0], 0)
        self.assertNoSanitizerReport(c)


if __name__ == "__main__":
    unittest.main()
