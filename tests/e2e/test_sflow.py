"""A real sFlow agent: pmacctd (Debian's pmacct) with its sfprobe plugin replays the project's
pcap and sends sFlow version 5 flow samples to the collector. Every row written must be one that
tshark's own sFlow decoder reads from pmacctd's datagrams, and the packet of the pcap that the
sample's sequence number names."""

import csv
import glob
import json
import os
import shutil
import socket
import subprocess
import unittest

from scapy.all import IP, TCP, UDP, Ether, IPv6, Raw, rdpcap, wrpcap

import nfref
from harness import Collector, free_udp_port, loadgen, wait_until
from test_e2e import E2ECase
from test_softflowd import PCAP, Tap

PMACCTD = shutil.which("pmacctd") or "/usr/sbin/pmacctd"
TSHARK = shutil.which("tshark") or "/usr/bin/tshark"
# The columns both readings give.
COLUMNS = ("AGENT_ADDRESS", "SUB_AGENT_ID", "DATAGRAM_SEQUENCE", "SAMPLE_SEQUENCE",
           "SOURCE_ID_TYPE", "SOURCE_ID_INDEX", "SAMPLING_INTERVAL", "SAMPLE_POOL", "DROPS",
           "INPUT_SNMP", "OUTPUT_SNMP", "HEADER_PROTOCOL", "IN_BYTES", "STRIPPED_BYTES",
           "HEADER_LENGTH", "IN_SRC_MAC", "IN_DST_MAC", "IPV4_SRC_ADDR", "IPV4_DST_ADDR",
           "IPV6_SRC_ADDR", "IPV6_DST_ADDR", "PROTOCOL", "L4_SRC_PORT", "L4_DST_PORT",
           "TCP_FLAGS", "SRC_VLAN", "DST_VLAN")


def v6(text):
    return nfref.ipv6(socket.inet_pton(socket.AF_INET6, text))


def first(layer, key):
    value = layer.get(key, "")
    return value[0] if isinstance(value, list) else value


def tshark_rows(datagrams, folder):
    """The rows of the flow samples in the datagrams, as tshark decodes them."""
    path = os.path.join(folder, "sflow.pcap")
    wrpcap(path, [Ether() / IP(src="127.0.0.1", dst="127.0.0.1") / UDP(sport=6343, dport=6343)
                  / Raw(d) for d in datagrams])
    r = subprocess.run([TSHARK, "-r", path, "-d", "udp.port==6343,sflow", "-T", "json",
                        "--no-duplicate-keys"], capture_output=True, text=True, timeout=60)
    assert r.returncode == 0, r.stderr
    rows = []
    for packet in json.loads(r.stdout):
        s = packet["_source"]["layers"]["sflow"]
        for key, sample in s.items():
            if not key.startswith("Flow sample"):
                continue
            samples = sample if isinstance(sample, list) else [sample]
            for fs in samples:
                rows.append(sample_row(s, fs))
    return rows


def sample_row(datagram, fs):
    header = fs.get("Raw packet header", {})
    switch = fs.get("Extended switch data", {})
    layers = header.get("sflow_245.header_tree", {})
    eth, ip, ip6 = layers.get("eth", {}), layers.get("ip", {}), layers.get("ipv6", {})
    tcp, udp = layers.get("tcp", {}), layers.get("udp", {})
    l4 = tcp or udp
    out = fs.get("sflow.flow_sample.output_interface_tree", {})
    row = {
        "AGENT_ADDRESS": datagram["sflow_245.agent"],
        "SUB_AGENT_ID": datagram["sflow_245.sub_agent_id"],
        "DATAGRAM_SEQUENCE": datagram["sflow_245.sequence_number"],
        "SAMPLE_SEQUENCE": fs["sflow.flow_sample.sequence_number"],
        "SOURCE_ID_TYPE": fs["sflow.flow_sample.source_id_class"],
        "SOURCE_ID_INDEX": fs["sflow.flow_sample.index"],
        "SAMPLING_INTERVAL": fs["sflow.flow_sample.sampling_rate"],
        "SAMPLE_POOL": fs["sflow.flow_sample.sample_pool"],
        "DROPS": fs["sflow.flow_sample.dropped_packets"],
        "INPUT_SNMP": fs["sflow.flow_sample.input_interface"],
        "OUTPUT_SNMP": out.get("sflow.flow_sample.output_interface_value", ""),
        "HEADER_PROTOCOL": header.get("sflow_245.header_protocol", ""),
        "IN_BYTES": header.get("sflow_245.header.frame_length", ""),
        "STRIPPED_BYTES": header.get("sflow_245.header.payload_stripped", ""),
        "HEADER_LENGTH": header.get("sflow_245.header.sampled_header_length", ""),
        "IN_SRC_MAC": first(eth, "eth.src").upper(),
        "IN_DST_MAC": first(eth, "eth.dst").upper(),
        "IPV4_SRC_ADDR": first(ip, "ip.src"),
        "IPV4_DST_ADDR": first(ip, "ip.dst"),
        "IPV6_SRC_ADDR": v6(first(ip6, "ipv6.src")) if ip6 else "",
        "IPV6_DST_ADDR": v6(first(ip6, "ipv6.dst")) if ip6 else "",
        "PROTOCOL": first(ip, "ip.proto") or first(ip6, "ipv6.nxt"),
        "L4_SRC_PORT": first(l4, "tcp.srcport") or first(l4, "udp.srcport"),
        "L4_DST_PORT": first(l4, "tcp.dstport") or first(l4, "udp.dstport"),
        "TCP_FLAGS": "%02X" % int(first(tcp, "tcp.flags"), 16) if tcp else "",
        "SRC_VLAN": switch.get("sflow_245.vlan.in", ""),
        "DST_VLAN": switch.get("sflow_245.vlan.out", ""),
    }
    return row


def capture_row(packet):
    """The same columns of one packet of the pcap, as far as the packet itself tells them."""
    row = {"IN_SRC_MAC": packet[Ether].src.upper(), "IN_DST_MAC": packet[Ether].dst.upper(),
           # the sampled frame's length counts its frame check sequence, which a pcap leaves out
           "IN_BYTES": str(len(packet) + 4)}
    if IP in packet:
        row.update(IPV4_SRC_ADDR=packet[IP].src, IPV4_DST_ADDR=packet[IP].dst,
                   PROTOCOL=str(packet[IP].proto))
    else:
        row.update(IPV6_SRC_ADDR=v6(packet[IPv6].src), IPV6_DST_ADDR=v6(packet[IPv6].dst),
                   PROTOCOL=str(packet[IPv6].nh))
    if TCP in packet or UDP in packet:
        l4 = packet[TCP] if TCP in packet else packet[UDP]
        row.update(L4_SRC_PORT=str(l4.sport), L4_DST_PORT=str(l4.dport))
    if TCP in packet:
        row["TCP_FLAGS"] = "%02X" % int(packet[TCP].flags)
    return row


def collector_rows(folder):
    rows = []
    for path in sorted(glob.glob(os.path.join(folder, "127.0.0.1_0_sflowflow_*.csv"))):
        with open(path, newline="", encoding="utf-8") as f:
            rows += list(csv.DictReader(f))
    return rows


class Pmacct(E2ECase):
    def test_sflow_rows_are_pmacctds_samples_of_the_pcaps_packets(self):
        c = Collector(self)
        port = free_udp_port()
        c.config("add-source", "127.0.0.1", str(port), "sflow", "--sflow")
        c.start(wait_ports=[port])
        tap = Tap(port)
        self.addCleanup(tap.close)
        run = os.path.join(c.folder, "pmacct")
        os.mkdir(run)
        shutil.copy(PCAP, os.path.join(run, "flows.pcap"))
        with open(os.path.join(run, "pmacctd.conf"), "w") as f:
            f.write("daemonize: false\nplugins: sfprobe\npcap_savefile: flows.pcap\n"
                    f"sfprobe_receiver: 127.0.0.1:{tap.port}\nsfprobe_agentip: 127.0.0.1\n"
                    "sampling_rate: 1\n")
        r = subprocess.run([PMACCTD, "-f", "pmacctd.conf"], cwd=run, stdin=subprocess.DEVNULL,
                           capture_output=True, text=True, timeout=60)
        # At the end of the file pmacctd's core and its plugin shut down side by side; when the
        # plugin is first, the core exits with 1 ("connection lost"). What it sent counts.
        self.assertIn(r.returncode, (0, 1), r.stderr)
        self.assertTrue(wait_until(lambda: tap.datagrams, 10), "pmacctd sent nothing:\n" + r.stderr)
        count = -1
        while count != len(tap.datagrams):  # pmacctd has ended; let the tap drain
            count = len(tap.datagrams)
            wait_until(lambda: len(tap.datagrams) > count, 0.5)
        want = tshark_rows(list(tap.datagrams), c.folder)
        self.assertTrue(want, "tshark read no flow sample from pmacctd's datagrams")
        key = lambda row: int(row["SAMPLE_SEQUENCE"])
        got = wait_until(lambda: (lambda rows: rows if len(rows) == len(want) else None)(
            collector_rows(c.out)), 20) or collector_rows(c.out)
        self.assertEqual([{k: r[k] for k in COLUMNS} for r in sorted(got, key=key)],
                         sorted(want, key=key))
        # Sampling every packet, pmacctd samples the pcap's packets in order; it holds back the
        # last few it has read when the file ends, and on a busy machine its core may pass over
        # some on the way to the plugin. Every row is a packet of the pcap, in the pcap's order.
        packets = [capture_row(p) for p in rdpcap(PCAP)]
        at = 0
        for row in sorted(got, key=key):
            while at < len(packets) and {k: row[k] for k in packets[at]} != packets[at]:
                at += 1
            self.assertLess(at, len(packets), f"no packet of the pcap is sample {row}")
            at += 1
        self.assertEqual(c.stop()[0], 0)
        self.assertFalse(c.log_lines_with("Malformed"), c.log())
        self.assertNoSanitizerReport(c)


class LoadGenerator(E2ECase):
    def test_flow_and_counter_samples_reach_their_streams_and_gaps_are_counted(self):
        c = Collector(self)
        port = free_udp_port()
        c.config("add-source", "127.0.0.1", str(port), "sflow", "--sflow")
        c.start(wait_ports=[port])
        # 200 datagrams of 10 flow samples, a counter sample in every 5th; before every 50th
        # datagram, 3 datagram and 3 flow sample numbers are skipped, as if lost on the way.
        loadgen(port, "--sflow", "--datagrams", 200, "--records", 10, "--counter-every", 5,
                "--source-id", 4, "--skip-sequence", 3, "--skip-every", 50)
        streams = {"sflowflow": 2000, "sflowcounter1": 40, "sflowcounter2": 40}
        def rows():
            found = {}
            for kind in streams:
                for path in glob.glob(os.path.join(c.out, f"127.0.0.1_4_{kind}_*.csv")):
                    with open(path, newline="", encoding="utf-8") as f:
                        found[kind] = found.get(kind, 0) + len(list(csv.reader(f))) - 1
            return found
        self.assertEqual(wait_until(lambda: rows() == streams and rows(), 20) or rows(), streams)
        self.assertEqual(c.stop()[0], 0)
        totals = c.log_lines_with("Since the start:")
        self.assertTrue(totals, c.log())
        self.assertIn("Since the start: 200 datagrams, 2080 flows received, 2080 rows written, "
                      "0 rows on their way to the output; lost: 0 datagrams dropped by the kernel, "
                      "0 rows refused by the output, 0 rows lost to write failures, 0 rows not "
                      "written at stop, 0 rows without a template, 9 flows and 9 datagrams "
                      "numbered by the exporter that never arrived", totals[-1])
        self.assertNoSanitizerReport(c)


if __name__ == "__main__":
    unittest.main()
