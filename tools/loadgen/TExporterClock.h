// An exporter's clock as the datagram headers carry it: seconds since 1970 and milliseconds of
// uptime. Record uptimes lie mostly in the hour before the export and now and then anywhere in
// the 32-bit range, so that the collector's modulo arithmetic is exercised. A clock of now (for
// a destination that files flows by day) exports at the current time, every flow of the hour
// before.
#pragma once

#include <cstdint>
#include <ctime>

#include "tools/loadgen/TRandom.h"

namespace tallowmere::loadgen {

struct TExporterClock {
    std::uint32_t UnixSecs = 0;
    std::uint32_t SysUptimeMs = 0;
    bool Now = false;

    static TExporterClock Draw(TRandom& rnd, bool now = false) {
        TExporterClock c;
        c.UnixSecs = now ? static_cast<std::uint32_t>(std::time(nullptr))
                         : static_cast<std::uint32_t>(rnd.Between(1'500'000'000u, 1'900'000'000u));
        c.SysUptimeMs = rnd.U32();
        c.Now = now;
        return c;
    }

    std::uint32_t RecordUptime(TRandom& rnd) const {
        if (!Now && rnd.OneIn(16)) return rnd.U32();
        return SysUptimeMs - static_cast<std::uint32_t>(rnd.Below(3'600'000));
    }
};

}  // namespace tallowmere::loadgen
