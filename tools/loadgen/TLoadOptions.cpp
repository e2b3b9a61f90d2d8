#include "tools/loadgen/TLoadOptions.h"

#include <algorithm>
#include <charconv>
#include <functional>
#include <map>
#include <sstream>

namespace tallowmere::loadgen {

namespace {

// from_chars skips no blanks and takes no sign for an unsigned type, so " 5", "+5" and "-5" fail.
// Comparing p with end refuses trailing text such as "12x", and a number over 64 bits comes back
// as an error in ec.
bool ToUnsigned(const std::string& text, std::uint64_t& v) {
    const char* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, v);
    return ec == std::errc() && p == end && !text.empty();
}

bool ToNumber(const std::string& text, double& v) {
    // The extraction must run into the end of the text: "1.5" sets eof, while "1.5s" stops at the
    // "s" and is refused. Negative numbers parse but fail the last test; 0 passes, as the options
    // use it for "no limit".
    std::istringstream in(text);
    in >> v;
    return !text.empty() && in && in.eof() && v >= 0;
}

std::vector<std::string> SplitList(const std::string& text) {
    std::vector<std::string> items;
    std::string item;
    std::istringstream in(text);
    while (std::getline(in, item, ',')) {
        // Empty items are dropped, so "1,,5" gives two items and "," gives none. The callers
        // therefore test for an empty result themselves. Blanks are kept as part of an item.
        if (!item.empty()) items.push_back(item);
    }
    return items;
}

// "1,5,9" or "1-14" or a mix; every number within [lo, hi].
bool ToIntList(const std::string& text, int lo, int hi, std::vector<int>& out) {
    out.clear();
    for (const auto& item : SplitList(text)) {
        // The first dash splits the item. "1-3-5" leaves "3-5" as the upper end, which ToUnsigned
        // refuses, and "-5" or "5-" leaves an empty end, refused too.
        const auto dash = item.find('-');
        std::uint64_t a = 0, b = 0;
        if (dash == std::string::npos) {
            if (!ToUnsigned(item, a)) return false;
            b = a;
        } else if (!ToUnsigned(item.substr(0, dash), a) || !ToUnsigned(item.substr(dash + 1), b)) {
            return false;
        }
        // Has to come before the loop: it keeps a huge range from filling memory and makes the
        // casts to int fit. "5-3" is refused here as well, rather than giving an empty range.
        if (a < static_cast<std::uint64_t>(lo) || b > static_cast<std::uint64_t>(hi) || a > b) {
            return false;
        }
        // Values keep the order given and repeats stay: "5,1,5" gives 5, 1, 5.
        for (auto v = a; v <= b; ++v) out.push_back(static_cast<int>(v));
    }
    return !out.empty();
}

bool ToMalformed(const std::string& text, std::vector<TMalformedKind>& out) {
    // Each name stands for a list, so that "all" needs no case of its own. A new TMalformedKind
    // has to be added to "all" by hand as well as under its own name.
    static const std::map<std::string, std::vector<TMalformedKind>> Names = {
        {"truncated", {TMalformedKind::mkTruncated}},
        {"lying-lengths", {TMalformedKind::mkLyingLengths}},
        {"unknown-version", {TMalformedKind::mkUnknownVersion}},
        {"tiny", {TMalformedKind::mkTiny}},
        {"template-flood", {TMalformedKind::mkTemplateFlood}},
        {"oversize", {TMalformedKind::mkOversize}},
        {"all",
         {TMalformedKind::mkTruncated, TMalformedKind::mkLyingLengths,
          TMalformedKind::mkUnknownVersion, TMalformedKind::mkTiny, TMalformedKind::mkTemplateFlood,
          TMalformedKind::mkOversize}},
    };
    out.clear();
    for (const auto& item : SplitList(text)) {
        const auto it = Names.find(item);
        if (it == Names.end()) return false;
        // Kinds are appended without removing repeats: "tiny,all" yields seven entries, with
        // mkTiny twice.
        out.insert(out.end(), it->second.begin(), it->second.end());
    }
    return !out.empty();
}

}  // namespace

const char* LoadOptionsUsage() {
    return "Usage: tallowmere-loadgen --port PORT [options]\n"
           "Sends NetFlow export datagrams to a collector.\n"
           "  --host ADDRESS          target address (default 127.0.0.1; IPv6 allowed)\n"
           "  --bind ADDRESS          local address to send from (default: the system's choice)\n"
           "  --source-port PORT      local port to send from, shared by every thread and every\n"
           "                          process that names it (SO_REUSEPORT): one exporter's\n"
           "                          address and port, sent by many\n"
           "  --versions LIST         NetFlow versions, e.g. 1,5,6,7,8,9,10 (default 5); 10 is\n"
           "                          IPFIX, with enterprise and variable-length fields\n"
           "  --aggregations LIST     V8 aggregations, e.g. 1-14 or 2,8 (default 1-14)\n"
           "  --v9-templates LIST     ipv4,ipv6,options (default all three; also for IPFIX)\n"
           "  --flows N               stop after N flow records\n"
           "  --datagrams N           stop after N valid datagrams\n"
           "  --duration SECONDS      stop after this time\n"
           "  --rate N                offered rate, flows per second (0: as fast as possible)\n"
           "  --rate-unit flows|datagrams\n"
           "  --seed N                the same seed sends the same datagrams (default 1)\n"
           "  --clock random|now      V1-V9 exporters' clocks drawn from 2017-2030, with now and\n"
           "                          then a flow at any time (default), or the current time\n"
           "                          with every flow of the hour before\n"
           "  --engine-type N, --engine-id N   V5, V6 and V8 header values (default 1, 7)\n"
           "  --source-id N           V9 header source id, IPFIX observation domain (default 1)\n"
           "  --records N             records per datagram (default: as many as fit)\n"
           "  --size BYTES            datagram payload to fill (default 1400)\n"
           "  --template-every N      V9 templates in every N-th V9 datagram (default 20)\n"
           "  --templates-from N      no V9 or IPFIX templates before the N-th datagram of each\n"
           "                          (counted from 0); the expected rows hold every record,\n"
           "                          as for a collector that knows the templates already\n"
           "  --no-templates          never send V9 or IPFIX templates (expected as above)\n"
           "  --malformed LIST        first send a burst of malformed datagrams: truncated,\n"
           "                          lying-lengths, unknown-version, tiny, template-flood,\n"
           "                          oversize, or all\n"
           "  --malformed-count N     datagrams in that burst (default 100); against a rate in\n"
           "                          flows, a malformed datagram counts as its bytes / 48\n"
           "  --expect FOLDER         write the rows a collector must store, one CSV per stream\n"
           "                          named SENDER_TEMPLATE_N.csv, with the collector's header\n"
           "  --expect-milliseconds   the expected rows as a ClickHouse table holds them: after\n"
           "                          each time with milliseconds a column NAME_MS of them\n"
           "  --skip-sequence N       skip N export sequence numbers (flows for V5-V8, datagrams\n"
           "                          for V9) before every --skip-every M-th datagram (100)\n"
           "  --restart-every M       the sequence numbers start again from 0 before every M-th\n"
           "                          datagram, as after an exporter's restart\n"
           "  --threads N             N senders, each with its own socket and seed (seed + i),\n"
           "                          sharing the rate and the counts; not with --expect\n"
           "  --syslog FORM           syslog messages instead of NetFlow: rfc5424, rfc3164 or\n"
           "                          both (in turn); each counts as one flow; not with --expect\n"
           "  --transport udp|tcp     UDP datagrams (the default) or one TCP connection a\n"
           "                          sender: IPFIX (--versions 10) or syslog\n"
           "  --framing lf|count      syslog over TCP: a line feed after each message (the\n"
           "                          default) or its octet count before it\n"
           "  --sflow                 sFlow version 5 instead of NetFlow: flow samples with raw\n"
           "                          Ethernet, IPv4 and TCP or UDP headers and switch records;\n"
           "                          --source-id is the sub-agent id; not with --expect or\n"
           "                          --malformed\n"
           "  --counter-every N       a counter sample (generic interface and Ethernet) in every\n"
           "                          N-th sFlow datagram (default 10)\n"
           "  --quiet                 no summary line\n"
           "At least one of --flows, --datagrams and --duration is needed.\n";
}

bool ParseLoadOptions(int argc, char** argv, TLoadOptions& o, bool& help, std::string& error) {
    help = false;
    std::uint64_t u = 0;
    using THandler = std::function<bool(const std::string&)>;
    auto unsignedInto = [&u](auto& target, std::uint64_t max) {
        return [&u, &target, max](const std::string& v) {
            if (!ToUnsigned(v, u) || u > max) return false;
            target = static_cast<std::remove_reference_t<decltype(target)>>(u);
            return true;
        };
    };
    const std::map<std::string, THandler> handlers = {
        {"--host",
         [&](const std::string& v) {
             o.Host = v;
             return !v.empty();
         }},
        {"--bind",
         [&](const std::string& v) {
             o.BindAddress = v;
             return !v.empty();
         }},
        {"--source-port",
         [&](const std::string& v) {
             return ToUnsigned(v, u) && u >= 1 && u <= 65535 &&
                    (o.SourcePort = static_cast<int>(u), true);
         }},
        {"--port",
         [&](const std::string& v) {
             return ToUnsigned(v, u) && u >= 1 && u <= 65535 &&
                    (o.Port = static_cast<int>(u), true);
         }},
        {"--versions",
         [&](const std::string& v) {
             if (!ToIntList(v, 1, 10, o.Versions)) return false;
             for (int x : o.Versions) {
                 if (x >= 2 && x <= 4) return false;
             }
             return true;
         }},
        {"--aggregations",
         [&](const std::string& v) { return ToIntList(v, 1, 14, o.Aggregations); }},
        {"--v9-templates",
         [&](const std::string& v) {
             o.V9Templates = SplitList(v);
             for (const auto& t : o.V9Templates) {
                 if (t != "ipv4" && t != "ipv6" && t != "options") return false;
             }
             return !o.V9Templates.empty();
         }},
        {"--flows", unsignedInto(o.Flows, UINT64_MAX)},
        {"--datagrams", unsignedInto(o.Datagrams, UINT64_MAX)},
        {"--duration", [&](const std::string& v) { return ToNumber(v, o.Duration); }},
        {"--rate", [&](const std::string& v) { return ToNumber(v, o.Rate); }},
        {"--rate-unit",
         [&](const std::string& v) {
             o.RatePerDatagram = v == "datagrams";
             return v == "flows" || v == "datagrams";
         }},
        {"--seed", unsignedInto(o.Seed, UINT64_MAX)},
        {"--clock",
         [&](const std::string& v) {
             o.ClockNow = v == "now";
             return v == "now" || v == "random";
         }},
        {"--engine-type", unsignedInto(o.EngineType, 255)},
        {"--engine-id", unsignedInto(o.EngineId, 255)},
        {"--source-id", unsignedInto(o.SourceId, UINT32_MAX)},
        {"--records", unsignedInto(o.RecordsPerDatagram, 65535)},
        {"--size",
         [&](const std::string& v) {
             return ToUnsigned(v, u) && u >= 64 && u <= 65507 &&
                    (o.PayloadSize = static_cast<int>(u), true);
         }},
        {"--template-every",
         [&](const std::string& v) {
             return ToUnsigned(v, u) && u >= 1 && u <= 1000000 &&
                    (o.TemplateEvery = static_cast<int>(u), true);
         }},
        {"--templates-from", unsignedInto(o.TemplatesFrom, UINT64_MAX)},
        {"--malformed", [&](const std::string& v) { return ToMalformed(v, o.Malformed); }},
        {"--malformed-count", unsignedInto(o.MalformedCount, UINT64_MAX)},
        {"--expect",
         [&](const std::string& v) {
             o.ExpectFolder = v;
             return !v.empty();
         }},
        {"--skip-sequence", unsignedInto(o.Sequence.Skip, UINT32_MAX)},
        {"--skip-every",
         [&](const std::string& v) {
             return ToUnsigned(v, u) && u >= 1 && (o.Sequence.SkipEvery = u, true);
         }},
        {"--restart-every", unsignedInto(o.Sequence.RestartEvery, UINT64_MAX)},
        {"--syslog",
         [&](const std::string& v) {
             o.Syslog = true;
             o.SyslogForm = v == "rfc5424"   ? TSyslogForm::sfRfc5424
                            : v == "rfc3164" ? TSyslogForm::sfRfc3164
                                             : TSyslogForm::sfBoth;
             return v == "rfc5424" || v == "rfc3164" || v == "both";
         }},
        {"--transport",
         [&](const std::string& v) {
             o.Tcp = v == "tcp";
             return v == "udp" || v == "tcp";
         }},
        {"--framing",
         [&](const std::string& v) {
             o.SyslogFraming = v == "count" ? TTcpFraming::tfOctetCount : TTcpFraming::tfLineFeed;
             return v == "lf" || v == "count";
         }},
        {"--counter-every",
         [&](const std::string& v) {
             return ToUnsigned(v, u) && u >= 1 && u <= 1000000 &&
                    (o.CounterEvery = static_cast<int>(u), true);
         }},
        {"--threads",
         [&](const std::string& v) {
             return ToUnsigned(v, u) && u >= 1 && u <= 64 &&
                    (o.Threads = static_cast<int>(u), true);
         }},
    };
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            help = true;
            return true;
        }
        if (arg == "--no-templates") {
            o.TemplatesFrom = UINT64_MAX;
            continue;
        }
        if (arg == "--expect-milliseconds") {
            o.ExpectMilliseconds = true;
            continue;
        }
        if (arg == "--quiet") {
            o.Quiet = true;
            continue;
        }
        if (arg == "--sflow") {
            o.SFlow = true;
            continue;
        }
        const auto it = handlers.find(arg);
        if (it == handlers.end()) {
            error = "unknown option " + arg;
            return false;
        }
        if (i + 1 >= argc) {
            error = arg + " needs a value";
            return false;
        }
        const std::string value = argv[++i];
        if (!it->second(value)) {
            error = "invalid value for " + arg + ": " + value;
            return false;
        }
    }
    if (o.Port == 0) {
        error = "--port is needed";
        return false;
    }
    if (o.ExpectMilliseconds && o.ExpectFolder.empty()) {
        error = "--expect-milliseconds needs --expect";
        return false;
    }
    if (o.Threads > 1 && !o.ExpectFolder.empty()) {
        // Interleaved senders of one address make the collector's streams depend on timing.
        error = "--expect needs a single sender (--threads 1)";
        return false;
    }
    if (!o.Malformed.empty() &&
        std::all_of(o.Versions.begin(), o.Versions.end(), [](int v) { return v == 10; })) {
        error = "--malformed makes broken datagrams of versions 1 to 9: name one of them too";
        return false;
    }
    if (o.Syslog && (!o.ExpectFolder.empty() || !o.Malformed.empty())) {
        error = "--syslog sends valid messages only: not with --expect or --malformed";
        return false;
    }
    if (o.Tcp && !o.Syslog &&
        (!o.Malformed.empty() ||
         std::any_of(o.Versions.begin(), o.Versions.end(), [](int v) { return v != 10; }))) {
        // NetFlow V5 to V9 give no length of the whole datagram, so a stream of them has no
        // framing.
        error = "--transport tcp sends IPFIX (--versions 10) or --syslog only";
        return false;
    }
    if (o.Tcp && o.SourcePort != 0) {
        error = "--source-port is for UDP: a TCP connection's port is its own";
        return false;
    }
    if (o.SFlow && (!o.ExpectFolder.empty() || !o.Malformed.empty() || o.Syslog || o.Tcp)) {
        error =
            "--sflow sends valid sFlow datagrams over UDP only: not with --expect, --malformed, "
            "--syslog or --transport tcp";
        return false;
    }
    if (o.Flows == 0 && o.Datagrams == 0 && o.Duration == 0) {
        error = "one of --flows, --datagrams and --duration is needed";
        return false;
    }
    return true;
}

}  // namespace tallowmere::loadgen
