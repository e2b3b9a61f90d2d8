"""End-to-end: SIGHUP makes the running collector read NetFlow.ini again and apply it, while an
exporter keeps sending to a source that stays."""

import os
import signal
import threading
import unittest

from harness import Collector, free_udp_port, loadgen, start_collector, udp_port_bound, wait_until
from test_e2e import E2ECase

READ_AGAIN = "Configuration read again"


def loadgen_in_thread(port, *args, expect_in):
    """Starts the load generator with --expect on a thread; join() returns what it expected."""
    result = []
    thread = threading.Thread(target=lambda: result.append(loadgen(port, *args,
                                                                   expect_in=expect_in)))
    thread.start()

    def join():
        thread.join(timeout=120)
        return result[0]
    return join


class Reload(E2ECase):
    def reload(self, c, times_before):
        c.proc.send_signal(signal.SIGHUP)
        self.assertTrue(wait_until(lambda: len(c.log_lines_with(READ_AGAIN)) > times_before),
                        c.log())

    def test_sources_added_and_removed_while_another_receives_everything(self):
        c = Collector(self)
        kept, removed, added = free_udp_port(), free_udp_port(), free_udp_port()
        c.add_source("127.0.0.1", kept, "kept")
        c.add_source("127.0.0.2", removed, "removed")
        c.start(wait_ports=[kept, removed])
        before = loadgen(removed, "--bind", "127.0.0.2", "--versions", 9, "--flows", 2000,
                         "--seed", 2, expect_in=self.expect_dir(c, "expected-removed"))
        # One exporter sends throughout, for a few seconds, while the configuration changes.
        sending = loadgen_in_thread(kept, "--versions", "5,9", "--flows", 80000, "--rate", 20000,
                                    "--seed", 1, expect_in=self.expect_dir(c, "expected-kept"))
        self.assertTrue(wait_until(lambda: c.streams("127.0.0.1")), c.log())
        c.config("remove-source", "127.0.0.2")
        c.add_source("127.0.0.3", added, "added")
        self.reload(c, 0)
        self.assertTrue(wait_until(lambda: udp_port_bound(added)), c.log())
        self.assertTrue(wait_until(lambda: not udp_port_bound(removed)), c.log())
        self.assertIn("1 source started, 1 stopped, 1 kept receiving",
                      c.log_lines_with(READ_AGAIN)[-1])
        new = loadgen(added, "--bind", "127.0.0.3", "--versions", 10, "--flows", 2000,
                      "--seed", 3, expect_in=self.expect_dir(c, "expected-added"))
        # A file that cannot be read leaves everything as it runs.
        ini = os.path.join(c.folder, "NetFlow.ini")
        os.rename(ini, ini + ".away")
        c.proc.send_signal(signal.SIGHUP)
        self.assertTrue(wait_until(lambda: c.log_lines_with("the running configuration stays")),
                        c.log())
        os.rename(ini + ".away", ini)
        self.reload(c, 1)
        self.assertIn("0 sources started, 0 stopped, 2 kept receiving",
                      c.log_lines_with(READ_AGAIN)[-1])
        kept_rows = sending()
        self.assertStreamsEqual(kept_rows, c.wait_for_rows(kept_rows, source="127.0.0.1"))
        self.assertStreamsEqual(new, c.wait_for_rows(new, source="127.0.0.3"))
        self.assertStreamsEqual(before, c.wait_for_rows(before, source="127.0.0.2"))
        self.assertEqual(c.stop()[0], 0)
        self.assertNoSanitizerReport(c)

    def test_a_changed_destination_writes_the_old_rows_and_then_the_new(self):
        c, port = start_collector(self)
        old = loadgen(port, "--versions", "5,9", "--flows", 3000, "--seed", 7,
                      expect_in=self.expect_dir(c, "expected-old"))
        other = os.path.join(c.folder, "other")
        os.mkdir(other)
        c.config("output", other, "csv")
        self.reload(c, 0)
        self.assertTrue(wait_until(lambda: udp_port_bound(port)), c.log())
        new = loadgen(port, "--versions", "9", "--flows", 2000, "--seed", 8,
                      expect_in=self.expect_dir(c, "expected-new"))
        self.assertStreamsEqual(old, c.wait_for_rows(old))
        out, c.out = c.out, other
        self.assertStreamsEqual(new, c.wait_for_rows(new))
        c.out = out
        self.assertEqual(c.stop()[0], 0)
        self.assertNoSanitizerReport(c)


if __name__ == "__main__":
    unittest.main()
