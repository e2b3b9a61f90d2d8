#pragma once

// The calendar date of a day count since 1970-01-01 in the proleptic Gregorian calendar, by eras
// of 400 years (146,097 days) counted from 0000-03-01, so that leap days end a year. One
// computation for the flow times (unsigned day counts, on every row) and for syslog's UTC times
// (signed: a sender's timestamp may lie before 1970).

#include <type_traits>

namespace tallowmere {

template <typename T>
struct TCivilDate {
    T Year;
    T Month;  // 1..12
    T Day;    // 1..31
};

template <typename T>
constexpr TCivilDate<T> CivilDate(T days) {
    static_assert(std::is_integral_v<T> && sizeof(T) >= 4);
    const T z = days + 719468;  // days since 0000-03-01
    T era;
    if constexpr (std::is_signed_v<T>) {
        era = (z >= 0 ? z : z - 146096) / 146097;
    } else {
        era = z / 146097;
    }
    const T dayOfEra = z - era * 146097;
    const T yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const T dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const T mp = (5 * dayOfYear + 2) / 153;
    const T day = dayOfYear - (153 * mp + 2) / 5 + 1;
    const T month = mp < 10 ? mp + 3 : mp - 9;
    const T year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    return {year, month, day};
}

}  // namespace tallowmere
