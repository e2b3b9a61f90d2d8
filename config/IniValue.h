// One name=value entry of the configuration file, with typed views of its text.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tallowmere {

// A local date and time as the file writes it: "yyyymmddhhnnsszzz".
struct TIniDate {
    int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0, Millisecond = 0;

    static TIniDate Now();
    bool IsValid() const;
    auto operator<=>(const TIniDate&) const = default;
};

class TIniValue {
  public:
    std::string StringValue;  // exactly as stored: no quoting or escaping of any kind
    std::string Name;
    // The line of the file the entry was read from (counted from 1), so that a message about its
    // value can say where it stands; 0 for an entry the program made.
    int Line = 0;

    TIniValue(std::string AName, std::string AValue);
    TIniValue(std::string AName, const char* AValue);
    TIniValue(std::string AName, std::int32_t AValue);
    TIniValue(std::string AName, double AValue);
    TIniValue(std::string AName, const TIniDate& AValue);
    TIniValue(std::string AName, bool AValue);
    // Parses one (untrimmed) file line: name and text split at the first "=", both trimmed;
    // a line without "=" is all name.
    static TIniValue FromLine(std::string_view Line);

    std::string Text() const { return Name + "=" + StringValue; }

    const std::string& AsString() const { return StringValue; }
    void SetAsString(std::string Value) { StringValue = std::move(Value); }
    // Optional sign and decimal digits, or hexadecimal after "$" or "0x"; anything else, or a
    // value outside the signed 32-bit range, reads as 0.
    std::int32_t AsInteger() const;
    void SetAsInteger(std::int32_t Value);
    // Read with the process locale's decimal separator; unreadable text reads as 0.
    double AsFloat() const;
    void SetAsFloat(double Value);
    // A 17-character text is read field by field; nothing when those fields do not make a valid
    // date and time (the conversion error). Text of any other length reads as the current time.
    std::optional<TIniDate> AsDate() const;
    void SetAsDate(const TIniDate& Value);
    // "1", or "TRUE" in any ASCII case; everything else is false.
    bool AsBoolean() const;
    void SetAsBoolean(bool Value);
};

}  // namespace tallowmere
