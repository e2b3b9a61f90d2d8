"""End-to-end: V9 and IPFIX templates kept across a restart in the collector's state file, data
that arrives before its template, and state files that cannot be trusted."""

import os
import re
import shutil
import struct
import unittest
import zlib

import flowfiles
from harness import Collector, free_udp_port, loadgen, start_collector
from test_e2e import TOTALS, E2ECase

STATE_FILE = "NetFlow.templates"
# V9 with its three templates, and IPFIX with the IPv4 flow template and the options template
# (the IPv6 flows of IPFIX count uptimes from an init time that the generator only gives with
# its templates).
FEEDS = (("--versions", "9", "--source-id", 3),
         ("--versions", "10", "--v9-templates", "ipv4,options", "--source-id", 4))


def aged(state, seconds):
    """The state file's bytes as if it had been written, and each entry received, seconds
    earlier (its format: docs/template-state.md), sealed with its checksum again."""
    body = bytearray(state[:-4])
    struct.pack_into(">Q", body, 8, struct.unpack_from(">Q", body, 8)[0] - seconds)
    at = 20
    for _ in range(struct.unpack_from(">I", body, 16)[0]):
        at += 1 + body[at] + 6  # the source key, version, kind and domain
        struct.pack_into(">Q", body, at, struct.unpack_from(">Q", body, at)[0] - seconds)
        at += 8
        at += 2 + struct.unpack_from(">H", body, at)[0]
    assert at == len(body)
    return bytes(body) + struct.pack(">I", zlib.crc32(bytes(body)))


def sent_datagrams(result):
    return int(re.search(r"datagrams=(\d+)", result.stdout).group(1))


class Templates(E2ECase):
    def feed(self, c, port, seed, *extra, flows=3000):
        """Sends both feeds; returns the rows a collector must write for them."""
        return flowfiles.merge(*(
            loadgen(port, *feed, "--flows", flows, "--seed", seed + k, *extra,
                    expect_in=self.expect_dir(c, f"expected-{seed}-{k}"))
            for k, feed in enumerate(FEEDS)))

    def totals(self, c):
        found = [m for m in map(TOTALS.search, c.log().splitlines()) if m]
        self.assertTrue(found, c.log())
        return found[-1]

    def run_with_templates(self, c, port):
        c.start(wait_ports=[port])
        expected = self.feed(c, port, 10)
        self.assertStreamsEqual(expected, c.wait_for_rows(expected))
        self.assertEqual(c.stop()[0], 0, c.log())
        self.assertTrue(os.path.exists(os.path.join(c.folder, STATE_FILE)), c.log())
        return expected

    def test_templates_kept_across_a_restart_decode_data_sent_without_them(self):
        c = Collector(self)
        port = free_udp_port()
        c.add_source("127.0.0.1", port)
        before = self.run_with_templates(c, port)

        c.start(wait_ports=[port])
        after = self.feed(c, port, 20, "--no-templates")
        expected = flowfiles.merge(before, after)
        self.assertStreamsEqual(expected, c.wait_for_rows(expected))
        self.assertEqual(c.stop()[0], 0, c.log())
        # Once per source: V9's three templates and IPFIX's three (its init time aside).
        self.assertEqual(len(c.log_lines_with("templates of this source kept from the run before")),
                         1, c.log())
        self.assertIn("Loaded 6 templates of this source", c.log())
        totals = self.totals(c)
        self.assertEqual(int(totals["without_template"]), 0, c.log())
        self.assertEqual(int(totals["flows"]), int(totals["written"]), c.log())
        self.assertNoSanitizerReport(c)

    def test_templates_of_an_exporter_that_restarted_since_are_not_used(self):
        # The templates are kept by a run whose IPFIX exporter's clock shows KEPT_EXPORT; then each
        # case starts from that state file and sends data without templates.
        kept_export = 1800000000
        c = Collector(self)
        port = free_udp_port()
        c.add_source("127.0.0.1", port)
        c.start(wait_ports=[port])
        for k, feed in enumerate(FEEDS):
            loadgen(port, *feed, "--flows", 2000, "--seed", 50 + k, "--export-time", kept_export,
                    "--uptime", 86400)
        self.assertEqual(c.stop()[0], 0, c.log())
        with open(os.path.join(c.folder, STATE_FILE), "rb") as f:
            state = aged(f.read(), 3600)
        shutil.rmtree(c.out)
        os.mkdir(c.out)
        cases = (
            ("V9 up since long before", FEEDS[0], ("--uptime", 86400 + 600), False),
            ("V9 booted a minute ago", FEEDS[0], ("--uptime", 60), True),
            ("IPFIX clock going on", FEEDS[1], ("--export-time", kept_export + 300), False),
            ("IPFIX clock gone back", FEEDS[1], ("--export-time", kept_export - 3600), True),
        )
        for name, feed, clock, restarted in cases:
            with self.subTest(name):
                with open(os.path.join(c.folder, STATE_FILE), "wb") as f:
                    f.write(state)
                c.start(wait_ports=[port])
                try:
                    sent = loadgen(port, *feed, *clock, "--no-templates", "--datagrams", 20,
                                   "--seed", 60, expect_in=self.expect_dir(c, "expected"))
                    if not restarted:
                        self.assertStreamsEqual(sent, c.wait_for_rows(sent))
                finally:
                    self.assertEqual(c.stop()[0], 0, c.log())
                told = c.log_lines_with("has restarted since it sent")
                totals = self.totals(c)
                if restarted:
                    # Nothing decoded with the old templates: every data set waited in vain.
                    self.assertEqual(len(told), 1, c.log())
                    self.assertIn("kept from the run before", told[0])
                    self.assertEqual(c.streams(), {}, c.log())
                    self.assertGreater(int(totals["without_template"]), 0, c.log())
                else:
                    self.assertEqual(told, [], c.log())
                    self.assertEqual(int(totals["without_template"]), 0, c.log())
                self.assertEqual(int(totals["flows"]),
                                 int(totals["written"]) + int(totals["without_template"]), c.log())
                shutil.rmtree(c.out)
                os.mkdir(c.out)
                self.assertNoSanitizerReport(c)

    def test_data_before_its_template_waits_for_it_and_without_one_is_counted(self):
        c, port = start_collector(self)
        # The templates come with the 15th datagram of each version: the 15 before it wait.
        expected = self.feed(c, port, 30, "--templates-from", 15)
        self.assertStreamsEqual(expected, c.wait_for_rows(expected))
        # Another exporter's domain whose templates never come: each data set is a row without a
        # template at the stop, and counted among the flows received.
        never = loadgen(port, "--versions", "9", "--source-id", 77, "--no-templates",
                        "--datagrams", 40, "--seed", 31)
        self.assertEqual(c.stop()[0], 0, c.log())
        totals = self.totals(c)
        self.assertEqual(int(totals["without_template"]), sent_datagrams(never), c.log())
        self.assertEqual(int(totals["flows"]),
                         int(totals["written"]) + int(totals["without_template"]), c.log())
        self.assertEqual(len(c.log_lines_with("rows without a template are lost")), 1, c.log())
        self.assertNoSanitizerReport(c)

    def test_damaged_truncated_and_foreign_state_files_are_reported_and_ignored(self):
        good_collector = Collector(self)
        port = free_udp_port()
        good_collector.add_source("127.0.0.1", port)
        self.run_with_templates(good_collector, port)
        with open(os.path.join(good_collector.folder, STATE_FILE), "rb") as f:
            good = f.read()

        def resealed(body):
            return body + struct.pack(">I", zlib.crc32(body))

        def flipped(data):
            mid = len(data) // 2
            return data[:mid] + bytes([data[mid] ^ 0x10]) + data[mid + 1:]

        body = good[:-4]
        cases = (
            ("flipped byte", flipped(good), "checksum does not match"),
            ("truncated", good[:len(good) // 2], "checksum does not match"),
            ("cut to the header", good[:10], "too short"),
            ("later format", resealed(body[:4] + struct.pack(">H", 2) + body[6:]),
             "format version 2"),
            ("written in the future",
             resealed(body[:8] + struct.pack(">Q", 4102444800) + body[16:]), "later than now"),
        )
        for name, data, reason in cases:
            with self.subTest(name):
                c = Collector(self)
                c.add_source("127.0.0.1", port)
                with open(os.path.join(c.folder, STATE_FILE), "wb") as f:
                    f.write(data)
                c.start(wait_ports=[port])
                sent = loadgen(port, *FEEDS[0], "--no-templates", "--datagrams", 20, "--seed", 40)
                self.assertEqual(c.stop()[0], 0, c.log())
                warnings = c.log_lines_with(f'"{os.path.join(c.folder, STATE_FILE)}"')
                self.assertTrue(any(reason in line for line in warnings), c.log())
                # Nothing decoded with what the file held: every data set waited in vain.
                self.assertEqual(c.streams(), {}, c.log())
                totals = self.totals(c)
                self.assertEqual(int(totals["without_template"]), sent_datagrams(sent), c.log())
                self.assertNoSanitizerReport(c)


if __name__ == "__main__":
    unittest.main()
