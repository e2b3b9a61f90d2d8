// The collector's local time, for timestamps that carry no zone (RFC 3164's): the zone's offset
// from UTC at an instant, and the instant of a local date and time. Each thread keeps the
// offsets of the days it has asked about (found with localtime_r, the zone's own rules), so
// that a message costs no call into the C library's zone lock.
#pragma once

#include <cstdint>

namespace tallowmere {

// Seconds east of UTC of the local zone at seconds since 1970 (UTC).
std::int64_t LocalUtcOffset(std::int64_t seconds);

// Seconds since 1970 (UTC) of a local date and time. Where the clock passes it twice (the hour
// after daylight saving time ends), the one nearer near; where the clock skips it (the hour
// at its start), read with the offset before the change, as mktime reads it.
std::int64_t LocalSeconds(int year, int month, int day, int hour, int minute, int second,
                          std::int64_t near);

// Forgets the offsets the calling thread keeps: for a zone changed while running (TZ and tzset).
void ForgetLocalUtcOffsets();

}  // namespace tallowmere
