// The reading of RFC 5424 and RFC 3164 messages, a field at a time over a view of the text.
#include "decoding/syslog/SyslogMessage.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>

#include "decoding/CivilDate.h"
#include "decoding/LocalTime.h"

namespace tallowmere {

namespace {

constexpr int MaxPriority = 191;  // facility 23, severity 7
// RFC 5424's longest fields; a longer one means the text is not of that form.
constexpr std::size_t MaxHostname = 255;
constexpr std::size_t MaxAppName = 48;
constexpr std::size_t MaxProcId = 128;
constexpr std::size_t MaxMsgId = 32;
constexpr std::size_t MaxSdName = 32;
constexpr std::string_view Bom = "\xEF\xBB\xBF";
constexpr std::int64_t Day = 86400;

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
bool IsNumber(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), IsDigit);
}
// PRINTUSASCII of RFC 5424: the visible characters, no space.
bool IsPrintable(char c) {
    return c > ' ' && c < 0x7F;
}

// A cursor over the text; every read checks the end.
class TCursor {
  public:
    explicit TCursor(std::string_view text) : FText(text) {}

    bool AtEnd() const { return FAt >= FText.size(); }
    char Peek() const { return AtEnd() ? '\0' : FText[FAt]; }
    std::size_t At() const { return FAt; }
    void Seek(std::size_t at) { FAt = at; }
    std::string_view Rest() const { return FText.substr(std::min(FAt, FText.size())); }
    std::string_view Between(std::size_t from, std::size_t to) const {
        return FText.substr(from, to - from);
    }

    bool Take(char c) {
        if (Peek() != c || AtEnd()) return false;
        ++FAt;
        return true;
    }
    // count decimal digits as a number.
    std::optional<int> Digits(std::size_t count) {
        if (FText.size() - std::min(FAt, FText.size()) < count) return std::nullopt;
        int value = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const char c = FText[FAt + i];
            if (!IsDigit(c)) return std::nullopt;
            value = value * 10 + (c - '0');
        }
        FAt += count;
        return value;
    }
    // A run of printable characters up to a space or the end, of 1 to max characters.
    std::optional<std::string_view> Token(std::size_t max) {
        const std::size_t from = FAt;
        while (!AtEnd() && IsPrintable(FText[FAt])) ++FAt;
        if (FAt == from || FAt - from > max) {
            FAt = from;
            return std::nullopt;
        }
        return FText.substr(from, FAt - from);
    }

  private:
    std::string_view FText;
    std::size_t FAt = 0;
};

struct TInstant {
    std::int64_t Seconds = 0;   // UTC
    std::string_view Fraction;  // the digits after the point, as given
};

std::string InstantText(const TInstant& instant) {
    std::string text = UtcTimestampText(instant.Seconds);
    if (!instant.Fraction.empty()) text.append(".").append(instant.Fraction);
    return text;
}

bool ValidTime(int month, int day, int hour, int minute, int second) {
    return month >= 1 && month <= 12 && day >= 1 && day <= 31 && hour <= 23 && minute <= 59 &&
           second <= 60;  // a leap second is written as :60
}

// RFC 3339 as RFC 5424 takes it: 2026-12-20T19:41:37.968883+00:00, or Z for the offset.
std::optional<TInstant> ReadRfc3339(TCursor& c) {
    const std::size_t from = c.At();
    const auto fail = [&]() -> std::optional<TInstant> {
        c.Seek(from);
        return std::nullopt;
    };
    const auto year = c.Digits(4);
    if (!year || !c.Take('-')) return fail();
    const auto month = c.Digits(2);
    if (!month || !c.Take('-')) return fail();
    const auto day = c.Digits(2);
    if (!day || !(c.Take('T') || c.Take('t'))) return fail();
    const auto hour = c.Digits(2);
    if (!hour || !c.Take(':')) return fail();
    const auto minute = c.Digits(2);
    if (!minute || !c.Take(':')) return fail();
    const auto second = c.Digits(2);
    if (!second || !ValidTime(*month, *day, *hour, *minute, *second)) return fail();
    TInstant instant;
    if (c.Take('.')) {
        const std::size_t digits = c.At();
        while (IsDigit(c.Peek()) && c.At() - digits < 6) c.Seek(c.At() + 1);
        if (c.At() == digits) return fail();
        instant.Fraction = c.Between(digits, c.At());
    }
    std::int64_t offset = 0;
    if (!(c.Take('Z') || c.Take('z'))) {
        const char sign = c.Peek();
        if (!(c.Take('+') || c.Take('-'))) return fail();
        const auto hours = c.Digits(2);
        if (!hours || !c.Take(':')) return fail();
        const auto minutes = c.Digits(2);
        if (!minutes || *hours > 23 || *minutes > 59) return fail();
        offset = (*hours * 60 + *minutes) * 60 * (sign == '-' ? -1 : 1);
    }
    instant.Seconds = UtcSeconds(*year, *month, *day, *hour, *minute, *second) - offset;
    return instant;
}

// RFC 3164's "Mmm dd hh:mm:ss" (the day padded with a space or a zero), without a year: the
// year is the one that puts it nearest the time of receipt (a message of 31 December received
// in January is of the year before).
std::optional<TInstant> ReadBsdTimestamp(TCursor& c, std::int64_t receivedSeconds) {
    static constexpr std::array<std::string_view, 12> Months = {
        "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::size_t from = c.At();
    const auto fail = [&]() -> std::optional<TInstant> {
        c.Seek(from);
        return std::nullopt;
    };
    const std::string_view rest = c.Rest();
    if (rest.size() < 15) return fail();
    int month = 0;
    while (month < 12 && rest.substr(0, 3) != Months[static_cast<std::size_t>(month)]) ++month;
    if (month == 12 || rest[3] != ' ') return fail();
    // The day is " 5" or "05" (and "5 " from some senders is no timestamp).
    c.Seek(from + (rest[4] == ' ' ? 5 : 4));
    const auto day = c.Digits(rest[4] == ' ' ? 1 : 2);
    if (!day || !c.Take(' ')) return fail();
    const auto hour = c.Digits(2);
    if (!hour || !c.Take(':')) return fail();
    const auto minute = c.Digits(2);
    if (!minute || !c.Take(':')) return fail();
    const auto second = c.Digits(2);
    if (!second || !ValidTime(month + 1, *day, *hour, *minute, *second)) return fail();

    // The local date of receipt gives the year.
    const std::int64_t localReceived = receivedSeconds + LocalUtcOffset(receivedSeconds);
    int year = static_cast<int>(
        CivilDate<std::int64_t>(localReceived / Day - (localReceived % Day < 0 ? 1 : 0)).Year);
    const auto at = [&](int y) {
        return LocalSeconds(y, month + 1, *day, *hour, *minute, *second, receivedSeconds);
    };
    std::int64_t seconds = at(year);
    if (seconds > receivedSeconds + 7 * Day) {
        seconds = at(--year);
    } else if (seconds < receivedSeconds - 358 * Day) {
        seconds = at(++year);
    }
    return TInstant{seconds, {}};
}

std::string_view WithoutBom(std::string_view text) {
    return text.starts_with(Bom) ? text.substr(Bom.size()) : text;
}

// "<PRI>": the priority, or nothing with the cursor left at the start.
std::optional<int> ReadPriority(TCursor& c) {
    if (!c.Take('<')) return std::nullopt;
    int value = 0;
    std::size_t digits = 0;
    while (IsDigit(c.Peek()) && digits < 3) {
        value = value * 10 + (c.Peek() - '0');
        c.Seek(c.At() + 1);
        ++digits;
    }
    if (digits == 0 || !c.Take('>') || value > MaxPriority) {
        c.Seek(0);
        return std::nullopt;
    }
    return value;
}

// A field of RFC 5424's header: "-" for none, or a token; then the space after it.
bool ReadHeaderField(TCursor& c, std::size_t max, std::string_view& field) {
    const auto token = c.Token(max);
    if (!token || !c.Take(' ')) return false;
    field = *token == "-" ? std::string_view() : *token;
    return true;
}

// STRUCTURED-DATA: "-" or one or more [SD-ID *(SP PARAM-NAME="PARAM-VALUE")] elements, a
// value's '"', '\' and ']' escaped with '\'. True with the cursor past it.
bool ReadStructuredData(TCursor& c, std::string_view& data) {
    const std::size_t from = c.At();
    if (c.Take('-')) return true;
    const auto name = [&c] {
        const std::size_t start = c.At();
        while (IsPrintable(c.Peek()) && c.Peek() != '=' && c.Peek() != ']' && c.Peek() != '"')
            c.Seek(c.At() + 1);
        return c.At() > start && c.At() - start <= MaxSdName;
    };
    while (c.Take('[')) {
        if (!name()) return false;
        while (c.Take(' ')) {
            if (!name() || !c.Take('=') || !c.Take('"')) return false;
            while (!c.AtEnd() && c.Peek() != '"') {
                if (c.Peek() == '\\') c.Seek(c.At() + 1);
                c.Seek(c.At() + 1);
            }
            if (!c.Take('"')) return false;
        }
        if (!c.Take(']')) return false;
    }
    if (c.At() == from) return false;
    data = c.Between(from, c.At());
    return true;
}

// After "<PRI>": VERSION SP TIMESTAMP SP HOSTNAME SP APP-NAME SP PROCID SP MSGID SP SD [SP MSG].
bool ReadRfc5424(TCursor& c, TSyslogMessage& m) {
    if (!(c.Peek() >= '1' && c.Peek() <= '9')) return false;
    const auto version = c.Token(3);
    if (!version || !c.Take(' ')) return false;
    for (char digit : *version)
        if (!IsDigit(digit)) return false;
    if (c.Peek() == '-') {
        c.Seek(c.At() + 1);
    } else {
        const std::size_t from = c.At();
        const auto instant = ReadRfc3339(c);
        if (!instant) return false;
        m.Timestamp = c.Between(from, c.At());
        m.TimestampUtc = InstantText(*instant);
    }
    if (!c.Take(' ')) return false;
    if (!ReadHeaderField(c, MaxHostname, m.Hostname) ||
        !ReadHeaderField(c, MaxAppName, m.AppName) || !ReadHeaderField(c, MaxProcId, m.ProcId)) {
        return false;
    }
    const auto msgId = c.Token(MaxMsgId);
    if (!msgId || !c.Take(' ')) return false;
    m.MsgId = *msgId == "-" ? std::string_view() : *msgId;
    if (!ReadStructuredData(c, m.StructuredData)) return false;
    if (c.AtEnd()) return true;
    if (!c.Take(' ')) return false;
    m.Message = WithoutBom(c.Rest());
    return true;
}

// RFC 3164's TAG: a name of up to 48 characters, perhaps a "[pid]", then ':' and a space. The
// colon is only convention: relays such as rsyslog forward a message received as RFC 5424 as
// "app[pid] msg". A name with a "[pid]" of digits and a space after it is therefore a tag too,
// but never a name and a space alone, which is any first word of a message.
bool ReadTag(TCursor& c, TSyslogMessage& m) {
    const std::size_t from = c.At();
    while (IsPrintable(c.Peek()) && c.Peek() != '[' && c.Peek() != ':') c.Seek(c.At() + 1);
    const std::size_t nameEnd = c.At();
    if (nameEnd == from || nameEnd - from > MaxAppName) {
        c.Seek(from);
        return false;
    }
    std::string_view procId;
    if (c.Take('[')) {
        const std::size_t pidFrom = c.At();
        while (IsPrintable(c.Peek()) && c.Peek() != ']') c.Seek(c.At() + 1);
        procId = c.Between(pidFrom, c.At());
        if (procId.empty() || procId.size() > MaxProcId || !c.Take(']')) {
            c.Seek(from);
            return false;
        }
    }
    if (c.Take(':')) {
        c.Take(' ');
    } else if (!(IsNumber(procId) && c.Take(' '))) {
        c.Seek(from);
        return false;
    }
    m.AppName = c.Between(from, nameEnd);
    m.ProcId = procId;
    return true;
}

// After "<PRI>": TIMESTAMP SP [HOSTNAME SP] [TAG] MSG, the timestamp year-less or RFC 3339;
// false when no timestamp comes first.
bool ReadRfc3164(TCursor& c, TSyslogMessage& m, std::int64_t receivedSeconds) {
    const std::size_t from = c.At();
    auto instant = ReadBsdTimestamp(c, receivedSeconds);
    if (!instant) instant = ReadRfc3339(c);
    if (!instant || !c.Take(' ')) {
        c.Seek(from);
        return false;
    }
    m.Timestamp = c.Between(from, c.At() - 1);
    m.TimestampUtc = InstantText(*instant);
    // A first word that reads as a tag is the tag of a message without a hostname.
    if (!ReadTag(c, m)) {
        const std::size_t hostFrom = c.At();
        const auto host = c.Token(MaxHostname);
        if (host && c.Take(' ')) {
            m.Hostname = *host;
            ReadTag(c, m);
        } else {
            c.Seek(hostFrom);
        }
    }
    m.Message = WithoutBom(c.Rest());
    return true;
}

}  // namespace

std::int64_t UtcSeconds(int year, int month, int day, int hour, int minute, int second) {
    // Days from 1970-01-01 of the proleptic Gregorian calendar, by eras of 400 years.
    const int y = year - (month <= 2 ? 1 : 0);
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yearOfEra = y - era * 400;
    const int dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    const std::int64_t days = std::int64_t{era} * 146097 + dayOfEra - 719468;
    return days * Day + hour * 3600 + minute * 60 + second;
}

std::string UtcTimestampText(std::int64_t seconds) {
    std::int64_t days = seconds / Day;
    std::int64_t rest = seconds % Day;
    if (rest < 0) {
        rest += Day;
        --days;
    }
    // The inverse of UtcSeconds' day count.
    const auto [year, month, day] = CivilDate(days);
    if (year < 0 || year > 9999) {
        char text[96];
        std::snprintf(text, sizeof text, "%04lld%02lld%02lld%02lld%02lld%02lld",
                      static_cast<long long>(year), static_cast<long long>(month),
                      static_cast<long long>(day), static_cast<long long>(rest / 3600),
                      static_cast<long long>(rest / 60 % 60), static_cast<long long>(rest % 60));
        return text;
    }
    // Four digits of the year and two of each other part: written digit by digit, since this is
    // on every row.
    std::string text(14, '0');
    const auto put = [&text](std::size_t at, std::int64_t value, std::size_t digits) {
        for (std::size_t i = digits; i-- > 0; value /= 10)
            text[at + i] = static_cast<char>('0' + value % 10);
    };
    put(0, year, 4);
    put(4, month, 2);
    put(6, day, 2);
    put(8, rest / 3600, 2);
    put(10, rest / 60 % 60, 2);
    put(12, rest % 60, 2);
    return text;
}

std::string_view WithoutSyslogTrailer(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\0')) {
        text.remove_suffix(1);
        if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    }
    return text;
}

TSyslogMessage ReadSyslogMessage(std::string_view text, std::int64_t receivedSeconds) {
    TSyslogMessage m;
    TCursor c(text);
    const auto priority = ReadPriority(c);
    if (!priority) {
        m.Message = text;  // kept whole: nothing of it can be told apart
        return m;
    }
    m.Facility = std::to_string(*priority / 8);
    m.Severity = std::to_string(*priority % 8);
    const std::size_t body = c.At();
    if (ReadRfc5424(c, m)) return m;
    TSyslogMessage bsd;
    bsd.Facility = std::move(m.Facility);
    bsd.Severity = std::move(m.Severity);
    c.Seek(body);
    if (ReadRfc3164(c, bsd, receivedSeconds)) return bsd;
    // A priority alone: everything after it is the message.
    TSyslogMessage bare;
    bare.Facility = std::move(bsd.Facility);
    bare.Severity = std::move(bsd.Severity);
    bare.Message = WithoutBom(text.substr(body));
    return bare;
}

}  // namespace tallowmere
