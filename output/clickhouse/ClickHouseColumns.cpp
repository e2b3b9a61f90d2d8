/*
 * Turns a stream's header into typed ClickHouse columns, derives a five-minute rollup from them,
 * and writes rows of field text in two binary insert forms. ClickHouseLayoutFor picks a column's
 * type and encoding together, and AppendValue later switches on that encoding, so both must agree
 * on the byte width. AppendRowBinary passes AppendValue no side buffer, while
 * TClickHouseNativeBlock keeps a value buffer and a side buffer per column and joins them in
 * AppendTo. Those buffers are found by column index, so one layout has to serve from Start to
 * AppendTo. Text that cannot be read still yields a value, which keeps the following ones aligned.
 */
#include "output/clickhouse/ClickHouseColumns.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

#include "output/clickhouse/ClickHouseStatements.h"
#include "text/TextRules.h"

namespace tallowmere {

namespace {

// Counters that a sampling rate in the same row scales, and the fields that carry the rate.
constexpr std::array<std::string_view, 6> CounterNames{"NumOfBytes", "NumOfPkts", "IN_BYTES",
                                                       "IN_PKTS",    "OUT_BYTES", "OUT_PKTS"};
// Where a stream has several of these, the header's order decides, not the order here: FindDecimal
// walks the columns outside and the names inside.
constexpr std::array<std::string_view, 3> RateNames{"SAMPLING_INTERVAL", "samplingPacketInterval",
                                                    "SamplingRate"};
constexpr const char* ScaledPrefix = "SCALED_";

// Widths between the server's types round up: 3 bytes become UInt32, 5 or more UInt64, and 0
// counts as one byte.
const char* UIntType(std::uint8_t bytes) {
    if (bytes <= 1) return "UInt8";
    if (bytes == 2) return "UInt16";
    if (bytes <= 4) return "UInt32";
    return "UInt64";
}

// Keep these limits equal to those of UIntType. The server reads as many bytes as the type names,
// so a differing width would shift every value after it.
TClickHouseEncoding UIntEncoding(std::uint8_t bytes) {
    if (bytes <= 1) return TClickHouseEncoding::ceUInt8;
    if (bytes == 2) return TClickHouseEncoding::ceUInt16;
    if (bytes <= 4) return TClickHouseEncoding::ceUInt32;
    return TClickHouseEncoding::ceUInt64;
}

// Name and Field stay unset here; ClickHouseLayoutFor fills them in.
TClickHouseTableColumn ColumnFor(const THeaderField& field, TClickHouseFeatures features) {
    using enum TClickHouseEncoding;
    switch (field.Kind) {
        case TFieldKind::fkDecimal:
            return {"", UIntType(field.Bytes), "", UIntEncoding(field.Bytes)};
        case TFieldKind::fkIPv4:
            // The encoding does not depend on the features: an IPv4 and a UInt32 are the same four
            // bytes on the wire, as an IPv6 and a FixedString(16) are the same sixteen.
            return {"", features.AddressTypes ? "IPv4" : "UInt32", "", ceIPv4};
        case TFieldKind::fkIPv6:
            return {"", features.AddressTypes ? "IPv6" : "FixedString(16)", "", ceIPv6};
        case TFieldKind::fkMac:
            return {"", "UInt64", "", ceMac};
        case TFieldKind::fkTime:
            return {"", "DateTime('UTC')", "", ceDateTime};
        case TFieldKind::fkTimeOrEmpty:
            return {"", "Nullable(DateTime('UTC'))", "", ceNullableDateTime};
        case TFieldKind::fkName:
            return {"", features.LowCardinality ? "LowCardinality(String)" : "String", "",
                    ceString};
        case TFieldKind::fkNumberList:
            return {"", "Array(UInt32)", "", ceUInt32Array};
        case TFieldKind::fkText:
        case TFieldKind::fkHex:
            break;
    }
    return {"", "String", "", ceString};
}

// The header field whose value the column holds; null for the others (the time received,
// milliseconds, computed columns).
const THeaderField* FieldOf(const TClickHouseTableColumn& column, const THeaderList& headers) {
    // A milliseconds column's Field is a position in the row past the header's fields, so it must
    // not index headers.
    if (column.Field < 0 || static_cast<std::size_t>(column.Field) >= headers.size() ||
        column.Encoding == TClickHouseEncoding::ceMilliseconds)
        return nullptr;
    return &headers[static_cast<std::size_t>(column.Field)];
}

// The column of the first decimal field called one of names, or null.
template <std::size_t N>
const TClickHouseTableColumn* FindDecimal(const std::vector<TClickHouseTableColumn>& columns,
                                          const THeaderList& headers,
                                          const std::array<std::string_view, N>& names,
                                          std::string_view only = {}) {
    // With only set, just that name matches; when it is empty, any of names does. The result
    // points into columns and is good only until that vector changes.
    for (const TClickHouseTableColumn& column : columns) {
        const THeaderField* field = FieldOf(column, headers);
        if (field == nullptr || field->Kind != TFieldKind::fkDecimal) continue;
        for (std::string_view name : names)
            if (field->Name == name && (only.empty() || name == only)) return &column;
    }
    return nullptr;
}

// The name of the milliseconds column beside a time column, unlike any name taken so far
// (lower-cased, as the server tells names apart).
std::string MillisecondsName(const std::string& time, std::vector<std::string>& taken) {
    // For a time "First" this tries "First_MS", then "First_MS_2", "First_MS_3" and so on until
    // one is free.
    std::string name = time + MillisecondsSuffix;
    for (int n = 2; std::find(taken.begin(), taken.end(), LowerCaseAscii(name)) != taken.end(); ++n)
        name = time + MillisecondsSuffix + "_" + std::to_string(n);
    // Recorded so that the next time column of the same layout cannot be given this name again.
    taken.push_back(LowerCaseAscii(name));
    return name;
}

void PutU8(TLineBuffer& out, std::uint8_t value) {
    *out.Reserve(1) = static_cast<char>(value);
    out.Commit(1);
}

// Little-endian, as RowBinary stores numbers.
template <typename T>
void PutLE(TLineBuffer& out, T value) {
    // Shifting the bytes out keeps the order independent of the machine's own: 0x0102 is written
    // as 02 01.
    char* p = out.Reserve(sizeof(T));
    for (std::size_t i = 0; i < sizeof(T); ++i) p[i] = static_cast<char>(value >> (8 * i));
    out.Commit(sizeof(T));
}

void PutString(TLineBuffer& out, std::string_view text) {
    std::size_t length = text.size();
    // Ten bytes are the most that a 64-bit length takes at seven bits a byte. A length of 300
    // becomes AC 02: the low seven bits (44) with the continuation bit, then 2. An empty text
    // still gets its single 0 byte, because the loop runs at least once.
    char* p = out.Reserve(10 + length);
    char* start = p;
    do {  // LEB128
        std::uint8_t byte = length & 0x7F;
        length >>= 7;
        if (length != 0) byte |= 0x80;
        *p++ = static_cast<char>(byte);
    } while (length != 0);
    // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!text.empty()) std::memcpy(p, text.data(), text.size());
    p += text.size();
    out.Commit(static_cast<std::size_t>(p - start));
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// A value that cannot be read is written as 0; false, for the row's result.
template <typename T>
bool Zero(T& value) {
    // The parsers can leave part of a value behind when they fail (ParseIPv4Text shifts in each
    // part as it reads it), so the value has to be reset.
    value = 0;
    return false;
}

// Days from 1970-01-01 to the date (proleptic Gregorian), after H. Hinnant's days_from_civil.
std::int64_t DaysFromCivil(int y, unsigned m, unsigned d) {
    // January and February count as the end of the year before, which puts the leap day last and
    // lets the month formula ignore it.
    y -= m <= 2 ? 1 : 0;
    // Rounds down for negative years too: January of year 0 becomes year -1, which belongs to era
    // -1.
    const int era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // Days since 1 March, where March is month 0: 1 March gives 0 and 1 January gives 306.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era is 400 years or 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01.
    // For 2024-03-01 the era is 5 and doe is 8766, so 730485 + 8766 - 719468 = 19783.
    return static_cast<std::int64_t>(era) * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Decimal digits that always fit into 64 bits.
constexpr std::size_t MaxSafeDigits = 19;

// Reads n digits from at without checking the length, so the caller must know that the text
// reaches that far. On failure value holds the digits read before the bad one.
bool Digits(std::string_view text, std::size_t at, std::size_t n, unsigned& value) {
    value = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + static_cast<unsigned>(text[i] - '0');
    }
    return true;
}

}  // namespace

TClickHouseFeatures ClickHouseFeaturesOf(std::string_view version) {
    unsigned major = 0, minor = 0;
    const char* end = version.data() + version.size();
    const auto first = std::from_chars(version.data(), end, major);
    // The end is tested before the character is read, since a text such as "21" stops right there.
    // A major number without a dot and a minor one counts as unreadable.
    if (first.ec != std::errc() || first.ptr == end || *first.ptr != '.') return {};
    if (std::from_chars(first.ptr + 1, end, minor).ec != std::errc()) return {};
    const bool from19_3 = major > 19 || (major == 19 && minor >= 3);
    return {from19_3, from19_3};
}

// Columns must hold a name for each header field, as it is indexed without a check. The order
// built here is also the order in which values are written, so nothing may be put between the
// inserted columns later.
TClickHouseLayout ClickHouseLayoutFor(const THeaderList& headers,
                                      const std::vector<std::string>& columns,
                                      TClickHouseFeatures features) {
    TClickHouseLayout layout;
    std::vector<std::string> taken;
    // All field names are taken before the first milliseconds name is made, so that one cannot
    // collide with a field further on in the header.
    for (const std::string& name : columns) taken.push_back(LowerCaseAscii(name));
    // A row's milliseconds follow its header's values.
    std::size_t milliseconds = headers.size();
    for (std::size_t i = 0; i < headers.size(); ++i) {
        TClickHouseTableColumn column = ColumnFor(headers[i], features);
        column.Name = columns[i];
        column.Field = static_cast<int>(i);
        layout.Columns.push_back(std::move(column));
        // With ten header fields, the first time that has milliseconds gets a column with Field
        // 10, the next one Field 11. The column stands right after its time, but its value is
        // looked up past the header's values in the row.
        if (!headers[i].Milliseconds) continue;
        layout.Columns.push_back({MillisecondsName(columns[i], taken), "UInt16", "",
                                  TClickHouseEncoding::ceMilliseconds,
                                  static_cast<int>(milliseconds++)});
    }
    // A start time that may be empty is passed over, because its column is Nullable; TimeColumn
    // then names the time received, which has a value in every row.
    const int start = StartTimeField(headers);
    if (start >= 0 && headers[static_cast<std::size_t>(start)].Kind == TFieldKind::fkTime) {
        layout.TimeColumn = columns[static_cast<std::size_t>(start)];
    } else {
        layout.TimeColumn = ReceivedTimeColumn;
        layout.Columns.push_back(
            {ReceivedTimeColumn, "DateTime('UTC')", "", TClickHouseEncoding::ceReceivedTime, -1});
    }
    // Taken before the computed columns are added: the writers loop up to Inserted, and the server
    // works out the MATERIALIZED ones itself.
    layout.Inserted = layout.Columns.size();
    const TClickHouseTableColumn* rate = FindDecimal(layout.Columns, headers, RateNames);
    if (rate == nullptr) return layout;
    // A rate of 0 counts as 1, so the counters do not vanish: 1500 bytes at rate 100 scale to
    // 150000, at rate 0 they stay 1500.
    const std::string factor = "if(" + QuoteClickHouseName(rate->Name) + " = 0, 1, " +
                               QuoteClickHouseName(rate->Name) + ")";
    std::vector<TClickHouseTableColumn> scaled;
    for (std::string_view name : CounterNames) {
        // Looking up one name at a time gives the scaled columns in the order of CounterNames,
        // whatever the header's order. A counter that the stream lacks is left out.
        const TClickHouseTableColumn* counter =
            FindDecimal(layout.Columns, headers, CounterNames, name);
        if (counter == nullptr) continue;
        scaled.push_back(
            {ScaledPrefix + counter->Name, "UInt64",
             "MATERIALIZED toUInt64(" + QuoteClickHouseName(counter->Name) + ") * " + factor,
             TClickHouseEncoding::ceUInt64, -1});
    }
    for (TClickHouseTableColumn& column : scaled) layout.Columns.push_back(std::move(column));
    return layout;
}

// Returns a rollup without columns as soon as an address is missing, and also when no counter was
// found at the end. Missing ports or protocol only drop their own column.
TClickHouseRollup ClickHouseRollupFor(const THeaderList& headers, const TClickHouseLayout& layout) {
    struct TPart {
        const char* Name;
        std::array<std::string_view, 3> Fields;  // the first the stream has
        bool Needed;
        bool Counter;
    };
    static constexpr std::array<TPart, 7> Parts{
        {{"Src", {"SrcAddress", "IPV4_SRC_ADDR", "IPV6_SRC_ADDR"}, true, false},
         {"Dst", {"DstAddress", "IPV4_DST_ADDR", "IPV6_DST_ADDR"}, true, false},
         {"SrcPort", {"SrcPort", "L4_SRC_PORT"}, false, false},
         {"DstPort", {"DstPort", "L4_DST_PORT"}, false, false},
         {"Protocol", {"Protocol", "PROTOCOL"}, false, false},
         {"Bytes", {"NumOfBytes", "IN_BYTES"}, false, true},
         {"Packets", {"NumOfPkts", "IN_PKTS"}, false, true}}};
    // The empty name is refused because Fields has three places and shorter lists leave the rest
    // empty.
    const auto find = [&](std::string_view name) -> const TClickHouseTableColumn* {
        for (const TClickHouseTableColumn& column : layout.Columns) {
            const THeaderField* field = FieldOf(column, headers);
            if (field != nullptr && !name.empty() && field->Name == name) return &column;
        }
        return nullptr;
    };
    TClickHouseRollup rollup;
    // A row at 12:07:31 falls into the group of 12:05:00.
    rollup.Columns.push_back(
        {"Time", "DateTime('UTC')",
         "toStartOfFiveMinute(" + QuoteClickHouseName(layout.TimeColumn) + ")"});
    rollup.Keys.push_back("Time");
    for (const TPart& part : Parts) {
        // Here the order of Fields decides, not the header's: NumOfBytes is preferred to IN_BYTES
        // wherever the two stand.
        const TClickHouseTableColumn* found = nullptr;
        for (std::string_view name : part.Fields)
            if (found == nullptr) found = find(name);
        if (found == nullptr) {
            if (part.Needed) return {};
            continue;
        }
        if (!part.Counter) {
            // A key keeps the type of the stream's column, so an address is IPv4 or UInt32 here
            // just as it is there. Counters are widened to UInt64 instead, whatever their own
            // width.
            rollup.Columns.push_back({part.Name, found->Type, QuoteClickHouseName(found->Name)});
            rollup.Keys.push_back(part.Name);
            continue;
        }
        // Sampled traffic counts as traffic where the stream scales its counters.
        std::string source = found->Name;
        // The scaled column exists only where ClickHouseLayoutFor found a rate; otherwise source
        // stays the plain counter.
        for (const TClickHouseTableColumn& column : layout.Columns)
            if (column.Name == ScaledPrefix + found->Name) source = column.Name;
        rollup.Columns.push_back(
            {part.Name, "UInt64", "toUInt64(" + QuoteClickHouseName(source) + ")"});
        rollup.Sums.push_back(part.Name);
    }
    if (rollup.Sums.empty()) return {};
    return rollup;
}

bool ParseDecimalText(std::string_view text, std::uint64_t& value) {
    // Up to 19 digits cannot pass 64 bits: read them in one loop, the hot path of every insert.
    if (!text.empty() && text.size() <= MaxSafeDigits) {
        std::uint64_t number = 0;
        for (const char c : text) {
            // A character below '0' gives a negative difference, which turns into a huge unsigned
            // number, so one comparison refuses both sides.
            const auto digit = static_cast<unsigned>(c - '0');
            if (digit > 9) return false;
            number = number * 10 + digit;
        }
        value = number;
        return true;
    }
    const char* end = text.data() + text.size();
    // Longer texts may still fit, through leading zeros or as 20 digits up to
    // 18446744073709551615; from_chars reports anything larger as out of range. It may also set
    // value before trailing text makes the result false, so value counts only when the result is
    // true.
    const auto parsed = std::from_chars(text.data(), end, value);
    return !text.empty() && parsed.ec == std::errc() && parsed.ptr == end;
}

bool ParseIPv4Text(std::string_view text, std::uint32_t& address) {
    address = 0;
    const char* p = text.data();
    const char* end = p + text.size();
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (p == end || *p != '.') return false;
            ++p;
        }
        // One to three digits, at most 255.
        unsigned byte = 0;
        const char* first = p;
        // Stopping after three digits bounds byte to 999. A fourth digit is then met where a dot
        // or the end is expected, and fails there.
        while (p != end && p - first < 3 && static_cast<unsigned>(*p - '0') <= 9)
            byte = byte * 10 + static_cast<unsigned>(*p++ - '0');
        if (p == first || byte > 255) return false;
        address = address << 8 | byte;
    }
    return p == end;
}

bool ParseIPv6Text(std::string_view text, std::uint8_t (&address)[16]) {
    // Eight groups of four digits joined by ":", nothing shortened: 39 characters.
    if (text.size() != 39) return false;
    for (std::size_t group = 0; group < 8; ++group) {
        // The last group starts at 35 and ends at 38, so the length test above covers every index
        // used in the loop.
        const std::size_t at = group * 5;
        if (group > 0 && text[at - 1] != ':') return false;
        int digits[4];
        for (std::size_t k = 0; k < 4; ++k)
            if ((digits[k] = HexDigit(text[at + k])) < 0) return false;
        // Bytes are stored in the order of the text, highest first. On a failure the groups before
        // the bad one are already filled in, which is why AppendValue clears the array.
        address[2 * group] = static_cast<std::uint8_t>(digits[0] << 4 | digits[1]);
        address[2 * group + 1] = static_cast<std::uint8_t>(digits[2] << 4 | digits[3]);
    }
    return true;
}

bool ParseMacText(std::string_view text, std::uint64_t& address) {
    // Six pairs and five colons make 17 characters, which keeps all indexes below in range.
    if (text.size() != 17) return false;
    address = 0;
    for (std::size_t pair = 0; pair < 6; ++pair) {
        const std::size_t at = pair * 3;
        if (pair > 0 && text[at - 1] != ':') return false;
        const int high = HexDigit(text[at]), low = HexDigit(text[at + 1]);
        if (high < 0 || low < 0) return false;
        // The first pair becomes the highest of six bytes: "00:00:00:00:01:02" gives 258.
        address = address << 8 | static_cast<std::uint64_t>(high << 4 | low);
    }
    return true;
}

bool ParseTimestampText(std::string_view text, std::uint32_t& unixSeconds) {
    unsigned year, month, day, hour, minute, second;
    // The length must be tested first, because Digits does not check it. The order of the
    // evaluation guarantees that.
    if (text.size() != 14 || !Digits(text, 0, 4, year) || !Digits(text, 4, 2, month) ||
        !Digits(text, 6, 2, day) || !Digits(text, 8, 2, hour) || !Digits(text, 10, 2, minute) ||
        !Digits(text, 12, 2, second))
        return false;
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59)
        return false;
    const std::int64_t seconds = DaysFromCivil(static_cast<int>(year), month, day) * 86400 +
                                 hour * 3600 + minute * 60 + second;
    // A DateTime is a 32-bit count of seconds, so times before 1970 or after 2106-02-07 06:28:15
    // are refused. Only a full success writes unixSeconds.
    if (seconds < 0 || seconds > 0xFFFFFFFFLL) return false;
    unixSeconds = static_cast<std::uint32_t>(seconds);
    return true;
}

namespace {

void PutVarUInt(TLineBuffer& out, std::uint64_t value) {
    char* p = out.Reserve(10);
    std::size_t n = 0;
    while (value >= 0x80) {
        // The cast keeps the low eight bits: seven bits of the value and the flag that more
        // follow. This is the same form as the length in PutString.
        p[n++] = static_cast<char>(value | 0x80);
        value >>= 7;
    }
    p[n++] = static_cast<char>(value);
    out.Commit(n);
}

// The numbers of a list joined by blanks, each to take; false when the text is not such a list.
template <class Take>
bool ForEachNumber(std::string_view text, Take take) {
    // A bad item makes the result false but does not end the walk, so the numbers after it are
    // still taken. Two blanks in a row make an empty item, which is bad as well.
    bool whole = true;
    while (!text.empty()) {
        const std::size_t blank = text.find(' ');
        std::uint64_t number = 0;
        if (!ParseDecimalText(text.substr(0, blank), number) || number > 0xFFFFFFFFu) {
            whole = false;
        } else {
            take(static_cast<std::uint32_t>(number));
        }
        text.remove_prefix(blank == std::string_view::npos ? text.size() : blank + 1);
    }
    return whole;
}

// An Array(UInt32): in RowBinary its length then its values; in the Native form the values,
// with the running total of the column's values in the offsets (kept where a Nullable column's
// flags go, since both are written before the values).
bool AppendNumberArray(TLineBuffer& out, TLineBuffer* offsets, std::string_view text) {
    // The text is walked twice because the count has to be known before the first value is
    // written. Both walks skip the same bad items, so the count always matches the values.
    std::uint64_t count = 0;
    const bool whole = ForEachNumber(text, [&](std::uint32_t) { ++count; });
    if (offsets != nullptr) {
        std::uint64_t before = 0;
        // The last total is read back from the buffer itself: rows with 2, 0 and 3 numbers give
        // the offsets 2, 2 and 5. An empty buffer means the first row, which starts from 0.
        if (offsets->Size() >= 8) std::memcpy(&before, offsets->Data() + offsets->Size() - 8, 8);
        PutLE(*offsets, before + count);
    } else {
        PutVarUInt(out, count);
    }
    ForEachNumber(text, [&](std::uint32_t number) { PutLE(out, number); });
    return whole;
}

// Appends one inserted column's value. nulls: where a Nullable column's null flag goes in the
// Native form (the value follows as 0 for a null); nullptr for RowBinary, where the flag goes
// before the value and a null has none. False when the text is not of its kind's form.
bool AppendValue(TLineBuffer& out, TLineBuffer* nulls, const TClickHouseTableColumn& column,
                 const TRow& row, std::uint32_t receivedTime) {
    using enum TClickHouseEncoding;
    const auto field = static_cast<std::size_t>(column.Field);
    // Columns without a field and rows that are too short read as empty text. That is fine for a
    // string, but a number or an address then fails to parse and becomes 0 with a false result.
    const std::string_view text = column.Field >= 0 && field < row.size() ? row[field] : "";
    std::uint64_t number = 0;
    std::uint32_t u32 = 0;
    bool whole = true;
    switch (column.Encoding) {
        case ceString:
            PutString(out, text);
            break;
        case ceUInt8:
        case ceUInt16:
        case ceUInt32:
        case ceUInt64: {
            const int bytes = column.Encoding == ceUInt8    ? 1
                              : column.Encoding == ceUInt16 ? 2
                              : column.Encoding == ceUInt32 ? 4
                                                            : 8;
            // The width is tested first because shifting a 64-bit number by 64 is undefined. In a
            // UInt8 column 300 >> 8 leaves 1, so the value does not fit and becomes 0 rather than
            // being cut to 44.
            if (!ParseDecimalText(text, number) || (bytes < 8 && number >> (8 * bytes) != 0)) {
                whole = Zero(number);
            }
            if (bytes == 1) PutU8(out, static_cast<std::uint8_t>(number));
            if (bytes == 2) PutLE(out, static_cast<std::uint16_t>(number));
            if (bytes == 4) PutLE(out, static_cast<std::uint32_t>(number));
            if (bytes == 8) PutLE(out, number);
            break;
        }
        case ceIPv4:
            if (!ParseIPv4Text(text, u32)) whole = Zero(u32);
            PutLE(out, u32);
            break;
        case ceIPv6: {
            std::uint8_t address[16] = {};
            if (!ParseIPv6Text(text, address)) {
                std::memset(address, 0, sizeof address);
                whole = false;
            }
            std::memcpy(out.Reserve(16), address, 16);
            out.Commit(16);
            break;
        }
        case ceMac:
            if (!ParseMacText(text, number)) whole = Zero(number);
            PutLE(out, number);
            break;
        case ceNullableDateTime:
            PutU8(nulls != nullptr ? *nulls : out, text.empty() ? 1 : 0);
            if (text.empty()) {
                // In the Native form each row needs a value, null or not, or later values would
                // move up a row.
                if (nulls != nullptr) PutLE(out, std::uint32_t{0});
                break;
            }
            [[fallthrough]];
        case ceDateTime:
            if (!ParseTimestampText(text, u32)) whole = Zero(u32);
            PutLE(out, u32);
            break;
        case ceMilliseconds:
            // Empty beside an empty time, and in rows made without them.
            if (!text.empty() && (!ParseDecimalText(text, number) || number > 999))
                whole = Zero(number);
            PutLE(out, static_cast<std::uint16_t>(number));
            break;
        // The one encoding that takes nothing from the row.
        case ceReceivedTime:
            PutLE(out, receivedTime);
            break;
        case ceUInt32Array:
            whole = AppendNumberArray(out, nulls, text);
            break;
    }
    return whole;
}

void PutBytes(TLineBuffer& out, const TLineBuffer& bytes) {
    // Side buffers stay empty for columns that are neither Nullable nor arrays, so there is often
    // nothing to copy.
    if (bytes.Size() == 0) return;
    std::memcpy(out.Reserve(bytes.Size()), bytes.Data(), bytes.Size());
    out.Commit(bytes.Size());
}

}  // namespace

bool AppendRowBinary(TLineBuffer& out, const TRow& row, const TClickHouseLayout& layout,
                     std::uint32_t receivedTime) {
    bool whole = true;
    // AppendValue stands left of the && so that it runs for every column even after a failure.
    // RowBinary has no names or separators, and a skipped value would spoil the rest of the
    // insert.
    for (std::size_t c = 0; c < layout.Inserted; ++c)
        whole = AppendValue(out, nullptr, layout.Columns[c], row, receivedTime) && whole;
    return whole;
}

bool ClickHouseNativeInsertable(const TClickHouseLayout& layout) {
    // Computed columns are not looked at, as they are never sent.
    for (std::size_t c = 0; c < layout.Inserted; ++c)
        if (layout.Columns[c].Type.starts_with("LowCardinality")) return false;
    return true;
}

// Has to run before the first AppendRow and again for each new block or layout, since AppendRow
// indexes the buffers without checking their number.
void TClickHouseNativeBlock::Start(const TClickHouseLayout& layout) {
    FValues.resize(layout.Inserted);
    FNulls.resize(layout.Inserted);
    for (TLineBuffer& values : FValues) values.Clear();
    for (TLineBuffer& nulls : FNulls) nulls.Clear();
    FRows = 0;
}

bool TClickHouseNativeBlock::AppendRow(const TRow& row, const TClickHouseLayout& layout,
                                       std::uint32_t receivedTime) {
    bool whole = true;
    // The side buffer's address is what makes AppendValue write the Native form, even for columns
    // that put nothing into it.
    for (std::size_t c = 0; c < layout.Inserted; ++c)
        whole = AppendValue(FValues[c], &FNulls[c], layout.Columns[c], row, receivedTime) && whole;
    // Counted even when a value was unreadable, because its 0 was written and the columns hold the
    // row.
    ++FRows;
    return whole;
}

void TClickHouseNativeBlock::AppendTo(TLineBuffer& out, const TClickHouseLayout& layout) const {
    if (FRows == 0) return;
    PutVarUInt(out, layout.Inserted);
    PutVarUInt(out, FRows);
    // Null flags or array offsets for all rows go before the values. The block itself is not
    // changed, so its rows stay until the next Start.
    for (std::size_t c = 0; c < layout.Inserted; ++c) {
        PutString(out, layout.Columns[c].Name);
        PutString(out, layout.Columns[c].Type);
        PutBytes(out, FNulls[c]);
        PutBytes(out, FValues[c]);
    }
}

}  // namespace tallowmere
