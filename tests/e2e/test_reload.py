"""End-to-end: SIGHUP makes the running collector read NetFlow.ini again and apply it, while an
exporter keeps sending to a source that stays."""

import os
import signal
import subprocess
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


REFUSED = "is refused: the running configuration stays in place"


def line_of(text, start):
    """The number (from 1) of the first line of text that starts with start."""
    for number, line in enumerate(text.split(b"\r\n"), 1):
        if line.startswith(start):
            return number
    raise AssertionError(f"no line starts with {start!r}")


class Refusals(E2ECase):
    """What cannot be right in NetFlow.ini is refused, naming key, value and line, and never
    wrapped: on SIGHUP the running configuration stays whole, at start a bad source is left out
    and the others run, and a file without its [Config] section does not start."""

    def test_a_file_that_cannot_be_right_leaves_the_running_configuration_whole(self):
        c = Collector(self)
        port, other = free_udp_port(), free_udp_port()
        c.add_source("127.0.0.1", port, "kept")
        c.start(wait_ports=[port])
        ini = os.path.join(c.folder, "NetFlow.ini")
        with open(ini, "rb") as f:
            good = f.read()
        extra = f"\r\n[Source]\r\nSOURCE=127.0.0.2\r\nPORT={other}\r\nIPPROTOCOL=7\r\n".encode()
        variants = [
            (b"this is not an ini", "the file has no [Config] section (the destination)", None),
            (good.replace(f"PORT={port}".encode(), b"PORT=99999"),
             "PORT=99999 is not a port number from 1 to 65535", b"PORT="),
            (good.replace(b"PROTOCOLVERSION=0", b"PROTOCOLVERSION=9"),
             "PROTOCOLVERSION=9 is not a protocol family (0 NetFlow, 1 sFlow, 2 syslog)",
             b"PROTOCOLVERSION="),
            (good + extra, "IPPROTOCOL=7 is not a transport (0 UDP, 1 TCP)", b"IPPROTOCOL=7"),
            (good.replace(b"DESTINATIONTYPE=0", b"DESTINATIONTYPE=9"),
             "DESTINATIONTYPE=9 is not a destination type (0 files, 1 database)",
             b"DESTINATIONTYPE="),
        ]
        for n, (content, why, key) in enumerate(variants, 1):
            with open(ini, "wb") as f:
                f.write(content)
            c.proc.send_signal(signal.SIGHUP)
            self.assertTrue(wait_until(lambda: len(c.log_lines_with(REFUSED)) == n), c.log())
            told = c.log_lines_with(why)
            self.assertTrue(told, c.log())
            where = f'NetFlow.ini" line {line_of(content, key)}: ' if key else 'NetFlow.ini": '
            self.assertIn(where + why, told[-1])
            self.assertTrue(udp_port_bound(port))
        self.assertFalse(c.log_lines_with(READ_AGAIN), c.log())
        self.assertNotIn("34463", c.log())
        # Every flow sent to the running configuration is still written.
        expected = loadgen(port, "--versions", "5,9", "--flows", 2000, "--seed", 41,
                           expect_in=self.expect_dir(c, "expected"))
        self.assertStreamsEqual(expected, c.wait_for_rows(expected))
        with open(ini, "wb") as f:
            f.write(good)
        self.reload(c, 0)
        self.assertIn("0 sources started, 0 stopped, 1 kept receiving",
                      c.log_lines_with(READ_AGAIN)[-1])
        self.assertEqual(c.stop()[0], 0)
        self.assertNoSanitizerReport(c)

    reload = Reload.reload

    def test_at_start_a_refused_source_is_left_out_and_the_others_run(self):
        c = Collector(self)
        good_port, bad_port = free_udp_port(), free_udp_port()
        c.add_source("127.0.0.1", good_port, "good")
        c.add_source("127.0.0.2", bad_port, "bad")
        ini = os.path.join(c.folder, "NetFlow.ini")
        with open(ini, "rb") as f:
            text = f.read().replace(f"PORT={bad_port}".encode(), b"PORT=99999")
        with open(ini, "wb") as f:
            f.write(text)
        c.start(wait_ports=[good_port])
        why = (f'NetFlow.ini" line {line_of(text, b"PORT=99999")}: PORT=99999 is not a port '
               "number from 1 to 65535; this source is left out, the others are received")
        self.assertTrue(wait_until(lambda: c.log_lines_with(why)), c.log())
        expected = loadgen(good_port, "--versions", 9, "--flows", 1000, "--seed", 42,
                           expect_in=self.expect_dir(c, "expected"))
        self.assertStreamsEqual(expected, c.wait_for_rows(expected))
        self.assertNotIn("34463", c.log())
        self.assertEqual(c.stop()[0], 0)
        # The section stays in the file as it was written.
        with open(ini, "rb") as f:
            self.assertIn(b"SOURCE=127.0.0.2\r\nPORT=99999\r\n", f.read())

    def test_at_start_a_file_without_its_config_section_is_refused(self):
        c = Collector(self)
        with open(os.path.join(c.folder, "NetFlow.ini"), "w") as f:
            f.write("this is not an ini")
        r = subprocess.run([c.exe, "/RUN"], capture_output=True, text=True, timeout=30)
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn('NetFlow.ini": the file has no [Config] section (the destination)', r.stderr)
        self.assertIn("is refused: correct it, then start again", r.stderr)


if __name__ == "__main__":
    unittest.main()
