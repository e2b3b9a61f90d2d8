"""`tallowmere query` over files the real collector wrote: three collectors (CSV, zstd-compressed
CSV, fixed width) take the same datagrams of every NetFlow version, IPFIX and sFlow from the
load generator, and each query's answer is checked against a count this test makes itself from
the CSV files."""

import collections
import csv
import datetime
import io
import ipaddress
import json
import os
import shutil
import subprocess
import unittest

import flowfiles
from harness import Collector, free_udp_port, loadgen, wait_until

# The query's names for the columns this test reads (decoding/QueryVocabulary.cpp, documented in
# docs/query.md), written down again here so that the count stays independent.
NAMES = {
    "src": ("SrcAddress", "SrcPrefix", "IPV4_SRC_ADDR", "IPV6_SRC_ADDR"),
    "dst": ("DstAddress", "DstPrefix", "IPV4_DST_ADDR", "IPV6_DST_ADDR"),
    "srcport": ("SrcPort", "L4_SRC_PORT"),
    "dstport": ("DstPort", "L4_DST_PORT"),
    "proto": ("Protocol", "PROTOCOL"),
    "inif": ("InputSnmpIf", "INPUT_SNMP"),
    "srcas": ("SrcAS", "SRC_AS"),
    "bytes": ("NumOfBytes", "IN_BYTES"),
    "packets": ("NumOfPkts", "IN_PKTS"),
    "time": ("EndTime", "LAST_SWITCHED", "flowEndSeconds", "flowEndMilliseconds",
             "flowEndMicroseconds", "flowEndNanoseconds"),
}
HEX_FLAGS = ("TCP_FLAGS",)
DEC_FLAGS = ("TcpFlags",)


def values(row, name):
    return [row[c] for c in NAMES[name] if row.get(c)]


def addresses(row, name):
    return [ipaddress.ip_address(v) for v in values(row, name)]


def number(row, name):
    v = values(row, name)
    return int(v[0]) if v else 0


def flags(row):
    return ([int(row[c], 16) for c in HEX_FLAGS if row.get(c)] +
            [int(row[c]) for c in DEC_FLAGS if row.get(c)])


def in_net(row, name, net):
    net = ipaddress.ip_network(net)
    return any(a.version == net.version and a in net for a in addresses(row, name))


def read_rows(folder):
    """Every row of every CSV file of folder, as a dict, with the file's exporter and time."""
    rows = []
    for name in sorted(os.listdir(folder)):
        if not name.endswith(".csv"):
            continue
        with open(os.path.join(folder, name), newline="", encoding="utf-8") as f:
            lines = list(csv.reader(f))
        for values_ in lines[1:]:
            row = dict(zip(lines[0], values_))
            row["_exporter"] = name.split("_")[0]
            row["_nametime"] = name.split("_")[3][:14]
            rows.append(row)
    return rows


def row_time(row):
    for c in NAMES["time"] + ("StartTime", "FIRST_SWITCHED", "flowStartSeconds",
                              "flowStartMilliseconds"):
        if row.get(c):
            return row[c][:14]
    return row["_nametime"]


class Fixture:
    """Three collectors, one output form each, fed the same datagrams."""

    def __init__(self, testcase):
        self.folders = {}
        collectors = []
        for form in (("csv",), ("csv", "zstd"), ("fixed",)):
            c = Collector(testcase, output=list(form))
            nf, sf = free_udp_port(), free_udp_port()
            c.add_source("127.0.0.1", nf)
            c.config("add-source", "127.0.0.1", str(sf), "sflow", "--sflow")
            c.start(wait_ports=[nf, sf])
            collectors.append((c, nf, sf))
            self.folders["+".join(form)] = c.out
        self.exe = collectors[0][0].exe
        expected = collections.Counter()
        for c, nf, sf in collectors:
            exp = loadgen(nf, "--versions", "1,5,6,7,8,9,10", "--flows", 3000, "--rate", 30000,
                          "--seed", 7, expect_in=os.path.join(c.folder, "expected"))
            loadgen(sf, "--sflow", "--flows", 600, "--rate", 30000, "--seed", 8)
            expected = flowfiles.row_total(exp)
        # Every row written (the sFlow samples on top of the NetFlow rows) before the files are
        # read, as the query itself counts them.
        for form, (c, _, _) in zip(self.folders, collectors):
            wait_until(lambda: self.selected(form, "") >= expected + 600, timeout=30, step=0.2)
            testcase.assertEqual(c.stop()[0], 0)
        self.rows = read_rows(self.folders["csv"])

    def query(self, form, *args, expect_rc=0):
        r = subprocess.run([self.exe, "query", "--dir", self.folders[form], *map(str, args)],
                           capture_output=True, text=True, timeout=120)
        if r.returncode != expect_rc:
            raise AssertionError(f"query {args} gave {r.returncode}: {r.stderr}")
        return r

    def selected(self, form, expression):
        """The number of rows a filter selects, from the listing of all of them in CSV."""
        r = self.query(form, "-n", 0, "--format", "csv", "--columns", "src", "--", expression)
        return len(r.stdout.splitlines()) - 1


class QueryCase(unittest.TestCase):
    fixture = None

    @classmethod
    def setUpClass(cls):
        class ClassCleanups:
            addCleanup = cls.addClassCleanup

        holder = ClassCleanups()
        holder.assertEqual = lambda a, b: None if a == b else (_ for _ in ()).throw(
            AssertionError(f"{a} != {b}"))
        cls.fixture = Fixture(holder)

    def forms(self):
        return self.fixture.folders.keys()


class Query(QueryCase):
    def test_filters_select_the_rows_a_count_of_the_csv_selects(self):
        rows = self.fixture.rows
        v5 = next(r for r in rows if r.get("SrcAddress") and r.get("TcpFlags"))
        v9 = next(r for r in rows if r.get("IPV4_DST_ADDR") and r.get("SRC_AS"))
        v6 = next(r for r in rows if r.get("IPV6_SRC_ADDR"))
        six = ipaddress.ip_address(v6["IPV6_SRC_ADDR"])
        six_net = ipaddress.ip_network(f"{six}/32", strict=False)
        cases = [
            ("", lambda r: True),
            (f"host {v5['SrcAddress']}", lambda r: v5["SrcAddress"] in values(r, "src") + values(r, "dst")),
            (f"dst host {v9['IPV4_DST_ADDR']}", lambda r: v9["IPV4_DST_ADDR"] in values(r, "dst")),
            (f"src host {six.compressed}", lambda r: six in addresses(r, "src")),
            (f"src net {six_net}", lambda r: in_net(r, "src", six_net)),
            ("src net 10.0.0.0/8", lambda r: in_net(r, "src", "10.0.0.0/8")),
            ("dst net 128.0.0.0/1 and not src net 0.0.0.0/2",
             lambda r: in_net(r, "dst", "128.0.0.0/1") and not in_net(r, "src", "0.0.0.0/2")),
            ("dst port 443", lambda r: "443" in values(r, "dstport")),
            ("port 53 or port 443", lambda r: {"53", "443"} & set(values(r, "srcport") + values(r, "dstport"))),
            ("proto tcp", lambda r: values(r, "proto")[:1] == ["6"]),
            ("proto 17", lambda r: values(r, "proto")[:1] == ["17"]),
            ("not proto tcp", lambda r: values(r, "proto")[:1] != ["6"]),
            ("(proto tcp or proto udp) and srcport < 1024",
             lambda r: values(r, "proto")[:1] in (["6"], ["17"]) and
             any(int(v) < 1024 for v in values(r, "srcport"))),
            ("flags S", lambda r: any(f & 2 for f in flags(r))),
            ("flags SA", lambda r: any(f & 18 == 18 for f in flags(r))),
            (f"in if {v5['InputSnmpIf']}", lambda r: v5["InputSnmpIf"] in values(r, "inif")),
            (f"SrcAS = {v5['SrcAS']}", lambda r: v5["SrcAS"] in values(r, "srcas")),
            (f"src as {v9['SRC_AS']}", lambda r: v9["SRC_AS"] in values(r, "srcas")),
            ("bytes > 1000000000", lambda r: number(r, "bytes") > 1000000000),
            ("IN_BYTES >= 1000 and IN_BYTES <= 5000",
             lambda r: r.get("IN_BYTES") and 1000 <= int(r["IN_BYTES"]) <= 5000),
            ("exporter 127.0.0.1", lambda r: True),
            ("exporter 192.0.2.1", lambda r: False),
            ("not exporter 192.0.2.1 and dst port 443", lambda r: "443" in values(r, "dstport")),
            ("SAMPLING_INTERVAL = 1", lambda r: r.get("SAMPLING_INTERVAL") == "1"),
        ]
        for expression, predicate in cases:
            want = sum(1 for r in rows if predicate(r))
            for form in self.forms():
                with self.subTest(expression=expression, form=form):
                    self.assertEqual(self.fixture.selected(form, expression), want)

    def test_top_groups_and_series_are_the_sums_of_a_count_of_the_csv(self):
        rows = [r for r in self.fixture.rows if values(r, "src")]
        by_src = collections.Counter()
        for r in rows:
            by_src[str(addresses(r, "src")[0])] += number(r, "bytes")
        total = sum(by_src.values())
        want = sorted(by_src.items(), key=lambda kv: (-kv[1], kv[0]))[:10]
        for form in self.forms():
            with self.subTest(form=form):
                got = [json.loads(line) for line in
                       self.fixture.query(form, "--top", 10, "--by", "src", "--format", "json").stdout.splitlines()]
                self.assertEqual([(g["src"], g["bytes"]) for g in got], want)
                self.assertAlmostEqual(got[0]["share"], round(100 * want[0][1] / total, 2), places=2)
        # By protocol, ordered by packets, only TCP and UDP.
        sel = [r for r in self.fixture.rows if values(r, "proto")[:1] in (["6"], ["17"])]
        by_proto = collections.Counter()
        for r in sel:
            by_proto[values(r, "proto")[0]] += number(r, "packets")
        for form in self.forms():
            with self.subTest(form=form, by="proto"):
                got = self.fixture.query(form, "--by", "proto", "--order", "packets", "--format", "csv",
                                         "proto tcp or proto udp").stdout.splitlines()
                self.assertEqual(got[0], "proto,flows,packets,bytes,share")
                self.assertEqual({l.split(",")[0]: int(l.split(",")[2]) for l in got[1:]},
                                 dict(by_proto))
        # Networks by prefix length, and a time series of a few steps between two UTC times.
        by_net = collections.Counter()
        for r in rows:
            a = addresses(r, "src")[0]
            if a.version == 4:
                by_net[str(ipaddress.ip_network(f"{a}/8", strict=False))] += 1
        got = self.fixture.query("csv", "--by", "srcnet/8", "--order", "flows", "--format", "json",
                                 "src net 0.0.0.0/0").stdout.splitlines()
        flows_of = {json.loads(l)["srcnet/8"]: json.loads(l)["flows"] for l in got}
        v8 = sum(1 for r in rows if r.get("NumOfFlows") and ipaddress.ip_address(values(r, "src")[0]).version == 4)
        self.assertEqual(len(flows_of), len(by_net))
        if not v8:
            self.assertEqual(flows_of, dict(by_net))
        steps = collections.Counter()
        for r in self.fixture.rows:
            t = row_time(r)
            if "20200101000000" <= t < "20200201000000":
                steps[t[:8] + t[8:10] + "0000"] += int(r.get("NumOfFlows") or r.get("FLOWS") or 1)
        got = self.fixture.query("csv+zstd", "--every", "1h", "--order", "flows", "--utc", "--format", "csv",
                                 "--from", "2020-01-01 00:00Z", "--until", "2020-02-01 00:00 UTC"
                                 ).stdout.splitlines()[1:]
        got_steps = {datetime.datetime.strptime(l.split(",")[0], "%Y-%m-%d %H:%M:%S").strftime("%Y%m%d%H%M%S"):
                     int(l.split(",")[1]) for l in got}
        self.assertEqual(got_steps, {k: v for k, v in steps.items()})

    def test_wrong_expressions_are_pointed_at(self):
        cases = [
            ("host 10.0.0.x", "not an address: 10.0.0.x", 5),
            ("src net 10.0.0.0/33", "not a network", 8),
            ("proto tcp and (port 53 or port 443", "expected ) to close", 34),
            ("port 53)", "closes nothing", 7),
            ("proto bogus", "not a protocol: bogus", 6),
            ("NoSuchColumn = 3", "no file has a column NoSuchColumn", 0),
            ("port 53 and", "expected a test here", 11),
            ("flags XZ", "not TCP flags", 6),
            ("srcport 53", "expected =, !=, <, <=, > or >=", 8),
        ]
        for expression, message, column in cases:
            with self.subTest(expression=expression):
                r = self.fixture.query("csv", expression, expect_rc=1)
                lines = r.stderr.splitlines()
                self.assertIn(message, lines[0])
                self.assertEqual(lines[1], "  " + expression)
                self.assertEqual(lines[2], " " * (2 + column) + "^")

    def test_files_being_written_count_up_to_their_last_whole_line(self):
        work = os.path.join(os.path.dirname(self.fixture.folders["csv"]), "partial")
        os.mkdir(work)
        plain = next(n for n in sorted(os.listdir(self.fixture.folders["csv"])) if "_7_5_" in n)
        packed = next(n for n in sorted(os.listdir(self.fixture.folders["csv+zstd"])) if "_7_5_" in n)
        with open(os.path.join(self.fixture.folders["csv"], plain), "rb") as f:
            text = f.read()
        whole = text.count(b"\n") - 1
        # A plain file with half a line at its end, under a name the writer marks as in progress.
        with open(os.path.join(work, plain + ".part"), "wb") as f:
            f.write(text + text.splitlines(keepends=True)[1][:20])
        r = subprocess.run([self.fixture.exe, "query", "--dir", work, "-n", "0", "--format", "csv"],
                           capture_output=True, text=True, timeout=60)
        self.assertEqual(len(r.stdout.splitlines()) - 1, whole, r.stderr)
        # A compressed file cut inside its last frame: the whole frames before it.
        os.remove(os.path.join(work, plain + ".part"))
        with open(os.path.join(self.fixture.folders["csv+zstd"], packed), "rb") as f:
            data = f.read()
        cut = data[:len(data) - 7]
        with open(os.path.join(work, packed), "wb") as f:
            f.write(cut)
        zcat = subprocess.run(["zstdcat", "-q", os.path.join(work, packed)], capture_output=True).stdout
        in_frames = zcat.count(b"\n") - 1
        self.assertLess(in_frames, whole)
        r = subprocess.run([self.fixture.exe, "query", "--dir", work, "-n", "0", "--format", "csv"],
                           capture_output=True, text=True, timeout=60)
        self.assertEqual(len(r.stdout.splitlines()) - 1, in_frames, r.stderr)


if __name__ == "__main__":
    unittest.main()
