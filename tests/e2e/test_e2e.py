"""End-to-end: the real collector in "/RUN" mode, fed over loopback by the load generator, checked
by the files it writes and the lines it logs."""

import collections
import fcntl
import os
import re
import signal
import socket
import struct
import subprocess
import time
import unittest

import flowfiles
from harness import (Collector, free_udp_port, loadgen, loadgen_background, start_collector,
                     udp_port_bound, wait_until)

ALL_VERSIONS = "1,5,6,7,8,9"


def _free_on_ipv6(port):
    with socket.socket(socket.AF_INET6, socket.SOCK_DGRAM) as s:
        s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
        try:
            s.bind(("::", port))
            return True
        except OSError:
            return False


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
        c, port = start_collector(self)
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

    def test_ipfix_between_v5_and_v9_ends_up_in_streams_of_version_10(self):
        c, port = start_collector(self)
        expected = loadgen(port, "--versions", "5,9,10", "--flows", 20000, "--rate", 20000,
                           "--seed", 12, expect_in=self.expect_dir(c, "expected"))
        self.assertStreamsEqual(expected, c.wait_for_rows(expected))
        names = flowfiles.collector_files(c.out)
        for prefix in ("127.0.0.1_256_10_", "127.0.0.1_257_10_", "127.0.0.1_258_10_"):
            self.assertTrue(any(n.startswith(prefix) for n in names), f"no file {prefix}*: {names}")
        self.assertIn("Receiving IPFIX (NetFlow V10) from 127.0.0.1", c.log())
        self.assertEqual(c.stop()[0], 0)
        self.assertNoSanitizerReport(c)

    def test_ipv6_source_is_served_and_named_readably_without_colons(self):
        c = Collector(self)
        port = free_udp_port("::1")
        c.add_source("::1", port)
        c.start(wait_ports=[port])
        expected = loadgen(port, "--versions", "5,9", "--flows", 5000, "--rate", 20000,
                           "--seed", 12, host="::1", expect_in=self.expect_dir(c, "expected"))
        self.assertStreamsEqual(expected, c.wait_for_rows(expected, source="0--1"))
        self.assertTrue(all(":" not in n for n in os.listdir(c.out)))
        self.assertEqual(c.stop()[0], 0)
        self.assertNoSanitizerReport(c)

    def test_ipv4_and_ipv6_sources_share_a_port_number(self):
        c = Collector(self)
        port = free_udp_port()
        while not _free_on_ipv6(port):
            port = free_udp_port()
        c.add_source("127.0.0.1", port)
        c.add_source("::1", port)
        c.start(wait_ports=[port])
        want_v4 = loadgen(port, "--versions", "5,9", "--flows", 2000, "--seed", 18,
                          expect_in=self.expect_dir(c, "v4"))
        want_v6 = loadgen(port, "--versions", "5,9", "--flows", 2000, "--seed", 19, host="::1",
                          expect_in=self.expect_dir(c, "v6"))
        self.assertStreamsEqual(want_v4, c.wait_for_rows(want_v4, source="127.0.0.1"))
        self.assertStreamsEqual(want_v6, c.wait_for_rows(want_v6, source="0--1"))
        self.assertFalse(c.log_lines_with("Could not bind"), c.log())
        self.assertEqual(c.stop()[0], 0)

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


# Display widths of the columns the load generator sends: the classic layouts by name, the V9
# templates per template ID since a field's width follows its length there.
CLASSIC_WIDTHS = {
    **dict.fromkeys(["SrcAddress", "DstAddress", "NextHop", "SrcPrefix", "DstPrefix", "RouterSC"], 15),
    **dict.fromkeys(["NumOfPkts", "NumOfBytes", "NumOfFlows", "ExtraPkts", "Bybapp Router"], 10),
    **dict.fromkeys(["StartTime", "EndTime"], 14),
    **dict.fromkeys(["InputSnmpIf", "OutputSnmpIf", "SrcPort", "DstPort", "SrcAS", "DstAS", "Flags"], 5),
    **dict.fromkeys(["TcpFlags", "Protocol", "TypeOfService", "SrcMask", "DstMask", "MarkedTOS"], 3),
}
V9_WIDTHS = {
    256: [15, 15, 15, 5, 5, 10, 20, 14, 14, 5, 5, 2, 3, 2, 10, 10, 2, 2],
    257: [39, 39, 39, 6, 2, 2, 4, 7, 17, 17, 10, 10, 10, 5, 5, 3, 4, 14, 14, 5, 16, 3, 38, 10],
    258: [10, 10, 13, 5, 5],
}


class FixedWidth(E2ECase):
    def test_exporters_of_one_port_spread_over_sockets_into_compressed_files(self):
        c = Collector(self, output=("csv", "zstd"))
        c.config("receive-sockets", "3")
        port = free_udp_port()
        addresses = ["127.0.0.%d" % k for k in range(1, 5)]
        for address in addresses:
            c.add_source(address, port)
        c.start(wait_ports=[port])
        # Four exporters over three sockets: each one's templates and sequence numbers must meet
        # in one socket (one exporter from many source ports: PortSocketsTest).
        wanted = {}
        for k, address in enumerate(addresses):
            wanted[address] = loadgen(port, "--bind", address, "--versions", "5,9",
                                      "--flows", 6000, "--rate", 30000, "--seed", 50 + k,
                                      expect_in=self.expect_dir(c, "x%d" % k))
        for address in addresses:
            self.assertStreamsEqual(wanted[address],
                                    c.wait_for_rows(wanted[address], source=address))
        names = flowfiles.collector_files(c.out)
        self.assertTrue(names and all(n.endswith(".csv.zst") for n in names), names)
        log = c.log()
        self.assertIn("socket 3 of 3 of the port, 4 sources in all", log)
        self.assertNotIn("wrong address", log)
        self.assertNotIn("never arrived", log)
        self.assertEqual(c.stop()[0], 0)

    def test_every_version_in_fixed_width_lines(self):
        c, port = start_collector(self, output="fixed")
        expected = loadgen(port, "--versions", ALL_VERSIONS, "--flows", 5000, "--rate", 20000,
                           "--seed", 41, expect_in=self.expect_dir(c, "expected"))
        want = {}
        for (sender, template, header), rows in expected.items():
            widths = (V9_WIDTHS[sender] if template == 9 else [CLASSIC_WIDTHS[n] for n in header])
            lines = collections.Counter()
            for row, n in rows.items():
                lines[flowfiles.fixed_line(row, widths)] += n
            want[(sender, template, flowfiles.fixed_line(header, widths))] = lines
        found = wait_until(lambda: (lambda s: s if s == want else None)(
            flowfiles.collector_fixed_lines(c.out)), timeout=20, step=0.1)
        found = found or flowfiles.collector_fixed_lines(c.out)
        self.assertEqual(set(want), set(found), "streams (header lines) differ")
        for key in want:
            self.assertEqual(want[key], found[key], f"lines of stream {key[:2]} differ")
        self.assertEqual(c.stop()[0], 0)


class Configuration(E2ECase):
    def test_disabled_source_gets_no_receiver(self):
        c = Collector(self)
        on, off = free_udp_port(), free_udp_port()
        c.add_source("127.0.0.1", on)
        c.add_source("127.0.0.1", off)
        c.config("disable", "2")
        c.start(wait_ports=[on])
        loadgen(off, "--versions", 5, "--datagrams", 10, "--seed", 31)
        expected = loadgen(on, "--versions", 5, "--flows", 1000, "--seed", 32,
                           expect_in=self.expect_dir(c, "expected"))
        self.assertStreamsEqual(expected, c.wait_for_rows(expected))
        self.assertFalse(udp_port_bound(off))
        self.assertEqual(c.stop()[0], 0)

    def test_host_name_source_is_served_under_its_address(self):
        c = Collector(self)
        port = free_udp_port()
        c.add_source("localhost", port)
        c.start(wait_ports=[port])
        expected = loadgen(port, "--versions", "5,9", "--flows", 2000, "--seed", 33,
                           expect_in=self.expect_dir(c, "expected"))
        self.assertStreamsEqual(expected, c.wait_for_rows(expected, source="127.0.0.1"))
        self.assertEqual(c.stop()[0], 0)

    def test_missing_configuration_is_reported_with_its_path_and_exit_1(self):
        c = Collector(self)
        ini = os.path.join(c.folder, "NetFlow.ini")
        os.remove(ini)
        r = subprocess.run([c.exe, "/RUN"], capture_output=True, text=True, timeout=30)
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn(ini, r.stderr)


class Senders(E2ECase):
    def test_wrong_senders_are_rejected_and_each_reported_once(self):
        c, port = start_collector(self)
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



class SharedPort(E2ECase):
    """Routers usually all export to one collector port: sources on one port share its socket,
    and each datagram goes to the source whose address sent it."""

    def exporters(self, c, port, addresses, seed):
        want = {}
        for k, address in enumerate(addresses):
            # The same template IDs with other layouts and the same V5 engine id from each:
            # nothing of one source may reach another's files.
            versions = ("5,9", "9,10", "10,5")[k % 3]
            want[address] = loadgen(port, "--bind", address, "--versions", versions, "--flows",
                                    3000, "--rate", 20000, "--seed", seed + k,
                                    "--v9-templates", ("ipv4", "ipv6,options", "ipv4,ipv6")[k % 3],
                                    expect_in=self.expect_dir(c, f"{address}-{seed}"))
        return want

    def test_three_exporters_on_one_port_each_reach_their_own_files(self):
        c = Collector(self)
        port = free_udp_port()
        addresses = ["127.0.0.1", "127.0.0.2", "127.0.0.3"]
        for a in addresses:
            c.add_source(a, port)
        c.start(wait_ports=[port])
        want = self.exporters(c, port, addresses, 21)
        for a in addresses:
            self.assertStreamsEqual(want[a], c.wait_for_rows(want[a], source=a))
        # A fourth sender is no source's: reported once, as an unexpected sender.
        loadgen(port, "--bind", "127.0.0.4", "--datagrams", 5)
        text = "Receiving data from the wrong address: 127.0.0.4"
        self.assertTrue(wait_until(lambda: c.log_lines_with(text)), c.log())
        self.assertEqual(len(c.log_lines_with(text)), 1, c.log())
        self.assertEqual(len(c.log_lines_with("Could not bind")), 0, c.log())
        for a in addresses:
            self.assertEqual(len(c.log_lines_with(f"[{a}] [0] Receiving NetFlow V")) +
                             len(c.log_lines_with(f"[{a}] [0] Receiving IPFIX")) > 0, True, c.log())
        self.assertFalse(c.streams("127.0.0.4"))
        self.assertEqual(c.stop()[0], 0)
        self.assertNoSanitizerReport(c)

    def test_disabling_one_source_on_a_shared_port_leaves_the_others_received(self):
        c = Collector(self)
        port = free_udp_port()
        addresses = ["127.0.0.1", "127.0.0.2", "127.0.0.3"]
        for a in addresses:
            c.add_source(a, port)
        c.config("disable", "127.0.0.2")
        c.start(wait_ports=[port])
        received = ["127.0.0.1", "127.0.0.3"]
        want = self.exporters(c, port, received, 31)
        for a in received:
            self.assertStreamsEqual(want[a], c.wait_for_rows(want[a], source=a))
        loadgen(port, "--bind", "127.0.0.2", "--datagrams", 5)
        text = "Receiving data from the wrong address: 127.0.0.2"
        self.assertTrue(wait_until(lambda: c.log_lines_with(text)), c.log())
        self.assertFalse(c.streams("127.0.0.2"))
        self.assertEqual(c.stop()[0], 0)
        self.assertNoSanitizerReport(c)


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

    def test_sigterm_at_a_high_rate_accounts_for_every_flow(self):
        # Stopped while datagrams still arrive, several times: every flow the collector counted
        # as received is a row on disk or is counted as lost, by cause, and nothing is left on
        # its way.
        for run in range(3):
            with self.subTest(run=run):
                c, port = start_collector(self)
                feed = loadgen_background(port, "--versions", "5", "--records", 30, "--duration",
                                          30, "--rate", 300000, "--seed", 31 + run)
                self.addCleanup(feed.wait)
                self.addCleanup(feed.kill)
                self.assertTrue(wait_until(lambda: os.listdir(c.out)), c.log())
                time.sleep(0.3)
                rc, seconds = c.stop()
                self.assertEqual(rc, 0, c.log())
                t = TOTALS.search(c.log())
                self.assertIsNotNone(t, c.log())
                on_disk = flowfiles.line_total(c.out)
                print(f"\nstop {run}: {t[0].split('] ', 3)[-1]}; {on_disk} rows on disk; "
                      f"stopped in {seconds:.2f} s")
                self.assertEqual(int(t["written"]), on_disk, t[0])
                self.assertEqual(int(t["on_the_way"]), 0, t[0])
                self.assertEqual(int(t["flows"]), int(t["written"]) + int(t["refused"]) +
                                 int(t["failed"]) + int(t["unwritten"]) +
                                 int(t["without_template"]), t[0])
                self.assertNoSanitizerReport(c)

    def test_sigterm_while_idle(self):
        c, port = start_collector(self)
        rc, _ = c.stop()
        self.assertEqual(rc, 0, c.log())
        self.assertFalse(udp_port_bound(port))


TOTALS = re.compile(
    r"\[I\] \[(?P<source>[^]]+)\] \[0\] Since the start: (?P<datagrams>\d+) datagrams, "
    r"(?P<flows>\d+) flows received, (?P<written>\d+) rows written, (?P<on_the_way>\d+) rows on "
    r"their way to the output; lost: (?P<kernel>\d+) datagrams dropped by the kernel, "
    r"(?P<refused>\d+) rows refused by the output, (?P<failed>\d+) rows lost to write failures, "
    r"(?P<unwritten>\d+) rows not written at stop, (?P<without_template>\d+) rows without a "
    r"template, (?P<missing_flows>\d+) flows and (?P<missing_datagrams>\d+) datagrams numbered "
    r"by the exporter that never arrived")
MISSING = re.compile(r"\[W\] \[(?P<source>[^]]+)\] \[0\] (?P<n>\d+) (?P<unit>flows|datagrams) "
                     r"numbered by the exporter never arrived")


class Losses(E2ECase):
    def test_sequence_gaps_are_counted_where_they_happen_and_restarts_are_not(self):
        # Three exporters on three ports, each with the collector's totals at the stop: every
        # datagram and flow received and written, nothing dropped or refused, and exactly the
        # numbers the exporter skipped counted missing, in its own units.
        feeds = [
            ("127.0.0.1", ["--versions", "5", "--records", 30, "--datagrams", 1000,
                           "--skip-sequence", 7, "--skip-every", 100], 9 * 7, 0),
            ("127.0.0.2", ["--versions", "9", "--v9-templates", "ipv4", "--datagrams", 1000,
                           "--skip-sequence", 2, "--skip-every", 50], 0, 19 * 2),
            ("127.0.0.3", ["--versions", "5,9", "--datagrams", 1000, "--restart-every", 300], 0, 0),
        ]
        c = Collector(self)
        ports = [free_udp_port() for _ in feeds]
        for (address, _, _, _), port in zip(feeds, ports):
            c.add_source(address, port)
        c.start(wait_ports=ports)
        sent = {}
        for (address, args, _, _), port in zip(feeds, ports):
            out = self.expect_dir(c, "expected-" + address)
            expected = loadgen(port, "--bind", address, *args, "--rate", 100000, "--seed", 21,
                               expect_in=out)
            self.assertStreamsEqual(expected, c.wait_for_rows(expected, source=address))
            sent[address] = sum(len(rows) for rows in expected.values())
        self.assertEqual(c.stop()[0], 0)
        totals = {m["source"]: m for m in map(TOTALS.search, c.log().splitlines()) if m}
        missing = collections.Counter()
        for m in filter(None, map(MISSING.search, c.log().splitlines())):
            missing[(m["source"], m["unit"])] += int(m["n"])
        for address, _, flows_missing, datagrams_missing in feeds:
            t = totals.get(address)
            self.assertIsNotNone(t, c.log())
            self.assertEqual(int(t["datagrams"]), 1000, t[0])
            self.assertEqual(int(t["flows"]), sent[address], t[0])
            self.assertEqual(int(t["written"]), sent[address], t[0])
            self.assertEqual((int(t["kernel"]), int(t["refused"])), (0, 0), t[0])
            self.assertEqual((int(t["missing_flows"]), int(t["missing_datagrams"])),
                             (flows_missing, datagrams_missing), t[0])
            self.assertEqual((missing[(address, "flows")], missing[(address, "datagrams")]),
                             (flows_missing, datagrams_missing), c.log_lines_with("numbered"))
        self.assertNoSanitizerReport(c)


class UnwritableFolder:
    """Makes a folder refuse new entries for the life of the block: immutable for root (whom
    permissions do not stop), read-only otherwise."""

    FS_IOC_GETFLAGS, FS_IOC_SETFLAGS, FS_IMMUTABLE_FL = 0x80086601, 0x40086602, 0x10

    def __init__(self, path):
        self.path = path

    def _set_immutable(self, on):
        fd = os.open(self.path, os.O_RDONLY | os.O_DIRECTORY)
        try:
            flags = struct.unpack("q", fcntl.ioctl(fd, self.FS_IOC_GETFLAGS, bytes(8)))[0]
            flags = flags | self.FS_IMMUTABLE_FL if on else flags & ~self.FS_IMMUTABLE_FL
            fcntl.ioctl(fd, self.FS_IOC_SETFLAGS, struct.pack("q", flags))
        finally:
            os.close(fd)

    def __enter__(self):
        if os.geteuid() == 0:
            try:
                self._set_immutable(True)
            except OSError as e:
                raise unittest.SkipTest(f"the folder cannot be made immutable here: {e}")
        else:
            os.chmod(self.path, 0o555)
        return self

    def __exit__(self, *exc):
        if os.geteuid() == 0:
            self._set_immutable(False)
        else:
            os.chmod(self.path, 0o755)


class FailedWrites(E2ECase):
    def test_a_folder_unwritable_for_a_while_loses_nothing_and_is_logged_twice(self):
        # A stream writes; the folder then refuses new files while a new stream arrives; once it
        # takes them again, every row of both is on disk, the failure was told once and its end
        # once, and the totals at the stop count every flow as written.
        c, port = start_collector(self)
        first = loadgen(port, "--versions", 5, "--flows", 3000, "--rate", 20000, "--seed", 41,
                        expect_in=self.expect_dir(c, "first"))
        self.assertStreamsEqual(first, c.wait_for_rows(first))
        with UnwritableFolder(c.out):
            second = loadgen(port, "--versions", 7, "--flows", 4000, "--rate", 20000, "--seed", 42,
                             expect_in=self.expect_dir(c, "second"))
            self.assertTrue(wait_until(lambda: c.log_lines_with("Could not create file")), c.log())
            time.sleep(0.5)  # the batch is tried again, pass after pass, meanwhile
        both = flowfiles.merge(first, second)
        self.assertStreamsEqual(both, c.wait_for_rows(both))
        self.assertTrue(wait_until(lambda: c.log_lines_with("Writes again")), c.log())
        self.assertEqual(c.stop()[0], 0)
        self.assertEqual(len(c.log_lines_with("Could not create file")), 1, c.log())
        self.assertEqual(len(c.log_lines_with("Writes again")), 1, c.log())
        t = TOTALS.search(c.log())
        self.assertIsNotNone(t, c.log())
        self.assertEqual((int(t["flows"]), int(t["written"])), (7000, 7000), t[0])
        self.assertNoSanitizerReport(c)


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
                          600, "--flows", 5000, "--rate", 100000, "--seed", 21,
                          expect_in=self.expect_dir(c, "v4"))
        want_v6 = loadgen(v6, "--versions", ALL_VERSIONS, "--malformed", "all", "--malformed-count",
                          600, "--flows", 5000, "--rate", 100000, "--seed", 22, host="::1",
                          expect_in=self.expect_dir(c, "v6"))
        self.assertStreamsEqual(want_v4, c.wait_for_rows(want_v4, source="127.0.0.1"))
        self.assertStreamsEqual(want_v6, c.wait_for_rows(want_v6, source="0--1"))
        # Datagrams too long for the receive buffer (possible over IPv6 only) are failed receives.
        failed = c.log_lines_with("Receiving failed")
        self.assertTrue(failed, c.log()[-3000:])
        self.assertTrue(all("[E] [::1] [90] Receiving failed" in line for line in failed), failed[:5])
        self.assertIsNone(c.proc.poll())
        self.assertEqual(c.stop()[0], 0)
        self.assertNoSanitizerReport(c)

    def test_template_flood_then_valid_v9(self):
        c, port = start_collector(self)
        expected = loadgen(port, "--versions", 9, "--malformed", "template-flood,lying-lengths",
                           "--malformed-count", 400, "--flows", 3000, "--template-every", 1,
                           "--rate", 40000, "--seed", 23, expect_in=self.expect_dir(c, "expected"))
        self.assertStreamsEqual(expected, c.wait_for_rows(expected))
        self.assertEqual(c.stop()[0], 0)


if __name__ == "__main__":
    unittest.main()
