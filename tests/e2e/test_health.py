"""End-to-end: /health of the real collector tells what keeps it from collecting (a destination
whose writes fail, an output folder that is missing or under a plain file, a source whose address
does not resolve), answers 200 again once that is mended; the metrics listener says in its own
words why it cannot listen, is tried again on SIGHUP, and refuses an IPv6 address."""

import os
import re
import shutil
import signal
import socket
import unittest

from harness import (Collector, free_tcp_port, free_udp_port, http_get, http_get_when_up, loadgen,
                     wait_until)
from test_e2e import TOTALS, E2ECase

READ_AGAIN = "Configuration read again"


class Health(E2ECase):
    def health(self, port):
        return http_get_when_up(f"http://127.0.0.1:{port}/health")

    def wait_health(self, c, port, status, text=""):
        found = wait_until(lambda: (lambda r: r if r[0] == status and text in r[1] else None)(
            self.health(port)), timeout=30)
        self.assertIsNotNone(found, f"no {status} with {text!r}: {self.health(port)}\n{c.log()}")
        return found[1]

    def reload(self, c):
        before = len(c.log_lines_with(READ_AGAIN))
        c.proc.send_signal(signal.SIGHUP)
        self.assertTrue(wait_until(lambda: len(c.log_lines_with(READ_AGAIN)) > before), c.log())

    def test_failing_writes_and_an_unusable_folder_are_503_until_mended(self):
        metrics = free_tcp_port()
        c = Collector(self, metrics=f"127.0.0.1:{metrics}")
        # The output folder lies under a plain file: it cannot be made.
        plain = os.path.join(c.folder, "plain")
        open(plain, "w").close()
        out = os.path.join(plain, "flows")
        c.config("output", out, "csv")
        c.out = out
        port = free_udp_port()
        c.add_source("127.0.0.1", port)
        c.start(wait_ports=[port])
        body = self.wait_health(c, metrics, 503, "Not a directory")
        self.assertIn(f'problem: destination: The output folder "{out}" cannot be used', body)
        self.assertIn(f"127.0.0.1 port {port}: receiving", body)
        self.assertTrue(c.log_lines_with("cannot be used: Not a directory; no rows are written"),
                        c.log())
        # Rows that come now cannot be written: the writer says so.
        loadgen(port, "--versions", 5, "--flows", 300, "--seed", 51)
        self.wait_health(c, metrics, 503, "its writes fail")

        # The plain file goes; a reload makes the folder, and the rows that come then are written.
        os.remove(plain)
        self.reload(c)
        self.assertTrue(c.log_lines_with(f'Created the output folder "{out}"'), c.log())
        after = loadgen(port, "--versions", 9, "--flows", 2000, "--seed", 52,
                        expect_in=self.expect_dir(c, "after"))
        # The V5 rows of before may still be written too, if their batch was not yet given up.
        def v9_streams():
            return {k: v for k, v in c.streams().items() if k in after}
        wait_until(lambda: v9_streams() == after, step=0.1)
        self.assertStreamsEqual(after, v9_streams())
        self.assertEqual(self.wait_health(c, metrics, 200),
                         f"ok\n127.0.0.1 port {port}: receiving\n")

        # The folder removed while the collector runs: 503 at once, and a reload makes it again.
        shutil.rmtree(out)
        self.wait_health(c, metrics, 503, "No such file or directory")
        self.reload(c)
        self.wait_health(c, metrics, 200)
        self.assertEqual(c.stop()[0], 0)
        # What was lost is counted, and the totals still add up.
        t = TOTALS.search(c.log())
        self.assertIsNotNone(t, c.log())
        self.assertEqual(int(t["flows"]), int(t["written"]) + int(t["failed"]) +
                         int(t["unwritten"]) + int(t["refused"]), t[0])
        self.assertNoSanitizerReport(c)

    def test_a_missing_folder_is_made_and_an_unresolvable_source_is_503(self):
        metrics = free_tcp_port()
        c = Collector(self, metrics=f"127.0.0.1:{metrics}")
        os.rmdir(c.out)
        good, unresolved = free_udp_port(), free_udp_port()
        c.add_source("127.0.0.1", good)
        c.add_source("collector-test.invalid", unresolved)
        c.start(wait_ports=[good, unresolved])
        body = self.wait_health(c, metrics, 503, "does not resolve")
        self.assertTrue(os.path.isdir(c.out), c.log())
        self.assertTrue(c.log_lines_with(f'Created the output folder "{c.out}"'), c.log())
        self.assertIn(f"problem: source collector-test.invalid port {unresolved}: its address "
                      "does not resolve", body)
        self.assertIn(f"127.0.0.1 port {good}: receiving", body)
        self.assertNotIn(f"collector-test.invalid port {unresolved}: receiving", body)
        self.assertNotIn("destination", body)
        # The source that resolves is collected as always.
        expected = loadgen(good, "--versions", 5, "--flows", 1000, "--seed", 53,
                           expect_in=self.expect_dir(c, "expected"))
        self.assertStreamsEqual(expected, c.wait_for_rows(expected))
        c.config("remove-source", "collector-test.invalid")
        self.reload(c)
        self.wait_health(c, metrics, 200)
        self.assertEqual(c.stop()[0], 0)
        self.assertNoSanitizerReport(c)


class MetricsListener(E2ECase):
    def test_a_taken_port_is_said_plainly_and_tried_again_on_sighup(self):
        taken = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        taken.bind(("127.0.0.1", 0))
        taken.listen()
        metrics = taken.getsockname()[1]
        c = Collector(self, metrics=f"127.0.0.1:{metrics}")
        port = free_udp_port()
        c.add_source("127.0.0.1", port)
        c.start(wait_ports=[port])
        self.assertTrue(wait_until(lambda: c.log_lines_with("Metrics are not served")), c.log())
        line = c.log_lines_with("Metrics are not served")[0]
        self.assertIn(f"port {metrics} of 127.0.0.1 is taken: another program listens on it", line)
        self.assertIn("tried again at the next reload", line)
        self.assertNotIn("CivetServer", c.log())
        # Still taken at the first reload: said again. Free at the second: served.
        self.reload_and_wait(c, 0)
        self.assertEqual(len(c.log_lines_with("Metrics are not served")), 2, c.log())
        taken.close()
        self.reload_and_wait(c, 1)
        status, body = http_get(f"http://127.0.0.1:{metrics}/metrics")
        self.assertEqual(status, 200, c.log())
        self.assertIn("tallowmere_config_reloads_total 2", body)
        self.assertEqual(http_get(f"http://127.0.0.1:{metrics}/health")[0], 200)
        self.assertEqual(c.stop()[0], 0)
        self.assertNoSanitizerReport(c)

    def reload_and_wait(self, c, times_before):
        c.proc.send_signal(signal.SIGHUP)
        self.assertTrue(wait_until(lambda: len(c.log_lines_with(READ_AGAIN)) > times_before),
                        c.log())

    def test_an_ipv6_address_is_refused_by_the_command_and_at_the_start(self):
        c = Collector(self)
        r = c.config("metrics", "[::1]:9581", expect_rc=2)
        self.assertIn("serves IPv4 only", r.stderr)
        # Written by hand into NetFlow.ini: the collector says why and collects as always.
        ini = os.path.join(c.folder, "NetFlow.ini")
        with open(ini, "rb") as f:
            text = f.read()
        changed = re.sub(rb"(?im)^MetricsAddress=off", b"MetricsAddress=[::1]:9581", text)
        self.assertNotEqual(changed, text)
        with open(ini, "wb") as f:
            f.write(changed)
        port = free_udp_port()
        c.add_source("127.0.0.1", port)
        c.start(wait_ports=[port])
        self.assertTrue(wait_until(lambda: c.log_lines_with("serves IPv4 only")), c.log())
        self.assertIn("Metrics are not served", c.log_lines_with("serves IPv4 only")[0])
        expected = loadgen(port, "--versions", 5, "--flows", 500, "--seed", 54,
                           expect_in=self.expect_dir(c, "expected"))
        self.assertStreamsEqual(expected, c.wait_for_rows(expected))
        self.assertEqual(c.stop()[0], 0)


if __name__ == "__main__":
    unittest.main()
