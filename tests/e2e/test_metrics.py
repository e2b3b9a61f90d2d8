"""End-to-end: the collector's metrics for Prometheus and its health answer, read over HTTP from
the real collector while the load generator feeds it."""

import collections
import socket
import unittest

from harness import (Collector, free_tcp_port, free_udp_port, http_get, http_get_when_up, loadgen,
                     wait_until)
from test_e2e import E2ECase, TOTALS


def by_source(samples, name):
    """The sum of a metric's series per source label."""
    sums = collections.Counter()
    for metric, labels, value in samples:
        if metric == name:
            sums[labels["source"]] += value
    return sums


class Metrics(E2ECase):
    def test_counters_equal_the_totals_line_of_every_source(self):
        # Two exporters with gaps in their numbering, in two units: the counters scraped once
        # everything is written are the counts the totals line tells at the stop.
        feeds = [
            ("127.0.0.1", ["--versions", "5,9", "--records", 30, "--datagrams", 600,
                           "--skip-sequence", 7, "--skip-every", 100]),
            ("127.0.0.2", ["--versions", "9,10", "--v9-templates", "ipv4", "--datagrams", 600,
                           "--skip-sequence", 2, "--skip-every", 50]),
        ]
        metrics_port = free_tcp_port()
        c = Collector(self, metrics=f"127.0.0.1:{metrics_port}")
        ports = [free_udp_port() for _ in feeds]
        for (address, _), port in zip(feeds, ports):
            c.add_source(address, port)
        c.start(wait_ports=ports)
        for (address, args), port in zip(feeds, ports):
            expected = loadgen(port, "--bind", address, *args, "--rate", 100000, "--seed", 5,
                               expect_in=self.expect_dir(c, "expected-" + address))
            self.assertStreamsEqual(expected, c.wait_for_rows(expected, source=address))
        # Gaps are counted once they have been open a second.
        wait_until(lambda: by_source(c.metrics(metrics_port),
                                     "tallowmere_source_sequence_gap_datagrams_total")
                   ["127.0.0.2"] > 0)
        samples = c.metrics(metrics_port)
        self.assertEqual(c.stop()[0], 0)
        totals = {m["source"]: m for m in map(TOTALS.search, c.log().splitlines()) if m}
        pairs = {
            "datagrams": "tallowmere_source_datagrams_received_total",
            "flows": "tallowmere_source_flows_decoded_total",
            "written": "tallowmere_source_rows_written_total",
            "kernel": "tallowmere_source_kernel_dropped_datagrams_total",
            "refused": "tallowmere_source_rows_refused_total",
            "without_template": "tallowmere_source_rows_without_template_total",
            "failed": "tallowmere_source_rows_write_failed_total",
            "unwritten": "tallowmere_source_rows_not_written_at_stop_total",
            "missing_flows": "tallowmere_source_sequence_gap_flows_total",
            "missing_datagrams": "tallowmere_source_sequence_gap_datagrams_total",
        }
        for address, _ in feeds:
            t = totals.get(address)
            self.assertIsNotNone(t, c.log())
            for field, metric in pairs.items():
                self.assertEqual(by_source(samples, metric)[address], int(t[field]),
                                 f"{metric} of {address}: {t[0]}")
        # The gaps are there to be compared, not zero on both sides.
        self.assertGreater(int(totals["127.0.0.1"]["missing_flows"]), 0)
        self.assertGreater(int(totals["127.0.0.2"]["missing_datagrams"]), 0)
        # Each version is a series of its own; the writers' rows add up to the sources'.
        versions = {labels["version"] for metric, labels, _ in samples
                    if metric == "tallowmere_source_datagrams_received_total"
                    and labels["source"] == "127.0.0.2"}
        self.assertEqual(versions, {"9", "10"})
        for address, _ in feeds:
            self.assertEqual(by_source(samples, "tallowmere_writer_rows_written_total")[address],
                             int(totals[address]["written"]))
        names = {metric for metric, _, _ in samples}
        for name in ("process_cpu_seconds_total", "process_resident_memory_bytes",
                     "process_open_fds", "process_start_time_seconds",
                     "tallowmere_start_time_seconds", "tallowmere_config_load_errors_total",
                     "tallowmere_writer_batches_written_total", "tallowmere_writer_rows_pending",
                     "tallowmere_source_received_bytes_total"):
            self.assertIn(name, names)
        self.assertNoSanitizerReport(c)

    def test_health_names_a_source_without_its_receiver(self):
        metrics_port = free_tcp_port()
        c = Collector(self, metrics=f"127.0.0.1:{metrics_port}")
        free = free_udp_port()
        c.add_source("127.0.0.1", free)
        c.start(wait_ports=[free])
        url = f"http://127.0.0.1:{metrics_port}/health"
        self.assertEqual(wait_until(lambda: http_get_when_up(url)[0] == 200), True, c.log())
        self.assertIn(f"127.0.0.1 port {free}: receiving", http_get(url)[1])
        self.assertEqual(c.stop()[0], 0)

        taken = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.addCleanup(taken.close)
        taken.bind(("0.0.0.0", 0))
        busy = taken.getsockname()[1]
        c.add_source("127.0.0.2", busy)
        c.start(wait_ports=[free])
        self.assertTrue(wait_until(lambda: "failed" in http_get_when_up(url)[1]), c.log())
        status, body = http_get(url)
        self.assertEqual(status, 503, body)
        self.assertIn(f"127.0.0.2 port {busy}: failed", body)
        self.assertIn(f"127.0.0.1 port {free}: receiving", body)
        self.assertEqual(http_get(f"http://127.0.0.1:{metrics_port}/other")[0], 404)
        self.assertEqual(c.stop()[0], 0)

    def test_a_taken_metrics_port_leaves_the_collector_collecting(self):
        taken = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.addCleanup(taken.close)
        taken.bind(("127.0.0.1", 0))
        taken.listen()
        c = Collector(self, metrics=f"127.0.0.1:{taken.getsockname()[1]}")
        port = free_udp_port()
        c.add_source("127.0.0.1", port)
        c.start(wait_ports=[port])
        self.assertTrue(wait_until(lambda: c.log_lines_with("Metrics are not served")), c.log())
        expected = loadgen(port, "--versions", 5, "--flows", 1000, "--seed", 3,
                           expect_in=self.expect_dir(c, "expected"))
        self.assertStreamsEqual(expected, c.wait_for_rows(expected))
        self.assertEqual(c.stop()[0], 0)


if __name__ == "__main__":
    unittest.main()
