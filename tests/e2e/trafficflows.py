"""Datagrams of known flows for the traffic tests: NetFlow V5, V9 (IPv4 and IPv6 templates) and
IPFIX records built field by field, and the counts a test expects of what it sent."""

import collections
import ipaddress
import struct
import time


def v5_datagrams(flows, seq=0):
    """flows: (src, dst, bytes); 30 records a datagram."""
    out = []
    now = int(time.time())
    for i in range(0, len(flows), 30):
        chunk = flows[i:i + 30]
        header = struct.pack("!HHIIIIBBH", 5, len(chunk), 100000, now, 0, seq + i, 0, 0, 0)
        records = b"".join(
            struct.pack("!4s4s4sHHIIIIHHBBBBHHBBH", ipaddress.ip_address(src).packed,
                        ipaddress.ip_address(dst).packed, b"\0\0\0\0", 1, 2, 1, size, 1000, 2000,
                        1234, 80, 0, 0, 6, 0, 0, 0, 0, 0, 0)
            for src, dst, size in chunk)
        out.append(header + records)
    return out


def _padded(set_id, body):
    body += b"\0" * (-(len(body) + 4) % 4)
    return struct.pack("!HH", set_id, len(body) + 4) + body


# (template id, fields (type, length), address length): IN_BYTES as 8 bytes in one, 4 in the other.
V9_TEMPLATES = [
    (256, [(8, 4), (12, 4), (1, 8), (2, 4), (4, 1)], 4),
    (257, [(27, 16), (28, 16), (1, 4), (2, 4)], 16),
]


def _record(fields, src, dst, size):
    values = {8: ipaddress.ip_address(src).packed, 12: ipaddress.ip_address(dst).packed,
              27: ipaddress.ip_address(src).packed, 28: ipaddress.ip_address(dst).packed}
    out = b""
    for ftype, length in fields:
        if ftype in values:
            out += values[ftype]
        elif ftype == 1:
            out += size.to_bytes(length, "big")
        elif ftype == 2:
            out += (1).to_bytes(length, "big")
        else:
            out += (6).to_bytes(length, "big")
    return out


def _sets(flows, header_set_id, per_set=20):
    """The template sets and the data sets of flows, each flow by its address family."""
    sets = []
    for tid, fields, alen in V9_TEMPLATES:
        body = struct.pack("!HH", tid, len(fields)) + b"".join(struct.pack("!HH", *f) for f in fields)
        sets.append((_padded(header_set_id, body), 1))
        mine = [f for f in flows if len(ipaddress.ip_address(f[0]).packed) == alen]
        for i in range(0, len(mine), per_set):
            chunk = mine[i:i + per_set]
            sets.append((_padded(tid, b"".join(_record(fields, *f) for f in chunk)), len(chunk)))
    return sets


def v9_datagrams(flows, source_id=1):
    now = int(time.time())
    out = []
    for seq, (body, count) in enumerate(_sets(flows, 0)):
        out.append(struct.pack("!HHIIII", 9, count, 100000, now, seq, source_id) + body)
    return out


def ipfix_datagrams(flows, domain=1):
    now = int(time.time())
    out = []
    seq = 0
    for body, count in _sets(flows, 2):
        out.append(struct.pack("!HHIII", 10, 16 + len(body), now, seq, domain) + body)
        seq += 0 if body[:2] == b"\0\2" else count
    return out


def talkers(flows):
    """(src, dst) -> (bytes, flows) of flows."""
    pairs = collections.defaultdict(lambda: [0, 0])
    for src, dst, size in flows:
        pairs[(src, dst)][0] += size
        pairs[(src, dst)][1] += 1
    return pairs


def top(pairs, n=10):
    """The n heaviest pairs by bytes, heaviest first, as (src, dst, bytes, flows)."""
    ranked = sorted(pairs.items(), key=lambda kv: (-kv[1][0], kv[0]))
    return [(s, d, b, f) for (s, d), (b, f) in ranked[:n]]
