/*
 * Turns one received syslog message into one row of twelve fields. The constructor only keeps the
 * bytes, the receive time and the sender; the text is parsed when FillRow is called, so the
 * receive buffer must stay unchanged until then. FillRow strips the trailer, lets
 * ReadSyslogMessage split the text and appends the values in the order in which Headers names
 * them. GetRow takes the same path with a row of its own.
 */
#include "decoding/syslog/TSyslogParser.h"

#include <string_view>

#include "decoding/syslog/SyslogMessage.h"

namespace tallowmere {

namespace {

// yyyymmddhhnnss.mmm, in UTC.
std::string ReceivedText(std::int64_t micros) {
    // Rounds down rather than toward zero, so that the milliseconds stay within 0 to 999 before
    // 1970 too: -1 microsecond gives second -1 and 999 milliseconds.
    const std::int64_t seconds = micros >= 0 ? micros / 1000000 : (micros - 999999) / 1000000;
    const auto millis = static_cast<int>((micros - seconds * 1000000) / 1000);
    std::string text = UtcTimestampText(seconds);
    const char fraction[] = {'.', static_cast<char>('0' + millis / 100),
                             static_cast<char>('0' + millis / 10 % 10),
                             static_cast<char>('0' + millis % 10)};
    return text.append(fraction, sizeof fraction);
}

}  // namespace

TSyslogParser::TSyslogParser(std::span<const std::uint8_t> buffer, std::size_t dataSize,
                             std::int64_t receivedMicros, std::string sender)
    : FDatagram(buffer, dataSize), FReceivedMicros(receivedMicros), FSender(std::move(sender)) {}

const THeaderList& TSyslogParser::Headers() {
    // Widths: RFC 5424's longest fields; a message and structured data of the length that
    // RFC 5424 asks every receiver to take (CSV files keep longer ones whole, fixed-width files
    // and tables cut them there).
    static const THeaderList headers = {
        {"ReceivedTime", 18}, {"Sender", 45},       {"Facility", 2},          {"Severity", 1},
        {"Timestamp", 32},    {"TimestampUTC", 21}, {"Hostname", 255},        {"AppName", 48},
        {"ProcId", 128},      {"MsgId", 32},        {"StructuredData", 2048}, {"Message", 2048},
    };
    return headers;
}

std::optional<TRow> TSyslogParser::GetRow(int idx) const {
    TRow row;
    if (!FillRow(idx, row)) return std::nullopt;
    return row;
}

bool TSyslogParser::FillRow(int idx, TRow& row) const {
    // A message is a single record, so 0 is the only valid index; for any other, row keeps its old
    // contents.
    if (idx != 0) return false;
    const std::span<const std::uint8_t> bytes = FDatagram.Bytes();
    const std::string_view text =
        WithoutSyslogTrailer({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
    const TSyslogMessage m = ReadSyslogMessage(text, FReceivedMicros / 1000000);
    row.clear();
    // From here on the order must match Headers(), as the values carry no names.
    row.push_back(ReceivedText(FReceivedMicros));
    row.push_back(FSender);
    row.push_back(m.Facility);
    row.push_back(m.Severity);
    row.push_back(m.Timestamp);
    row.push_back(m.TimestampUtc);
    row.push_back(m.Hostname);
    row.push_back(m.AppName);
    row.push_back(m.ProcId);
    row.push_back(m.MsgId);
    row.push_back(m.StructuredData);
    row.push_back(m.Message);
    return true;
}

}  // namespace tallowmere
