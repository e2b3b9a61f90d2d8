"""End-to-end: the real collector enriches the rows it writes from the operator's networks file
and the static exporter table of its enrichment file: the record's own columns stay exactly what
the load generator sent, the enrichment columns follow with the names that a longest-prefix
match of this test's own gives, a changed networks file is read again on SIGHUP, and a
destination that does not ask for the columns gets none."""

import ipaddress
import os
import signal
import subprocess
import time
import unittest

import flowfiles
from harness import Collector, free_tcp_port, free_udp_port, loadgen, wait_until
from test_e2e import E2ECase

ENRICHMENT_COLUMNS = (
    "ExporterName", "InIfName", "InIfDescr", "InIfSpeed", "OutIfName", "OutIfDescr", "OutIfSpeed",
    "SrcNetName", "SrcNetRole", "SrcNetSite", "SrcNetRegion", "SrcNetTenant", "SrcNetAS",
    "DstNetName", "DstNetRole", "DstNetSite", "DstNetRegion", "DstNetTenant", "DstNetAS",
    "SrcCountry", "DstCountry", "SrcAS", "DstAS", "SrcASOrg", "DstASOrg",
    "SrcASPath", "DstASPath", "NextHop", "SrcPrefixLen", "DstPrefixLen")
SRC_FIELDS = ("SrcAddress", "IPV4_SRC_ADDR", "IPV6_SRC_ADDR")
DST_FIELDS = ("DstAddress", "IPV4_DST_ADDR", "IPV6_DST_ADDR")
IN_FIELDS = ("InputSnmpIf", "INPUT_SNMP")


def networks(tag):
    """Nested prefixes over the whole address space of both families: (prefix, name, AS)."""
    nets = [("0.0.0.0/1", f"low-{tag}", 1), ("128.0.0.0/1", f"high-{tag}", 2)]
    nets += [(f"{i}.0.0.0/8", f"n{i}-{tag}", 100 + i) for i in range(0, 256, 3)]
    nets += [(f"{i}.{j}.0.0/16", f"n{i}.{j}-{tag}", 1000 + j)
             for i in range(0, 256, 7) for j in range(0, 256, 5)]
    nets += [(f"{i}.{j}.{k}.0/24", f"n{i}.{j}.{k}-{tag}", 0)
             for i in range(0, 256, 14) for j in range(0, 256, 10) for k in range(0, 256, 9)]
    nets += [("::/1", f"v6low-{tag}", 6), ("8000::/1", f"v6high-{tag}", 7)]
    nets += [(f"{i:x}00::/8", f"v6n{i}-{tag}", 600 + i) for i in range(0, 256, 3)]
    return nets


def write_networks(path, nets, extra=""):
    with open(path + ".part", "w") as f:
        f.write("# prefix,name,role,site,region,tenant,AS\n")
        for prefix, name, asn in nets:
            f.write(f"{prefix},{name},role-{name},site,emea,tenant,{asn}\n")
        f.write(extra)
    os.replace(path + ".part", path)


class Lookup:
    """The longest-prefix match the test makes by itself, prefix length by prefix length."""

    def __init__(self, nets):
        self.by_length = {}
        for prefix, name, asn in nets:
            net = ipaddress.ip_network(prefix)
            self.by_length.setdefault((net.version, net.prefixlen), {})[net.network_address] = (
                name, asn)
        self.lengths = sorted(self.by_length, key=lambda k: -k[1])

    def find(self, text):
        if not text:
            return None
        address = ipaddress.ip_address(text)
        for version, length in self.lengths:
            if version != address.version:
                continue
            key = ipaddress.ip_network(f"{address}/{length}", strict=False).network_address
            found = self.by_length[(version, length)].get(key)
            if found:
                return found
        return None


def first(row, header, names):
    for name in names:
        if name in header and row[header.index(name)]:
            return row[header.index(name)]
    return ""


class Enrichment(E2ECase):
    def collector(self, output, tag, metrics="off"):
        c = Collector(self, output=output, metrics=metrics)
        self.nets_path = os.path.join(c.folder, "networks.csv")
        write_networks(self.nets_path, networks(tag), extra="10.0.0.0/8,broken,,,,,ASX\n")
        with open(os.path.join(c.folder, "enrichment.conf"), "w") as f:
            f.write("[networks]\nfile = networks.csv\n\n"
                    "[exporter 127.0.0.1]\nname = loadgen-1\n"
                    "if.1 = ge-0/0/1|uplink one|10000\nif.2 = ge-0/0/2|uplink two|40000\n")
        c.config("enrichment", os.path.join(c.folder, "enrichment.conf"))
        return c

    def check_rows(self, found, expected, lookup):
        """The record's own columns are the load generator's rows; the enrichment columns after
        them are what the test's own lookup gives."""
        plain = flowfiles.collections.defaultdict(flowfiles.collections.Counter)
        rows = 0
        for (sender, template, header), counter in found.items():
            if "ExporterName" not in header:
                # Options records name no addresses: nothing to enrich them with.
                plain[(sender, template, header)].update(counter)
                continue
            split = header.index("ExporterName")
            own = header[:split]
            # A name the record has already (V5's SrcAS, DstAS, NextHop) is taken with a prefix.
            self.assertEqual(header[split:], tuple("Enriched" + n if n in own else n
                                                   for n in ENRICHMENT_COLUMNS))
            for row, n in counter.items():
                plain[(sender, template, own)][row[:split]] += n
                enriched = dict(zip(ENRICHMENT_COLUMNS, row[split:]))
                self.assertEqual(enriched["ExporterName"], "loadgen-1")
                for side, fields in (("Src", SRC_FIELDS), ("Dst", DST_FIELDS)):
                    address = first(row, own, fields)
                    want = lookup.find(address) if address else None
                    self.assertEqual(enriched[f"{side}NetName"], want[0] if want else "",
                                     f"{side} {address} in {own}")
                    self.assertEqual(enriched[f"{side}NetAS"], str(want[1]) if want else "0")
                    if want:
                        self.assertEqual(enriched[f"{side}NetRole"], "role-" + want[0])
                index = first(row, own, IN_FIELDS)
                names = {"1": ("ge-0/0/1", "uplink one", "10000"),
                         "2": ("ge-0/0/2", "uplink two", "40000")}
                got = (enriched["InIfName"], enriched["InIfDescr"], enriched["InIfSpeed"])
                self.assertEqual(got, names.get(index, ("", "", "0")), f"InIf {index}")
                rows += n
        self.assertStreamsEqual(expected, plain)
        self.assertGreater(rows, 0)
        return flowfiles.row_total(plain)

    def test_rows_carry_the_networks_and_interface_names_and_a_changed_file_is_read_on_sighup(self):
        metrics = free_tcp_port()
        c = self.collector(("csv", "enriched"), "a", metrics=f"127.0.0.1:{metrics}")
        port = free_udp_port()
        c.add_source("127.0.0.1", port)
        c.start(wait_ports=[port])
        self.assertTrue(c.log_lines_with("networks.csv, line "), c.log())
        self.assertIn("\"ASX\" is not an AS number", c.log_lines_with("networks.csv, line ")[0])
        expected = loadgen(port, "--versions", "5,9,10", "--flows", 6000, "--rate", 20000,
                           "--seed", 34, expect_in=self.expect_dir(c, "expected"))
        total = flowfiles.row_total(expected)
        found = wait_until(lambda: (lambda s: s if flowfiles.row_total(s) == total else None)(
            c.streams()), timeout=30)
        self.assertTrue(found, c.log())
        self.assertEqual(self.check_rows(found, expected, Lookup(networks("a"))), total)

        samples = c.metrics(metrics)
        value = {(n, tuple(sorted(l.items()))): v for n, l, v in samples}
        self.assertEqual(value[("tallowmere_enrichment_state",
                                (("provider", "networks"), ("state", "ready")))], 1)
        self.assertEqual(value[("tallowmere_enrichment_entries", (("provider", "networks"),))],
                         len(networks("a")))
        self.assertEqual(value[("tallowmere_enrichment_state",
                                (("provider", "maxmind"), ("state", "off")))], 1)

        # The file changes and SIGHUP reads it at once: the rows after it get the new names.
        write_networks(self.nets_path, networks("b"))
        c.proc.send_signal(signal.SIGHUP)
        self.assertTrue(wait_until(lambda: len(c.log_lines_with("networks.csv: ")) >= 2), c.log())
        for name in os.listdir(c.out):
            os.remove(os.path.join(c.out, name))
        expected = loadgen(port, "--versions", "9", "--flows", 3000, "--rate", 20000,
                           "--seed", 35, expect_in=self.expect_dir(c, "expected-b"))
        total = flowfiles.row_total(expected)
        found = wait_until(lambda: (lambda s: s if flowfiles.row_total(s) == total else None)(
            c.streams()), timeout=30)
        self.assertTrue(found, c.log())
        self.check_rows(found, expected, Lookup(networks("b")))
        self.assertEqual(c.stop()[0], 0)
        self.assertNoSanitizerReport(c)

    def test_a_destination_that_does_not_ask_gets_the_rows_as_they_always_were(self):
        c = self.collector("csv", "a")
        port = free_udp_port()
        c.add_source("127.0.0.1", port)
        c.start(wait_ports=[port])
        expected = loadgen(port, "--versions", "5,9", "--flows", 3000, "--rate", 20000,
                           "--seed", 36, expect_in=self.expect_dir(c, "expected"))
        self.assertStreamsEqual(expected, c.wait_for_rows(expected))
        self.assertEqual(c.stop()[0], 0)
        self.assertNoSanitizerReport(c)


class Routes(E2ECase):
    """Routes of a real BGP speaker: Debian's gobgpd opens BMP to the collector's [bmp] listener
    and reports its Loc-RIB, or has the collector's [bgp] as its eBGP neighbour and sends it its
    routes; the routes are injected with its gobgp command, and each row gets the route of its
    source and destination."""

    def gobgp(self, folder, api, *words):
        r = subprocess.run(["/usr/bin/gobgp", "-u", "127.0.0.1", "-p", str(api), *words],
                           capture_output=True, text=True, timeout=30)
        return r.returncode

    def test_rows_carry_the_as_paths_of_the_routers_routes(self):
        self.rows_carry_routes("bmp")

    def test_rows_carry_the_as_paths_of_a_passive_bgp_sessions_routes(self):
        self.rows_carry_routes("bgp")

    def rows_carry_routes(self, kind):
        c = Collector(self, output=("csv", "enriched"))
        listen = free_tcp_port()
        with open(os.path.join(c.folder, "enrichment.conf"), "w") as f:
            if kind == "bmp":
                f.write(f"[bmp]\nlisten = 127.0.0.1:{listen}\nrouter = 127.0.0.1\n")
            else:
                f.write(f"[bgp]\nlisten = 127.0.0.1:{listen}\nas = 64999\n"
                        "router-id = 192.0.2.100\nneighbor = 127.0.0.1\n")
        c.config("enrichment", os.path.join(c.folder, "enrichment.conf"))
        port = free_udp_port()
        c.add_source("127.0.0.1", port)
        c.start(wait_ports=[port])
        self.assertTrue(wait_until(lambda: c.log_lines_with(f"{kind.upper()}: listening")),
                        c.log())

        api = free_tcp_port()
        conf = os.path.join(c.folder, "gobgpd.toml")
        with open(conf, "w") as f:
            if kind == "bmp":
                f.write('[global.config]\n  as = 65000\n  router-id = "192.0.2.1"\n  port = -1\n'
                        f'[[bmp-servers]]\n  [bmp-servers.config]\n    address = "127.0.0.1"\n'
                        f'    port = {listen}\n    route-monitoring-policy = "local-rib"\n')
            else:
                f.write('[global.config]\n  as = 65000\n  router-id = "192.0.2.1"\n'
                        f'  port = {free_tcp_port()}\n  local-address-list = ["127.0.0.1"]\n'
                        '[[neighbors]]\n  [neighbors.config]\n'
                        '    neighbor-address = "127.0.0.1"\n    peer-as = 64999\n'
                        f'  [neighbors.transport.config]\n    remote-port = {listen}\n')
        log = open(os.path.join(c.folder, "gobgpd.log"), "wb")
        gobgpd = subprocess.Popen(["/usr/bin/gobgpd", "-f", conf, "-p", "--pprof-disable",
                                   "--api-hosts", f"127.0.0.1:{api}"], stdout=log,
                                  stderr=subprocess.STDOUT)
        self.addCleanup(lambda: (gobgpd.kill(), gobgpd.wait(), log.close()))
        self.assertTrue(wait_until(lambda: self.gobgp(c.folder, api, "global") == 0))
        routes = {"0.0.0.0/1": ("65001 65002", "192.0.2.9"),
                  "128.0.0.0/1": ("65001 65003 65004", "192.0.2.10")}
        for prefix, (path, hop) in routes.items():
            self.assertEqual(self.gobgp(c.folder, api, "global", "rib", "add", prefix, "aspath",
                                        path.replace(" ", ","), "nexthop", hop), 0)
        if kind == "bgp":
            # Over eBGP, gobgpd puts its own AS in front of what it sends.
            routes = {p: ("65000 " + path, hop) for p, (path, hop) in routes.items()}
        # The table is published about a second after the routes came.
        self.assertTrue(wait_until(lambda: c.log_lines_with("is router" if kind == "bmp"
                                                            else ") is up"), timeout=30),
                        c.log())
        time.sleep(2.5)

        expected = loadgen(port, "--versions", "5,9", "--flows", 3000, "--rate", 20000,
                           "--seed", 37, expect_in=self.expect_dir(c, "expected"))
        total = flowfiles.row_total(expected)
        found = wait_until(lambda: (lambda s: s if flowfiles.row_total(s) == total else None)(
            c.streams()), timeout=30)
        self.assertTrue(found, c.log())
        rows = 0
        for (sender, template, header), counter in found.items():
            if "ExporterName" not in header:
                continue
            split = header.index("ExporterName")
            own, names = header[:split], header[split:]
            for row, n in counter.items():
                enriched = dict(zip((x.removeprefix("Enriched") for x in names), row[split:]))
                for side, fields in (("Src", SRC_FIELDS), ("Dst", DST_FIELDS)):
                    address = first(row, own, fields)
                    if not address or ":" in address:
                        continue
                    path, hop = routes["0.0.0.0/1" if int(address.split(".")[0]) < 128
                                       else "128.0.0.0/1"]
                    self.assertEqual(enriched[f"{side}ASPath"], path, f"{side} {address}")
                    self.assertEqual(enriched[f"{side}AS"], path.split()[-1])
                    self.assertEqual(enriched[f"{side}PrefixLen"], "1")
                    if side == "Dst":
                        self.assertEqual(enriched["NextHop"], hop)
                rows += n
        self.assertGreater(rows, 0)
        self.assertEqual(c.stop()[0], 0)
        self.assertNoSanitizerReport(c)


if __name__ == "__main__":
    unittest.main()
