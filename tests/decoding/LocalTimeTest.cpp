// The collector's local time for year-less syslog timestamps, in real zones of the system's
// time zone database with daylight saving time (a whole hour, and Lord Howe's half hour) and
// without: every quarter of an hour around both clock changes of a year, against what the C
// library's mktime and localtime_r give.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <ostream>
#include <string>

#include "decoding/LocalTime.h"
#include "decoding/syslog/SyslogMessage.h"

namespace tallowmere {
namespace {

// Runs the test in the zone, and puts the one before back after it.
class InZone {
  public:
    explicit InZone(const char* zone) {
        const char* before = std::getenv("TZ");
        FHad = before != nullptr;
        if (FHad) FBefore = before;
        setenv("TZ", zone, 1);
        tzset();
        ForgetLocalUtcOffsets();
    }
    ~InZone() {
        if (FHad) {
            setenv("TZ", FBefore.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
        ForgetLocalUtcOffsets();
    }
    InZone(const InZone&) = delete;
    InZone& operator=(const InZone&) = delete;

  private:
    std::string FBefore;
    bool FHad = false;
};

// mktime of a local time; isdst -1 lets it decide, 1 or 0 asks for summer or standard time.
std::int64_t Mktime(int year, int month, int day, int hour, int minute, int isdst) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_isdst = isdst;
    return static_cast<std::int64_t>(std::mktime(&tm));
}

std::int64_t GmtOff(std::int64_t seconds) {
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm local{};
    localtime_r(&time, &local);
    return local.tm_gmtoff;
}

struct TZoneCase {
    const char* Zone;
    int Year;
    int SpringMonth, SpringDay;  // the day the clock goes forward
    int AutumnMonth, AutumnDay;  // and back
    bool Changes = true;         // false: a zone without daylight saving time, on those days
};

void PrintTo(const TZoneCase& z, std::ostream* out) {
    *out << z.Zone;
}

class LocalTime : public ::testing::TestWithParam<TZoneCase> {};

TEST_P(LocalTime, OffsetsAreTheLibrarysAtEveryInstantAroundTheChanges) {
    const TZoneCase& z = GetParam();
    const InZone zone(z.Zone);
    for (const auto& [month, day] :
         {std::pair{z.SpringMonth, z.SpringDay}, std::pair{z.AutumnMonth, z.AutumnDay}}) {
        const std::int64_t midnight = UtcSeconds(z.Year, month, day, 0, 0, 0);
        // Every 7 minutes over two days, and the seconds right at each change.
        for (std::int64_t t = midnight - 86400; t < midnight + 86400; t += 420) {
            ASSERT_EQ(LocalUtcOffset(t), GmtOff(t)) << z.Zone << " at " << t;
            if (GmtOff(t) != GmtOff(t + 420)) {
                for (std::int64_t s = t; s <= t + 420; ++s)
                    ASSERT_EQ(LocalUtcOffset(s), GmtOff(s)) << z.Zone << " at " << s;
            }
        }
    }
}

TEST_P(LocalTime, LocalTimesAroundTheChangesAreMktimes) {
    const TZoneCase& z = GetParam();
    const InZone zone(z.Zone);
    int twice = 0;
    for (const auto& [month, day] :
         {std::pair{z.SpringMonth, z.SpringDay}, std::pair{z.AutumnMonth, z.AutumnDay}}) {
        for (int d = day - 1; d <= day + 1; ++d) {
            for (int minutes = 0; minutes < 24 * 60; minutes += 15) {
                const int hour = minutes / 60;
                const int minute = minutes % 60;
                const std::int64_t summer = Mktime(z.Year, month, d, hour, minute, 1);
                const std::int64_t standard = Mktime(z.Year, month, d, hour, minute, 0);
                const bool passedTwice =
                    summer != standard && GmtOff(summer) != GmtOff(standard) &&
                    summer + GmtOff(summer) == standard + GmtOff(standard) &&
                    summer + GmtOff(summer) == UtcSeconds(z.Year, month, d, hour, minute, 0);
                const std::string what = std::string(z.Zone) + " " + std::to_string(month) + "-" +
                                         std::to_string(d) + " " + std::to_string(hour) + ":" +
                                         std::to_string(minute);
                if (!passedTwice) {
                    // Once, or skipped (mktime's answer does not depend on its earlier calls).
                    EXPECT_EQ(LocalSeconds(z.Year, month, d, hour, minute, 0, 0),
                              Mktime(z.Year, month, d, hour, minute, -1))
                        << what;
                    continue;
                }
                // Passed twice: mktime's own choice depends on its previous call; the one nearer
                // the time of receipt is taken.
                ++twice;
                EXPECT_EQ(LocalSeconds(z.Year, month, d, hour, minute, 0, summer + 60), summer)
                    << what;
                EXPECT_EQ(LocalSeconds(z.Year, month, d, hour, minute, 0, standard + 60), standard)
                    << what;
            }
        }
    }
    if (z.Changes) {
        EXPECT_GT(twice, 0) << "no repeated hour was met";
    } else {
        EXPECT_EQ(twice, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Zones, LocalTime,
                         ::testing::Values(TZoneCase{"Europe/Berlin", 2026, 3, 29, 10, 25},
                                           TZoneCase{"America/New_York", 2026, 3, 8, 11, 1},
                                           // Half an hour forward and back, at 02:00 local time.
                                           TZoneCase{"Australia/Lord_Howe", 2026, 10, 4, 4, 5},
                                           TZoneCase{"Asia/Kolkata", 2026, 3, 29, 10, 25, false}),
                         [](const auto& info) {
                             std::string name = info.param.Zone;
                             for (char& c : name)
                                 if (c == '/') c = '_';
                             return name;
                         });

// A year-less RFC 3164 timestamp of the hour Berlin's clock passes twice is the occurrence
// nearer its receipt, and one of the hour it skips is read as mktime reads it.
TEST(SyslogLocalTime, ARepeatedHourIsTheOccurrenceNearerReceiptAndASkippedOneIsMktimes) {
    const InZone zone("Europe/Berlin");
    const std::int64_t summer = UtcSeconds(2026, 10, 25, 0, 30, 0);    // 02:30 CEST
    const std::int64_t standard = UtcSeconds(2026, 10, 25, 1, 30, 0);  // 02:30 CET
    EXPECT_EQ(ReadSyslogMessage("<13>Oct 25 02:30:00 host app: x", summer + 5).TimestampUtc,
              "20261025003000");
    EXPECT_EQ(ReadSyslogMessage("<13>Oct 25 02:30:00 host app: x", standard + 5).TimestampUtc,
              "20261025013000");
    EXPECT_EQ(ReadSyslogMessage("<13>Mar 29 02:30:00 host app: x", UtcSeconds(2026, 3, 29, 1, 0, 0))
                  .TimestampUtc,
              UtcTimestampText(Mktime(2026, 3, 29, 2, 30, -1)));
    // The year comes from the local date of receipt: 23:30 UTC on 31 December is already
    // 1 January in Berlin, so a message of 1 January 00:20 is of the new year.
    EXPECT_EQ(
        ReadSyslogMessage("<13>Jan  1 00:20:00 host app: x", UtcSeconds(2026, 12, 31, 23, 30, 0))
            .TimestampUtc,
        "20261231232000");
}

}  // namespace
}  // namespace tallowmere
