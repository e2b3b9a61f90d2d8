// One syslog message that a source sent, read into its fields (the collector's own log entries
// go out through platform/EventLog): RFC 5424, and RFC 3164 in its common variants (with
// and without a hostname, with a year-less or a full timestamp, or a priority alone). A message
// that fits neither keeps its whole text as the message, with the fields it lacks empty.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tallowmere {

struct TSyslogMessage {
    // Empty when the message has no valid priority ("<0>" to "<191>").
    std::string Facility;
    std::string Severity;
    // The timestamp as the message gives it, and the same instant in UTC as yyyymmddhhnnss with
    // the fraction of a second the message gives (".968883"); both empty when there is none.
    std::string_view Timestamp;
    std::string TimestampUtc;
    // Views of the message's text; empty where the message has none (RFC 5424's "-").
    std::string_view Hostname;
    std::string_view AppName;
    std::string_view ProcId;
    std::string_view MsgId;
    std::string_view StructuredData;  // the elements as written, brackets and escapes kept
    std::string_view Message;         // without a leading byte order mark
};

// text: one message without its transport's framing (a trailing LF, CR LF or NULs are not part
// of it). receivedSeconds: the UTC time it was received, which gives a year-less timestamp its
// year; such a timestamp is read as the collector's local time, as the sender's zone is unknown.
TSyslogMessage ReadSyslogMessage(std::string_view text, std::int64_t receivedSeconds);

// The text of a received datagram or frame without the trailing LF, CR LF and NULs that many
// senders add.
std::string_view WithoutSyslogTrailer(std::string_view text);

// Seconds since 1970 of a UTC date and time, for any date of the Gregorian calendar.
std::int64_t UtcSeconds(int year, int month, int day, int hour, int minute, int second);
// yyyymmddhhnnss of seconds since 1970, in UTC.
std::string UtcTimestampText(std::int64_t seconds);

}  // namespace tallowmere
