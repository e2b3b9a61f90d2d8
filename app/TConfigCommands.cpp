#include "app/TConfigCommands.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/AppState.h"
#include "app/ServiceFolders.h"
#include "config/Config.h"
#include "config/ConfigFile.h"
#include "config/Masking.h"
#include "config/MetricsAddress.h"
#include "config/NewSource.h"
#include "decoding/Protocols.h"
#include "net/Generics.h"
#include "output/Destinations.h"
#include "text/TextRules.h"

namespace tallowmere {

namespace {

using TArgs = std::vector<std::string>;

struct TContext {
    const TArgs& Args;  // after the subcommand word
    std::istream& In;
    std::ostream& Out;
    std::ostream& Err;
    TNFAppConfiguration& Config;
};

int Usage(std::ostream& err, const std::string& message) {
    err << "tallowmere --config: " << message << '\n';
    return ccUsageError;
}

bool IsDigits(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

std::string ProtocolName(TProtocol protocol) {
    return FamilyName(StandardProtocols(), protocol);
}

// Finds the one source that N (1-based, as show lists them) or an address names; -1 after
// reporting why there is none.
int SelectSource(const TContext& c, const std::string& selector, std::ostream& err) {
    if (IsDigits(selector)) {
        const unsigned long n = selector.size() > 6 ? 0 : std::stoul(selector);
        if (n < 1 || n > static_cast<unsigned long>(c.Config.Count())) {
            Usage(err, "there is no source number " + selector + " (the configuration has " +
                           std::to_string(c.Config.Count()) + ")");
            return -1;
        }
        return static_cast<int>(n - 1);
    }
    int found = -1, matches = 0;
    for (int i = 0; i < c.Config.Count(); ++i) {
        if (SameTextAscii(c.Config.GetSource(i)->Src(), Trim(selector))) {
            if (found < 0) found = i;
            ++matches;
        }
    }
    if (matches == 0) {
        Usage(err, "no source has the address " + selector);
        return -1;
    }
    if (matches > 1) {
        Usage(err, std::to_string(matches) + " sources have the address " + selector +
                       "; give the number that show lists instead");
        return -1;
    }
    return found;
}

int Show(const TContext& c) {
    if (!c.Args.empty()) return Usage(c.Err, "show takes no argument");
    const TNFAppConfiguration& config = c.Config;
    auto& out = c.Out;
    out << "Configuration file: " << ConfigFileName(AppFolders().Config) << '\n';
    const TDestination* destination = StandardDestinations().Find(config);
    if (destination != nullptr && destination->Describe) {
        out << "Destination:        " << destination->Describe(config) << '\n';
    } else {
        out << "Destination:        unknown type " << int{config.DestinationType()} << '\n';
    }
    out << "Output folder:      " << config.OutputFolder() << '\n';
    out << "Connection string:  " << MaskConnectionString(config.ConnectionString()) << '\n';
    const TFileRules& rules = config.FileRules();
    out << "File rollover:      100000 records"
        << (rules.RolloverSeconds > 0
                ? " or " + std::to_string(rules.RolloverSeconds) + " seconds, whichever comes first"
                : std::string())
        << '\n';
    out << "Files being written: "
        << (rules.MarkInProgress ? std::string("end in ") + InProgressSuffix : "as finished")
        << '\n';
    out << "File retention:     "
        << (rules.RetentionDays > 0 ? std::to_string(rules.RetentionDays) + " days"
                                    : std::string("no age limit"))
        << ", "
        << (rules.RetentionMiB > 0 ? std::to_string(rules.RetentionMiB) + " MiB"
                                   : std::string("no size limit"))
        << '\n';
    out << "Receive sockets:    "
        << (config.ReceiveSockets() == 0 ? std::string("auto")
                                         : std::to_string(config.ReceiveSockets()))
        << " per shared port\n";
    out << "Receive threads:    "
        << (config.ReceiveThreads() == TNFAppConfiguration::ReceiveThreadsAuto
                ? std::string("auto")
                : std::to_string(config.ReceiveThreads()))
        << " per UDP socket\n";
    out << "Metrics:            "
        << (config.MetricsAddress().empty() ? std::string(DefaultMetricsAddress) + " (the default)"
                                            : config.MetricsAddress())
        << '\n';
    out << "Enrichment:         "
        << (config.EnrichmentFile().empty() ? std::string("none") : config.EnrichmentFile())
        << (config.EnrichedColumns() ? " (columns in files and ODBC tables too)" : "") << '\n';
    out << "Sources:            " << config.Count() << '\n';
    for (int i = 0; i < config.Count(); ++i) {
        const TSource& s = *config.GetSource(i);
        out << "  " << (i + 1) << ". " << s.Src() << "  "
            << (s.IPProtocol() == ippTCP ? "TCP:" : "UDP:") << s.Port() << "  "
            << ProtocolName(s.Protocol()) << "  " << (s.Enabled() ? "enabled" : "disabled");
        if (!s.Description().empty()) out << "  \"" << s.Description() << '"';
        out << '\n';
    }
    if (!config.ChecksumOk()) {
        out << "Warning: the check of the \"Config\" section does not match (edited by hand)\n";
    }
    std::istringstream lines(config.ErrorMsg());
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) out << "Warning: " << line << '\n';
    }
    for (const std::string& line : RefusalLines(ConfigFileName(AppFolders().Config), config))
        out << "Refused: " << line << '\n';
    return ccOk;
}

// The switch of each family but NetFlow, the default: "--" and the family's name in lower case.
std::vector<std::pair<std::string, TProtocol>> FamilySwitches() {
    std::vector<std::pair<std::string, TProtocol>> switches;
    for (const TProtocolRow& row : StandardProtocols()) {
        const std::string word = "--" + LowerCaseAscii(row.Name);
        if (row.Family == fpNetFlow ||
            std::any_of(switches.begin(), switches.end(),
                        [&](const auto& known) { return known.second == row.Family; }))
            continue;
        switches.emplace_back(word, row.Family);
    }
    return switches;
}

// The switches of add-source, which may stand anywhere after the subcommand; the other words
// are ADDRESS PORT [DESCRIPTION]. False after reporting a wrong or contradictory switch.
bool ReadSourceSwitches(const TContext& c, TArgs& words, TSourceFields& fields) {
    const auto families = FamilySwitches();
    std::string oneOf;  // "--sflow and --syslog"
    std::string known;  // "--sflow, --syslog, --tcp"
    for (std::size_t i = 0; i < families.size(); ++i) {
        oneOf += (i == 0 ? "" : i + 1 == families.size() ? " and " : ", ") + families[i].first;
        known += families[i].first + ", ";
    }
    known += "--tcp";
    bool familyGiven = false;
    for (const std::string& word : c.Args) {
        const auto family = std::find_if(families.begin(), families.end(),
                                         [&](const auto& f) { return f.first == word; });
        if (family != families.end()) {
            if (familyGiven) {
                Usage(c.Err, "give at most one of " + oneOf);
                return false;
            }
            familyGiven = true;
            fields.Protocol = family->second;
        } else if (word == "--tcp") {
            fields.IPProtocol = ippTCP;
        } else if (word.size() > 2 && word.starts_with("--")) {
            Usage(c.Err, "unknown switch of add-source: " + word + " (known: " + known + ")");
            return false;
        } else {
            words.push_back(word);
        }
    }
    return true;
}

int AddSource(const TContext& c) {
    TSourceFields fields;
    TArgs words;
    if (!ReadSourceSwitches(c, words, fields)) return ccUsageError;
    if (words.size() < 2) return Usage(c.Err, "add-source needs ADDRESS PORT [DESCRIPTION]");
    if (words.size() > 3)
        return Usage(c.Err, "unexpected argument after the description: " + words[3]);
    fields.Address = words[0];
    fields.Port = words[1];
    fields.Description = words.size() > 2 ? words[2] : std::string();
    TNewSource added = NewSource(fields);
    if (!added.Source) return Usage(c.Err, added.Message + (added.BadPort ? ": " + words[1] : ""));
    const int same = FindSameSource(c.Config, *added.Source);
    if (same >= 0) {
        const TSource& s = *c.Config.GetSource(same);
        return Usage(c.Err, "source number " + std::to_string(same + 1) +
                                " already has the address " + s.Src() + " and " +
                                (s.IPProtocol() == ippTCP ? "TCP" : "UDP") + " port " +
                                std::to_string(s.Port()) +
                                (s.Description().empty() ? "" : " (\"" + s.Description() + "\")") +
                                ": one address, port and transport make one source");
    }
    // A name is taken as the operator wrote it: it may resolve only where the collector runs, or
    // later. But one that resolves nowhere now is most often a typing error.
    const TSource& source = *added.Source;
    if (!IsIPv4Address(source.Src()) && !IsIPv6Address(source.Src()) && source.IP().empty()) {
        c.Err << "tallowmere --config: warning: the name " << source.Src()
              << " does not resolve to an address now (hosts file and DNS): until it does where "
                 "the collector runs, no datagram is taken as this source's\n";
    }
    c.Config.Append(std::move(added.Source));
    return ccOk;
}

int RemoveSource(const TContext& c) {
    if (c.Args.size() != 1) return Usage(c.Err, "remove-source needs one N or ADDRESS");
    const int idx = SelectSource(c, c.Args[0], c.Err);
    if (idx < 0) return ccUsageError;
    c.Config.Remove(idx);
    c.Config.SetModified();
    return ccOk;
}

int SetEnabled(const TContext& c, bool enabled) {
    if (c.Args.size() != 1) {
        return Usage(c.Err,
                     std::string(enabled ? "enable" : "disable") + " needs one N or ADDRESS");
    }
    const int idx = SelectSource(c, c.Args[0], c.Err);
    if (idx < 0) return ccUsageError;
    c.Config.GetSource(idx)->SetEnabled(enabled);
    return ccOk;
}

// Takes a last argument "enriched" off args: the destination's rows get the enrichment columns.
bool TakeEnriched(TArgs& args) {
    if (args.size() < 2 || UpperCaseAscii(args.back()) != "ENRICHED") return false;
    args.pop_back();
    return true;
}

// A whole number from 0 to max for an option of output; false (told) when it is none.
bool OptionNumber(const TContext& c, const std::string& option, const std::string& text,
                  std::int64_t max, std::int64_t& number) {
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), number);
    if (parsed.ec == std::errc() && parsed.ptr == text.data() + text.size() && number >= 0 &&
        number <= max)
        return true;
    Usage(c.Err,
          option + " must be a whole number from 0 (off) to " + std::to_string(max) + ": " + text);
    return false;
}

// The options of output that set the file rules; the words that are not options are left in
// words, in order. False (told) on a bad option.
bool FileRuleOptions(const TContext& c, TFileRules& rules, TArgs& words) {
    for (std::size_t i = 0; i < c.Args.size(); ++i) {
        const std::string& word = c.Args[i];
        if (word.rfind("--", 0) != 0) {
            words.push_back(word);
            continue;
        }
        if (i + 1 >= c.Args.size()) {
            Usage(c.Err, word + " needs a value");
            return false;
        }
        const std::string& value = c.Args[++i];
        std::int64_t n = 0;
        if (word == "--rollover") {
            if (!OptionNumber(c, word, value, TFileRules::MaxRolloverSeconds, n)) return false;
            rules.RolloverSeconds = static_cast<int>(n);
        } else if (word == "--keep-days") {
            if (!OptionNumber(c, word, value, TFileRules::MaxRetentionDays, n)) return false;
            rules.RetentionDays = static_cast<int>(n);
        } else if (word == "--keep-mib") {
            if (!OptionNumber(c, word, value, TFileRules::MaxRetentionMiB, n)) return false;
            rules.RetentionMiB = n;
        } else if (word == "--in-progress") {
            const std::string mark = LowerCaseAscii(value);
            if (mark != "part" && mark != "none") {
                Usage(c.Err, "--in-progress must be part or none: " + value);
                return false;
            }
            rules.MarkInProgress = mark == "part";
        } else {
            Usage(c.Err, "unknown option of output: " + word);
            return false;
        }
    }
    return true;
}

int Output(const TContext& c) {
    TFileRules rules = c.Config.FileRules();
    TArgs args;
    if (!FileRuleOptions(c, rules, args)) return ccUsageError;
    const bool enriched = TakeEnriched(args);
    if (args.empty())
        return Usage(c.Err, "output needs FOLDER [csv|fixed] [zstd] [enriched] [options]");
    if (args.size() > 3) return Usage(c.Err, "unexpected argument: " + args[3]);
    if (Trim(args[0]).empty()) return Usage(c.Err, "the output folder is empty");
    std::optional<TFlatFileType> type;
    bool compressed = false;
    if (args.size() >= 2) {
        const std::string word = UpperCaseAscii(args[1]);
        if (word == "CSV") {
            type = fftCSV;
        } else if (word == "FIXED") {
            type = fftFixed;
        } else {
            return Usage(c.Err, "the file type must be csv or fixed: " + args[1]);
        }
    }
    if (args.size() == 3) {
        if (UpperCaseAscii(args[2]) != "ZSTD")
            return Usage(c.Err, "the compression must be zstd: " + args[2]);
        compressed = true;
    }
    // The service runs in "/": a relative folder would land wherever the collector happens to
    // start, so it is stored as an absolute path.
    std::error_code ec;
    std::filesystem::path folder = std::filesystem::absolute(args[0], ec);
    if (ec) folder = args[0];
    c.Config.SetDestinationType(dtFlatFile);
    c.Config.SetFileRules(rules);
    c.Config.SetOutputFolder(folder.lexically_normal().string());
    if (type) c.Config.SetFlatFileType(*type);
    // A file type given without zstd means plain files; the folder alone keeps what was chosen.
    if (type) c.Config.SetCompressed(compressed);
    if (type || enriched) c.Config.SetEnrichedColumns(enriched);
    if (!std::filesystem::is_directory(folder, ec)) {
        c.Err << "tallowmere --config: note: the folder " << folder.string()
              << " does not exist yet; create it before the collector runs\n";
    }
    return ccOk;
}

int Database(const TContext& c) {
    TArgs args = c.Args;
    const bool enriched = TakeEnriched(args);
    if (args.size() != 1)
        return Usage(c.Err, "database needs one CONNECTION-STRING (or -) [enriched]");
    std::string connection = args[0];
    // "-" reads it from standard input, which keeps the password out of the process list and
    // the shell history.
    if (connection == "-") {
        std::getline(c.In, connection);
        if (!connection.empty() && connection.back() == '\r') connection.pop_back();
    }
    if (Trim(connection).empty()) return Usage(c.Err, "the connection string is empty");
    c.Config.SetDestinationType(dtDatabase);
    c.Config.SetConnectionString(connection);
    c.Config.SetEnrichedColumns(enriched);
    return ccOk;
}

int Enrichment(const TContext& c) {
    if (c.Args.size() != 1) return Usage(c.Err, "enrichment needs one FILE or off");
    if (UpperCaseAscii(c.Args[0]) == "OFF") {
        c.Config.SetEnrichmentFile("");
        return ccOk;
    }
    if (Trim(c.Args[0]).empty()) return Usage(c.Err, "the enrichment file is empty");
    std::error_code ec;
    std::filesystem::path file = std::filesystem::absolute(c.Args[0], ec);
    if (ec) file = c.Args[0];
    c.Config.SetEnrichmentFile(file.lexically_normal().string());
    if (!std::filesystem::exists(file, ec))
        c.Err << "tallowmere --config: note: the file " << file.string()
              << " does not exist yet; write it before the collector runs\n";
    return ccOk;
}

int ReceiveSockets(const TContext& c) {
    if (c.Args.size() != 1) return Usage(c.Err, "receive-sockets needs one N (1 to 64) or auto");
    const std::string& word = c.Args[0];
    if (UpperCaseAscii(word) == "AUTO") {
        c.Config.SetReceiveSockets(0);
        return ccOk;
    }
    const bool digits =
        !word.empty() && word.size() <= 2 &&
        std::all_of(word.begin(), word.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
    const int n = digits ? std::stoi(word) : 0;
    if (n < 1 || n > TNFAppConfiguration::MaxReceiveSockets)
        return Usage(c.Err, "the number of receive sockets must be 1 to 64 or auto: " + word);
    c.Config.SetReceiveSockets(n);
    return ccOk;
}

int ReceiveThreads(const TContext& c) {
    constexpr int Most = TNFAppConfiguration::MaxReceiveThreads;
    const std::string range = "1 to " + std::to_string(Most) + " or auto";
    if (c.Args.size() != 1) return Usage(c.Err, "receive-threads needs one N (" + range + ")");
    const std::string& word = c.Args[0];
    if (UpperCaseAscii(word) == "AUTO") {
        c.Config.SetReceiveThreads(TNFAppConfiguration::ReceiveThreadsAuto);
        return ccOk;
    }
    const bool digits =
        !word.empty() && word.size() <= 2 &&
        std::all_of(word.begin(), word.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
    const int n = digits ? std::stoi(word) : 0;
    if (n < 1 || n > Most)
        return Usage(c.Err, "the number of receive threads must be " + range + ": " + word);
    c.Config.SetReceiveThreads(n);
    return ccOk;
}

int Metrics(const TContext& c) {
    if (c.Args.size() != 1) return Usage(c.Err, "metrics needs one ADDRESS:PORT or off");
    const std::optional<TMetricsAddress> address = ParseMetricsAddress(c.Args[0]);
    if (!address || Trim(c.Args[0]).empty()) {
        return Usage(c.Err,
                     "the metrics address must be an IPv4 address and port (127.0.0.1:9581), an "
                     "IPv6 one in brackets ([::1]:9581) or off: " +
                         c.Args[0]);
    }
    c.Config.SetMetricsAddress(address->Off ? MetricsOff : address->ListenText());
    return ccOk;
}

using TSubcommand = std::function<int(const TContext&)>;

const std::map<std::string, TSubcommand>& Subcommands() {
    static const std::map<std::string, TSubcommand> table = {
        {"show", Show},
        {"add-source", AddSource},
        {"remove-source", RemoveSource},
        {"enable", [](const TContext& c) { return SetEnabled(c, true); }},
        {"disable", [](const TContext& c) { return SetEnabled(c, false); }},
        {"output", Output},
        {"database", Database},
        {"receive-sockets", ReceiveSockets},
        {"receive-threads", ReceiveThreads},
        {"metrics", Metrics},
        {"enrichment", Enrichment},
    };
    return table;
}

}  // namespace

int RunConfigCommand(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                     std::ostream& err, const TServiceManager& Manager) {
    if (args.empty()) {
        return Usage(err,
                     "missing subcommand (show, add-source, remove-source, enable, "
                     "disable, output, database, receive-sockets, receive-threads, metrics or "
                     "enrichment)");
    }
    const auto command = Subcommands().find(args[0]);
    if (command == Subcommands().end()) return Usage(err, "unknown subcommand: " + args[0]);

    const std::string path = ConfigFileName(AppFolders().Config);
    TNFAppConfiguration config;
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) {
        std::string error;
        if (!LoadConfigFile(AppFolders().Config, config, error)) {
            err << "tallowmere --config: Configuration file \"" << path
                << "\" is not accessible or contains errors." << (error.empty() ? "" : " ") << error
                << '\n';
            return ccFileError;
        }
    }
    config.ClearModifiedFlag();
    // What the collector would refuse is never rewritten by a command: a value of "Config" has
    // to be corrected by hand (a missing section is written anew), a refused source's section
    // stays in the file as it is.
    if (args[0] != "show") {
        if (config.FileRefused() && !config.ConfigSectionMissing()) {
            for (const std::string& line : RefusalLines(path, config))
                err << "tallowmere --config: " << line << '\n';
            err << "tallowmere --config: correct the file by hand, then run the command again\n";
            return ccFileError;
        }
        for (const TConfigRefusal& refusal : config.Refusals()) {
            if (refusal.Scope != TConfigRefusal::rsSource) continue;
            err << "tallowmere --config: note: " << RefusalLine(path, refusal)
                << "; the collector leaves this source out, its section is kept as it is\n";
        }
    }

    const TArgs rest(args.begin() + 1, args.end());
    const int status = command->second(TContext{rest, in, out, err, config});
    if (status != ccOk || args[0] == "show") return status;

    std::string error;
    if (!SaveConfigFile(AppFolders().Config, config, error)) {
        err << "tallowmere --config: Configuration is not saved: " << error << '\n';
        return ccFileError;
    }
    out << "Configuration saved to \"" << path << "\"\n";
    const std::string note = ServiceFolderNote(Manager, config);
    if (!note.empty()) err << "tallowmere --config: note: " << note << '\n';
    return ccOk;
}

}  // namespace tallowmere
