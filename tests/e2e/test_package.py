"""The Debian package (scripts/build-deb.sh): its contents, and apt installing it, its packaged
unit enabled and run, and apt removing it, inside a namespace whose /usr, /opt, /var and /etc are
overlays of its own (the machine's package database and folders stay untouched)."""

import os
import subprocess
import unittest

import harness
import systemd

DEB = os.environ.get("TM_DEB", "")
UNIT = "svcTallowmere"


@unittest.skipIf(systemd.usable(), systemd.usable())
class Package(unittest.TestCase):
    def setUp(self):
        if not DEB or not os.path.exists(DEB):
            self.fail(f"TM_DEB must name the package (scripts/build-deb.sh): {DEB!r}")

    def test_contents(self):
        listing = subprocess.run(["dpkg-deb", "-c", DEB], capture_output=True, text=True,
                                 check=True).stdout
        names = {line.split()[5].lstrip(".") for line in listing.splitlines()}
        for path in ("/opt/tallowmere/tallowmere", "/usr/bin/tallowmere",
                     "/lib/systemd/system/svcTallowmere.service",
                     "/usr/share/man/man1/tallowmere.1.gz", "/usr/share/doc/tallowmere/README.md",
                     "/usr/share/doc/tallowmere/copyright", "/usr/share/doc/tallowmere/changelog.gz",
                     "/usr/share/doc/tallowmere/examples/local-csv.sh"):
            self.assertIn(path, names)
        depends = subprocess.run(["dpkg-deb", "-f", DEB, "Depends"], capture_output=True,
                                 text=True, check=True).stdout
        for package in ("adduser", "libc6", "libodbc2", "libsystemd0", "libqt6widgets6"):
            self.assertIn(package, depends)

    def test_apt_installs_it_the_unit_waits_for_enable_and_remove_keeps_the_data(self):
        os.environ["TM_NAMESPACE_OVERLAYS"] = "/usr /opt /var"
        self.addCleanup(os.environ.pop, "TM_NAMESPACE_OVERLAYS", None)
        ns = systemd.Systemd(self)
        deb = os.path.abspath(DEB)
        # A container image's policy-rc.d forbids maintainer scripts to start or stop services;
        # a Debian machine has none (this one goes with the namespace's /usr overlay).
        ns.run("rm", "-f", "/usr/sbin/policy-rc.d")
        # The package is handed in through a pipe into the namespace's own /var: the build
        # folder may lie where the namespace does not see it (under a /tmp of its own).
        inside = "/var/cache/tallowmere-test.deb"
        with open(deb, "rb") as package:
            copied = subprocess.run(["nsenter", "-t", str(ns.pid), "-m", "-p", "sh", "-c",
                                     f"cat > {inside} && chmod 644 {inside}"],
                                    stdin=package, capture_output=True, timeout=60)
        self.assertEqual(copied.returncode, 0, copied.stderr)
        r = ns.run("env", "DEBIAN_FRONTEND=noninteractive", "apt-get", "install", "-y", "-q",
                   "--no-install-recommends", inside, timeout=180)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        version = ns.run("/opt/tallowmere/tallowmere", "--version")
        self.assertEqual(version.returncode, 0, version.stderr)
        self.assertTrue(version.stdout.startswith("tallowmere "), version.stdout)
        self.assertEqual(ns.run("tallowmere", "--version").stdout, version.stdout)
        self.assertEqual(ns.systemctl("is-enabled", UNIT).stdout.strip(), "disabled")
        self.assertEqual(ns.run("id", "-un", "tallowmere").stdout.strip(), "tallowmere")

        port = harness.free_udp_port()
        for args in (("add-source", "127.0.0.1", str(port)),
                     ("output", "/var/lib/tallowmere/flows")):
            r = ns.run("tallowmere", "--config", *args)
            self.assertEqual(r.returncode, 0, r.stderr)
        ns.run("install", "-d", "-o", "tallowmere", "-g", "tallowmere",
               "/var/lib/tallowmere/flows")
        r = ns.systemctl("enable", "--now", UNIT)
        self.assertEqual(r.returncode, 0, r.stderr + ns.journal(UNIT))
        self.assertEqual(ns.show(UNIT, "ActiveState"), "active")
        self.assertEqual(ns.run("ps", "-o", "user=", "-p", ns.show(UNIT, "MainPID")).stdout.strip(),
                         "tallowmere")
        harness.loadgen(port, "--versions", "5", "--flows", "10")
        self.assertTrue(harness.wait_until(
            lambda: ns.run("sh", "-c", "ls /var/lib/tallowmere/flows").stdout.strip() != ""),
            ns.journal(UNIT))

        r = ns.run("env", "DEBIAN_FRONTEND=noninteractive", "apt-get", "remove", "-y", "-q",
                   "tallowmere", timeout=180)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertNotEqual(ns.run("test", "-e", "/opt/tallowmere/tallowmere").returncode, 0)
        self.assertEqual(ns.show(UNIT, "ActiveState"), "inactive")
        for kept in ("/opt/tallowmere/NetFlow.ini", "/var/lib/tallowmere/flows"):
            self.assertEqual(ns.run("test", "-e", kept).returncode, 0, kept)
        self.assertNotEqual(ns.run("sh", "-c", "ls /var/lib/tallowmere/flows").stdout.strip(), "")


if __name__ == "__main__":
    unittest.main()
