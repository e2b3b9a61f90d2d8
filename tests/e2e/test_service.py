"""The service under a real systemd: /INSTALL, start with readiness, status, rows written by the
service's own user, a killed main process restarted, stop with status 0, the journal, the unit's
exposure and /UNINSTALL. The stand-in systemctl of the unit tests stays for what no real manager
shows (a systemctl that hangs, none on PATH, a verb told to fail)."""

import os
import random
import re
import unittest

import flowfiles
import harness
import systemd

UNIT = "svcTallowmere"
UNIT_PATH = "/etc/systemd/system/svcTallowmere.service"


def free_low_port():
    """A UDP port below 1024 (as syslog's 514 is) that nothing on this machine has bound; not 514
    itself, which the syslog tests may take at the same time."""
    ports = list(range(600, 1024))
    random.shuffle(ports)
    for port in ports:
        if not harness.udp_port_bound(port):
            return port
    raise unittest.SkipTest("no free UDP port below 1024")


@unittest.skipIf(systemd.usable(), systemd.usable())
class Service(unittest.TestCase):
    def setUp(self):
        self.app = systemd.Installation(self)
        self.manager = systemd.Systemd(self)

    def install(self):
        if os.environ.get("TM_ADDRESS_SANITIZER") == "1":
            # LeakSanitizer stops the threads through ptrace, which the unit's system-call filter
            # leaves out, and then fails the exit; AddressSanitizer's other checks stay on (the
            # leak check of the collector is the foreground tests').
            self.manager.run("sh", "-c", f"mkdir -p {UNIT_PATH}.d && printf '[Service]\\n"
                             f"Environment=ASAN_OPTIONS=detect_leaks=0\\n' > "
                             f"{UNIT_PATH}.d/sanitizer.conf")
        r = self.manager.run(self.app.exe, "/INSTALL")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        return r.stdout

    def start(self):
        r = self.manager.systemctl("start", UNIT)
        self.assertEqual(r.returncode, 0, r.stderr + self.manager.journal(UNIT))
        # Type=notify: start returns once the collector said it is ready.
        self.assertEqual(self.manager.show(UNIT, "ActiveState"), "active")

    def stop_with_status_0(self):
        r = self.manager.systemctl("stop", UNIT)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.manager.show(UNIT, "ActiveState"), "inactive",
                         self.manager.journal(UNIT)[-3000:])
        self.assertEqual(self.manager.show(UNIT, "ExecMainStatus"), "0")
        self.assertEqual(self.manager.show(UNIT, "Result"), "success")

    def test_installed_service_collects_as_its_own_user_restarts_and_stops(self):
        port, low = harness.free_udp_port(), free_low_port()
        self.app.config("add-source", "127.0.0.1", str(port), "high")
        self.app.config("add-source", "127.0.0.1", str(low), "low")
        # A source of a value that no port has: the service leaves it out and says so in its log.
        refused = harness.free_udp_port()
        self.app.config("add-source", "127.0.0.3", str(refused), "refused")
        self.app.config("output", self.app.out)
        ini = os.path.join(self.app.folder, "NetFlow.ini")
        with open(ini, "rb") as f:
            text = f.read()
        with open(ini, "wb") as f:
            f.write(text.replace(f"PORT={refused}\r\n".encode(), b"PORT=99999\r\n"))

        said = self.install()
        self.assertIn(f"installed as {UNIT_PATH}", said)
        self.assertIn("runs as the user tallowmere", said)
        self.assertEqual(self.manager.systemctl("is-enabled", UNIT).stdout.strip(), "enabled")
        unit = self.manager.run("cat", UNIT_PATH).stdout
        self.assertIn("Description=Tallowmere. Collects data from NetFlow sources and stores into "
                      "a flat file or a database.\n", unit)
        self.assertIn("User=tallowmere\n", unit)
        self.assertIn(f'ReadWritePaths="{self.app.folder}" "-{self.app.out}"\n', unit)

        self.start()
        status = self.manager.systemctl("status", UNIT)
        self.assertIn("active (running)", status.stdout)
        # The unit was whole before the manager read it.
        self.assertNotIn("changed on disk", status.stdout + status.stderr)
        main_pid = self.manager.show(UNIT, "MainPID")
        user = self.manager.run("ps", "-o", "user=", "-p", main_pid).stdout.strip()
        self.assertEqual(user, "tallowmere")

        expected = harness.loadgen(port, "--versions", "5", "--flows", "300",
                                   expect_in=os.path.join(self.app.folder, "expected-high"))
        expected_low = harness.loadgen(low, "--versions", "9", "--flows", "200", "--seed", "7",
                                       expect_in=os.path.join(self.app.folder, "expected-low"))
        every = dict(expected)
        every.update(expected_low)
        got = harness.wait_until(
            lambda: (lambda s: s if s == every else None)(flowfiles.collector_streams(
                self.app.out)), timeout=20, step=0.1)
        self.assertEqual(got, every)
        for name in os.listdir(self.app.out):
            owner = os.stat(os.path.join(self.app.out, name)).st_uid
            self.assertEqual(self.manager.run("id", "-un", str(owner)).stdout.strip(),
                             "tallowmere", name)
        self.assertTrue(harness.wait_until(
            lambda: "Receiving NetFlow V5 from 127.0.0.1" in self.app.log()), self.app.log())
        self.assertIn("PORT=99999 is not a port number from 1 to 65535; this source is left out, "
                      "the others are received", self.app.log())

        # Restart=on-failure: a main process killed outright is started again.
        r = self.manager.systemctl("kill", "--kill-whom=main", "-s", "KILL", UNIT)
        self.assertEqual(r.returncode, 0, r.stderr + self.manager.journal(UNIT))
        restarted = harness.wait_until(
            lambda: self.manager.show(UNIT, "ActiveState") == "active"
            and self.manager.show(UNIT, "MainPID") not in ("0", main_pid), timeout=30, step=0.2)
        self.assertTrue(restarted, self.manager.journal(UNIT))
        self.assertEqual(self.manager.show(UNIT, "NRestarts"), "1")
        # SIGHUP does not stop it.
        self.manager.systemctl("kill", "-s", "HUP", UNIT)
        harness.loadgen(port, "--versions", "5", "--flows", "30", "--seed", "3")
        self.assertEqual(self.manager.show(UNIT, "ActiveState"), "active")

        self.stop_with_status_0()
        journal = self.manager.journal(UNIT)
        self.assertIn("Tallowmere: Starting service", journal)
        self.assertIn(f"Listening on UDP port {low} (IPv4)", journal)
        self.assertIn("Stopping on SIGTERM", journal)
        self.assertLess(journal.rfind("Listening on UDP port"), journal.rfind("Stopping on SIGTERM"))
        self.assertNotIn("Could not bind", journal)

        security = self.manager.run("systemd-analyze", "security", UNIT).stdout
        m = re.search(r"Overall exposure level for \S+: (\d+\.\d+)", security)
        self.assertIsNotNone(m, security)
        print(f"[ security ] {UNIT} installed under systemd: exposure {m.group(1)}")
        self.assertLessEqual(float(m.group(1)), 1.5)

        r = self.manager.run(self.app.exe, "/UNINSTALL")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("stopped and removed", r.stdout)
        self.assertEqual(self.manager.show(UNIT, "LoadState"), "not-found")
        self.assertFalse(os.path.exists(UNIT_PATH))
        # The flows and the configuration stay.
        self.assertTrue(os.listdir(self.app.out))
        self.assertTrue(os.path.exists(os.path.join(self.app.folder, "NetFlow.ini")))

    def test_reload(self):
        # systemctl reload: the running service reads NetFlow.ini again, starts the source added
        # meanwhile and keeps the other, in the same process; its metrics and health answer
        # come from the hardened unit too.
        kept, added, metrics = (harness.free_udp_port(), harness.free_udp_port(),
                                harness.free_tcp_port())
        self.app.config("add-source", "127.0.0.1", str(kept), "kept")
        self.app.config("output", self.app.out)
        self.app.config("metrics", f"127.0.0.1:{metrics}")
        self.install()
        self.start()
        main_pid = self.manager.show(UNIT, "MainPID")
        health = f"http://127.0.0.1:{metrics}/health"
        self.assertTrue(harness.wait_until(lambda: harness.http_get_when_up(health)[0] == 200),
                        self.manager.journal(UNIT))

        self.app.config("add-source", "127.0.0.2", str(added), "added")
        r = self.manager.systemctl("reload", UNIT)
        self.assertEqual(r.returncode, 0, r.stderr + self.manager.journal(UNIT))
        line = "Configuration read again: 1 source started, 0 stopped, 1 kept receiving"
        self.assertTrue(harness.wait_until(lambda: line in self.app.log()), self.app.log())
        self.assertTrue(harness.wait_until(lambda: self.manager.show(UNIT, "ActiveState")
                                           == "active"), self.manager.journal(UNIT))
        self.assertEqual(self.manager.show(UNIT, "MainPID"), main_pid)
        self.assertIn("Tallowmere: Reading the configuration again", self.manager.journal(UNIT))

        expected = harness.loadgen(kept, "--versions", "5", "--flows", "300",
                                   expect_in=os.path.join(self.app.folder, "expected-kept"))
        expected_added = harness.loadgen(
            added, "--bind", "127.0.0.2", "--versions", "9", "--flows", "200", "--seed", "5",
            expect_in=os.path.join(self.app.folder, "expected-added"))
        expected.update(expected_added)
        got = harness.wait_until(
            lambda: (lambda s: s if s == expected else None)(flowfiles.collector_streams(
                self.app.out)), timeout=20, step=0.1)
        self.assertEqual(got, expected)
        status, body = harness.http_get(health)
        self.assertEqual(status, 200, body)
        self.assertIn(f"127.0.0.2 port {added}: receiving", body)
        written = [value for name, labels, value in harness.parse_metrics(
            harness.http_get(f"http://127.0.0.1:{metrics}/metrics")[1])
            if name == "tallowmere_source_rows_written_total" and labels["source"] == "127.0.0.2"]
        self.assertEqual(written, [sum(sum(c.values()) for c in expected_added.values())])
        self.stop_with_status_0()

    def test_without_a_configuration_it_says_so_and_runs_idle_until_stopped(self):
        self.install()
        self.start()
        entry = (f'Tallowmere: Configuration file "{self.app.folder}/NetFlow.ini" is not '
                 "accessible or contains errors.")
        self.assertTrue(harness.wait_until(lambda: entry in self.manager.journal(UNIT)),
                        self.manager.journal(UNIT))
        journal = self.manager.journal(UNIT)
        self.assertLess(journal.find("Tallowmere: Starting service"), journal.find(entry))
        self.stop_with_status_0()
        self.assertEqual(self.app.log(), "")  # no log file is started

    def test_an_empty_destination_is_reported_in_the_log_file_only(self):
        self.app.config("add-source", "127.0.0.1", str(harness.free_udp_port()))
        self.install()
        self.start()
        self.assertTrue(harness.wait_until(lambda: "Output path is empty" in self.app.log()))
        self.stop_with_status_0()
        self.assertEqual(self.manager.journal(UNIT).count("Tallowmere: "), 1,
                         self.manager.journal(UNIT))

    def test_a_configuration_read_with_errors_is_reported_and_still_collected(self):
        port = harness.free_udp_port()
        self.app.config("add-source", "127.0.0.1", str(port), "edge")
        self.app.config("output", self.app.out)
        ini = os.path.join(self.app.folder, "NetFlow.ini")
        with open(ini, "rb") as f:
            text = f.read()
        # A hand edit of the description that leaves the source's check behind.
        with open(ini, "wb") as f:
            f.write(text.replace(b"edge", b"core"))
        self.install()
        self.start()
        entry = (f'Tallowmere: Configuration file "{ini}" is loaded with errors: Incorrect data '
                 'checksum for "Src:127.0.0.1; Descr:core"')
        self.assertTrue(harness.wait_until(lambda: entry in self.manager.journal(UNIT)),
                        self.manager.journal(UNIT))
        harness.loadgen(port, "--versions", "5", "--flows", "1")
        self.assertTrue(harness.wait_until(
            lambda: sum(sum(c.values()) for c in
                        flowfiles.collector_streams(self.app.out).values()) == 1))
        self.stop_with_status_0()


if __name__ == "__main__":
    unittest.main()
