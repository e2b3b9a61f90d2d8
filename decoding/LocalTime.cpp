#include "decoding/LocalTime.h"

#include <array>
#include <ctime>
#include <limits>

#include "decoding/syslog/SyslogMessage.h"

namespace tallowmere {

namespace {

constexpr std::int64_t Day = 86400;

// The offset at one instant, from the C library; 0 where it has none (beyond its years).
std::int64_t OffsetFromLibrary(std::int64_t seconds) {
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm local{};
    if (!localtime_r(&time, &local)) return 0;
    return local.tm_gmtoff;
}

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
    return a / b - (a % b != 0 && (a < 0) != (b < 0) ? 1 : 0);
}

// The offsets of the days (of UTC) a thread has asked about, by day: a message's conversion
// looks at three days, and the messages of a sender at the same few. A zone changes its offset
// at most once in a day; the second it changes is found by halving the day.
struct TDayOffsets {
    std::int64_t Day = std::numeric_limits<std::int64_t>::min();
    std::int64_t Before = 0;  // the offset from the day's start
    std::int64_t After = 0;   // and from Change on
    std::int64_t Change = 0;  // the first second of After (the day's end when it holds all day)
};

struct TOffsets {
    std::array<TDayOffsets, 32> Days;

    std::int64_t At(std::int64_t seconds) {
        const std::int64_t day = FloorDiv(seconds, Day);
        TDayOffsets& kept = Days[static_cast<std::size_t>(day & 31)];
        if (kept.Day != day) Find(kept, day);
        return seconds < kept.Change ? kept.Before : kept.After;
    }

    static void Find(TDayOffsets& kept, std::int64_t day) {
        kept.Day = day;
        const std::int64_t start = day * Day;
        kept.Before = OffsetFromLibrary(start);
        kept.After = OffsetFromLibrary(start + Day - 1);
        kept.Change = start + Day;
        if (kept.After == kept.Before) return;
        std::int64_t low = start;             // has Before
        std::int64_t high = start + Day - 1;  // has After
        while (high - low > 1) {
            const std::int64_t middle = low + (high - low) / 2;
            (OffsetFromLibrary(middle) == kept.Before ? low : high) = middle;
        }
        kept.Change = high;
    }
};

thread_local TOffsets Offsets;

}  // namespace

std::int64_t LocalUtcOffset(std::int64_t seconds) {
    return Offsets.At(seconds);
}

std::int64_t LocalSeconds(int year, int month, int day, int hour, int minute, int second,
                          std::int64_t near) {
    // The local time read as if it were UTC; the instant lies within a day of it (offsets are
    // -12 to +14 hours), and the offsets a day before and after are those it may have.
    const std::int64_t wall = UtcSeconds(year, month, day, hour, minute, second);
    const std::int64_t before = Offsets.At(wall - Day);
    const std::int64_t after = Offsets.At(wall + Day);
    const std::int64_t early = wall - before;
    if (before == after) return early;
    const std::int64_t late = wall - after;
    const bool earlyHolds = Offsets.At(early) == before;
    const bool lateHolds = Offsets.At(late) == after;
    if (earlyHolds && lateHolds) {
        // Passed twice: the one nearer the time of receipt.
        const std::int64_t toEarly = near > early ? near - early : early - near;
        const std::int64_t toLate = near > late ? near - late : late - near;
        return toLate < toEarly ? late : early;
    }
    if (lateHolds) return late;
    // Before the change, or skipped by it: the offset before it.
    return early;
}

void ForgetLocalUtcOffsets() {
    Offsets = TOffsets();
}

}  // namespace tallowmere
