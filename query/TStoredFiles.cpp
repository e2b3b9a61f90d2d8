/*
 * Picks the flow files out of a folder by their names and works out how the lines inside them
 * divide into columns. Names are parsed first, so entries that do not fit the pattern are dropped
 * before their details are asked for, and the rest are sorted by time. A header line yields a
 * layout, which the fixed-width splitter then needs for each row; CSV rows need none. A
 * fixed-width header is compared with the known record layouts first, and only failing that is it
 * cut by known column names. Split values are views, valid only while the line and the scratch
 * strings live.
 */
#include "query/TStoredFiles.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <set>

#include "decoding/LocalTime.h"
#include "decoding/fixed/RecordLayouts.h"
#include "decoding/sflow/SFlowFields.h"
#include "decoding/templates/V9FieldTypes.h"
#include "files/FileIo.h"
#include "query/QueryValues.h"

namespace tallowmere {

namespace {

// Empty parts are kept, so "a__b" cut at "_" gives three, and an empty text gives one empty part.
// For the last part end is npos, and substr clamps the oversized count to the text's end.
std::vector<std::string_view> Split(std::string_view text, char at) {
    std::vector<std::string_view> parts;
    std::size_t begin = 0;
    for (;;) {
        const std::size_t end = text.find(at, begin);
        parts.push_back(text.substr(begin, end - begin));
        if (end == std::string_view::npos) return parts;
        begin = end + 1;
    }
}

// False for an empty text, so a bare "-udp" without a port is not taken for a transport suffix.
bool AllDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Every column name the collector writes, with the widths its fixed-width lines give it, for
// cutting a fixed-width header line whose names were cut to widths narrower than themselves.
using TKnownNames = std::map<std::string, std::set<std::uint32_t>, std::less<>>;

// Built on the first call and kept for the life of the program, which is why FixedLayoutOf may
// hand out a pointer into it.
const std::vector<std::span<const TColumn>>& FixedLayouts() {
    static const std::vector<std::span<const TColumn>> layouts = [] {
        std::vector<std::span<const TColumn>> all{V1Record.Columns, V5Record.Columns,
                                                  V7Record.Columns};
        for (std::uint8_t a = 1; a <= 14; ++a)
            if (const TRecordLayout* layout = V8AggregationLayout(a))
                all.push_back(layout->Columns);
        return all;
    }();
    return layouts;
}

const TKnownNames& KnownNames() {
    static const TKnownNames names = [] {
        TKnownNames all;
        for (const auto& columns : FixedLayouts())
            for (const TColumn& c : columns) all[c.Name].insert(c.Width);
        // A type with a default size has one text width. The others may be sent in several sizes,
        // so the width for each of 1 to 8 bytes is entered.
        for (unsigned type = 1; type < 1024; ++type) {
            const TV9FieldType* t = FindIpfixFieldType(static_cast<std::uint16_t>(type));
            if (!t || !t->Name || !*t->Name) continue;
            // A name met before keeps its earlier widths and gains the new ones.
            auto& widths = all[t->Name];
            if (t->DefaultSize > 0) {
                widths.insert(t->CharSize);
                continue;
            }
            for (unsigned bytes = 1; bytes <= 8; ++bytes)
                widths.insert(static_cast<std::uint32_t>(WidthByByteSize(bytes)));
        }
        for (const TSFlowField& f : SFlowFlowFields) all[f.Name].insert(f.Width);
        for (const TSFlowField& f : SFlowCounterSampleFields) all[f.Name].insert(f.Width);
        // These names, like the literal ones below, get no width of their own here. If no other
        // source gave one, the set stays empty, and FixedColumnWidth then takes the matched length
        // itself as the width.
        for (const TSFlowCounterLayout& layout : SFlowCounterLayouts())
            for (const TSFlowCounter& c : layout.Counters) all[c.Name];
        for (const char* name :
             {"ReceivedTime", "Sender", "Facility", "Severity", "Timestamp", "TimestampUTC",
              "Hostname", "AppName", "ProcId", "MsgId", "StructuredData", "Message"})
            all[name];
        return all;
    }();
    return names;
}

// The whole name of a name cut to width: the known name it begins, the one of that width first.
std::string WholeName(std::string_view cut, std::uint32_t width) {
    const TKnownNames& known = KnownNames();
    if (known.contains(cut)) return std::string(cut);
    std::string first;
    // The map is sorted, so the names that begin with cut stand together from lower_bound on.
    // Without one of the right width the first of them in order is taken, and without any the cut
    // text stays as it is.
    for (auto it = known.lower_bound(cut); it != known.end() && it->first.starts_with(cut); ++it) {
        if (it->second.contains(width)) return it->first;
        if (first.empty()) first = it->first;
    }
    return first.empty() ? std::string(cut) : first;
}

// The layout of a V1-V8 record whose header line this is (names may hold blanks, as
// "Bybapp Router" does), or null.
const std::span<const TColumn>* FixedLayoutOf(std::string_view line) {
    while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
    // Each header is rebuilt as it would be written, resize both padding short names and cutting
    // long ones. Trailing blanks are dropped on both sides, so a header that lost its padding
    // still matches.
    for (const auto& columns : FixedLayouts()) {
        std::string header;
        for (const TColumn& c : columns) {
            std::string name(c.Name);
            name.resize(c.Width, ' ');
            header += name;
        }
        while (!header.empty() && header.back() == ' ') header.pop_back();
        if (line == header) return &columns;
    }
    return nullptr;
}

std::size_t CommonPrefix(std::string_view a, std::string_view b) {
    std::size_t n = 0;
    while (n < a.size() && n < b.size() && a[n] == b[n]) ++n;
    return n;
}

// The width of the value that starts at at: the known name that matches most of the text there
// (a name cut to its width ends where the next name begins), or up to the next name after
// blanks.
std::size_t FixedColumnWidth(std::string_view line, std::size_t at) {
    std::size_t next = at;
    while (next < line.size() && line[next] != ' ') ++next;
    const std::size_t token = next - at;
    while (next < line.size() && line[next] == ' ') ++next;
    const std::string_view text = line.substr(at, token);
    std::size_t best = 0;
    bool whole = false;
    for (const auto& [name, widths] : KnownNames()) {
        const std::size_t n = CommonPrefix(text, name);
        if (n == name.size() && n == token) {
            whole = true;
            continue;
        }
        // A name that shares nothing with the text says nothing, and one that matches the entire
        // word gives no cut inside it.
        if (n == 0 || n >= token) continue;
        // A name cut to its width, or a whole name as wide as its width: the widest of its
        // widths that the text there still matches.
        std::size_t cut = widths.empty() ? n : 0;
        // If "Packets" has the widths 4 and 10 and the text is "PackBytes", 4 characters match, so
        // 4 is the cut and "Bytes" begins the next column. With 10 as its only width the cut would
        // stay 0 and the name would not count.
        for (const std::uint32_t w : widths)
            if (w <= n) cut = std::max<std::size_t>(cut, w);
        best = std::max(best, cut);
    }
    // The whole blank-ended word is a name, or no known name ends inside it.
    if (whole || best == 0) return next - at;
    // Always above 0 and shorter than the word, so the next column starts on a non-blank and the
    // caller's loop moves on.
    return best;
}

// The address of a name's source part: without the transport and port of a source that shares
// its address ("-udp514"), an IPv6 address's "-" read as ":" (docs/outputs.md).
std::string SourceAddress(std::string_view source) {
    // The last dash is the one tested, since an IPv6 address has dashes of its own; only "udp" or
    // "tcp" followed by digits is cut off.
    const std::size_t dash = source.rfind('-');
    if (dash != std::string_view::npos) {
        const std::string_view rest = source.substr(dash + 1);
        if ((rest.starts_with("udp") || rest.starts_with("tcp")) && AllDigits(rest.substr(3)))
            source = source.substr(0, dash);
    }
    std::string text(source);
    // A text with a dot keeps its dashes. What does not parse as an address after this gives an
    // empty string, not a failure.
    if (text.find('.') == std::string::npos)
        for (char& c : text)
            if (c == '-') c = ':';
    return ParseQueryAddress(text) ? text : "";
}

}  // namespace

// Accepts names such as "x_9_y_" plus fourteen digits, then optionally "_2", then ".csv" or
// ".txt", ".zst" and a further mark. That one has the exporter "x" and the stream "9_y". On false
// the file may already be partly filled, so it must not be used.
bool ReadStoredFileName(std::string_view name, TStoredFile& file) {
    std::size_t ext = std::string_view::npos;
    // The last extension in the name counts, so an earlier ".csv" or ".txt" belongs to the parts
    // before it.
    for (const std::string_view e : {".csv", ".txt"}) {
        const std::size_t at = name.rfind(e);
        if (at != std::string_view::npos && (ext == std::string_view::npos || at > ext)) ext = at;
    }
    if (ext == std::string_view::npos) return false;
    std::string_view rest = name.substr(ext + 4);
    file.Fixed = name.substr(ext, 4) == ".txt";
    file.Zstd = rest.starts_with(".zst");
    if (file.Zstd) rest.remove_prefix(4);
    // Anything after the extension is the mark of a file being written (".part"), which must
    // not look like another extension.
    if (!rest.empty() && (rest[0] != '.' || rest.find('/') != std::string_view::npos)) return false;
    const std::vector<std::string_view> parts = Split(name.substr(0, ext), '_');
    if (parts.size() < 4 || parts.size() > 5 || parts[0].empty() || parts[2].empty()) return false;
    if (!AllDigits(parts[1]) || !AllDigits(parts[3]) || parts[3].size() != 14) return false;
    if (parts.size() == 5 && !AllDigits(parts[4])) return false;
    // Fourteen digits need not make a valid time, hence the check. The digits are first read as if
    // UTC: in a zone two hours ahead, 14:00 in the name becomes 14:00 UTC, and taking off 7200
    // seconds below gives the true 12:00 UTC.
    const auto utc = ParseRowTime(parts[3]);
    if (!utc) return false;
    file.Name = std::string(name);
    file.Exporter = std::string(parts[0]);
    file.ExporterAddress = SourceAddress(parts[0]);
    file.Stream = std::string(parts[1]) + "_" + std::string(parts[2]);
    // The name holds local time: its UTC reading less the zone's offset at about that time.
    file.NameTime = *utc - LocalUtcOffset(*utc);
    return true;
}

// Fails only if the folder cannot be opened; a folder without matching files gives true and adds
// nothing. Results are appended to files, and the sort then covers whatever it held before as
// well.
bool FindStoredFiles(const std::string& folder, std::vector<TStoredFile>& files,
                     std::string& error) {
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
    if (!dir) {
        error = "cannot read the folder \"" + folder + "\": " + ErrnoText(errno);
        return false;
    }
    while (const dirent* entry = readdir(dir.get())) {
        // A fresh one for each entry, because a rejected name can leave fields set.
        TStoredFile file;
        if (!ReadStoredFileName(entry->d_name, file)) continue;
        file.Path = folder + (folder.ends_with('/') ? "" : "/") + file.Name;
        struct stat st {};
        // stat follows links, so a link to a regular file counts. An entry that is gone by now is
        // skipped without an error.
        if (stat(file.Path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        file.Size = static_cast<std::uint64_t>(st.st_size);
        files.push_back(std::move(file));
    }
    // The directory's own order is arbitrary; the name settles equal times, so the result is the
    // same on each run.
    std::sort(files.begin(), files.end(), [](const TStoredFile& a, const TStoredFile& b) {
        return a.NameTime != b.NameTime ? a.NameTime < b.NameTime : a.Name < b.Name;
    });
    return true;
}

TFileLayout ReadHeaderLine(std::string_view line, bool fixed) {
    TFileLayout layout;
    layout.Fixed = fixed;
    if (!fixed) {
        std::vector<std::string_view> values;
        std::deque<std::string> scratch;
        // SIZE_MAX sets no limit on the columns. A CSV layout gets names only, its Starts and
        // Widths staying empty.
        SplitCsvLine(line, SIZE_MAX, values, scratch);
        for (std::string_view v : values) layout.Names.emplace_back(v);
        return layout;
    }
    if (const auto* columns = FixedLayoutOf(line)) {
        // Starts are the running sum of the widths: widths of 10, 5 and 8 give starts of 0, 10 and
        // 15.
        std::uint32_t at = 0;
        for (const TColumn& c : *columns) {
            layout.Names.emplace_back(c.Name);
            layout.Starts.push_back(at);
            layout.Widths.push_back(c.Width);
            at += c.Width;
        }
        // The last column runs to the end of the line, however long its value is.
        layout.Widths.back() = UINT32_MAX;
        return layout;
    }
    std::size_t at = 0;
    while (at < line.size() && line[at] == ' ') ++at;
    while (at < line.size()) {
        const std::size_t width = FixedColumnWidth(line, at);
        std::string_view name = line.substr(at, width);
        while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
        // The width goes along with the cut name because several known names may begin alike, and
        // the width tells them apart.
        layout.Names.push_back(WholeName(name, static_cast<std::uint32_t>(width)));
        layout.Starts.push_back(static_cast<std::uint32_t>(at));
        layout.Widths.push_back(static_cast<std::uint32_t>(width));
        at += width;
    }
    // The last width was measured on the header text, which may end sooner than the values below
    // it do.
    if (!layout.Widths.empty()) layout.Widths.back() = UINT32_MAX;
    return layout;
}

// Gives at most count values and leaves the rest of the line unread. A line ending in a comma has
// an empty last value, with or without quotes.
void SplitCsvLine(std::string_view line, std::size_t count, std::vector<std::string_view>& values,
                  std::deque<std::string>& scratch) {
    values.clear();
    const char* p = line.data();
    const char* const end = p + line.size();
    // Without a quote nothing needs unescaping, so the values point straight into the line and
    // scratch is not touched.
    if (std::memchr(p, '"', line.size()) == nullptr) {
        while (values.size() < count) {
            const char* comma = static_cast<const char*>(std::memchr(p, ',', end - p));
            if (!comma) {
                values.emplace_back(p, end - p);
                return;
            }
            values.emplace_back(p, comma - p);
            p = comma + 1;
        }
        return;
    }
    // Ends the quoted values of an earlier call that used the same scratch, so those must be done
    // with by now.
    scratch.clear();
    while (values.size() < count) {
        if (p < end && *p == '"') {
            // A deque leaves its strings in place as it grows, so the views already in values stay
            // good; a vector would move them.
            std::string& value = scratch.emplace_back();
            ++p;
            while (p < end) {
                // A doubled quote stands for one, so "a""b" in quotes reads as a"b. A single one
                // closes the value, and what follows it up to the comma is dropped. Without a
                // closing quote the value runs to the line's end.
                if (*p == '"') {
                    if (p + 1 < end && p[1] == '"') {
                        value += '"';
                        p += 2;
                        continue;
                    }
                    ++p;
                    break;
                }
                value += *p++;
            }
            // The view is taken only now, since appending may have moved the string's buffer.
            values.emplace_back(value);
            while (p < end && *p != ',') ++p;
        } else {
            const char* comma = static_cast<const char*>(std::memchr(p, ',', end - p));
            const char* stop = comma ? comma : end;
            values.emplace_back(p, stop - p);
            p = stop;
        }
        if (p >= end) return;
        ++p;  // the comma
    }
}

void SplitFixedLine(std::string_view line, const TFileLayout& layout, std::size_t count,
                    std::vector<std::string_view>& values) {
    values.clear();
    const std::size_t n = std::min(count, layout.Starts.size());
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t start = layout.Starts[i];
        // A line too short for a column still gives an empty value, which keeps each value at the
        // index of its name.
        if (start >= line.size()) {
            values.emplace_back();
            continue;
        }
        // substr stops at the line's end: a column at 10 of width 5 in a line of 12 characters
        // gives 2. Only trailing blanks are removed, leading ones stay.
        std::string_view value = line.substr(start, layout.Widths[i]);
        while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
        values.emplace_back(value);
    }
}

}  // namespace tallowmere
