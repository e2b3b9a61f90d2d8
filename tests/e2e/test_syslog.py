"""A real syslog sender: util-linux logger sends RFC 5424 and RFC 3164 messages (the project's
shipped lines and messages of its own) to the collector over UDP and TCP, framed by octet
counting or by line feeds. Every row must hold what logger sent, read independently here."""

import csv
import datetime
import os
import re
import shutil
import socket
import subprocess
import unittest

from harness import Collector, free_tcp_port, free_udp_port, udp_port_bound, wait_until
from test_e2e import E2ECase

LINES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data", "syslog-lines.txt")
LOGGER = shutil.which("logger") or "/usr/bin/logger"
HEADER = ("ReceivedTime", "Sender", "Facility", "Severity", "Timestamp", "TimestampUTC",
          "Hostname", "AppName", "ProcId", "MsgId", "StructuredData", "Message")
FACILITIES = {"user": 1, "daemon": 3, "local3": 19, "local7": 23}
SEVERITIES = {"emerg": 0, "err": 3, "warning": 4, "notice": 5, "info": 6, "debug": 7}


def tcp_port_listening(port):
    with socket.socket() as s:
        s.settimeout(0.2)
        try:
            s.connect(("127.0.0.1", port))
            return True
        except OSError:
            return False


def syslog_rows(folder):
    """Every row of the syslog files of the folder, as dicts by field name."""
    rows = []
    for name in sorted(os.listdir(folder)):
        if not name.endswith(".csv"):
            continue
        with open(os.path.join(folder, name), newline="", encoding="utf-8") as f:
            lines = list(csv.reader(f))
        if lines and tuple(lines[0]) == HEADER:
            rows += [dict(zip(HEADER, r)) for r in lines[1:]]
    return rows


def utc_text(when, fraction=""):
    text = when.astimezone(datetime.timezone.utc).strftime("%Y%m%d%H%M%S")
    return text + ("." + fraction if fraction else "")


def expected_utc(timestamp, rfc3164):
    """The sender's timestamp in UTC, read here by Python's own clock rules."""
    if rfc3164:  # a year-less local time of this machine, of this year
        local = datetime.datetime.strptime(f"{datetime.date.today().year} {timestamp}",
                                           "%Y %b %d %H:%M:%S")
        return utc_text(local.astimezone())
    fraction = re.search(r"\.(\d+)", timestamp)
    fraction = fraction[1] if fraction else ""
    return utc_text(datetime.datetime.fromisoformat(timestamp.replace("Z", "+00:00")), fraction)


def syslog_collector(testcase, tcp=False):
    """A running collector with one syslog source of 127.0.0.1, and its port."""
    c = Collector(testcase)
    port = free_tcp_port() if tcp else free_udp_port()
    c.config("add-source", "127.0.0.1", str(port), "logs", "--syslog", *(["--tcp"] if tcp else []))
    if tcp:
        c.start()
        testcase.assertTrue(wait_until(lambda: tcp_port_listening(port) or c.proc.poll() is not None))
    else:
        c.start(wait_ports=[port])
    return c, port


class Syslog(E2ECase):
    def collector(self, tcp=False):
        return syslog_collector(self, tcp)

    def logger(self, port, *args, transport="-d"):
        r = subprocess.run([LOGGER, "-n", "127.0.0.1", "-P", str(port), transport, *args],
                           capture_output=True, text=True, timeout=30)
        self.assertEqual(r.returncode, 0, r.stderr)

    def send_everything(self, port, transport, *framing):
        """What logger sends, and the fields each row must hold but for the two times."""
        host = socket.gethostname()
        with open(LINES, encoding="utf-8") as f:
            lines = f.read().splitlines()
        expected = []
        self.logger(port, *framing, "-t", "shipped", "--id=4242", "-p", "local3.warning",
                    "-f", LINES, transport=transport)
        expected += [dict(Facility="19", Severity="4", Hostname=host, AppName="shipped",
                          ProcId="4242", MsgId="", Message=line, rfc3164=False) for line in lines]
        self.logger(port, *framing, "-t", "bsd", "--id=7", "-p", "daemon.err", "--rfc3164",
                    "old style, one message", transport=transport)
        expected.append(dict(Facility="3", Severity="3", Hostname=host, AppName="bsd", ProcId="7",
                             MsgId="", Message="old style, one message", rfc3164=True))
        self.logger(port, *framing, "-t", "sd", "-p", "local7.debug", "--msgid", "M42",
                    "--sd-id", "origin@32473", "--sd-param", 'ip="192.0.2.1"',
                    "with structured data", transport=transport)
        expected.append(dict(Facility="23", Severity="7", Hostname=host, AppName="sd", ProcId="",
                             MsgId="M42", Message="with structured data", rfc3164=False,
                             sd='[origin@32473 ip="192.0.2.1"]'))
        self.logger(port, *framing, "-t", "nohost", "-p", "user.notice", "--rfc5424=notime,nohost",
                    "no time, no host", transport=transport)
        expected.append(dict(Facility="1", Severity="5", Hostname="", AppName="nohost", ProcId="",
                             MsgId="", Message="no time, no host", rfc3164=False, notime=True))
        return expected

    def check_rows(self, c, expected):
        rows = wait_until(lambda: (lambda r: r if len(r) >= len(expected) else None)(
            syslog_rows(c.out)), timeout=20) or syslog_rows(c.out)
        self.assertEqual(len(rows), len(expected), f"{rows}\n{c.log()}")
        before = utc_text(datetime.datetime.now() - datetime.timedelta(minutes=5))
        # Matched by their text: messages of separate connections need not keep their order.
        by_message = {row["Message"]: row for row in rows}
        for want in expected:
            row = by_message.get(want["Message"])
            self.assertIsNotNone(row, f"no row of {want['Message']!r}: {rows}")
            for name in ("Facility", "Severity", "Hostname", "AppName", "ProcId", "MsgId", "Message"):
                self.assertEqual(row[name], want[name], f"{name} of {row}")
            self.assertEqual(row["Sender"], "127.0.0.1")
            self.assertGreater(row["ReceivedTime"], before)
            if want.get("notime"):
                self.assertEqual((row["Timestamp"], row["TimestampUTC"]), ("", ""))
            else:
                self.assertEqual(row["TimestampUTC"], expected_utc(row["Timestamp"], want["rfc3164"]),
                                 row)
            if "sd" in want:
                self.assertIn(want["sd"], row["StructuredData"])
            elif not want["rfc3164"] and not want.get("notime"):
                self.assertTrue(row["StructuredData"].startswith("[timeQuality "), row)
        self.assertEqual(c.stop()[0], 0)
        self.assertNoSanitizerReport(c)

    def test_logger_over_udp_every_row_holds_what_was_sent(self):
        c, port = self.collector()
        expected = self.send_everything(port, "-d")
        # A sender of neither form and one with control characters: kept whole, never dropped.
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.sendto(b"no priority, kept whole\x01", ("127.0.0.1", port))
            s.sendto(b"<13>1 - h app - - - tab\there\r\nand a line\n", ("127.0.0.1", port))
        expected.append(dict(Facility="", Severity="", Hostname="", AppName="", ProcId="", MsgId="",
                             Message="no priority, kept whole\x01", rfc3164=False, notime=True, sd=""))
        expected.append(dict(Facility="1", Severity="5", Hostname="h", AppName="app", ProcId="",
                             MsgId="", Message="tab\there\r\nand a line", rfc3164=False,
                             notime=True, sd=""))
        self.check_rows(c, expected)
        # One stream for the source: its one file is named as syslog.
        names = os.listdir(c.out)
        self.assertEqual(len(names), 1, names)
        self.assertRegex(names[0], r"^127\.0\.0\.1_0_syslog_\d{14}\.csv$")


    def test_logger_over_tcp_by_octet_counting_every_row_holds_what_was_sent(self):
        c, port = self.collector(tcp=True)
        self.check_rows(c, self.send_everything(port, "-T", "--octet-count"))
        self.assertTrue(c.log_lines_with("closed by the sender after"), c.log())

    def test_logger_over_tcp_by_line_feed_every_row_holds_what_was_sent(self):
        c, port = self.collector(tcp=True)
        expected = self.send_everything(port, "-T")
        # A sender of its own: a line cut by CR LF, an empty line, a last line without its LF.
        with socket.create_connection(("127.0.0.1", port)) as s:
            s.sendall(b"<13>1 - h app - - - crlf ended\r\n\n<14>no line feed at the end")
        expected.append(dict(Facility="1", Severity="5", Hostname="h", AppName="app", ProcId="",
                             MsgId="", Message="crlf ended", rfc3164=False, notime=True, sd=""))
        expected.append(dict(Facility="1", Severity="6", Hostname="", AppName="", ProcId="",
                             MsgId="", Message="no line feed at the end", rfc3164=False,
                             notime=True, sd=""))
        self.check_rows(c, expected)

RSYSLOGD = shutil.which("rsyslogd") or "/usr/sbin/rsyslogd"

# What the test sends to rsyslog, and the fields of the row the collector must write for what
# rsyslog forwards of it in its default form (RSYSLOG_TraditionalForwardFormat, RFC 3164): a
# message received as RFC 5424 goes on as "app[pid] msg", without the colon after the tag.
RELAYED = [
    (b"<156>1 2027-01-03T23:09:32Z vm router7 4242 - - case2: link down",
     dict(Facility="19", Severity="4", Timestamp="Jan  3 23:09:32", Hostname="vm",
          AppName="router7", ProcId="4242", Message="case2: link down")),
    (b'<165>1 2027-01-03T23:09:35.123+01:00 host9 app 8710 ID47 [ex@32473 iut="3"] with sd',
     dict(Facility="20", Severity="5", Timestamp="Jan  3 23:09:35", Hostname="host9",
          AppName="app", ProcId="8710", Message="with sd")),
    (b"<13>Jan  3 23:09:33 vm2 sshd[77]: accepted",
     dict(Facility="1", Severity="5", Timestamp="Jan  3 23:09:33", Hostname="vm2",
          AppName="sshd", ProcId="77", Message="accepted")),
    (b"<14>Jan  3 23:09:34 vm3 cron: ran",
     dict(Facility="1", Severity="6", Timestamp="Jan  3 23:09:34", Hostname="vm3",
          AppName="cron", ProcId="", Message="ran")),
    # Without a process id rsyslog forwards "app msg": a name and a blank are any message's
    # first word, so the text stays the message.
    (b"<165>1 2027-01-03T23:09:36Z host9 noproc - - - no pid",
     dict(Facility="20", Severity="5", Timestamp="Jan  3 23:09:36", Hostname="host9",
          AppName="", ProcId="", Message="noproc no pid")),
]


class Rsyslog:
    """A real rsyslogd of the test's own (never the system's service): its configuration, work
    folder and pid file in a temporary folder; it takes messages over UDP on a port of its own
    and forwards everything to the collector in its default template."""

    def __init__(self, testcase, folder, target_port, protocol):
        self.port = free_udp_port()
        self.folder = os.path.join(folder, "rsyslog")
        work = os.path.join(self.folder, "work")
        os.makedirs(work)
        conf = os.path.join(self.folder, "rsyslog.conf")
        with open(conf, "w") as f:
            f.write(f'global(workDirectory="{work}")\n'
                    'module(load="imudp")\n'
                    f'input(type="imudp" address="127.0.0.1" port="{self.port}")\n'
                    f'*.* action(type="omfwd" target="127.0.0.1" port="{target_port}" '
                    f'protocol="{protocol}")\n')
        self.log = open(os.path.join(self.folder, "rsyslogd.out"), "w+")
        self.proc = subprocess.Popen([RSYSLOGD, "-n", "-f", conf,
                                      "-i", os.path.join(self.folder, "rsyslogd.pid")],
                                     stdout=self.log, stderr=subprocess.STDOUT)
        testcase.addCleanup(self.stop)
        testcase.assertTrue(wait_until(lambda: udp_port_bound(self.port) or
                                       self.proc.poll() is not None), self.output())
        testcase.assertIsNone(self.proc.poll(), self.output())

    def send(self, messages):
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            for message in messages:
                s.sendto(message, ("127.0.0.1", self.port))

    def output(self):
        self.log.flush()
        self.log.seek(0)
        return self.log.read()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.log.close()


class RelayedSyslog(E2ECase):
    def relay(self, tcp):
        c, port = syslog_collector(self, tcp)
        relay = Rsyslog(self, c.folder, port, "tcp" if tcp else "udp")
        relay.send(message for message, _ in RELAYED)
        rows = wait_until(lambda: (lambda r: r if len(r) >= len(RELAYED) else None)(
            syslog_rows(c.out)), timeout=20) or syslog_rows(c.out)
        self.assertEqual(len(rows), len(RELAYED), f"{rows}\n{c.log()}\n{relay.output()}")
        by_message = {row["Message"]: row for row in rows}
        for _, want in RELAYED:
            row = by_message.get(want["Message"])
            self.assertIsNotNone(row, f"no row of {want['Message']!r}: {rows}")
            self.assertEqual({name: row[name] for name in want}, want, row)
            self.assertEqual((row["Sender"], row["MsgId"], row["StructuredData"]),
                             ("127.0.0.1", "", ""), row)
        self.assertEqual(c.stop()[0], 0)
        self.assertNoSanitizerReport(c)

    def test_rsyslog_relaying_over_udp_keeps_every_tag(self):
        self.relay(tcp=False)

    def test_rsyslog_relaying_over_tcp_keeps_every_tag(self):
        self.relay(tcp=True)


if __name__ == "__main__":
    unittest.main()
