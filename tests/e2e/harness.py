"""Runs the real collector in the foreground ("/RUN") in a folder of its own, with its own
NetFlow.ini made by the collector's configuration commands, and drives the load generator."""

import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import urllib.error
import urllib.request

import flowfiles

TALLOWMERE = os.environ.get("TM_TALLOWMERE", "")
LOADGEN = os.environ.get("TM_LOADGEN", "")
SANITIZER_MARKS = (
    "AddressSanitizer", "LeakSanitizer", "runtime error:", "UndefinedBehaviorSanitizer",
    "ThreadSanitizer",
)


def wait_until(condition, timeout=20.0, step=0.05):
    """Polls until condition() is true (returns its value) or the time is up (returns it anyway)."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(step)


# Ports handed out to the tests of every process of this run: the kernel may give a port that
# one test let go of to another test running beside it, whose collector or load generator then
# meets the first test's traffic. A port is claimed by a file of its name; claims older than
# CLAIM_SECONDS are taken to be of runs that ended.
PORT_CLAIMS = os.path.join(tempfile.gettempdir(), "tallowmere-test-ports")
CLAIM_SECONDS = 900


def _claim_port(kind, port):
    os.makedirs(PORT_CLAIMS, exist_ok=True)
    path = os.path.join(PORT_CLAIMS, f"{kind}{port}")
    try:
        os.close(os.open(path, os.O_CREAT | os.O_EXCL | os.O_WRONLY, 0o644))
        return True
    except FileExistsError:
        try:
            if time.time() - os.path.getmtime(path) > CLAIM_SECONDS:
                os.utime(path)
                return True
        except OSError:
            pass
        return False


def _free_port(kind, host):
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    for _ in range(100):
        with socket.socket(family, socket.SOCK_DGRAM if kind == "udp" else socket.SOCK_STREAM) as s:
            s.bind((host, 0))
            port = s.getsockname()[1]
        if _claim_port(kind, port):
            return port
    return port


def free_udp_port(host="127.0.0.1"):
    return _free_port("udp", host)


def free_tcp_port(host="127.0.0.1"):
    return _free_port("tcp", host)


METRIC_LINE = re.compile(r'^(?P<name>[a-z_]+)(?:\{(?P<labels>.*)\})? (?P<value>\S+)$')
METRIC_LABEL = re.compile(r'(?P<name>[a-z_]+)="(?P<value>(?:[^"\\]|\\.)*)"')


def parse_metrics(text):
    """The samples of a Prometheus text answer: a list of (name, {label: value}, number)."""
    samples = []
    for line in text.splitlines():
        if not line or line.startswith("#"):
            continue
        m = METRIC_LINE.match(line)
        if not m:
            raise AssertionError(f"not a metrics line: {line!r}")
        labels = dict(METRIC_LABEL.findall(m["labels"] or ""))
        samples.append((m["name"], labels, float(m["value"])))
    return samples


def http_get(url, timeout=10):
    """(status, body) of a GET; an HTTP error status is an answer too."""
    try:
        with urllib.request.urlopen(url, timeout=timeout) as r:
            return r.status, r.read().decode()
    except urllib.error.HTTPError as e:
        return e.code, e.read().decode()


def http_get_when_up(url, timeout=10):
    """As http_get, but (None, "") while nothing listens on the port yet: for waiting until a
    listener that starts after the collector's receivers answers."""
    try:
        return http_get(url, timeout)
    except urllib.error.URLError as e:
        if isinstance(e.reason, ConnectionRefusedError):
            return None, ""
        raise


def udp_port_bound(port):
    """True when some socket of this machine is bound to the UDP port (IPv4 or IPv6)."""
    for table in ("/proc/net/udp", "/proc/net/udp6"):
        try:
            with open(table) as f:
                next(f)
                for line in f:
                    local = line.split()[1]
                    if int(local.rsplit(":", 1)[1], 16) == port:
                        return True
        except FileNotFoundError:
            pass
    return False


class CollectorFolder:
    """The collector executable in a temporary folder of its own (prefix, in parent or the system's
    temporary folder), which is its AppFolder: its NetFlow.ini is made there by its configuration
    commands. The executable is hard-linked where it can be and link says so, else copied."""

    def __init__(self, prefix, parent=None, link=True):
        if not TALLOWMERE:
            raise RuntimeError("TM_TALLOWMERE must name the executable")
        self.folder = tempfile.mkdtemp(prefix=prefix, dir=parent)
        self.exe = os.path.join(self.folder, "tallowmere")
        self.out = os.path.join(self.folder, "flows")
        if link:
            try:
                os.link(TALLOWMERE, self.exe)
                return
            except OSError:
                pass
        shutil.copy2(TALLOWMERE, self.exe)

    def config(self, *args, expect_rc=0):
        r = subprocess.run([self.exe, "--config", *args], capture_output=True, text=True, timeout=30)
        if r.returncode != expect_rc:
            raise AssertionError(f"tallowmere --config {' '.join(args)} gave {r.returncode}: {r.stderr}")
        return r


class Collector(CollectorFolder):
    """One collector installation in a temporary folder: executable, NetFlow.ini, output folder."""

    def __init__(self, testcase, output="csv", metrics="off"):
        if not TALLOWMERE or not LOADGEN:
            raise RuntimeError("TM_TALLOWMERE and TM_LOADGEN must name the executables")
        super().__init__("tallowmere-e2e-")
        testcase.addCleanup(self._cleanup)
        os.mkdir(self.out)
        self.stderr_path = os.path.join(self.folder, "stderr.txt")
        self.proc = None
        self.config("output", self.out, *([output] if isinstance(output, str) else output))
        # Many collectors run side by side in the suite: each serves its metrics only when
        # its test asks for them, on a port of its own.
        self.config("metrics", metrics)

    def _cleanup(self):
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        if not os.environ.get("TM_KEEP_E2E"):
            shutil.rmtree(self.folder, ignore_errors=True)

    def add_source(self, address, port, description="e2e"):
        self.config("add-source", address, str(port), description)

    def start(self, wait_ports=()):
        self._stderr = open(self.stderr_path, "wb")
        self.proc = subprocess.Popen([self.exe, "/RUN"], cwd=self.folder, stdout=subprocess.DEVNULL,
                                     stderr=self._stderr)
        for port in wait_ports:
            if not wait_until(lambda: udp_port_bound(port) or self.proc.poll() is not None):
                raise AssertionError(f"the collector did not bind UDP port {port}:\n{self.log()}")
            if self.proc.poll() is not None:
                raise AssertionError(f"the collector ended with {self.proc.returncode}:\n{self.log()}")

    def stop(self, sig=signal.SIGTERM, timeout=20.0):
        """Sends sig and waits for the end; returns (exit code, seconds it took)."""
        began = time.monotonic()
        self.proc.send_signal(sig)
        rc = self.proc.wait(timeout=timeout)
        self._stderr.close()
        return rc, time.monotonic() - began

    def metrics(self, port):
        status, body = http_get(f"http://127.0.0.1:{port}/metrics")
        if status != 200:
            raise AssertionError(f"/metrics answered {status}: {body}")
        return parse_metrics(body)

    def log(self):
        try:
            with open(self.stderr_path, encoding="utf-8", errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def log_lines_with(self, text):
        return [line for line in self.log().splitlines() if text in line]

    def sanitizer_reports(self):
        return [line for line in self.log().splitlines() if any(m in line for m in SANITIZER_MARKS)]

    def streams(self, source=None):
        return flowfiles.collector_streams(self.out, source)

    def wait_for_rows(self, expected, source=None, timeout=20.0):
        """Waits until the files hold exactly the expected rows; returns what they hold then."""
        found = wait_until(lambda: (lambda s: s if s == expected else None)(self.streams(source)),
                           timeout=timeout, step=0.1)
        return found if found is not None else self.streams(source)


def start_collector(testcase, address="127.0.0.1", **options):
    """A Collector (options as Collector takes them) with one source, address on a free UDP port,
    started and bound to that port; returns (collector, port)."""
    c = Collector(testcase, **options)
    port = free_udp_port()
    c.add_source(address, port)
    c.start(wait_ports=[port])
    return c, port


def loadgen(port, *args, host="127.0.0.1", expect_in=None, check=True):
    """Runs the load generator; with expect_in, returns the expected streams it wrote there."""
    cmd = [LOADGEN, "--host", host, "--port", str(port), *map(str, args)]
    if expect_in:
        if os.path.exists(expect_in):
            shutil.rmtree(expect_in)
        cmd += ["--expect", expect_in]
    r = subprocess.run(cmd, capture_output=True, text=True, timeout=120)
    if check and r.returncode != 0:
        raise AssertionError(f"{' '.join(cmd)} gave {r.returncode}: {r.stderr}")
    return flowfiles.expected_streams(expect_in) if expect_in else r


def loadgen_background(port, *args, host="127.0.0.1"):
    cmd = [LOADGEN, "--host", host, "--port", str(port), "--quiet", *map(str, args)]
    return subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
