"""End-to-end: the real collector's log file over months: UTF-8 with LF when the configuration
says so, and a source that mixes versions datagram by datagram told once per version."""

import glob
import os
import subprocess
import unittest

from harness import Collector, free_udp_port, loadgen, wait_until
from test_e2e import E2ECase


def _add_config_keys(collector, **keys):
    """Adds keys to [Config] of the collector's NetFlow.ini, as an operator would by hand."""
    path = os.path.join(collector.folder, "NetFlow.ini")
    with open(path, "rb") as f:
        text = f.read()
    lines = b"".join(f"{k}={v}\r\n".encode() for k, v in keys.items())
    with open(path, "wb") as f:
        f.write(text.replace(b"[Config]\r\n", b"[Config]\r\n" + lines, 1))


class LogFile(E2ECase):
    def test_utf8_log_with_lf_and_one_line_per_version_of_a_mixing_source(self):
        c = Collector(self)
        _add_config_keys(c, LogEncoding="UTF-8")
        port = free_udp_port()
        c.add_source("127.0.0.1", port)
        c.start(wait_ports=[port])
        # V5 and V9 datagrams in turn: hundreds of switches of version.
        loadgen(port, "--versions", "5,9", "--datagrams", 600, "--records", 5, "--rate", 20000,
                "--seed", 31)
        self.assertTrue(wait_until(lambda: c.log_lines_with("rows written")
                                   or c.log_lines_with("Receiving NetFlow V9")), c.log())
        self.assertEqual(c.stop()[0], 0)
        logs = glob.glob(os.path.join(c.folder, "NetFlow_*.log"))
        self.assertEqual(len(logs), 1, logs)
        with open(logs[0], "rb") as f:
            raw = f.read()
        self.assertNotIn(b"\r\n", raw)
        self.assertNotIn(b"\x00", raw)
        text = raw.decode("utf-8")
        self.assertTrue(text.endswith("\n"))
        # What an operator's grep finds.
        found = subprocess.run(["grep", "-c", "Stopping", logs[0]], capture_output=True, text=True)
        self.assertGreaterEqual(int(found.stdout.strip() or 0), 1, text)
        self.assertEqual(text.count("Receiving NetFlow V5 from 127.0.0.1"), 1, text)
        self.assertEqual(text.count("Receiving NetFlow V9 from 127.0.0.1"), 1, text)
        self.assertNoSanitizerReport(c)

    def test_the_default_log_stays_utf16_with_crlf(self):
        c = Collector(self)
        port = free_udp_port()
        c.add_source("127.0.0.1", port)
        c.start(wait_ports=[port])
        self.assertEqual(c.stop()[0], 0)
        logs = glob.glob(os.path.join(c.folder, "NetFlow_*.log"))
        self.assertEqual(len(logs), 1, logs)
        with open(logs[0], "rb") as f:
            text = f.read().decode("utf-16-le")
        self.assertIn("Stopping", text)
        self.assertTrue(text.endswith("\r\n"))


if __name__ == "__main__":
    unittest.main()
