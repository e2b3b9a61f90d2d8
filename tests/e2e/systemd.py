"""A real systemd as process 1 of a private pid and mount namespace (namespace-systemd.sh), for the
service tests: it is started for one test and always powered off and gone at its end, also when
the test fails. The network namespace stays shared, so loopback reaches the service."""

import os
import shutil
import signal
import subprocess
import time

import harness

HERE = os.path.dirname(os.path.abspath(__file__))


def usable():
    """Why a namespace systemd cannot run here, or "" when it can."""
    if os.geteuid() != 0:
        return "a systemd of its own needs root"
    for tool in ("unshare", "nsenter", "systemctl"):
        if not shutil.which(tool):
            return f"{tool} is missing"
    if not os.path.exists("/lib/systemd/systemd"):
        return "/lib/systemd/systemd is missing"
    return ""


class Systemd:
    def __init__(self, testcase):
        self._unshare = subprocess.Popen(
            ["unshare", "--mount", "--pid", "--fork", "--mount-proc", "--propagation", "private",
             os.path.join(HERE, "namespace-systemd.sh")],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        testcase.addCleanup(self.close)
        self.pid = self._wait_for_pid()
        state = ""
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            state = self.run("systemctl", "is-system-running").stdout.strip()
            if state in ("running", "degraded"):
                break
            time.sleep(0.05)
        if state not in ("running", "degraded"):
            raise AssertionError(f"the namespace's systemd did not come up: {state}")

    def _wait_for_pid(self):
        children = f"/proc/{self._unshare.pid}/task/{self._unshare.pid}/children"
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            try:
                with open(children) as f:
                    words = f.read().split()
                if words:
                    # The script is process 1 and execs systemd, so its id stays.
                    return int(words[0])
            except FileNotFoundError:
                pass
            if self._unshare.poll() is not None:
                break
            time.sleep(0.02)
        raise AssertionError("unshare did not start the namespace's process 1")

    def run(self, *command, timeout=60):
        """Runs command inside the namespace; returns the CompletedProcess (text)."""
        return subprocess.run(["nsenter", "-t", str(self.pid), "-m", "-p", *command],
                              capture_output=True, text=True, timeout=timeout)

    def systemctl(self, *args, timeout=60):
        return self.run("systemctl", "--no-pager", *args, timeout=timeout)

    def show(self, unit, prop):
        return self.systemctl("show", unit, f"--property={prop}", "--value").stdout.strip()

    def journal(self, unit):
        self.run("journalctl", "--sync")
        return self.run("journalctl", "--no-pager", "-o", "cat", "-u", unit).stdout

    def close(self):
        if self._unshare.poll() is None:
            try:
                self.run("systemctl", "poweroff", timeout=20)
                self._unshare.wait(timeout=30)
            except (subprocess.TimeoutExpired, OSError):
                pass
        if self._unshare.poll() is None:
            # Killing process 1 of a pid namespace ends every process in it.
            try:
                os.kill(self.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self._unshare.kill()
            self._unshare.wait(timeout=30)
        if os.path.exists(f"/proc/{self.pid}") and _is_namespace_init(self.pid):
            raise AssertionError(f"the namespace's systemd (pid {self.pid}) is still there")


def _is_namespace_init(pid):
    try:
        return os.readlink(f"/proc/{pid}/exe").endswith("/systemd")
    except OSError:
        return False


class Installation(harness.CollectorFolder):
    """The collector in a folder of its own under /var/lib (the namespace has its own /tmp), with
    its NetFlow.ini made by its configuration commands; removed at the end of the test."""

    def __init__(self, testcase):
        super().__init__("tallowmere-service-test-", parent="/var/lib", link=False)
        testcase.addCleanup(shutil.rmtree, self.folder, True)
        os.chmod(self.folder, 0o755)

    def log(self):
        """The collector's log files, UTF-16 little-endian, as one text."""
        text = ""
        for name in sorted(os.listdir(self.folder)):
            if name.startswith("NetFlow_") and name.endswith(".log"):
                with open(os.path.join(self.folder, name), "rb") as f:
                    text += f.read().decode("utf-16-le", errors="replace")
        return text
