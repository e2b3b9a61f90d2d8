"""End-to-end: how the flow files of the real collector live and go: a file ends by its age as
well as by its records, carries ".part" while it is written, and the output folder's finished
flow files expire by age and by size, each deletion logged once and counted in the metrics."""

import os
import time
import unittest

import flowfiles
from harness import Collector, free_tcp_port, free_udp_port, loadgen, wait_until
from test_e2e import E2ECase

DAY = 24 * 3600


def _old_file(path, size, age_seconds):
    with open(path, "wb") as f:
        f.write(b"x" * size)
    when = time.time() - age_seconds
    os.utime(path, (when, when))


def _names(folder):
    return sorted(os.listdir(folder))


class FileRules(E2ECase):
    def test_files_end_by_age_show_part_while_written_and_old_ones_expire(self):
        metrics_port = free_tcp_port()
        c = Collector(self, output=["csv", "--rollover", "2", "--in-progress", "part",
                                    "--keep-days", "2"],
                      metrics=f"127.0.0.1:{metrics_port}")
        shown = c.config("show").stdout
        self.assertIn("File rollover:      100000 records or 2 seconds, whichever comes first",
                      shown)
        self.assertIn("Files being written: end in .part", shown)
        self.assertIn("File retention:     2 days, no size limit", shown)
        # An earlier run's finished file of three days, one of its files left unfinished, and a
        # file of the operator's: only the first goes.
        old = "192.0.2.9_0_5_20200101000000.csv"
        kept = ["192.0.2.9_0_5_20200101000001.csv.part", "notes.csv"]
        for name in [old, *kept]:
            _old_file(os.path.join(c.out, name), 1000, 3 * DAY)
        port = free_udp_port()
        c.add_source("127.0.0.1", port)
        c.start(wait_ports=[port])
        self.assertTrue(wait_until(lambda: old not in _names(c.out)), _names(c.out))
        self.assertTrue(wait_until(lambda: c.log_lines_with("Deleted file")), c.log())
        deleted = c.log_lines_with("Deleted file")
        self.assertEqual(len(deleted), 1, deleted)
        self.assertIn(f'Deleted file "{os.path.join(c.out, old)}" (older than 2 days)', deleted[0])
        samples = c.metrics(metrics_port)
        self.assertIn(("tallowmere_output_files_deleted_total", {}, 1.0), samples)
        self.assertIn(("tallowmere_output_deleted_bytes_total", {}, 1000.0), samples)

        # Rows of one exporter: while the stream writes, its file ends in ".part"; two seconds
        # later, with nothing more sent, it is finished and holds every row.
        expected = loadgen(port, "--versions", "5", "--flows", 3000, "--rate", 30000, "--seed", 21,
                           expect_in=self.expect_dir(c, "expected"))
        ours = lambda: [n for n in _names(c.out) if n.startswith("127.0.0.1_")]
        self.assertTrue(wait_until(lambda: any(n.endswith(".csv.part") for n in ours())), ours())
        self.assertTrue(wait_until(lambda: ours() and not any(n.endswith(".part") for n in ours()),
                                   timeout=10), ours())
        self.assertStreamsEqual(expected, c.wait_for_rows(expected, source="127.0.0.1"))
        first = ours()
        self.assertEqual(len(first), 1, first)
        self.assertEqual(len(c.log_lines_with(f'Finished file "{os.path.join(c.out, first[0])}"')),
                         1, c.log())

        # The next rows go to a file of their own, which the stop finishes.
        more = loadgen(port, "--versions", "5", "--flows", 1000, "--rate", 30000, "--seed", 22,
                       expect_in=self.expect_dir(c, "expected2"))
        self.assertTrue(wait_until(lambda: len(ours()) == 2), ours())
        self.assertEqual(c.stop()[0], 0)
        self.assertFalse([n for n in ours() if n.endswith(".part")], ours())
        self.assertEqual(_names(c.out), sorted(ours() + kept))
        self.assertStreamsEqual(flowfiles.merge(expected, more),
                                flowfiles.collector_streams(c.out, "127.0.0.1"))
        self.assertNoSanitizerReport(c)

    def test_the_folder_keeps_within_its_size_oldest_finished_files_first(self):
        c = Collector(self, output=["csv", "--keep-mib", "1", "--in-progress", "part"])
        sizes = [("10.0.0.1_0_5_20200101000000.csv", 400_000, 5 * DAY),
                 ("10.0.0.1_0_5_20200102000000.csv.zst", 400_000, 4 * DAY),
                 ("10.0.0.1_0_5_20200103000000.txt", 400_000, 3 * DAY),
                 ("10.0.0.1_0_5_20200104000000.csv", 400_000, 2 * DAY)]
        for name, size, age in sizes:
            _old_file(os.path.join(c.out, name), size, age)
        port = free_udp_port()
        c.add_source("127.0.0.1", port)
        c.start(wait_ports=[port])
        # 1,600,000 bytes against 1 MiB: the two oldest go, in that order.
        self.assertTrue(wait_until(lambda: len(c.log_lines_with("Deleted file")) == 2), c.log())
        lines = c.log_lines_with("Deleted file")
        self.assertIn(sizes[0][0], lines[0])
        self.assertIn(sizes[1][0], lines[1])
        self.assertIn("above 1 MiB", lines[0])
        self.assertEqual(_names(c.out), [sizes[2][0], sizes[3][0]])
        self.assertEqual(c.stop()[0], 0)


if __name__ == "__main__":
    unittest.main()
