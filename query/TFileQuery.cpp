/*
 * Runs one query over the rows of one stored file. The constructor resolves the names in the
 * filter, the keys and the listed columns to positions in the file's layout, so that the work per
 * row is indexing into its split values. The exporter is the exception: it belongs to the file, so
 * tests on it are settled while binding. For a row, Matches decides whether it counts, Key packs
 * its group into bytes that KeyPartText later unpacks part by part, and the remaining methods read
 * sums, time and listed text.
 */
#include "query/TFileQuery.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace tallowmere {

namespace {

std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Other names operators know (nfdump's among them).
std::string_view Alias(std::string_view lower) {
    static constexpr std::pair<std::string_view, std::string_view> Aliases[] = {
        {"srcip", "src"},      {"dstip", "dst"},      {"srcaddr", "src"},     {"dstaddr", "dst"},
        {"protocol", "proto"}, {"inputif", "inif"},   {"outputif", "outif"},  {"pkts", "packets"},
        {"octets", "bytes"},   {"tcpflags", "flags"}, {"router", "exporter"}, {"srcnet", "src"},
        {"dstnet", "dst"},
    };
    for (const auto& [alias, name] : Aliases)
        if (lower == alias) return name;
    return lower;
}

// Canonical name of a query name, or empty.
std::string QueryNameOf(std::string_view name) {
    const std::string lower = Lower(name);
    // Without an alias, n points into lower, so a match is returned as a string of its own.
    const std::string_view n = Alias(lower);
    // Answered ahead of the column names, because the exporter's value comes from the file and not
    // from a column.
    if (n == "exporter") return "exporter";
    for (const TQueryName& q : QueryNames())
        if (q.Name == n) return std::string(n);
    return "";
}

// Turns the sign of an ordering into the answer for an operator. The network and bit tests are not
// orderings and give false here; their callers deal with them beforehand.
bool Compare(TFilterOp op, int order) {
    switch (op) {
        case TFilterOp::foEq:
            return order == 0;
        case TFilterOp::foNe:
            return order != 0;
        case TFilterOp::foLt:
            return order < 0;
        case TFilterOp::foLe:
            return order <= 0;
        case TFilterOp::foGt:
            return order > 0;
        case TFilterOp::foGe:
            return order >= 0;
        default:
            return false;
    }
}

template <typename T>
int Order(const T& a, const T& b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

bool TestAddress(const TFilterTest& t, std::string_view value) {
    const auto a = ParseQueryAddress(value);
    if (!a || !t.Address) return false;
    if (t.Op == TFilterOp::foWithin) return a->Within(*t.Address, t.Bits);
    // Between IPv4 and IPv6 only "not equal" holds; less and greater are false in both directions.
    if (a->V4 != t.Address->V4) return t.Op == TFilterOp::foNe;
    return Compare(t.Op, Order(a->Bytes, t.Address->Bytes));
}

bool TestNumber(const TFilterTest& t, std::optional<std::uint64_t> n) {
    // A value that does not parse fails the test whatever the operator, so an unreadable number is
    // not "different" either.
    if (!n || !t.Number) return false;
    // All the bits asked for must be set, and others may be: 0x1B passes a test for 0x12, 0x10
    // does not.
    if (t.Op == TFilterOp::foAllBits) return (*n & *t.Number) == *t.Number;
    return Compare(t.Op, Order(*n, *t.Number));
}

bool TestValue(const TFilterTest& t, std::string_view value, TQueryFormat format) {
    switch (format) {
        case TQueryFormat::qfAddress:
            return TestAddress(t, value);
        case TQueryFormat::qfDecimal:
            return TestNumber(t, ParseDecimal(value));
        case TQueryFormat::qfHex:
            return TestNumber(t, ParseHex(value));
        case TQueryFormat::qfTime:
            // A time is compared as its fourteen digits read as one number. The digits run from
            // year to second, so numeric order is time order, and the test's Number must have the
            // same form. The cut drops whatever follows the seconds.
            return TestNumber(t, ParseDecimal(value.substr(0, 14)));
        case TQueryFormat::qfText:
            break;
    }
    // Plain text is compared by the strongest reading both sides share: as numbers, then as
    // addresses, then byte by byte. Thus 9 is less than 10, although as text "10" sorts before
    // "9".
    if (t.Number)
        if (const auto n = ParseDecimal(value)) return TestNumber(t, n);
    if (t.Address && ParseQueryAddress(value)) return TestAddress(t, value);
    if (t.Op == TFilterOp::foWithin || t.Op == TFilterOp::foAllBits) return false;
    return Compare(t.Op, value.compare(t.Text) < 0 ? -1 : (value == t.Text ? 0 : 1));
}

// The exporter typed, as an address or as the source part of a file's name.
bool SameExporter(const TFilterTest& test, const TStoredFile& file) {
    // When both sides are addresses their values decide, so different spellings of one address
    // agree. Only when either is not an address are the names compared.
    if (test.Address && !file.ExporterAddress.empty())
        if (const auto own = ParseQueryAddress(file.ExporterAddress)) return *own == *test.Address;
    // The name is also tried without colons and brackets: [2001:db8::1] then matches an exporter
    // stored as 2001db81.
    std::string without;
    for (char c : test.Text)
        if (c != ':' && c != '[' && c != ']') without += c;
    return Lower(test.Text) == Lower(file.Exporter) || Lower(without) == Lower(file.Exporter);
}

// The bytes are in the machine's own order, as KeyPartText copies them back. Keys can therefore be
// tested for equality, but sorting them does not sort the numbers.
void PutNumber(std::string& key, std::uint64_t n) {
    key += 'N';
    key.append(reinterpret_cast<const char*>(&n), sizeof n);
}

}  // namespace

bool IsQueryName(std::string_view name) {
    return !QueryNameOf(name).empty();
}

// A known query name binds every layout column that stands for it, each with its own format; any
// other name binds at most one column of the layout. An empty result means that the file has no
// such column.
std::vector<TBoundColumn> BindName(std::string_view name, const TFileLayout& layout) {
    std::vector<TBoundColumn> bound;
    const std::string query = QueryNameOf(name);
    if (!query.empty()) {
        for (std::uint32_t i = 0; i < layout.Names.size(); ++i)
            if (const TQueryColumn* c = FindQueryColumn(layout.Names[i]); c && c->Name == query)
                bound.push_back({i, c->Format});
        return bound;
    }
    // The exact spelling wins over one that differs in case, even if the latter comes earlier in
    // the layout.
    for (int pass = 0; pass < 2 && bound.empty(); ++pass)
        for (std::uint32_t i = 0; i < layout.Names.size(); ++i) {
            const bool same =
                pass == 0 ? layout.Names[i] == name : Lower(layout.Names[i]) == Lower(name);
            if (!same) continue;
            const TQueryColumn* c = FindQueryColumn(layout.Names[i]);
            bound.push_back({i, c ? c->Format : TQueryFormat::qfText});
            break;
        }
    return bound;
}

std::optional<TKeySpec> ParseKeySpec(std::string_view text, std::string& error) {
    TKeySpec spec;
    spec.Name = std::string(text);
    const std::size_t slash = text.find('/');
    spec.Column = std::string(text.substr(0, slash));
    if (slash != std::string_view::npos) {
        const auto bits = ParseDecimal(text.substr(slash + 1));
        // The family is not known yet, so up to 128 is accepted for both; Masked leaves an IPv4
        // address whole from 32 bits on.
        if (!bits || *bits > 128) {
            error = "not a prefix length in \"" + std::string(text) + "\" (src/24, srcnet/24)";
            return std::nullopt;
        }
        spec.Bits = static_cast<int>(*bits);
    } else if (const std::string lower = Lower(text); lower == "srcnet" || lower == "dstnet") {
        // Only the bare name gets 24 bits: "srcnet/16" has a slash and keeps its 16.
        spec.Bits = 24;
    }
    if (spec.Column.empty()) {
        error = "no column in \"" + std::string(text) + "\"";
        return std::nullopt;
    }
    return spec;
}

// The bound tree points into filter, which must outlive this object. The layout has been moved
// from by the time the body runs, so everything below reads FLayout.
TFileQuery::TFileQuery(const TStoredFile& file, TFileLayout layout, const TFilterNode& filter,
                       const std::vector<TKeySpec>& keys, const std::vector<std::string>& columns)
    : FFile(file), FLayout(std::move(layout)) {
    FRoot = Bind(filter);
    // Constants are not carried up through and, or and not, so this catches only a filter that is
    // a single test on an absent column or on another exporter.
    if (FRoot.Constant == 0) FMayMatch = false;
    for (const TKeySpec& key : keys) {
        // The three key vectors are filled together and share one index, which Key relies on.
        FKeyExporter.push_back(QueryNameOf(key.Column) == "exporter");
        FKeys.push_back(BindName(key.Column, FLayout));
        FKeyBits.push_back(key.Bits);
        Need(FKeys.back());
    }
    for (const std::string& column : columns) {
        FColumnExporter.push_back(QueryNameOf(column) == "exporter");
        FColumns.push_back(BindName(column, FLayout));
        Need(FColumns.back());
    }
    const auto one = [&](const char* name, std::optional<std::uint32_t>& at) {
        const auto bound = BindName(name, FLayout);
        if (!bound.empty()) at = bound.front().Index;
        Need(bound);
    };
    one("bytes", FBytes);
    one("packets", FPackets);
    one("flows", FFlows);
    FTime = BindName("time", FLayout);
    // Files without a time column are dated by the start of the flow.
    if (FTime.empty()) FTime = BindName("start", FLayout);
    Need(FTime);
}

void TFileQuery::Need(const std::vector<TBoundColumn>& columns) {
    // Kept as a count, one past the highest index bound: columns 2 and 7 give 8.
    for (const TBoundColumn& c : columns) FNeeded = std::max<std::size_t>(FNeeded, c.Index + 1);
}

TFileQuery::TNode TFileQuery::Bind(const TFilterNode& node) {
    TNode bound;
    bound.Kind = node.Kind;
    for (const TFilterNode& child : node.Children) bound.Children.push_back(Bind(child));
    if (node.Kind == TFilterNode::TKind::fkAll) bound.Constant = 1;
    if (node.Kind != TFilterNode::TKind::fkTest) return bound;
    bound.Test = &node.Test;
    if (node.Test.Names.size() == 1 && QueryNameOf(node.Test.Names[0]) == "exporter") {
        const bool same = SameExporter(node.Test, FFile);
        // Equality with the same exporter gives 1, inequality with the same one 0, and inequality
        // with another one 1.
        bound.Constant = (node.Test.Op == TFilterOp::foNe) != same ? 1 : 0;
        return bound;
    }
    for (const std::string& name : node.Test.Names) {
        auto columns = BindName(name, FLayout);
        bound.Columns.insert(bound.Columns.end(), columns.begin(), columns.end());
    }
    Need(bound.Columns);
    if (bound.Columns.empty()) bound.Constant = 0;  // where the column is absent, no row
    return bound;
}

bool TFileQuery::Eval(const TNode& node, const std::vector<std::string_view>& values) const {
    // Must come first: a settled test has no columns to look at.
    if (node.Constant >= 0) return node.Constant == 1;
    switch (node.Kind) {
        case TFilterNode::TKind::fkAnd:
            for (const TNode& child : node.Children)
                if (!Eval(child, values)) return false;
            return true;
        case TFilterNode::TKind::fkOr:
            for (const TNode& child : node.Children)
                if (Eval(child, values)) return true;
            return false;
        case TFilterNode::TKind::fkNot:
            // A test on an absent column is false, so its negation holds for every row.
            return !Eval(node.Children.front(), values);
        case TFilterNode::TKind::fkAll:
            return true;
        case TFilterNode::TKind::fkTest:
            break;
    }
    const TFilterTest& test = *node.Test;
    if (test.Op == TFilterOp::foNe) {
        // Different from the value in every column that holds one.
        TFilterTest equal = test;
        // Testing for equality and refusing on the first hit covers all the columns. Asking each
        // for "not equal" and accepting one would let a row through whose other column does hold
        // the value.
        equal.Op = TFilterOp::foEq;
        bool any = false;
        for (const TBoundColumn& c : node.Columns) {
            if (c.Index >= values.size() || values[c.Index].empty()) continue;
            any = true;
            if (TestValue(equal, values[c.Index], c.Format)) return false;
        }
        // With no value in any of the columns a row fails "not equal" just as it fails "equal".
        return any;
    }
    // For the other operators one fitting column is enough.
    for (const TBoundColumn& c : node.Columns)
        if (c.Index < values.size() && TestValue(test, values[c.Index], c.Format)) return true;
    return false;
}

bool TFileQuery::Matches(const std::vector<std::string_view>& values) const {
    return Eval(FRoot, values);
}

TSums TFileQuery::Counts(const std::vector<std::string_view>& values) const {
    const auto number = [&](const std::optional<std::uint32_t>& at) -> std::uint64_t {
        if (!at || *at >= values.size()) return 0;
        return ParseDecimal(values[*at]).value_or(0);
    };
    TSums sums;
    sums.Bytes = number(FBytes);
    sums.Packets = number(FPackets);
    // Without a flows column each row stands for one flow. If the column exists but its value is
    // missing or unreadable, the row adds 0.
    sums.Flows = FFlows ? number(FFlows) : 1;
    return sums;
}

std::int64_t TFileQuery::Time(const std::vector<std::string_view>& values) const {
    // The first column that holds a readable time wins; otherwise the row takes the time of its
    // file.
    for (const TBoundColumn& c : FTime)
        if (c.Index < values.size())
            if (const auto t = ParseRowTime(values[c.Index])) return *t;
    return FFile.NameTime;
}

// A key is its parts one after another: 'A' and 17 bytes (IPv4 or not, the address), 'N' and 8
// bytes (a number), 'T', 2 bytes of length and the text, or '-' for a value the row lacks.
std::string SumText(TSum sum) {
    std::string text;
    // Digits come out lowest first, 305 as 5, 0, 3, and are reversed at the end. Testing after the
    // first digit makes zero come out as "0".
    do {
        text += static_cast<char>('0' + static_cast<int>(sum % 10));
        sum /= 10;
    } while (sum != 0);
    return std::string(text.rbegin(), text.rend());
}

// Appends to key without clearing it. On false, a key column had no value in this row, and key may
// already hold the parts before it, so it must not be used.
bool TFileQuery::Key(const std::vector<std::string_view>& values, std::string& key) const {
    for (std::size_t k = 0; k < FKeys.size(); ++k) {
        std::string_view value;
        TQueryFormat format = TQueryFormat::qfText;
        if (FKeyExporter[k]) {
            value = FFile.Exporter;
        } else {
            // When several columns stand for one key, the first that is not empty supplies both
            // value and format.
            for (const TBoundColumn& c : FKeys[k])
                if (c.Index < values.size() && !values[c.Index].empty()) {
                    value = values[c.Index];
                    format = c.Format;
                    break;
                }
        }
        if (value.empty() && !FKeyExporter[k]) return false;
        // A prefix length asks for an address whatever the column's format. A value that is not
        // one falls through to the number and text parts below.
        if (format == TQueryFormat::qfAddress || FKeyBits[k] >= 0) {
            if (auto a = ParseQueryAddress(value)) {
                if (FKeyBits[k] >= 0) *a = a->Masked(FKeyBits[k]);
                key += 'A';
                // After the 'A' come 18 bytes: 4 or 6 for the family, the 16 address bytes and the
                // prefix length. Without a prefix the last byte is 0xFF, which no length can be,
                // as ParseKeySpec stops at 128.
                key += static_cast<char>(a->V4 ? 4 : 6);
                key.append(reinterpret_cast<const char*>(a->Bytes.data()), 16);
                if (FKeyBits[k] >= 0)
                    key += static_cast<char>(FKeyBits[k]);
                else
                    key += static_cast<char>(-1);
                continue;
            }
        }
        if (format == TQueryFormat::qfDecimal || format == TQueryFormat::qfHex) {
            // Storing the number and not its text puts 7 and 007 in one group.
            const auto n = format == TQueryFormat::qfHex ? ParseHex(value) : ParseDecimal(value);
            if (n) {
                PutNumber(key, *n);
                continue;
            }
        }
        // The length has two bytes, low byte first: 300 is stored as 0x2C, 0x01. Longer texts are
        // cut, so those alike in their first 65535 bytes share a group.
        const std::size_t size = std::min<std::size_t>(value.size(), 65535);
        key += 'T';
        key += static_cast<char>(size & 0xFF);
        key += static_cast<char>(size >> 8);
        key.append(value.data(), size);
    }
    return true;
}

// Reads the part at the position given and moves it past that part, so calls in a row return the
// key's parts in order. The sizes rely on the layout Key writes; a change there must be made here
// too.
std::string KeyPartText(std::string_view key, std::size_t& at) {
    if (at >= key.size()) return "";
    const char tag = key[at++];
    if (tag == '-') return "";
    if (tag == 'N') {
        std::uint64_t n = 0;
        std::memcpy(&n, key.data() + at, sizeof n);
        at += sizeof n;
        return std::to_string(n);
    }
    if (tag == 'A') {
        TQueryAddress a;
        a.V4 = key[at] == 4;
        std::memcpy(a.Bytes.data(), key.data() + at + 1, 16);
        // Read as unsigned so that the mark compares as 0xFF and a length of 128 does not turn
        // negative.
        const auto mark = static_cast<unsigned char>(key[at + 17]);
        const int bits = mark == 0xFF ? -1 : mark;
        at += 18;
        return bits >= 0 ? a.Text() + "/" + std::to_string(bits) : a.Text();
    }
    const std::size_t size = static_cast<unsigned char>(key[at]) |
                             static_cast<std::size_t>(static_cast<unsigned char>(key[at + 1])) << 8;
    at += 2;
    std::string text(key.substr(at, size));
    at += size;
    return text;
}

void TFileQuery::Listed(const std::vector<std::string_view>& values,
                        std::vector<std::string>& out) const {
    // One cell is written per listed column, empty when the row has no value, so cells stay lined
    // up with the headings.
    out.clear();
    for (std::size_t k = 0; k < FColumns.size(); ++k) {
        if (FColumnExporter[k]) {
            out.push_back(FFile.Exporter);
            continue;
        }
        std::string text;
        for (const TBoundColumn& c : FColumns[k])
            if (c.Index < values.size() && !values[c.Index].empty()) {
                text = std::string(values[c.Index]);
                // Addresses are rewritten in the form Text gives, so one address always looks the
                // same; a value that does not parse is shown as stored.
                if (c.Format == TQueryFormat::qfAddress)
                    if (const auto a = ParseQueryAddress(text)) text = a->Text();
                break;
            }
        out.push_back(std::move(text));
    }
}

}  // namespace tallowmere
