"""Reads the collector's output files and the load generator's expected rows into one shape,
streams keyed by (sender, template, header), and tells what differs."""

import collections
import csv
import io
import os
import re
import subprocess

# source_sender_template_time[_n].ext[.part]; the source may itself hold underscores, so match from
# the end. ".part": a file still being written, where the configuration marks them.
_NAME = re.compile(r"^(?P<source>.+)_(?P<sender>\d+)_(?P<template>\d+)_(?P<time>\d{14})(?:_\d+)?\.(?P<ext>csv|txt)(?P<zst>\.zst)?(?P<part>\.part)?$")
_EXPECTED = re.compile(r"^(?P<sender>\d+)_(?P<template>\d+)_\d+\.csv$")


def _read_csv(path):
    if path.endswith(".zst") or path.endswith(".zst.part"):
        # What zstdcat gives: every complete frame, also of a file still being written.
        text = subprocess.run(["zstdcat", "-q", path], capture_output=True).stdout.decode("utf-8")
        rows = list(csv.reader(io.StringIO(text, newline="")))
    else:
        with open(path, newline="", encoding="utf-8") as f:
            rows = list(csv.reader(f))
    if not rows:
        return None, []
    return tuple(rows[0]), [tuple(r) for r in rows[1:]]


def collector_streams(folder, source=None):
    """{(sender, template, header): Counter of rows} over every CSV file in folder."""
    streams = collections.defaultdict(collections.Counter)
    for name in sorted(os.listdir(folder)):
        m = _NAME.match(name)
        if not m or m["ext"] != "csv" or (source is not None and m["source"] != source):
            continue
        header, rows = _read_csv(os.path.join(folder, name))
        if header is None:
            continue
        streams[(int(m["sender"]), int(m["template"]), header)].update(rows)
    return streams


def collector_files(folder):
    return [n for n in sorted(os.listdir(folder)) if _NAME.match(n)]


def expected_streams(folder):
    streams = collections.defaultdict(collections.Counter)
    for name in sorted(os.listdir(folder)):
        m = _EXPECTED.match(name)
        if not m:
            continue
        header, rows = _read_csv(os.path.join(folder, name))
        streams[(int(m["sender"]), int(m["template"]), header)].update(rows)
    return streams


def merge(*stream_sets):
    total = collections.defaultdict(collections.Counter)
    for streams in stream_sets:
        for key, rows in streams.items():
            total[key].update(rows)
    return total


def line_total(folder):
    """Rows in the collector's files of folder, by their line breaks: for rows without quoted
    line breaks (V1 to V9), quicker than reading them."""
    total = 0
    for name in collector_files(folder):
        with open(os.path.join(folder, name), "rb") as f:
            total += sum(chunk.count(b"\n") for chunk in iter(lambda: f.read(1 << 20), b"")) - 1
    return total


def row_total(streams):
    return sum(sum(c.values()) for c in streams.values())


def differences(expected, actual, limit=8):
    """Readable lines for every stream whose rows differ; empty when all match exactly."""
    lines = []
    for key in sorted(set(expected) | set(actual), key=str):
        want, got = expected.get(key, collections.Counter()), actual.get(key, collections.Counter())
        if want == got:
            continue
        missing, extra = want - got, got - want
        sender, template, header = key
        lines.append(f"stream sender={sender} template={template} header={','.join(header)[:80]}...: "
                     f"expected {sum(want.values())} rows, found {sum(got.values())}; "
                     f"{sum(missing.values())} missing, {sum(extra.values())} unexpected")
        for row in list(missing)[:limit]:
            lines.append("  missing:    " + ",".join(row))
        for row in list(extra)[:limit]:
            lines.append("  unexpected: " + ",".join(row))
    return lines


def collector_fixed_lines(folder):
    """{(sender, template, header line): Counter of record lines} over every fixed-width file."""
    streams = collections.defaultdict(collections.Counter)
    for name in sorted(os.listdir(folder)):
        m = _NAME.match(name)
        if not m or m["ext"] != "txt":
            continue
        with open(os.path.join(folder, name), "rb") as f:
            lines = f.read().decode("utf-8", errors="replace").split("\r\n")
        if lines and lines[-1] == "":
            lines.pop()
        if lines:
            streams[(int(m["sender"]), int(m["template"]), lines[0])].update(lines[1:])
    return streams


def fixed_line(values, widths):
    """A record as a fixed-width line: each value cut or padded to its width, control
    characters shown as blanks."""
    clean = ("".join(" " if ord(ch) < 32 or ord(ch) == 127 else ch for ch in v) for v in values)
    return "".join((v + " " * w)[:w] for v, w in zip(clean, widths))
