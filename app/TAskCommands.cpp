/*
 * Answers two questions on the console. For the status, it scrapes the collector's metrics
 * listener twice, turns both texts into figures by source, and takes the rates from their
 * difference; the listener's /status text adds what each source's streams write. Both texts are
 * joined through TSourceKey, so their parsers must build equal keys. For the templates, it needs
 * no running collector: it decodes the state file and spells out each record's fields. Both
 * commands return 1 with a message on err when they cannot answer.
 */
#include "app/TAskCommands.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <iomanip>
#include <sstream>
#include <thread>

#include "app/AppState.h"
#include "config/Config.h"
#include "config/ConfigFile.h"
#include "config/MetricsAddress.h"
#include "decoding/templates/TemplateState.h"
#include "decoding/templates/V9FieldTypes.h"
#include "files/FileIo.h"
#include "files/WholeFile.h"
#include "reception/TTemplateStore.h"

namespace tallowmere {

namespace {

// Limits each wait for more bytes, not the whole answer: a listener that keeps sending may take
// longer.
constexpr int AnswerTimeoutMs = 5000;
// 64 MiB, compared before each read, so the last chunk may carry the answer up to 65,535 bytes
// past it.
constexpr std::size_t MaxAnswer = 64 << 20;

// The body of GET path from the listener, or false with the reason.
bool HttpGet(const TMetricsAddress& address, const std::string& path, std::string& body,
             std::string& error) {
    sockaddr_storage peer{};
    socklen_t length = 0;
    if (address.IsV6) {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&peer);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(address.Port);
        if (::inet_pton(AF_INET6, address.Host.c_str(), &v6->sin6_addr) != 1) return false;
        length = sizeof(sockaddr_in6);
    } else {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&peer);
        v4->sin_family = AF_INET;
        v4->sin_port = htons(address.Port);
        // A listener on every interface is asked on loopback.
        const std::string host = address.Host == "0.0.0.0" ? "127.0.0.1" : address.Host;
        if (::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) != 1) return false;
        length = sizeof(sockaddr_in);
    }
    TFd fd(::socket(peer.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.Valid() || ::connect(fd.Get(), reinterpret_cast<sockaddr*>(&peer), length) != 0) {
        error = ErrnoText(errno);
        return false;
    }
    // With HTTP/1.0 and no keep-alive asked for, the end of the connection marks the end of the
    // answer. The reading loop relies on that and looks at no Content-Length.
    const std::string request = "GET " + path + " HTTP/1.0\r\nHost: localhost\r\n\r\n";
    if (!WriteAll(fd.Get(), request)) {
        error = ErrnoText(errno);
        return false;
    }
    std::string answer;
    char chunk[65536];
    while (answer.size() < MaxAnswer) {
        pollfd wait{fd.Get(), POLLIN, 0};
        if (::poll(&wait, 1, AnswerTimeoutMs) <= 0) {
            error = "no answer within 5 seconds";
            return false;
        }
        const ssize_t n = ::read(fd.Get(), chunk, sizeof chunk);
        if (n < 0) {
            error = ErrnoText(errno);
            return false;
        }
        // The peer has closed its side: the answer is complete.
        if (n == 0) break;
        answer.append(chunk, static_cast<std::size_t>(n));
    }
    const auto headEnd = answer.find("\r\n\r\n");
    // The first 12 characters hold the version and the status code. Both versions are accepted,
    // since a server may answer a 1.0 request with a 1.1 status line. Any other answer is reported
    // by its first line.
    if (answer.compare(0, 12, "HTTP/1.1 200") != 0 && answer.compare(0, 12, "HTTP/1.0 200") != 0) {
        error = "the listener answered " + answer.substr(0, answer.find("\r\n"));
        return false;
    }
    body = headEnd == std::string::npos ? std::string() : answer.substr(headEnd + 4);
    return true;
}

// A label value of the text format, from after its opening quote; at ends after the closing one.
std::string LabelValue(const std::string& line, std::size_t& at) {
    // Undoes the format's escapes: a backslash followed by n becomes a line break, and before
    // another character the backslash is dropped, so an escaped quote does not end the value.
    std::string value;
    while (at < line.size() && line[at] != '"') {
        if (line[at] == '\\' && at + 1 < line.size()) {
            ++at;
            value += line[at] == 'n' ? '\n' : line[at];
        } else {
            value += line[at];
        }
        ++at;
    }
    // Steps over the closing quote. When the quote is missing, at ends one past the line's length,
    // which ParseMetricsText catches by comparing with >= before it uses at again.
    ++at;
    return value;
}

// The identity of a source in both the metrics and the /status text. Ports stay text and the
// members compare in this order, so the printed list has port "10000" before "9995" for the same
// address.
struct TSourceKey {
    std::string Source, Port, Protocol, Transport;
    auto operator<=>(const TSourceKey&) const = default;
};

struct TSourceStatus {
    std::string State = "unknown";
    double Datagrams = 0, Flows = 0, Written = 0, LastDatagram = 0;
    std::map<std::string, double> Losses;  // by what the metric counts
};

// Each source's figures from the samples of one scrape.
std::map<TSourceKey, TSourceStatus> Sources(const std::vector<TMetricSample>& samples) {
    // Only the metrics named here count as losses. The text on the right is printed after the
    // count and is also the key in Losses, so two metrics given the same text would be added
    // together.
    static const std::map<std::string, std::string> losses = {
        {"tallowmere_source_kernel_dropped_datagrams_total", "kernel drops"},
        {"tallowmere_source_rows_refused_total", "rows refused"},
        {"tallowmere_source_rows_without_template_total", "without template"},
        {"tallowmere_source_rows_write_failed_total", "write failures"},
        {"tallowmere_source_rows_not_written_at_stop_total", "not written at a stop"},
        {"tallowmere_source_rows_undecoded_total", "undecoded"},
        {"tallowmere_source_sequence_gap_flows_total", "flows missing"},
        {"tallowmere_source_sequence_gap_datagrams_total", "datagrams missing"},
    };
    std::map<TSourceKey, TSourceStatus> sources;
    for (const TMetricSample& s : samples) {
        // Other families must be left out before the lookup below, which creates an entry for
        // whatever labels it is given and would list a source that does not exist.
        if (s.Name.rfind("tallowmere_source_", 0) != 0) continue;
        const auto label = [&s](const char* name) {
            const auto it = s.Labels.find(name);
            return it == s.Labels.end() ? std::string() : it->second;
        };
        TSourceStatus& status =
            sources[{label("source"), label("port"), label("protocol"), label("transport")}];
        // Counters are added up, because samples that differ only in labels outside the key fall
        // on the same source. The timestamp below is a point in time, so it is replaced instead.
        if (s.Name == "tallowmere_source_datagrams_received_total") status.Datagrams += s.Value;
        if (s.Name == "tallowmere_source_flows_decoded_total") status.Flows += s.Value;
        if (s.Name == "tallowmere_source_rows_written_total") status.Written += s.Value;
        if (s.Name == "tallowmere_source_last_datagram_timestamp_seconds")
            status.LastDatagram = s.Value;
        // The state is taken from the label of a sample whose value is above 0; a source without
        // one stays "unknown".
        if (s.Name == "tallowmere_source_receiving" && s.Value > 0) status.State = label("state");
        if (const auto loss = losses.find(s.Name); loss != losses.end())
            status.Losses[loss->second] += s.Value;
    }
    return sources;
}

std::string Number(double value) {
    // Whole values are printed without decimals and others with one: 250 gives "250", 12.5 gives
    // "12.5" and 2.04 gives "2.0".
    std::ostringstream text;
    text << std::fixed
         << std::setprecision(value == static_cast<double>(static_cast<std::int64_t>(value)) ? 0
                                                                                             : 1)
         << value;
    return text.str();
}

std::string LocalTimeText(std::time_t when) {
    std::tm local{};
    ::localtime_r(&when, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

std::string AgeText(std::int64_t seconds) {
    // A time slightly ahead of this clock counts as now.
    if (seconds < 0) seconds = 0;
    // Each unit is kept until two of the next are full, so the rounding down loses less and "1
    // days" cannot appear: 119 gives "119 s", 120 gives "2 min", 7199 gives "119 min", 7200 gives
    // "2 h" and 172800 gives "2 days".
    if (seconds < 120) return std::to_string(seconds) + " s";
    if (seconds < 7200) return std::to_string(seconds / 60) + " min";
    if (seconds < 2 * 86400) return std::to_string(seconds / 3600) + " h";
    return std::to_string(seconds / 86400) + " days";
}

void PrintSource(std::ostream& out, const TSourceKey& key, const TSourceStatus& now,
                 const TSourceStatus* before, double seconds,
                 const std::vector<std::string>& writing) {
    out << key.Source << "  " << key.Transport << ":" << key.Port << "  " << key.Protocol << "  "
        << now.State << '\n';
    // A source that was not in the first scrape has nothing to subtract, so its rate line is left
    // out. With 1000 datagrams before, 1250 now and 2 seconds between, the rate is 125
    // datagrams/s.
    if (before != nullptr && seconds > 0) {
        out << "  rate:          " << Number((now.Datagrams - before->Datagrams) / seconds)
            << " datagrams/s, " << Number((now.Flows - before->Flows) / seconds) << " flows/s\n";
    }
    out << "  since start:   " << Number(now.Datagrams) << " datagrams, " << Number(now.Flows)
        << " flows, " << Number(now.Written) << " rows written\n";
    const std::time_t nowSeconds = std::time(nullptr);
    // A zero time has two meanings: with datagrams counted, the collector gave no timestamp for
    // them; without, nothing has arrived.
    out << "  last datagram: "
        << (now.LastDatagram > 0
                ? LocalTimeText(static_cast<std::time_t>(now.LastDatagram)) + " (" +
                      AgeText(nowSeconds - static_cast<std::int64_t>(now.LastDatagram)) + " ago)"
                : std::string(now.Datagrams > 0 ? "not told by this collector" : "none yet"))
        << '\n';
    std::string losses;
    // Counters that stand at 0 are passed over, so "none" also covers a source whose loss metrics
    // are all present but zero.
    for (const auto& [what, count] : now.Losses)
        if (count != 0) losses += (losses.empty() ? "" : ", ") + Number(count) + " " + what;
    out << "  losses:        " << (losses.empty() ? "none" : losses) << '\n';
    if (writing.empty()) out << "  writing:       nothing yet\n";
    for (const std::string& name : writing) out << "  writing:       " << name << '\n';
}

// The /status lines "stream <address> <port> <transport> <family> <stream> <sender> <writing>",
// tab-separated: what each source's streams write, by source.
std::map<TSourceKey, std::vector<std::string>> Writing(const std::string& text) {
    std::map<TSourceKey, std::vector<std::string>> writing;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::istringstream parts(line);
        // std::getline yields no empty field after a final tab. A stream that writes nothing
        // therefore gives seven fields and fails the count below, while empty fields in the middle
        // keep their places.
        for (std::string field; std::getline(parts, field, '\t');) fields.push_back(field);
        // The line has the transport before the family, and the key has them the other way round,
        // hence fields 4 and then 3. In the wrong order no source would find its files.
        if (fields.size() == 8 && fields[0] == "stream" && !fields[7].empty())
            writing[{fields[1], fields[2], fields[4], fields[3]}].push_back(fields[7]);
    }
    return writing;
}

}  // namespace

std::vector<TMetricSample> ParseMetricsText(const std::string& text) {
    std::vector<TMetricSample> samples;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#') continue;
        TMetricSample sample;
        // The name ends at the label block or, for a sample without labels, at the space before
        // its value.
        std::size_t at = line.find_first_of("{ ");
        if (at == std::string::npos) continue;
        sample.Name = line.substr(0, at);
        if (line[at] == '{') {
            ++at;
            // Each round takes one name="value" pair and the comma after it. In
            // {source="r1",port="9995"} the first round leaves at on the p of port, the second on
            // the closing brace, which ends the loop. A label without ="  ends it early.
            while (at < line.size() && line[at] != '}') {
                const auto equals = line.find('=', at);
                if (equals == std::string::npos || equals + 1 >= line.size() ||
                    line[equals + 1] != '"')
                    break;
                const std::string name = line.substr(at, equals - at);
                at = equals + 2;
                sample.Labels[name] = LabelValue(line, at);
                if (at < line.size() && line[at] == ',') ++at;
            }
            // The line ended inside the label block, so it has no value to read.
            if (at >= line.size()) continue;
            ++at;
        }
        // std::stod skips the leading space, takes "NaN" and "+Inf" as the format writes them, and
        // ignores a timestamp after the value. It throws when no number starts there, and the line
        // is then dropped.
        try {
            sample.Value = std::stod(line.substr(at));
        } catch (...) {
            continue;
        }
        samples.push_back(std::move(sample));
    }
    return samples;
}

// Blocks for interval between its two scrapes; the totals shown come from the second one.
int RunStatusCommand(std::ostream& out, std::ostream& err, std::chrono::milliseconds interval) {
    TNFAppConfiguration config;
    std::string error;
    if (!LoadConfigFile(AppFolders().Config, config, error)) {
        err << "tallowmere status: " << error << '\n';
        return 1;
    }
    const std::optional<TMetricsAddress> address = ParseMetricsAddress(config.MetricsAddress());
    // An address that cannot be parsed is treated like a listener that is off, as there is nobody
    // to ask in either case.
    if (!address || address->Off) {
        err << "tallowmere status: the metrics listener is off in "
            << ConfigFileName(AppFolders().Config)
            << ", and the running collector is asked through it (tallowmere --config metrics "
            << DefaultMetricsAddress << ")\n";
        return 1;
    }
    std::string first, second, streams;
    const auto began = std::chrono::steady_clock::now();
    if (!HttpGet(*address, "/metrics", first, error)) {
        err << "tallowmere status: no collector answers on " << address->ListenText() << ": "
            << error << '\n';
        return 1;
    }
    std::this_thread::sleep_for(interval);
    // The measured time is used, not interval, because the first request and a late wake-up
    // lengthen the span that the counters grew in. It is taken before the second scrape starts.
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    // /status is asked for only once the second scrape has succeeded, so error tells of the
    // request that failed.
    if (!HttpGet(*address, "/metrics", second, error) ||
        !HttpGet(*address, "/status", streams, error)) {
        err << "tallowmere status: the collector on " << address->ListenText()
            << " stopped answering: " << error << '\n';
        return 1;
    }
    const auto before = Sources(ParseMetricsText(first));
    const auto now = Sources(ParseMetricsText(second));
    const auto writing = Writing(streams);
    out << "Collector on " << address->ListenText() << ": " << now.size()
        << (now.size() == 1 ? " source\n" : " sources\n");
    // The second scrape decides what is listed: a source that has gone since the first is not
    // shown, and a new one is shown without a rate.
    for (const auto& [key, status] : now) {
        const auto earlier = before.find(key);
        const auto files = writing.find(key);
        PrintSource(out, key, status, earlier == before.end() ? nullptr : &earlier->second, seconds,
                    files == writing.end() ? std::vector<std::string>() : files->second);
    }
    return 0;
}

// Walks the record as it came from the exporter, in network byte order. Names are appended to
// fields as they are read and stay there when the result is false, which lets RunTemplatesCommand
// show the readable part of a record that is cut short.
bool TemplateFieldTexts(const std::vector<std::uint8_t>& record, int version, int kind,
                        std::vector<std::string>& fields) {
    // High byte first: 0x01 0x02 gives 258. It does not check the length, so every use needs a
    // size check before it.
    const auto u16 = [&record](std::size_t at) {
        return static_cast<unsigned>(record[at] << 8 | record[at + 1]);
    };
    if (record.size() < 4) return false;
    std::size_t at = 4;
    std::size_t count = u16(2);  // V9 and IPFIX templates, IPFIX options: the field count
    std::size_t scopes = 0;
    // Options templates have a header of six bytes instead of four, and the two versions fill its
    // last four differently.
    if (kind == TStoredTemplate::skOptionsTemplate) {
        if (record.size() < 6) return false;
        // Lengths of 4 and 8 bytes, for example, give 1 scope and 2 options, so count is 3.
        if (version == 9) {
            // V9 options: the scope and option lengths in bytes, four bytes a field.
            scopes = u16(2) / 4;
            count = scopes + u16(4) / 4;
        } else {
            // In IPFIX the count read above already includes the scope fields, so only their
            // number is taken here.
            scopes = u16(4);
        }
        at = 6;
    }
    for (std::size_t i = 0; i < count; ++i) {
        // The count is the record's own claim; each field's four bytes must be there before they
        // are read.
        if (at + 4 > record.size()) return false;
        unsigned type = u16(at);
        const unsigned size = u16(at + 2);
        at += 4;
        std::string name;
        // In IPFIX the top bit of the type says that a four-byte enterprise number follows the
        // length. It is cleared to get the element's number: type 0x8001 with enterprise 9 gives
        // "E9_1". A V9 type keeps the bit as part of its number.
        if (version == 10 && (type & 0x8000) != 0) {
            if (at + 4 > record.size()) return false;
            const std::uint32_t enterprise = static_cast<std::uint32_t>(record[at]) << 24 |
                                             static_cast<std::uint32_t>(record[at + 1]) << 16 |
                                             static_cast<std::uint32_t>(record[at + 2]) << 8 |
                                             record[at + 3];
            at += 4;
            type &= 0x7FFF;
            // Enterprise elements are shown by number and not looked up, since their numbers are
            // separate from the standard ones.
            name = "E" + std::to_string(enterprise) + "_" + std::to_string(type);
        } else if (i < scopes && version == 9) {
            // V9 numbers its scope types separately from its field types, so the first fields of
            // an options template need their own lookup.
            name = V9ScopeName(static_cast<std::uint16_t>(type));
        } else {
            const TV9FieldType* row = version == 10
                                          ? FindIpfixFieldType(static_cast<std::uint16_t>(type))
                                          : FindV9FieldType(static_cast<std::uint16_t>(type));
            // A type that the table lacks, or has without a name, is shown by its number, as in
            // "FIELD_300".
            name = row != nullptr && row->Name[0] != '\0' ? row->Name
                                                          : "FIELD_" + std::to_string(type);
        }
        // The length 65535 marks an IPFIX field of variable length, whose real length stands in
        // each data record.
        fields.push_back(name + "(" + (size == 0xFFFF ? std::string("var") : std::to_string(size)) +
                         ")");
    }
    return true;
}

int RunTemplatesCommand(std::ostream& out, std::ostream& err) {
    const std::string state = AppFolders().State;
    if (state.empty()) {
        err << "tallowmere templates: this installation keeps templates for a run only\n";
        return 1;
    }
    const std::string path = AddTrailingBackslash(state) + TTemplateStore::FileName;
    std::string bytes;
    if (!ReadWholeFile(path, bytes)) {
        err << "tallowmere templates: cannot read \"" << path << "\": " << ErrnoText(errno) << '\n';
        return 1;
    }
    const TTemplateStateRead read =
        DecodeTemplateState({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    if (!read.Ok) {
        err << "tallowmere templates: \"" << path << "\" cannot be used: " << read.Problem << '\n';
        return 1;
    }
    // Read once, so that all ages in the list are counted from the same moment.
    const std::int64_t now = std::time(nullptr);
    out << "Templates in " << path << ", written " << LocalTimeText(read.Written) << ":\n";
    std::size_t shown = 0;
    for (const TStoredTemplate& t : read.Templates) {
        if (!t.IsTemplate()) continue;  // an init time or an export time: no template
        std::vector<std::string> fields;
        // A record that fails is still listed, with the fields found before the failure.
        const bool readable = TemplateFieldTexts(t.Record, t.Version, t.Kind, fields);
        out << t.Source << "  " << (t.Version == 10 ? "IPFIX" : "V9") << "  "
            << (t.Kind == TStoredTemplate::skOptionsTemplate ? "options template" : "template")
            << "  domain " << t.Domain << "  id " << t.TemplateId() << "  " << fields.size()
            << " fields  received " << AgeText(now - t.Received) << " ago\n";
        out << "  " << (readable ? "" : "(cut short) ");
        for (std::size_t i = 0; i < fields.size(); ++i) out << (i ? ", " : "") << fields[i];
        out << '\n';
        // Counts the lines printed and not the entries read: a state file that holds only times
        // still prints "(none)".
        ++shown;
    }
    if (shown == 0) out << "(none)\n";
    return 0;
}

}  // namespace tallowmere
