/*
 * Turns the words after "query" into a TQueryOptions and hands it to RunQuery, whose result
 * becomes the exit code. ReadOptions goes over the words once, left to right, and joins those that
 * are not options into one filter text. A word it cannot take ends the command with status 2
 * before RunQuery is reached. The configuration file is read only after the words are accepted,
 * and only when they name no folder, so the help text and --dir work without one.
 */
#include "app/TQueryCommand.h"

#include <ctime>
#include <ostream>

#include "app/AppFolders.h"
#include "app/AppState.h"
#include "config/ConfigFile.h"
#include "config/NFAppConfiguration.h"
#include "query/QueryValues.h"
#include "query/TQuery.h"
#include "text/SplitString.h"

namespace tallowmere {

namespace {

// Splits at commas and drops empty pieces: "src,,dst/24" gives "src" and "dst/24", and an empty
// text gives an empty list.
std::vector<std::string> Columns(const std::string& text) {
    std::vector<std::string> out;
    std::size_t begin = 0;
    // begin may equal the size, after a trailing comma or for an empty text. That last round finds
    // end equal to begin and adds nothing.
    while (begin <= text.size()) {
        // Without a further comma, find returns npos, the largest size_t, so the minimum is the
        // end of the text. begin then becomes size + 1 and the loop ends.
        const std::size_t end = std::min(text.find(',', begin), text.size());
        if (end > begin) out.push_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
    return out;
}

// Leaves out untouched on failure. Zero passes, so a caller that needs at least 1 tests for it.
// The upper bound also fits a 32-bit size_t, which keeps the cast exact.
bool Count(const std::string& text, std::size_t& out) {
    const auto n = ParseDecimal(text);
    if (!n || *n > 1000000000) return false;
    out = static_cast<std::size_t>(*n);
    return true;
}

// The options of the words, or false with a message in error.
bool ReadOptions(const std::vector<std::string>& args, TQueryOptions& o, bool& help,
                 std::string& error) {
    // Read once, so that --since, --from and --until on one command line are all reckoned from the
    // same moment.
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    std::string filter;
    bool progress = true;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Takes the next word whatever it looks like: "--dir --utc" names a folder "--utc". It
        // moves the loop's own index, so the value is not read again as a word, while a stays
        // bound to the option and can still be named in a message.
        const auto value = [&](std::string& out) {
            if (i + 1 >= args.size()) {
                error = a + " needs a value";
                return false;
            }
            out = args[++i];
            return true;
        };
        std::string v;
        // Ends the reading at once: a wrong word before --help still fails, one after it is never
        // looked at.
        if (a == "--help" || a == "-h") {
            help = true;
            return true;
        } else if (a == "--") {
            // Everything after "--" belongs to the filter, even words that begin with two dashes.
            for (++i; i < args.size(); ++i) filter += (filter.empty() ? "" : " ") + args[i];
            break;
        } else if (a == "--dir" || a == "-R") {
            if (!value(o.Folder)) return false;
        } else if (a == "--since") {
            if (!value(v)) return false;
            const auto d = ParseDuration(v);
            if (!d) {
                error = "not a duration: " + v + " (30s, 5m, 1h, 2d, 1w)";
                return false;
            }
            // Both sides are in seconds: at 1700000000, "1h" gives 1699996400. --from sets the
            // same field, so the later of the two options wins.
            o.From = now - *d;
        } else if (a == "--from" || a == "--until") {
            if (!value(v)) return false;
            const auto t = ParseTimeArgument(v, now, error);
            if (!t) return false;
            (a == "--from" ? o.From : o.Until) = *t;
        } else if (a == "--top") {
            // Zero is refused because a Top of 0 means that no --top was given. The message is
            // written only if value() has not already set one for a missing word.
            if (!value(v) || !Count(v, o.Top) || o.Top == 0) {
                if (error.empty()) error = "--top needs a count of at least 1: " + v;
                return false;
            }
        } else if (a == "--by") {
            if (!value(v)) return false;
            // Repeated --by options add up: "--by src --by dst" groups by both. --columns, in
            // contrast, replaces an earlier list.
            for (auto& c : Columns(v)) o.By.push_back(c);
        } else if (a == "--order") {
            if (!value(v)) return false;
            if (v == "bytes")
                o.Order = TQueryOrder::qoBytes;
            else if (v == "packets")
                o.Order = TQueryOrder::qoPackets;
            else if (v == "flows")
                o.Order = TQueryOrder::qoFlows;
            else {
                error = "--order takes bytes, packets or flows, not " + v;
                return false;
            }
        } else if (a == "--every") {
            if (!value(v)) return false;
            const auto d = ParseDuration(v);
            if (!d || *d <= 0) {
                error = "not a step: " + v + " (30s, 1m, 1h, 1d)";
                return false;
            }
            o.Every = *d;
        } else if (a == "--limit" || a == "-n") {
            // Zero is accepted here, unlike for --top, and stands for all rows.
            if (!value(v) || !Count(v, o.Limit)) {
                if (error.empty()) error = a + " needs a count: " + v;
                return false;
            }
        } else if (a == "--columns") {
            if (!value(v)) return false;
            o.Columns = Columns(v);
        } else if (a == "--format" || a == "-o") {
            if (!value(v)) return false;
            if (v == "table")
                o.Output = TQueryOutput::qoTable;
            else if (v == "csv")
                o.Output = TQueryOutput::qoCsv;
            else if (v == "json")
                o.Output = TQueryOutput::qoJson;
            else {
                error = "--format takes table, csv or json, not " + v;
                return false;
            }
        } else if (a == "--utc") {
            o.Utc = true;
        } else if (a == "--threads") {
            std::size_t n = 0;
            if (!value(v) || !Count(v, n) || n == 0 || n > 1024) {
                error = "--threads needs a count from 1 to 1024";
                return false;
            }
            // The check above keeps n within 1024, so the narrower type loses nothing.
            o.Threads = static_cast<unsigned>(n);
        } else if (a == "--no-progress") {
            progress = false;
        } else if (a == "--quiet" || a == "-q") {
            o.Quiet = true;
        } else if (a.size() > 1 && a[0] == '-' && a[1] == '-') {
            error = "unknown option: " + a;
            return false;
        } else {
            // Words are joined by one space, so a filter may be given quoted as one word or as
            // several, with options in between.
            filter += (filter.empty() ? "" : " ") + a;
        }
    }
    // Done after the loop because --by may follow --top on the command line.
    if (o.Top > 0 && o.By.empty()) o.By = {"src"};
    o.Filter = filter;
    o.Progress = progress;
    return true;
}

}  // namespace

// Messages about the command line go to err with status 2, while requested help goes to out with
// status 0.
int RunQueryCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                    bool errIsTerminal) {
    TQueryOptions options;
    bool help = false;
    std::string error;
    if (!ReadOptions(args, options, help, error)) {
        err << "tallowmere query: " << error << " (see tallowmere query --help)\n";
        return 2;
    }
    if (help) {
        out << QueryUsageText();
        return 0;
    }
    // The progress line needs both: --no-progress can turn it off on a terminal, but nothing turns
    // it on when err is a file or a pipe.
    options.Progress = options.Progress && errIsTerminal;
    if (options.Folder.empty()) {
        TNFAppConfiguration config;
        // A file that cannot be read and one that names no output folder end the same way. Only
        // the load's own message, if there is one, tells them apart.
        if (!LoadConfigFile(AppFolders().Config, config, error) || config.OutputFolder().empty()) {
            err << "tallowmere query: no folder given (--dir FOLDER) and no output folder in "
                << ConfigFileName(AppFolders().Config) << (error.empty() ? "" : ": " + error)
                << "\n";
            return 2;
        }
        options.Folder = config.OutputFolder();
    }
    return RunQuery(options, out, err);
}

// A raw string, printed with its line breaks as they stand. ReadOptions does not use it, so a
// changed option has to be changed here too. Defaults named here, such as 20 rows for --limit, are
// not set in ReadOptions either.
std::string QueryUsageText() {
    return R"(Usage: tallowmere query [--dir FOLDER] [OPTIONS] [FILTER...]

Reads the flow files of FOLDER (NetFlow.ini's output folder unless given): CSV and fixed-width,
plain or zstd, every family, files still being written up to their last whole line. Without
--top, --by or --every it lists the rows the filter selects.

Filter (words joined into one expression; see docs/query.md):
  [src|dst] host ADDRESS     [src|dst] net 10.0.0.0/8     [src|dst] port 53
  proto tcp|udp|icmp|N       exporter ADDRESS             [in|out] if N
  flags SA (letters of FSRPAUEC)                          [src|dst] as N
  COLUMN =|!=|<|<=|>|>= VALUE   (a query name such as bytes, or any column: SrcAS = 65001)
  not, and, or, ( )

Options:
  --since 1h                 rows of the last hour (s, m, h, d, w)
  --from TIME, --until TIME  "yyyy-mm-dd hh:nn[:ss]" in local time, with Z or " UTC" for UTC
  --top N [--by COLUMNS]     the N largest groups (by src unless --by says), with shares
  --by COLUMNS               group by columns, comma-separated: src, dst/24, srcnet/16,
                             srcport, dstport, proto, exporter, inif, outif, any column
  --order bytes|packets|flows   what orders the groups (bytes)
  --every 1m                 a time series: one step of that length per row (with --by: per
                             step and group, --top N per step)
  --limit N, -n N            rows of a listing (20; 0 for all)
  --columns COLUMNS          the columns of a listing
  --format table|csv|json    an aligned table (the default), CSV, or JSON lines
  --utc                      times of a series in UTC instead of local time
  --threads N                scanning threads (one per core)
  --no-progress, --quiet     no progress line; no totals line
)";
}

}  // namespace tallowmere
