"""A small reference decoder for the NetFlow V5, V9 and IPFIX datagrams that softflowd exports: the rows
the collector must write for them, in the collector's text forms. Written apart from the
collector's decoders, so that the end-to-end test compares two independent readings."""

import collections
import struct
import time

V5_FIELDS = ["SrcAddress", "DstAddress", "NextHop", "InputSnmpIf", "OutputSnmpIf", "NumOfPkts",
             "NumOfBytes", "StartTime", "EndTime", "SrcPort", "DstPort", "TcpFlags", "Protocol",
             "TypeOfService", "SrcAS", "DstAS", "SrcMask", "DstMask"]

# type: (column name, text form) for the types softflowd puts into its templates.
V9_TYPES = {
    1: ("IN_BYTES", "dec"), 2: ("IN_PKTS", "dec"), 4: ("PROTOCOL", "dec"), 5: ("TOS", "hex"),
    6: ("TCP_FLAGS", "hex"), 7: ("L4_SRC_PORT", "dec"), 8: ("IPV4_SRC_ADDR", "ipv4"),
    10: ("INPUT_SNMP", "dec"), 11: ("L4_DST_PORT", "dec"), 12: ("IPV4_DST_ADDR", "ipv4"),
    14: ("OUTPUT_SNMP", "dec"), 21: ("LAST_SWITCHED", "time"), 22: ("FIRST_SWITCHED", "time"),
    27: ("IPV6_SRC_ADDR", "ipv6"), 28: ("IPV6_DST_ADDR", "ipv6"), 32: ("ICMP_TYPE", "hex"),
    34: ("SAMPLING_INTERVAL", "dec"), 35: ("SAMPLING_ALGORITHM", "enum"),
    60: ("IP_PROTOCOL_VERSION", "enum"), 61: ("DIRECTION", "enum"), 82: ("IF_NAME", "text"),
    136: ("flowEndReason", "dec"), 139: ("icmpTypeCodeIPv6", "hex"),
}
# IPFIX: V9's names for the elements both have; times are absolute, uptimes count from the
# exporter's system init time (options data), and names it has beside V9's.
IPFIX_TYPES = {**V9_TYPES, 21: ("LAST_SWITCHED", "uptime"), 22: ("FIRST_SWITCHED", "uptime"),
               143: ("meteringProcessId", "dec"), 150: ("flowStartSeconds", "sec"),
               151: ("flowEndSeconds", "sec"), 152: ("flowStartMilliseconds", "msec"),
               153: ("flowEndMilliseconds", "msec"), 160: ("systemInitTimeMilliseconds", "msec"),
               304: ("selectorAlgorithm", "dec"), 305: ("samplingPacketInterval", "dec"),
               306: ("samplingPacketSpace", "dec")}
ENUMS = {35: {1: "DETERMINISTIC", 2: "RANDOM"}, 60: {4: "IPv4", 6: "IPv6"}, 61: {0: "INGRESS", 1: "EGRESS"}}
SCOPES = {1: "SYSTEM", 2: "INTERFACE", 3: "LINECARD", 4: "NETFLOW_CACHE", 5: "TEMPLATE"}


def timestamp(seconds):
    return time.strftime("%Y%m%d%H%M%S", time.gmtime(seconds % 2**32))


def ipv4(b):
    return ".".join(str(x) for x in b[:4])


def ipv6(b):
    return ":".join(b[i:i + 2].hex().upper() for i in range(0, 16, 2))


def field_text(ftype, raw, base, types=V9_TYPES, init=None):
    name, form = types[ftype]
    number = int.from_bytes(raw, "big")
    if form == "sec":
        return timestamp(number)
    if form == "msec":
        return timestamp(number // 1000)
    if form == "uptime":
        return "" if init is None else timestamp((init + number) // 1000)
    if form == "dec":
        return str(number)
    if form == "hex":
        return raw.hex().upper()
    if form == "ipv4":
        return ipv4(raw)
    if form == "ipv6":
        return ipv6(raw)
    if form == "time":
        return timestamp(base + int.from_bytes(raw[:4], "big") // 1000)
    if form == "enum":
        return ENUMS.get(ftype, {}).get(number, "")
    if form == "text":
        return raw.split(b"\0", 1)[0].decode("latin-1")
    raise ValueError(form)


class Reference:
    """Decodes the datagrams one receiver gets, in order; streams as flowfiles keys them."""

    def __init__(self):
        self.streams = collections.defaultdict(collections.Counter)
        self.templates = {}
        self.v5_sender = None
        self.init_times = {}

    def datagram(self, d):
        version = struct.unpack(">H", d[:2])[0]
        if version == 5:
            self._v5(d)
        elif version == 9:
            self._v9(d)
        elif version == 10:
            self._ipfix(d)
        else:
            raise ValueError(f"version {version}")

    def _v5(self, d):
        count, uptime, secs = struct.unpack(">HII", d[2:12])
        if self.v5_sender is None:
            self.v5_sender = d[21]
        key = (self.v5_sender, 5, tuple(V5_FIELDS))
        for i in range(min(count, (len(d) - 24) // 48)):
            r = d[24 + 48 * i:72 + 48 * i]
            (inp, outp, pkts, octets, first, last, sport, dport) = struct.unpack(">HHIIIIHH", r[12:36])
            start = (secs - uptime // 1000 + first // 1000) % 2**32
            end = (secs - uptime // 1000 + last // 1000) % 2**32
            src_as, dst_as = struct.unpack(">HH", r[40:44])
            row = (ipv4(r[0:4]), ipv4(r[4:8]), ipv4(r[8:12]), str(inp), str(outp), str(pkts),
                   str(octets), timestamp(start), timestamp(end), str(sport), str(dport),
                   str(r[37]), str(r[38]), str(r[39]), str(src_as), str(dst_as), str(r[44]), str(r[45]))
            self.streams[key][row] += 1

    def _v9(self, d):
        uptime, secs, source_id = struct.unpack(">II4xI", d[4:20])
        base = (secs - uptime // 1000) % 2**32
        pos = 20
        while pos + 4 <= len(d):
            fid, length = struct.unpack(">HH", d[pos:pos + 4])
            if length < 4:
                break
            body = d[pos + 4:pos + length]
            if fid in (0, 1):
                self._templates(body, fid == 1, (9, source_id))
            elif fid >= 256 and (9, source_id, fid) in self.templates:
                self._data((9, source_id, fid), body, base)
            pos += length

    def _ipfix(self, d):
        length, domain = struct.unpack(">H8xI", d[2:16])
        pos = 16
        while pos + 4 <= min(length, len(d)):
            sid, slen = struct.unpack(">HH", d[pos:pos + 4])
            body = d[pos + 4:pos + slen]
            if sid in (2, 3):
                self._ipfix_templates(body, sid == 3, domain)
            elif sid >= 256 and (10, domain, sid) in self.templates:
                self._ipfix_data((10, domain, sid), body, domain)
            pos += slen

    def _ipfix_templates(self, body, options, domain):
        o = 0
        while o + 4 <= len(body):
            tid, count = struct.unpack(">HH", body[o:o + 4])
            o += 4
            scopes = 0
            if options:
                scopes = struct.unpack(">H", body[o:o + 2])[0]
                o += 2
            entries = []
            for _ in range(count):  # softflowd sends neither enterprise nor variable fields
                entries.append(struct.unpack(">HH", body[o:o + 4]))
                o += 4
            self.templates[(10, domain, tid)] = (entries, scopes)

    def _ipfix_data(self, key, body, domain):
        entries, scopes = self.templates[key]
        size = sum(length for _, length in entries)
        names = tuple(("Scope: " if i < scopes else "") + IPFIX_TYPES[t][0]
                      for i, (t, _) in enumerate(entries))
        for at in range(0, len(body) - size + 1, size):
            row, o = [], at
            for ftype, length in entries:
                raw = body[o:o + length]
                row.append(field_text(ftype, raw, 0, IPFIX_TYPES, self.init_times.get(domain)))
                if ftype == 160:
                    self.init_times[domain] = int.from_bytes(raw, "big")
                o += length
            self.streams[(key[2], 10, names)][tuple(row)] += 1

    def _templates(self, body, options, scope):
        o = 0
        while o + 4 <= len(body):
            if options:
                tid, scope_len, opt_len = struct.unpack(">HHH", body[o:o + 6])
                entries = [struct.unpack(">HH", body[o + 6 + 4 * k:o + 10 + 4 * k])
                         for k in range((scope_len + opt_len) // 4)]
                scopes = scope_len // 4
                o += 6 + scope_len + opt_len
            else:
                tid, count = struct.unpack(">HH", body[o:o + 4])
                entries = [struct.unpack(">HH", body[o + 4 + 4 * k:o + 8 + 4 * k]) for k in range(count)]
                scopes = 0
                o += 4 + 4 * count
            self.templates[(*scope, tid)] = (entries, scopes)

    def _data(self, key, body, base):
        tid = key[2]
        entries, scopes = self.templates[key]
        size = sum(length for _, length in entries)
        names = tuple(f"Scope: {SCOPES[t]}" if i < scopes else V9_TYPES[t][0]
                      for i, (t, _) in enumerate(entries))
        if size == 0:
            return
        for at in range(0, len(body) - size + 1, size):
            row, o = [], at
            for i, (ftype, length) in enumerate(entries):
                raw = body[o:o + length]
                row.append(str(int.from_bytes(raw, "big")) if i < scopes else field_text(ftype, raw, base))
                o += length
            self.streams[(tid, 9, names)][tuple(row)] += 1
