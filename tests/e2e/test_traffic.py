"""End-to-end: the traffic the collector serves on /traffic of its metrics listener, read over
HTTP while known flows arrive over UDP: records and bytes of every source, and the heaviest
talkers of all of them, equal what the test sent and counted itself."""

import json
import socket
import unittest

from harness import (Collector, free_tcp_port, free_udp_port, http_get_when_up, parse_metrics,
                     wait_until)
from test_e2e import E2ECase
import trafficflows as tf


def send(datagrams, port, bind):
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind((bind, 0))
        for d in datagrams:
            s.sendto(d, ("127.0.0.1", port))


def traffic(metrics_port):
    status, body = http_get_when_up(f"http://127.0.0.1:{metrics_port}/traffic")
    if status != 200:
        raise AssertionError(f"/traffic answered {status}: {body}")
    return json.loads(body)


def totals(source):
    return (sum(step[1] for step in source["steps"]), sum(step[2] for step in source["steps"]))


def flows_of(n, sources, dests, base, v6=False):
    """n flows over the pairs of sources x dests, each pair of its own weight."""
    pairs = [(s, d) for s in sources for d in dests]
    out = []
    for i in range(n):
        s, d = pairs[i % len(pairs)]
        out.append((s, d, base + 7 * (i % len(pairs)) + i))
    return out


class Traffic(E2ECase):
    def start(self, feeds):
        self.metrics_port = free_tcp_port()
        c = Collector(self, metrics=f"127.0.0.1:{self.metrics_port}")
        ports = {address: free_udp_port() for address in feeds}
        for address, port in ports.items():
            c.add_source(address, port)
        c.start(wait_ports=list(ports.values()))
        # The first look asks for the talkers: from then on they are counted.
        traffic(self.metrics_port)
        return c, ports

    def wait_for_flows(self, expected):
        """Waits until every source shows the flows it was sent; returns /traffic then."""
        def seen():
            t = traffic(self.metrics_port)
            got = {s["source"]: totals(s)[0] for s in t["sources"]}
            return t if all(got.get(a) == n for a, n in expected.items()) else None
        t = wait_until(seen, timeout=20)
        return t if t is not None else traffic(self.metrics_port)

    def test_flows_bytes_and_top_talkers_equal_what_was_sent(self):
        v5 = flows_of(600, ["10.0.0.1", "10.0.0.2", "10.0.0.3"], ["192.0.2.1", "192.0.2.2"], 100)
        v9 = flows_of(400, ["10.0.0.1", "10.1.0.9"], ["192.0.2.1", "198.51.100.7", "203.0.113.5"],
                      2000)
        v6 = flows_of(90, ["2001:db8::1"], ["2001:db8::2", "2001:db8:1::3"], 50000)
        ipfix = flows_of(300, ["172.16.0.1"], ["192.0.2.1", "192.0.2.9"], 900)
        c, ports = self.start(["127.0.0.1", "127.0.0.2"])
        send(tf.v5_datagrams(v5), ports["127.0.0.1"], "127.0.0.1")
        send(tf.v9_datagrams(v9 + v6), ports["127.0.0.2"], "127.0.0.2")
        send(tf.ipfix_datagrams(ipfix), ports["127.0.0.2"], "127.0.0.2")
        # The template records are no flows of their own.
        sent = {"127.0.0.1": v5, "127.0.0.2": v9 + v6 + ipfix}
        t = self.wait_for_flows({a: len(f) for a, f in sent.items()})
        self.assertTrue(t["running"])
        by_source = {s["source"]: s for s in t["sources"]}
        for address, flows in sent.items():
            source = by_source[address]
            self.assertEqual(totals(source), (len(flows), sum(f[2] for f in flows)), address)
            self.assertEqual(len(source["steps"]), 90)
            self.assertTrue(source["exact"])
            mine = tf.top(tf.talkers(flows))
            self.assertEqual([(e["src"], e["dst"], e["bytes"], e["flows"]) for e in source["top"]],
                             mine, address)
        everything = v5 + v9 + v6 + ipfix
        whole = sum(f[2] for f in everything)
        expected = tf.top(tf.talkers(everything))
        self.assertEqual([(e["src"], e["dst"], e["bytes"], e["flows"]) for e in t["top"]],
                         expected)
        self.assertEqual(t["talker_bytes"], whole)
        for e, (_, _, size, _) in zip(t["top"], expected):
            self.assertAlmostEqual(e["share"], size / whole, places=5)
        self.assertTrue(t["exact"])
        self.assertEqual(c.stop()[0], 0)
        self.assertNoSanitizerReport(c)

    def test_talkers_are_counted_from_the_first_look_on(self):
        # Nobody looked: the steps count every flow, the talkers none. After a look they do.
        self.metrics_port = free_tcp_port()
        c = Collector(self, metrics=f"127.0.0.1:{self.metrics_port}")
        port = free_udp_port()
        c.add_source("127.0.0.1", port)
        c.start(wait_ports=[port])
        before = flows_of(50, ["10.0.0.1"], ["192.0.2.1"], 100)
        send(tf.v5_datagrams(before), port, "127.0.0.1")

        def decoded():
            # Asked of /metrics, which does not look at the talkers.
            _, body = http_get_when_up(f"http://127.0.0.1:{self.metrics_port}/metrics")
            return sum(v for n, _, v in parse_metrics(body)
                       if n == "tallowmere_source_flows_decoded_total") == len(before)
        self.assertTrue(wait_until(decoded))
        t = traffic(self.metrics_port)
        self.assertEqual(totals(t["sources"][0]), (len(before), sum(f[2] for f in before)))
        self.assertEqual((t["top"], t["talker_bytes"]), ([], 0))
        after = flows_of(30, ["10.0.0.2"], ["192.0.2.2"], 1000)
        send(tf.v5_datagrams(after), port, "127.0.0.1")
        t = self.wait_for_flows({"127.0.0.1": len(before) + len(after)})
        self.assertEqual([(e["src"], e["dst"], e["bytes"], e["flows"]) for e in t["top"]],
                         tf.top(tf.talkers(after)))
        self.assertEqual(t["talker_bytes"], sum(f[2] for f in after))
        self.assertLessEqual(t["talkers_since"], t["now"])
        self.assertEqual(c.stop()[0], 0)

    def test_thousands_of_light_pairs_leave_the_heavy_ones_on_top(self):
        # More pairs than a minute's summary holds: the heaviest ten still lead, each with bytes
        # at most its error above what was sent.
        light = [(f"10.{i // 250}.{i % 250}.1", "192.0.2.1", 40 + i % 13) for i in range(4000)]
        heavy = [(f"172.16.0.{k}", "198.51.100.1", 100000 + 1000 * k) for k in range(1, 11)] * 3
        flows = []
        for i, f in enumerate(light):
            flows.append(f)
            if i % 130 == 0 and heavy:
                flows.append(heavy.pop())
        flows += heavy
        c, ports = self.start(["127.0.0.1"])
        send(tf.v5_datagrams(flows), ports["127.0.0.1"], "127.0.0.1")
        t = self.wait_for_flows({"127.0.0.1": len(flows)})
        source = t["sources"][0]
        self.assertEqual(totals(source), (len(flows), sum(f[2] for f in flows)))
        self.assertFalse(source["exact"])
        pairs = tf.talkers(flows)
        top = t["top"]
        self.assertEqual({(e["src"], e["dst"]) for e in top},
                         {(s, d) for s, d, _, _ in tf.top(pairs)})
        for e in top:
            sent_bytes = pairs[(e["src"], e["dst"])][0]
            self.assertLessEqual(e["bytes"] - e["error"], sent_bytes)
            self.assertGreaterEqual(e["bytes"], sent_bytes)
        self.assertEqual(c.stop()[0], 0)


if __name__ == "__main__":
    unittest.main()
