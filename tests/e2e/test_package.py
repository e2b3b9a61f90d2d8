"""The Debian packages (scripts/build-deb.sh): the headless collector tallowmere and the settings
window tallowmere-window, their contents and dependencies, and apt installing, upgrading,
removing and purging them inside a namespace whose /usr, /opt, /var and /etc are overlays of its
own (the machine's package database and folders stay untouched), with the packaged unit started
under the namespace's real systemd."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

import harness
import systemd

DEB = os.environ.get("TM_DEB", "")
WINDOW_DEB = os.environ.get("TM_WINDOW_DEB", "")
# The same two packages under a higher version, for the upgrade.
UPGRADE_DEB = os.environ.get("TM_UPGRADE_DEB", "")
UPGRADE_WINDOW_DEB = os.environ.get("TM_UPGRADE_WINDOW_DEB", "")
UNIT = "svcTallowmere"
EXE = "/usr/libexec/tallowmere/tallowmere"
# Names of the libraries of a desktop: none may be a dependency of the headless package.
GUI = re.compile(r"qt|libx11|libxcb|libgl|libegl|wayland|libfontconfig|libfreetype|libxkb", re.I)


def control_field(deb, field):
    return subprocess.run(["dpkg-deb", "-f", deb, field], capture_output=True, text=True,
                          check=True).stdout.strip()


def contents(deb):
    listing = subprocess.run(["dpkg-deb", "-c", deb], capture_output=True, text=True,
                             check=True).stdout
    return {line.split()[5].lstrip(".").rstrip("/"): line.split()[0]
            for line in listing.splitlines()}


class PackageFiles(unittest.TestCase):
    def setUp(self):
        for deb in (DEB, WINDOW_DEB):
            if not deb or not os.path.exists(deb):
                self.fail(f"TM_DEB and TM_WINDOW_DEB must name the packages: {deb!r}")

    def test_contents_layout_and_a_headless_collector(self):
        names = contents(DEB)
        for path in (EXE, "/usr/bin/tallowmere", "/usr/libexec/tallowmere/tallowmere.layout",
                     "/etc/tallowmere/NetFlow.ini", "/lib/systemd/system/svcTallowmere.service",
                     "/usr/share/man/man1/tallowmere.1.gz", "/usr/share/doc/tallowmere/README.md",
                     "/usr/share/doc/tallowmere/copyright", "/usr/share/doc/tallowmere/changelog.gz",
                     "/usr/share/doc/tallowmere/examples/local-csv.sh"):
            self.assertIn(path, names)
        for absent in ("/etc/tallowmere/NetFlow.key", "/usr/libexec/tallowmere/tallowmere-window.so"):
            self.assertNotIn(absent, names)
        self.assertFalse(any(name.startswith("/opt") for name in names), names)
        window = contents(WINDOW_DEB)
        self.assertIn("/usr/libexec/tallowmere/tallowmere-window.so", window)
        self.assertIn("/usr/share/doc/tallowmere-window/copyright", window)
        self.assertFalse(any("/usr/libexec/tallowmere/tallowmere" == n for n in window))

        depends = control_field(DEB, "Depends")
        for package in ("adduser", "libc6", "libodbc2", "libsystemd0"):
            self.assertIn(package, depends)
        self.assertIsNone(GUI.search(depends), depends)
        window_depends = control_field(WINDOW_DEB, "Depends")
        version = control_field(DEB, "Version")
        self.assertIn(f"tallowmere (= {version})", window_depends)
        self.assertIn("libqt6widgets6", window_depends)

        control = subprocess.run(["dpkg-deb", "--info", DEB, "conffiles"], capture_output=True,
                                 text=True, check=True).stdout.split()
        self.assertEqual(control, ["/etc/tallowmere/NetFlow.ini"])

        # The executable itself: neither its ELF dependencies nor the libraries they pull in.
        with tempfile.TemporaryDirectory() as root:
            subprocess.run(["dpkg-deb", "-x", DEB, root], check=True)
            exe = root + EXE
            dynamic = subprocess.run(["readelf", "-d", exe], capture_output=True, text=True,
                                     check=True).stdout
            needed = re.findall(r"\(NEEDED\)\s+Shared library: \[(.+?)\]", dynamic)
            self.assertIn("libodbc.so.2", needed)
            self.assertEqual([lib for lib in needed if GUI.search(lib)], [], needed)
            loaded = subprocess.run(["ldd", exe], capture_output=True, text=True,
                                    check=True).stdout
            self.assertNotIn("not found", loaded)
            self.assertIsNone(GUI.search(loaded), loaded)
            with open(root + "/usr/libexec/tallowmere/tallowmere.layout") as f:
                layout = f.read()
            for line in ("Configuration=/etc/tallowmere", "State=/var/lib/tallowmere",
                         "Logs=/var/log/tallowmere"):
                self.assertIn(line, layout.splitlines())
            with open(root + "/lib/systemd/system/svcTallowmere.service") as f:
                unit = f.read()
            self.assertIn(f'ExecStart="{EXE}"', unit)
            self.assertIn('ReadWritePaths="/var/lib/tallowmere" "/var/log/tallowmere"', unit)
            self.assertIn("/etc/tallowmere", unit)


@unittest.skipIf(systemd.usable(), systemd.usable())
class PackageLifecycle(unittest.TestCase):
    def setUp(self):
        for deb in (DEB, WINDOW_DEB, UPGRADE_DEB, UPGRADE_WINDOW_DEB):
            if not deb or not os.path.exists(deb):
                self.fail(f"TM_DEB, TM_WINDOW_DEB, TM_UPGRADE_DEB and TM_UPGRADE_WINDOW_DEB must "
                          f"name the packages (scripts/build-deb.sh): {deb!r}")
        os.environ["TM_NAMESPACE_OVERLAYS"] = "/usr /opt /var"
        self.addCleanup(os.environ.pop, "TM_NAMESPACE_OVERLAYS", None)
        self.ns = systemd.Systemd(self)
        # A container image's policy-rc.d forbids maintainer scripts to start or stop services;
        # a Debian machine has none (this one goes with the namespace's /usr overlay).
        self.ns.run("rm", "-f", "/usr/sbin/policy-rc.d")

    def hand_in(self, deb):
        """The package copied through a pipe into the namespace's own /var: the build folder may
        lie where the namespace does not see it (under a /tmp of its own)."""
        inside = "/var/cache/" + os.path.basename(deb)
        with open(deb, "rb") as package:
            copied = subprocess.run(["nsenter", "-t", str(self.ns.pid), "-m", "-p", "sh", "-c",
                                     f"cat > {inside} && chmod 644 {inside}"],
                                    stdin=package, capture_output=True, timeout=60)
        self.assertEqual(copied.returncode, 0, copied.stderr)
        return inside

    def apt(self, *args):
        r = self.ns.run("env", "DEBIAN_FRONTEND=noninteractive", "apt-get", "-y", "-q",
                        "--no-install-recommends", *args, timeout=180)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)

    def exists(self, path):
        return self.ns.run("test", "-e", path).returncode == 0

    def stat(self, path):
        """owner:group mode of path, as stat prints them."""
        return self.ns.run("stat", "-c", "%U:%G %a", path).stdout.strip()

    def ls(self, folder):
        return self.ns.run("sh", "-c", f"ls {folder}").stdout.split()

    def version(self):
        return self.ns.run("dpkg-query", "-W", "-f", "${Version}", "tallowmere").stdout.strip()

    def test_installed_upgraded_removed_and_purged_with_debians_folders(self):
        ns = self.ns
        self.apt("install", self.hand_in(DEB))
        self.assertEqual(ns.run("tallowmere", "--version").returncode, 0)
        self.assertEqual(ns.systemctl("is-enabled", UNIT).stdout.strip(), "disabled")
        self.assertEqual(ns.run("id", "-un", "tallowmere").stdout.strip(), "tallowmere")
        for path, wanted in (("/etc/tallowmere/NetFlow.ini", "root:tallowmere 644"),
                             ("/etc/tallowmere/NetFlow.key", "root:tallowmere 640"),
                             ("/var/lib/tallowmere", "tallowmere:tallowmere 750"),
                             ("/var/lib/tallowmere/flows", "tallowmere:tallowmere 750"),
                             ("/var/log/tallowmere", "tallowmere:adm 2750")):
            self.assertEqual(self.stat(path), wanted, path)
        self.assertEqual(ns.run("stat", "-c", "%s", "/etc/tallowmere/NetFlow.key").stdout.strip(),
                         "32")
        self.assertFalse(self.exists("/opt/tallowmere"))
        shown = ns.run("tallowmere", "--help").stdout
        self.assertIn("/usr/libexec/tallowmere/tallowmere.layout", shown)
        self.assertIn("/var/log/tallowmere/NetFlow_<time>.log", shown)
        show = ns.run("tallowmere", "--config", "show")
        self.assertIn("/etc/tallowmere/NetFlow.ini", show.stdout, show.stderr)
        self.assertIn("/var/lib/tallowmere/flows", show.stdout)

        # The packaged configuration, given a source, run by the packaged unit.
        port = harness.free_udp_port()
        r = ns.run("tallowmere", "--config", "add-source", "127.0.0.1", str(port))
        self.assertEqual(r.returncode, 0, r.stderr)
        r = ns.systemctl("enable", "--now", UNIT)
        self.assertEqual(r.returncode, 0, r.stderr + ns.journal(UNIT))
        self.assertEqual(ns.show(UNIT, "ActiveState"), "active")
        first_pid = ns.show(UNIT, "MainPID")
        self.assertEqual(ns.run("ps", "-o", "user=", "-p", first_pid).stdout.strip(), "tallowmere")
        harness.loadgen(port, "--versions", "5,9", "--datagrams", "4")
        self.assertTrue(harness.wait_until(lambda: len(self.ls("/var/lib/tallowmere/flows")) >= 2),
                        ns.journal(UNIT))
        # The logger's thread writes its lines a moment after they are said.
        self.assertTrue(harness.wait_until(lambda: any(
            re.fullmatch(r"NetFlow_\d{14}\.log", n) for n in self.ls("/var/log/tallowmere"))),
            self.ls("/var/log/tallowmere"))
        self.assertTrue(harness.wait_until(
            lambda: self.exists("/var/lib/tallowmere/NetFlow.templates")), ns.journal(UNIT))
        self.assertFalse(self.exists("/usr/libexec/tallowmere/NetFlow.ini"))

        # The upgrade restarts the service, which runs with the configuration it had.
        before = self.version()
        self.apt("install", self.hand_in(UPGRADE_DEB))
        self.assertNotEqual(self.version(), before)
        self.assertTrue(harness.wait_until(lambda: ns.show(UNIT, "ActiveState") == "active"),
                        ns.journal(UNIT))
        self.assertNotEqual(ns.show(UNIT, "MainPID"), first_pid)
        self.assertIn(f"127.0.0.1", ns.run("tallowmere", "--config", "show").stdout)
        self.assertEqual(self.stat("/etc/tallowmere/NetFlow.key"), "root:tallowmere 640")
        files_before = len(self.ls("/var/lib/tallowmere/flows"))
        harness.loadgen(port, "--versions", "5", "--flows", "10")
        self.assertTrue(harness.wait_until(
            lambda: len(self.ls("/var/lib/tallowmere/flows")) > files_before), ns.journal(UNIT))

        # Removed: the service and the program go, the configuration and the data stay.
        self.apt("remove", "tallowmere")
        self.assertFalse(self.exists(EXE))
        self.assertEqual(ns.show(UNIT, "ActiveState"), "inactive")
        for kept in ("/etc/tallowmere/NetFlow.ini", "/etc/tallowmere/NetFlow.key",
                     "/var/lib/tallowmere/NetFlow.templates", "/var/log/tallowmere"):
            self.assertTrue(self.exists(kept), kept)
        self.assertNotEqual(self.ls("/var/lib/tallowmere/flows"), [])
        self.assertNotEqual(self.ls("/var/log/tallowmere"), [])

        # Purged: nothing of it is left.
        self.apt("purge", "tallowmere")
        for gone in ("/etc/tallowmere", "/var/lib/tallowmere", "/var/log/tallowmere"):
            self.assertFalse(self.exists(gone), gone)
        self.assertEqual(ns.run("dpkg-query", "-W", "tallowmere").returncode, 1)

    def test_the_window_comes_with_its_package_and_install_takes_the_layout(self):
        ns = self.ns
        self.apt("install", self.hand_in(DEB))
        # At a desktop without the window's package: which package to install.
        r = ns.run("env", "QT_QPA_PLATFORM=offscreen", "timeout", "10", "tallowmere")
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn("install the package tallowmere-window", r.stderr)
        self.apt("install", self.hand_in(WINDOW_DEB))
        # With it, the same start opens the window, which runs until it is ended.
        r = ns.run("env", "QT_QPA_PLATFORM=offscreen", "timeout", "3", "tallowmere")
        self.assertEqual(r.returncode, 124, r.stdout + r.stderr)
        self.assertNotIn("tallowmere:", r.stderr)

        # /INSTALL of the packaged executable: a unit of its own for the layout's folders.
        port = harness.free_udp_port()
        ns.run("tallowmere", "--config", "add-source", "127.0.0.1", str(port))
        r = ns.run("tallowmere", "/INSTALL")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        unit = ns.run("cat", "/etc/systemd/system/svcTallowmere.service").stdout
        self.assertIn('ReadWritePaths="/var/lib/tallowmere" "/var/log/tallowmere" '
                      '"-/var/lib/tallowmere/flows"', unit)
        self.assertEqual(self.stat("/usr/libexec/tallowmere"), "root:root 755")
        self.assertEqual(self.stat("/etc/tallowmere/NetFlow.key"), "root:tallowmere 640")
        r = ns.systemctl("start", UNIT)
        self.assertEqual(r.returncode, 0, r.stderr + ns.journal(UNIT))
        harness.loadgen(port, "--versions", "5", "--flows", "10")
        self.assertTrue(harness.wait_until(lambda: self.ls("/var/lib/tallowmere/flows") != []),
                        ns.journal(UNIT))
        # Removing the window leaves the collector; removing the collector its /INSTALL unit.
        self.apt("remove", "tallowmere-window")
        self.assertEqual(ns.show(UNIT, "ActiveState"), "active")
        self.apt("remove", "tallowmere")
        self.assertFalse(self.exists("/etc/systemd/system/svcTallowmere.service"))
        self.assertEqual(ns.show(UNIT, "LoadState"), "not-found")

    def test_an_installation_of_the_opt_layout_moves_into_debians_folders(self):
        """What the package of the earlier layout left: the executable in /opt/tallowmere,
        installed there with /INSTALL and running, its NetFlow.ini, key, templates and log beside
        it. The upgrade removes that executable; the new package moves the files and writes the
        unit again, and the restarted service collects with the same configuration."""
        ns = self.ns
        old = "/opt/tallowmere"
        ns.run("mkdir", "-p", old)
        # The build folder may lie where the namespace does not see it: handed in like a package.
        ns.run("cp", self.hand_in(os.environ["TM_TALLOWMERE"]), old + "/tallowmere")
        ns.run("chmod", "755", old + "/tallowmere")
        port = harness.free_udp_port()
        for args in (("add-source", "127.0.0.1", str(port), "old-layout"),
                     ("output", "/var/lib/tallowmere/flows")):
            r = ns.run(old + "/tallowmere", "--config", *args)
            self.assertEqual(r.returncode, 0, r.stderr)
        r = ns.run(old + "/tallowmere", "/INSTALL")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        r = ns.systemctl("start", UNIT)
        self.assertEqual(r.returncode, 0, r.stderr + ns.journal(UNIT))
        harness.loadgen(port, "--versions", "9", "--datagrams", "3")
        self.assertTrue(harness.wait_until(lambda: len(self.ls("/var/lib/tallowmere/flows")) >= 1))
        # The service writes its templates at its stop; the restart below stops it again.
        ns.systemctl("restart", UNIT)
        self.assertTrue(self.exists(old + "/NetFlow.templates"), self.ls(old))
        key = ns.run("md5sum", old + "/NetFlow.key").stdout.split()[0]
        ns.run("rm", old + "/tallowmere")

        self.apt("install", self.hand_in(DEB))
        self.assertFalse(self.exists(old))
        self.assertEqual(ns.run("md5sum", "/etc/tallowmere/NetFlow.key").stdout.split()[0], key)
        self.assertEqual(self.stat("/etc/tallowmere/NetFlow.key"), "root:tallowmere 640")
        self.assertIn("old-layout", ns.run("tallowmere", "--config", "show").stdout)
        self.assertEqual(self.stat("/var/lib/tallowmere/NetFlow.templates").split()[0],
                         "tallowmere:tallowmere")
        self.assertTrue(any(n.startswith("NetFlow_") for n in self.ls("/var/log/tallowmere")))
        unit = ns.run("cat", "/etc/systemd/system/svcTallowmere.service").stdout
        self.assertIn(f'ExecStart="{EXE}"', unit)
        self.assertTrue(harness.wait_until(lambda: ns.show(UNIT, "ActiveState") == "active"),
                        ns.journal(UNIT))
        self.assertEqual(ns.run("readlink", f"/proc/{ns.show(UNIT, 'MainPID')}/exe").stdout.strip(),
                         EXE)
        files_before = len(self.ls("/var/lib/tallowmere/flows"))
        harness.loadgen(port, "--versions", "9", "--datagrams", "1")
        self.assertTrue(harness.wait_until(
            lambda: len(self.ls("/var/lib/tallowmere/flows")) > files_before), ns.journal(UNIT))
        # Its templates came along and were read at the start of the new executable.
        self.assertRegex(ns.journal(UNIT), r'Read [1-9]\d* templates of 1 sources from '
                                           r'"/var/lib/tallowmere/NetFlow.templates"')


if __name__ == "__main__":
    unittest.main()
