// Entry parsing and the typed views of an entry's text.
#include "config/IniValue.h"

#include <sys/time.h>

#include <cerrno>
#include <cinttypes>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "text/Hex.h"
#include "text/TextRules.h"

namespace tallowmere {

namespace {

// Digits of the given base, all of them, at least one; nothing on overflow of 64 bits' worth.
std::optional<std::int64_t> ReadDigits(std::string_view Digits, int Base) {
    if (Digits.empty()) return std::nullopt;
    std::int64_t Value = 0;
    for (char C : Digits) {
        const int D = HexDigitValue(C);
        if (D < 0 || D >= Base) return std::nullopt;
        Value = Value * Base + D;
        if (Value > 0xFFFFFFFFLL) return std::nullopt;
    }
    return Value;
}

// A field of the date text: decimal digits; anything unreadable reads as 0.
int DateField(std::string_view Text) {
    return static_cast<int>(ReadDigits(Text, 10).value_or(0));
}

std::string DateText(const TIniDate& D) {
    char Buffer[64];
    std::snprintf(Buffer, sizeof Buffer, "%04d%02d%02d%02d%02d%02d%03d", D.Year, D.Month, D.Day,
                  D.Hour, D.Minute, D.Second, D.Millisecond);
    return Buffer;
}

std::string FloatText(double Value) {
    char Buffer[64];
    std::snprintf(Buffer, sizeof Buffer, "%.15g", Value);
    return Buffer;
}

bool IsLeapYear(int Year) {
    return (Year % 4 == 0 && Year % 100 != 0) || Year % 400 == 0;
}

int DaysInMonth(int Year, int Month) {
    static constexpr int Days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return Month == 2 && IsLeapYear(Year) ? 29 : Days[Month - 1];
}

}  // namespace

TIniDate TIniDate::Now() {
    timeval Tv{};
    ::gettimeofday(&Tv, nullptr);
    std::tm Local{};
    ::localtime_r(&Tv.tv_sec, &Local);
    return TIniDate{Local.tm_year + 1900,
                    Local.tm_mon + 1,
                    Local.tm_mday,
                    Local.tm_hour,
                    Local.tm_min,
                    Local.tm_sec,
                    static_cast<int>(Tv.tv_usec / 1000)};
}

bool TIniDate::IsValid() const {
    return Year >= 1 && Year <= 9999 && Month >= 1 && Month <= 12 && Day >= 1 &&
           Day <= DaysInMonth(Year, Month) && Hour >= 0 && Hour <= 23 && Minute >= 0 &&
           Minute <= 59 && Second >= 0 && Second <= 59 && Millisecond >= 0 && Millisecond <= 999;
}

TIniValue::TIniValue(std::string AName, std::string AValue)
    : StringValue(std::move(AValue)), Name(std::move(AName)) {}
TIniValue::TIniValue(std::string AName, const char* AValue)
    : StringValue(AValue ? AValue : ""), Name(std::move(AName)) {}
TIniValue::TIniValue(std::string AName, std::int32_t AValue)
    : StringValue(std::to_string(AValue)), Name(std::move(AName)) {}
TIniValue::TIniValue(std::string AName, double AValue)
    : StringValue(FloatText(AValue)), Name(std::move(AName)) {}
TIniValue::TIniValue(std::string AName, const TIniDate& AValue)
    : StringValue(DateText(AValue)), Name(std::move(AName)) {}
TIniValue::TIniValue(std::string AName, bool AValue)
    : StringValue(1, AValue ? '1' : '0'), Name(std::move(AName)) {}

TIniValue TIniValue::FromLine(std::string_view Line) {
    const std::string Trimmed = Trim(Line);
    const std::size_t Eq = Trimmed.find('=');
    if (Eq == std::string::npos) return TIniValue(Trimmed, std::string());
    return TIniValue(Trim(std::string_view(Trimmed).substr(0, Eq)),
                     Trim(std::string_view(Trimmed).substr(Eq + 1)));
}

std::int32_t TIniValue::AsInteger() const {
    std::string_view Text = StringValue;
    bool Negative = false;
    if (!Text.empty() && (Text.front() == '-' || Text.front() == '+')) {
        Negative = Text.front() == '-';
        Text.remove_prefix(1);
    }
    std::optional<std::int64_t> Magnitude;
    if (Text.starts_with('$')) {
        Magnitude = ReadDigits(Text.substr(1), 16);
    } else if (Text.starts_with("0x") || Text.starts_with("0X")) {
        Magnitude = ReadDigits(Text.substr(2), 16);
    } else {
        Magnitude = ReadDigits(Text, 10);
    }
    if (!Magnitude) return 0;
    const std::int64_t Value = Negative ? -*Magnitude : *Magnitude;
    if (Value < INT32_MIN || Value > INT32_MAX) return 0;
    return static_cast<std::int32_t>(Value);
}

void TIniValue::SetAsInteger(std::int32_t Value) {
    StringValue = std::to_string(Value);
}

double TIniValue::AsFloat() const {
    const std::string Text = Trim(StringValue);
    if (Text.empty()) return 0;
    // Plain decimal notation only: strtod would also take "inf", "nan" and hexadecimal floats.
    // No thread sets the numeric conventions once the program has started: reading them is safe.
    const char* Point = std::localeconv()->decimal_point;  // NOLINT(concurrency-mt-unsafe)
    for (char C : Text) {
        const bool Plain = (C >= '0' && C <= '9') || C == '+' || C == '-' || C == 'e' || C == 'E';
        if (!Plain && (Point == nullptr || C != Point[0])) return 0;
    }
    errno = 0;
    char* End = nullptr;
    const double Value = std::strtod(Text.c_str(), &End);
    if (End != Text.c_str() + Text.size() || errno == ERANGE) return 0;
    return Value;
}

void TIniValue::SetAsFloat(double Value) {
    StringValue = FloatText(Value);
}

std::optional<TIniDate> TIniValue::AsDate() const {
    if (StringValue.size() != 17) return TIniDate::Now();
    const std::string_view T = StringValue;
    const TIniDate Date{DateField(T.substr(0, 4)),  DateField(T.substr(4, 2)),
                        DateField(T.substr(6, 2)),  DateField(T.substr(8, 2)),
                        DateField(T.substr(10, 2)), DateField(T.substr(12, 2)),
                        DateField(T.substr(14, 3))};
    if (!Date.IsValid()) return std::nullopt;
    return Date;
}

void TIniValue::SetAsDate(const TIniDate& Value) {
    StringValue = DateText(Value);
}

bool TIniValue::AsBoolean() const {
    return StringValue == "1" || SameTextAscii(StringValue, "TRUE");
}

void TIniValue::SetAsBoolean(bool Value) {
    StringValue.assign(1, Value ? '1' : '0');
}

}  // namespace tallowmere
