"""Sources that share an address against the real collector: each of them counts, writes and logs
its own, in the totals lines and in the metrics, read over HTTP and checked by promtool; and the
metrics of a collector fed by every family have each series once, counters that never go down
across reloads, the build and each source's last datagram."""

import collections
import csv
import glob
import os
import shutil
import signal
import subprocess
import time
import unittest

import flowfiles
from harness import (Collector, free_tcp_port, free_udp_port, http_get, loadgen, parse_metrics,
                     udp_port_bound, wait_until)
from test_e2e import E2ECase, TOTALS

PROMTOOL = shutil.which("promtool")
READ_AGAIN = "Configuration read again"


def scrape(port):
    status, body = http_get(f"http://127.0.0.1:{port}/metrics")
    if status != 200:
        raise AssertionError(f"/metrics answered {status}: {body}")
    return body


def series_key(name, labels):
    return (name, tuple(sorted(labels.items())))


def source_sums(samples, name):
    """A metric's sum per (port, transport) of its series."""
    sums = collections.Counter()
    for metric, labels, value in samples:
        if metric == name:
            sums[(labels["port"], labels["transport"])] += value
    return sums


def file_lines(folder, pattern="*.csv"):
    """Rows (records after the header) of the CSV files of the folder whose names match
    pattern."""
    rows = 0
    for path in glob.glob(os.path.join(folder, pattern)):
        with open(path, newline="", encoding="utf-8", errors="replace") as f:
            rows += max(sum(1 for _ in csv.reader(f)) - 1, 0)
    return rows


class SharedAddress(E2ECase):
    def listening(self, c, port, transport="UDP"):
        return wait_until(lambda: c.log_lines_with(f"Listening on {transport} port {port}")
                          or c.proc.poll() is not None)

    def assertUnique(self, samples):
        seen = collections.Counter(series_key(n, l) for n, l, _ in samples)
        repeated = [k for k, n in seen.items() if n > 1]
        self.assertEqual(repeated, [], "series repeated")

    def assertPromtoolAccepts(self, text):
        if not PROMTOOL:
            self.fail("promtool is missing (Debian package prometheus)")
        r = subprocess.run([PROMTOOL, "check", "metrics"], input=text, capture_output=True,
                           text=True, timeout=30)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)

    def test_five_sources_of_one_address_count_write_and_log_their_own(self):
        # A router that sends its flows and its syslog to one collector: NetFlow and sFlow over
        # UDP, syslog over UDP and over TCP, IPFIX over TCP, all from 127.0.0.1.
        metrics_port = free_tcp_port()
        c = Collector(self, metrics=f"127.0.0.1:{metrics_port}")
        netflow, sflow, syslog_udp = free_udp_port(), free_udp_port(), free_udp_port()
        syslog_tcp, ipfix_tcp = free_tcp_port(), free_tcp_port()
        c.config("add-source", "127.0.0.1", str(netflow), "core-router")
        c.config("add-source", "127.0.0.1", str(sflow), "switch", "--sflow")
        c.config("add-source", "127.0.0.1", str(syslog_udp), "--syslog")
        c.config("add-source", "127.0.0.1", str(syslog_tcp), "--syslog", "--tcp")
        c.config("add-source", "127.0.0.1", str(ipfix_tcp), "ipfix", "--tcp")
        c.start(wait_ports=[netflow, sflow, syslog_udp])
        for port in (syslog_tcp, ipfix_tcp):
            self.assertTrue(self.listening(c, port, "TCP"), c.log())
        want_netflow = loadgen(netflow, "--versions", "5,9", "--flows", 3000, "--seed", 31,
                               expect_in=self.expect_dir(c, "netflow"))
        want_ipfix = loadgen(ipfix_tcp, "--transport", "tcp", "--versions", "10", "--flows", 2000,
                             "--seed", 32, expect_in=self.expect_dir(c, "ipfix"))
        loadgen(sflow, "--sflow", "--datagrams", 100, "--records", 10, "--counter-every", 5)
        loadgen(syslog_udp, "--syslog", "both", "--datagrams", 500)
        loadgen(syslog_tcp, "--syslog", "both", "--transport", "tcp", "--framing", "lf",
                "--datagrams", 300)

        # Each source's rows are in files of its own, named by its transport and port.
        self.assertStreamsEqual(want_netflow, c.wait_for_rows(
            want_netflow, source=f"127.0.0.1-udp{netflow}"))
        self.assertStreamsEqual(want_ipfix, c.wait_for_rows(
            want_ipfix, source=f"127.0.0.1-tcp{ipfix_tcp}"))
        udp_syslog = f"127.0.0.1-udp{syslog_udp}_0_syslog_*.csv"
        tcp_syslog = f"127.0.0.1-tcp{syslog_tcp}_0_syslog_*.csv"
        self.assertTrue(wait_until(lambda: (file_lines(c.out, udp_syslog),
                                            file_lines(c.out, tcp_syslog)) == (500, 300)),
                        os.listdir(c.out))
        self.assertTrue(wait_until(lambda: file_lines(
            c.out, f"127.0.0.1-udp{sflow}_*_sflowflow_*.csv") == 1000), os.listdir(c.out))
        self.assertFalse(glob.glob(os.path.join(c.out, "127.0.0.1_*")), os.listdir(c.out))

        text = scrape(metrics_port)
        samples = parse_metrics(text)
        self.assertUnique(samples)
        self.assertPromtoolAccepts(text)
        self.assertEqual(c.stop()[0], 0)

        names = {(str(netflow), "udp"): f"127.0.0.1:{netflow}/udp",
                 (str(sflow), "udp"): f"127.0.0.1:{sflow}/udp",
                 (str(syslog_udp), "udp"): f"127.0.0.1:{syslog_udp}/udp",
                 (str(syslog_tcp), "tcp"): f"127.0.0.1:{syslog_tcp}/tcp",
                 (str(ipfix_tcp), "tcp"): f"127.0.0.1:{ipfix_tcp}/tcp"}
        totals = {m["source"]: m for m in map(TOTALS.search, c.log().splitlines()) if m}
        self.assertEqual(set(totals), set(names.values()), c.log())
        # The totals line names its source by address, port and description.
        line = totals[names[(str(netflow), "udp")]][0]
        self.assertIn(f"(source 127.0.0.1 port {netflow}, NetFlow over UDP, \"core-router\")",
                      c.log_lines_with(line)[0])
        flows = {"netflow": sum(sum(s.values()) for s in want_netflow.values()),
                 "ipfix": sum(sum(s.values()) for s in want_ipfix.values())}
        expected_flows = {(str(netflow), "udp"): flows["netflow"],
                          (str(syslog_udp), "udp"): 500, (str(syslog_tcp), "tcp"): 300,
                          (str(ipfix_tcp), "tcp"): flows["ipfix"]}
        pairs = {"flows": "tallowmere_source_flows_decoded_total",
                 "written": "tallowmere_source_rows_written_total",
                 "datagrams": "tallowmere_source_datagrams_received_total"}
        all_written = 0
        for key, name in names.items():
            t = totals[name]
            lost = sum(int(t[f]) for f in ("refused", "failed", "unwritten", "without_template"))
            # The rule of the totals line holds for each source on its own.
            self.assertEqual(int(t["flows"]), int(t["written"]) + lost, t[0])
            self.assertEqual(int(t["on_the_way"]), 0, t[0])
            if key in expected_flows:
                self.assertEqual(int(t["flows"]), expected_flows[key], t[0])
            for field, metric in pairs.items():
                self.assertEqual(source_sums(samples, metric)[key], int(t[field]),
                                 f"{metric} of {name}: {t[0]}")
            all_written += int(t["written"])
        # The sources' rows add up to what the files and the writers hold.
        self.assertEqual(all_written, file_lines(c.out))
        self.assertEqual(sum(v for n, _, v in samples
                             if n == "tallowmere_writer_rows_written_total"), all_written)
        # Every line a source tells names its port: none is filed under the bare address.
        self.assertEqual([l for l in c.log().splitlines() if "] [127.0.0.1] [" in l], [])
        self.assertNoSanitizerReport(c)

    def test_every_family_gives_each_series_once_and_promtool_accepts_it(self):
        metrics_port = free_tcp_port()
        c = Collector(self, metrics=f"127.0.0.1:{metrics_port}")
        classic, ipfix_udp, sflow, syslog_udp = (free_udp_port() for _ in range(4))
        ipfix_tcp, syslog_tcp = free_tcp_port(), free_tcp_port()
        c.add_source("127.0.0.1", classic)
        c.add_source("127.0.0.1", ipfix_udp)
        c.config("add-source", "127.0.0.1", str(ipfix_tcp), "e2e", "--tcp")
        c.config("add-source", "127.0.0.1", str(sflow), "e2e", "--sflow")
        c.config("add-source", "127.0.0.1", str(syslog_udp), "e2e", "--syslog")
        c.config("add-source", "127.0.0.1", str(syslog_tcp), "e2e", "--syslog", "--tcp")
        started = time.time()
        c.start(wait_ports=[classic, ipfix_udp, sflow, syslog_udp])
        for port in (ipfix_tcp, syslog_tcp):
            self.assertTrue(self.listening(c, port, "TCP"), c.log())
        loadgen(classic, "--versions", "1,5,6,7,8,9", "--aggregations", "1-14", "--flows", 6000,
                "--seed", 41)
        loadgen(ipfix_udp, "--versions", "10", "--flows", 1000, "--seed", 42)
        loadgen(ipfix_tcp, "--transport", "tcp", "--versions", "10", "--flows", 1000, "--seed", 43)
        loadgen(sflow, "--sflow", "--datagrams", 50, "--records", 4, "--counter-every", 5)
        loadgen(syslog_udp, "--syslog", "both", "--datagrams", 100)
        loadgen(syslog_tcp, "--syslog", "rfc5424", "--transport", "tcp", "--datagrams", 100)

        def settled():
            samples = parse_metrics(scrape(metrics_port))
            flows = source_sums(samples, "tallowmere_source_flows_decoded_total")
            written = source_sums(samples, "tallowmere_source_rows_written_total")
            return samples if len(flows) == 6 and flows == written else None
        samples = wait_until(settled, timeout=30, step=0.2)
        self.assertIsNotNone(samples, scrape(metrics_port))
        text = scrape(metrics_port)
        samples = parse_metrics(text)
        self.assertUnique(samples)
        self.assertPromtoolAccepts(text)

        writers = [l for n, l, _ in samples if n == "tallowmere_writer_rows_written_total"]
        v8 = {l["aggregation"] for l in writers if l.get("version") == "8"}
        self.assertEqual(len(v8), 14, v8)
        self.assertIn("full_flow", v8)
        # IPFIX over UDP and over TCP from one address are series of their own.
        ipfix = {(l["transport"], l["port"]) for l in writers if l.get("version") == "10"}
        self.assertEqual(ipfix, {("udp", str(ipfix_udp)), ("tcp", str(ipfix_tcp))})
        self.assertTrue(all(l["protocol"] in ("netflow", "sflow", "syslog") for l in writers))
        self.assertEqual({l["samples"] for l in writers if l["protocol"] == "sflow"},
                         {"flow", "counter"})
        # No internal stream number or bare version stands in for a template.
        for labels in writers:
            self.assertNotIn("2130706432", labels.values(), labels)
            if "template" in labels:
                self.assertIn(labels["version"], ("9", "10"), labels)
                self.assertGreaterEqual(int(labels["template"]), 256, labels)
        # The writers' rows add up to each source's.
        by_writer = collections.Counter()
        for n, l, v in samples:
            if n == "tallowmere_writer_rows_written_total":
                by_writer[(l["port"], l["transport"])] += v
        self.assertEqual(by_writer, source_sums(samples, "tallowmere_source_rows_written_total"))

        build = [(l, v) for n, l, v in samples if n == "tallowmere_build_info"]
        self.assertEqual(len(build), 1, build)
        self.assertEqual(build[0][1], 1)
        version = subprocess.run([c.exe, "--version"], capture_output=True, text=True).stdout
        self.assertIn(build[0][0]["version"], version)
        last = {(l["port"], l["transport"]): v for n, l, v in samples
                if n == "tallowmere_source_last_datagram_timestamp_seconds"}
        self.assertEqual(len(last), 6, last)
        for key, when in last.items():
            self.assertTrue(started - 1 <= when <= time.time() + 1, (key, when))
        self.assertEqual(c.stop()[0], 0)
        self.assertNoSanitizerReport(c)

    def test_counters_never_go_down_across_reloads_and_a_new_destination(self):
        metrics_port = free_tcp_port()
        c = Collector(self, metrics=f"127.0.0.1:{metrics_port}")
        nf, syslog = free_udp_port(), free_udp_port()
        c.add_source("127.0.0.1", nf, "first")
        c.config("add-source", "127.0.0.1", str(syslog), "e2e", "--syslog")
        c.start(wait_ports=[nf, syslog])
        reloads = 0

        def reload():
            nonlocal reloads
            c.proc.send_signal(signal.SIGHUP)
            reloads += 1
            self.assertTrue(wait_until(lambda: len(c.log_lines_with(READ_AGAIN)) >= reloads),
                            c.log())
            self.assertTrue(wait_until(lambda: udp_port_bound(nf)), c.log())

        def counters():
            samples = parse_metrics(scrape(metrics_port))
            self.assertUnique(samples)
            return {series_key(n, l): v for n, l, v in samples
                    if n.endswith("_total") and not n.startswith("process_")}

        def total(scraped, name):
            return sum(v for (n, _), v in scraped.items() if n == name)

        def settled(flows_before, sent):
            now = counters()
            flows = total(now, "tallowmere_source_flows_decoded_total")
            written = total(now, "tallowmere_source_rows_written_total")
            return flows >= flows_before + sent and flows == written

        history = []
        # A new destination, a source received anew (its description changed; the other one
        # of its address keeps receiving), the destination of before, a source removed.
        steps = [(None, True),
                 (lambda: c.config("output", os.path.join(c.folder, "other"), "csv"), True),
                 (lambda: (c.config("remove-source", "1"),
                           c.add_source("127.0.0.1", nf, "described anew")), True),
                 (lambda: c.config("output", c.out, "csv"), True),
                 (lambda: c.config("remove-source", "1"), False)]
        os.mkdir(os.path.join(c.folder, "other"))
        for step, with_syslog in steps:
            if step:
                step()
                reload()
            loadgen(nf, "--versions", "5,9", "--flows", 1000, "--seed", 50 + len(history))
            if with_syslog:
                loadgen(syslog, "--syslog", "both", "--datagrams", 100)
            flows_before = total(history[-1], "tallowmere_source_flows_decoded_total") \
                if history else 0
            sent = 1100 if with_syslog else 1000
            self.assertTrue(wait_until(lambda: settled(flows_before, sent)), counters())
            history.append(counters())
        # The source removed last keeps its series, at their last values.
        syslog_written = [k for k in history[-1] if k[0] == "tallowmere_source_rows_written_total"
                          and ("port", str(syslog)) in k[1]]
        self.assertEqual(len(syslog_written), 1, history[-1])
        for before, after in zip(history, history[1:]):
            went_down = {k: (v, after.get(k)) for k, v in before.items()
                         if after.get(k, -1) < v}
            self.assertEqual(went_down, {}, "counters went down or vanished")
        self.assertEqual(c.stop()[0], 0)
        self.assertNoSanitizerReport(c)


if __name__ == "__main__":
    unittest.main()
