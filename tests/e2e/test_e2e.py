"""End-to-end: the real collector in "/RUN" mode, fed over loopback by the load generator, checked
by the files it writes and the lines it logs."""

import os
import signal
import socket
import unittest

import flowfiles
from harness import Collector, free_udp_port, loadgen, loadgen_background, udp_port_bound, wait_until

ALL_VERSIONS = "1,5,6,7,8,9"


class E2ECase(unittest.TestCase):
    def assertStreamsEqual(self, expected, found):
        self.assertTrue(expected, "the load generator expected no rows at all")
        problems = flowfiles.differences(expected, found)
        self.assertFalse(problems, "\n".join(problems))

    def assertNoSanitizerReport(self, collector):
        self.assertEqual(collector.sanitizer_reports(), [])

    def expect_dir(self, collector, name):
        return os.path.join(collector.folder, name)


class Versions(E2ECase):
    def test_every_version_ends_up_in_its_stream_files(self):
        c = Collector(self)
        port = free_udp_port()
        c.add_source("127.0.0.1", port)
        c.start(wait_ports=[port])
        expected = loadgen(port, "--versions", ALL_VERSIONS, "--flows", 20000, "--rate", 20000,
                           "--seed", 11, expect_in=self.expect_dir(c, "expected"))
        self.assertStreamsEqual(expected, c.wait_for_rows(expected))
        # One file per stream here: V1 and V7 carry no engine id, V5, V6 and V8 carry it.
        names = flowfiles.collector_files(c.out)
        for prefix in ("127.0.0.1_0_1_", "127.0.0.1_7_5_", "127.0.0.1_7_6_", "127.0.0.1_0_7_",
                       "127.0.0.1_7_8_", "127.0.0.1_256_9_", "127.0.0.1_257_9_", "127.0.0.1_258_9_"):
            self.assertTrue(any(n.startswith(prefix) for n in names), f"no file {prefix}*: {names}")
        self.assertEqual(c.stop()[0], 0)
        self.assertNoSanitizerReport(c)

    def test_ipv6_source_is_served_and_named_without_colons(self):
        c = Collector(self)
        port = free_udp_port("::1")
        c.add_source("::1", port)
        c.start(wait_ports=[port])
        expected = loadgen(port, "--versions", "5,9", "--flows", 5000, "--rate", 20000,
                           "--seed", 12, host="::1", expect_in=self.expect_dir(c, "expected"))
        self.assertStreamsEqual(expected, c.wait_for_rows(expected, source="1"))
        self.assertTrue(all(":" not in n for n in os.listdir(c.out)))
        self.assertEqual(c.stop()[0], 0)
        self.assertNoSanitizerReport(c)

    def test_two_sources_keep_their_streams_apart(self):
        c = Collector(self)
        port_a, port_b = free_udp_port(), free_udp_port()
        c.add_source("127.0.0.1", port_a)
        c.add_source("127.0.0.1", port_b)
        c.start(wait_ports=[port_a, port_b])
        # The same template IDs with different layouts on the two ports: templates are per receiver.
        want_a = loadgen(port_a, "--versions", 9, "--v9-templates", "ipv4", "--flows", 3000,
                         "--rate", 20000, "--seed", 13, expect_in=self.expect_dir(c, "a"))
        want_b = loadgen(port_b, "--versions", "9,5", "--v9-templates", "ipv6,options", "--flows",
                         3000, "--rate", 20000, "--seed", 14, "--engine-id", 3,
                         expect_in=self.expect_dir(c, "b"))
        expected = flowfiles.merge(want_a, want_b)
        self.assertStreamsEqual(expected, c.wait_for_rows(expected))
        self.assertEqual(c.stop()[0], 0)


class Senders(E2ECase):
    def test_wrong_senders_are_rejected_and_each_reported_once(self):
        c = Collector(self)
        port = free_udp_port()
        c.add_source("127.0.0.1", port)
        c.start(wait_ports=[port])
        for wrong in ("127.0.0.2", "127.0.0.2", "127.0.0.3"):
            loadgen(port, "--bind", wrong, "--versions", "5,9", "--datagrams", 20, "--seed", 15)
        expected = loadgen(port, "--bind", "127.0.0.1", "--versions", "5,9", "--flows", 2000,
                           "--seed", 16, expect_in=self.expect_dir(c, "expected"))
        self.assertStreamsEqual(expected, c.wait_for_rows(expected))
        rejected = c.log_lines_with("Receiving data from the wrong address: ")
        self.assertEqual([line.rsplit(": ", 1)[1] for line in rejected], ["127.0.0.2", "127.0.0.3"])
        self.assertTrue(all("[E]" in line for line in rejected), rejected)
        self.assertEqual(c.stop()[0], 0)

    def test_port_already_in_use_reports_the_bind_error_and_others_go_on(self):
        c = Collector(self)
        taken = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.addCleanup(taken.close)
        taken.bind(("0.0.0.0", 0))
        busy = taken.getsockname()[1]
        free = free_udp_port()
        c.add_source("127.0.0.1", busy)
        c.add_source("127.0.0.1", free)
        c.start(wait_ports=[free])
        text = ("Could not bind receiving UDP socket. Most likely there is already a listener "
                f"running for port {busy}")
        self.assertTrue(wait_until(lambda: c.log_lines_with(text)), c.log())
        self.assertTrue(all("[E]" in line for line in c.log_lines_with(text)))
        expected = loadgen(free, "--versions", 5, "--flows", 1000, "--seed", 17,
                           expect_in=self.expect_dir(c, "expected"))
        self.assertStreamsEqual(expected, c.wait_for_rows(expected))
        self.assertEqual(c.stop()[0], 0)

    def test_second_source_on_the_same_port_cannot_bind(self):
        c = Collector(self)
        port = free_udp_port()
        c.add_source("127.0.0.1", port)
        c.add_source("127.0.0.2", port)
        c.start(wait_ports=[port])
        text = f"Most likely there is already a listener running for port {port}"
        self.assertTrue(wait_until(lambda: c.log_lines_with(text)), c.log())
        self.assertEqual(len(c.log_lines_with(text)), 1, c.log())
        self.assertEqual(c.stop()[0], 0)


class Stopping(E2ECase):
    def stop_under_load(self, sig):
        c = Collector(self)
        ports = [free_udp_port(), free_udp_port("::1")]
        c.add_source("127.0.0.1", ports[0])
        c.add_source("::1", ports[1])
        c.start(wait_ports=ports)
        feeds = [loadgen_background(ports[0], "--versions", ALL_VERSIONS, "--duration", 30,
                                    "--rate", 20000),
                 loadgen_background(ports[1], "--versions", "9", "--duration", 30, "--rate", 20000,
                                    host="::1")]
        for feed in feeds:
            self.addCleanup(feed.wait)
            self.addCleanup(feed.kill)
        self.assertTrue(wait_until(lambda: len(os.listdir(c.out)) >= 2), c.log())
        threads = len(os.listdir(f"/proc/{c.proc.pid}/task"))
        self.assertGreaterEqual(threads, 4)  # main, logger, two receivers at least
        rc, seconds = c.stop(sig)
        self.assertEqual(rc, 0, c.log())
        print(f"\n{signal.Signals(sig).name}: stopped {threads} threads in {seconds:.2f} s")
        self.assertNoSanitizerReport(c)

    def test_sigterm_under_load_ends_every_thread_with_exit_0(self):
        self.stop_under_load(signal.SIGTERM)

    def test_ctrl_c_ends_every_thread_with_exit_0(self):
        self.stop_under_load(signal.SIGINT)

    def test_sigterm_while_idle(self):
        c = Collector(self)
        port = free_udp_port()
        c.add_source("127.0.0.1", port)
        c.start(wait_ports=[port])
        rc, _ = c.stop()
        self.assertEqual(rc, 0, c.log())
        self.assertFalse(udp_port_bound(port))


class Malformed(E2ECase):
    def test_burst_of_malformed_datagrams_leaves_every_receiver_decoding_exactly(self):
        c = Collector(self)
        v4, v6 = free_udp_port(), free_udp_port("::1")
        c.add_source("127.0.0.1", v4)
        c.add_source("::1", v6)
        c.start(wait_ports=[v4, v6])
        # Every kind in turn, then valid datagrams of every version; the expectation holds what
        # the malformed ones must still yield (whole records of truncated datagrams and the like).
        want_v4 = loadgen(v4, "--versions", ALL_VERSIONS, "--malformed", "all", "--malformed-count",
                          600, "--flows", 5000, "--rate", 40000, "--seed", 21,
                          expect_in=self.expect_dir(c, "v4"))
        want_v6 = loadgen(v6, "--versions", ALL_VERSIONS, "--malformed", "all", "--malformed-count",
                          600, "--flows", 5000, "--rate", 40000, "--seed", 22, host="::1",
                          expect_in=self.expect_dir(c, "v6"))
        self.assertStreamsEqual(want_v4, c.wait_for_rows(want_v4, source="127.0.0.1"))
        self.assertStreamsEqual(want_v6, c.wait_for_rows(want_v6, source="1"))
        # Datagrams too long for the receive buffer (possible over IPv6 only) are failed receives.
        self.assertTrue(c.log_lines_with("Receiving failed"), c.log()[-3000:])
        self.assertIsNone(c.proc.poll())
        self.assertEqual(c.stop()[0], 0)
        self.assertNoSanitizerReport(c)

    def test_template_flood_then_valid_v9(self):
        c = Collector(self)
        port = free_udp_port()
        c.add_source("127.0.0.1", port)
        c.start(wait_ports=[port])
        expected = loadgen(port, "--versions", 9, "--malformed", "template-flood,lying-lengths",
                           "--malformed-count", 400, "--flows", 3000, "--template-every", 1,
                           "--rate", 40000, "--seed", 23, expect_in=self.expect_dir(c, "expected"))
        self.assertStreamsEqual(expected, c.wait_for_rows(expected))
        self.assertEqual(c.stop()[0], 0)


if __name__ == "__main__":
    unittest.main()
