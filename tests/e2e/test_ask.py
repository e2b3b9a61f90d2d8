"""End-to-end: asking the real collector what it does (tallowmere status, through its metrics
listener) and listing the templates of its state file (tallowmere templates)."""

import os
import re
import subprocess
import unittest

from harness import Collector, free_tcp_port, free_udp_port, loadgen, loadgen_background, wait_until
from test_e2e import E2ECase


def _run(collector, *args):
    return subprocess.run([collector.exe, *args], capture_output=True, text=True, timeout=60)


class Status(E2ECase):
    def test_status_tells_each_sources_rate_totals_losses_and_files_being_written(self):
        metrics_port = free_tcp_port()
        c = Collector(self, output=["csv", "--in-progress", "part"],
                      metrics=f"127.0.0.1:{metrics_port}")
        ports = [free_udp_port(), free_udp_port(), free_udp_port()]
        c.add_source("127.0.0.1", ports[0])
        c.add_source("127.0.0.2", ports[1])
        # Another source of the first one's address, on a port of its own: its streams are its own.
        c.add_source("127.0.0.1", ports[2])
        c.start(wait_ports=ports)
        self.assertTrue(wait_until(lambda: _run(c, "status").returncode == 0), c.log())
        # One exporter sends steadily while status looks; the other has sent nothing.
        feed = loadgen_background(ports[0], "--versions", "5", "--rate", 2000, "--flows", 40000,
                                  "--seed", 41)
        self.addCleanup(feed.kill)
        self.assertTrue(wait_until(lambda: any(n.endswith(".part") for n in os.listdir(c.out))))
        r = _run(c, "status")
        self.assertEqual(r.returncode, 0, r.stderr)
        text = r.stdout
        self.assertIn(f"127.0.0.1  udp:{ports[0]}  netflow  receiving", text)
        self.assertIn(f"127.0.0.2  udp:{ports[1]}  netflow  receiving", text)
        blocks = {}
        for block in re.split(r"\n(?=\S)", text.split("\n", 1)[1]):
            blocks[block.split("  netflow")[0]] = block
        first = blocks[f"127.0.0.1  udp:{ports[0]}"]
        second = blocks[f"127.0.0.2  udp:{ports[1]}"]
        third = blocks[f"127.0.0.1  udp:{ports[2]}"]
        rate = re.search(r"rate: +([\d.]+) datagrams/s, ([\d.]+) flows/s", first)
        self.assertTrue(rate, text)
        # 2,000 flows/s, 30 a datagram: about 67 datagrams a second.
        self.assertGreater(float(rate.group(2)), 500, text)
        self.assertRegex(first, r"since start: +\d+ datagrams, \d+ flows, \d+ rows written")
        self.assertIn("losses:        none", first)
        self.assertRegex(first, r"last datagram: \d{4}-\d\d-\d\d \d\d:\d\d:\d\d \([0-5] s ago\)")
        writing = re.findall(r"writing: +(\S+)", first)
        self.assertEqual(len(writing), 1, text)
        # Its address is shared, so its files carry its transport and port.
        self.assertRegex(writing[0], "^" + re.escape(os.path.join(c.out, f"127.0.0.1-udp{ports[0]}_"))
                         + r"\d+_5_")
        self.assertTrue(writing[0].endswith(".csv.part"), text)
        self.assertTrue(os.path.exists(writing[0]), text)
        self.assertIn("rate:          0 datagrams/s, 0 flows/s", second)
        self.assertIn("last datagram: none yet", second)
        self.assertIn("writing:       nothing yet", second)
        self.assertIn("writing:       nothing yet", third)
        self.assertIn("last datagram: none yet", third)
        feed.kill()
        self.assertEqual(c.stop()[0], 0)
        # Nobody answers once it has stopped.
        r = _run(c, "status")
        self.assertEqual(r.returncode, 1)
        self.assertIn(f"no collector answers on 127.0.0.1:{metrics_port}", r.stderr)
        self.assertNoSanitizerReport(c)

    def test_status_without_a_metrics_listener_says_how_to_turn_it_on(self):
        c = Collector(self, metrics="off")
        r = _run(c, "status")
        self.assertEqual(r.returncode, 1)
        self.assertIn("the metrics listener is off", r.stderr)
        self.assertIn("--config metrics 127.0.0.1:9581", r.stderr)


class StateFileTemplates(E2ECase):
    def test_templates_lists_the_state_files_templates_and_refuses_a_damaged_file(self):
        c = Collector(self)
        port = free_udp_port()
        c.add_source("127.0.0.1", port)
        r = _run(c, "templates")
        self.assertEqual(r.returncode, 1)
        self.assertIn("NetFlow.templates", r.stderr)
        c.start(wait_ports=[port])
        loadgen(port, "--versions", "9,10", "--v9-templates", "ipv4,options", "--flows", 200,
                "--seed", 51)
        self.assertEqual(c.stop()[0], 0)
        r = _run(c, "templates")
        self.assertEqual(r.returncode, 0, r.stderr)
        lines = r.stdout.splitlines()
        self.assertTrue(lines[0].startswith("Templates in " + os.path.join(c.folder,
                                                                           "NetFlow.templates")))
        heads = [l for l in lines[1:] if not l.startswith("  ")]
        self.assertTrue(any(re.fullmatch(rf"127\.0\.0\.1 {port}  V9  template  domain \d+  id 256"
                                         r"  \d+ fields  received \d+ s ago", h) for h in heads),
                        r.stdout)
        self.assertTrue(any(f"127.0.0.1 {port}  IPFIX  template" in h for h in heads), r.stdout)
        self.assertTrue(any("options template" in h for h in heads), r.stdout)
        self.assertIn("IPV4_SRC_ADDR(4)", r.stdout)
        # Every template's fields follow its line, as many as it says.
        for i, line in enumerate(lines[1:], 1):
            if line.startswith("  "):
                continue
            count = int(re.search(r"(\d+) fields", line).group(1))
            self.assertEqual(len(lines[i + 1].strip().split(", ")), count, line)
        path = os.path.join(c.folder, "NetFlow.templates")
        with open(path, "r+b") as f:
            f.seek(30)
            byte = f.read(1)
            f.seek(30)
            f.write(bytes([byte[0] ^ 0xFF]))
        r = _run(c, "templates")
        self.assertEqual(r.returncode, 1)
        self.assertIn("cannot be used", r.stderr)


if __name__ == "__main__":
    unittest.main()
