// When a source's "Receiving <version> from <sender>" line is told: the first time each version
// comes, and after that at most once per Interval for each version, then with the number of
// switches to it that were not told. An exporter that mixes versions datagram by datagram (V5
// and V9 of one router) would otherwise log a line for nearly every datagram.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace tallowmere {

class TVersionLines {
  public:
    using TClock = std::chrono::steady_clock;
    static constexpr std::chrono::hours Interval{1};

    // A switch to version at now. Empty when it is not to be told; otherwise how many switches
    // to it were not told since its last line (0 for the first).
    std::optional<std::uint64_t> Switched(int version, TClock::time_point now) {
        for (TSeen& seen : FSeen) {
            if (seen.Version != version) continue;
            if (now - seen.Told < Interval) {
                ++seen.Untold;
                return std::nullopt;
            }
            const std::uint64_t untold = seen.Untold;
            seen.Told = now;
            seen.Untold = 0;
            return untold;
        }
        FSeen.push_back({version, now, 0});
        return 0;
    }

  private:
    struct TSeen {
        int Version;
        TClock::time_point Told;
        std::uint64_t Untold;
    };
    std::vector<TSeen> FSeen;  // a few versions per source at most
};

}  // namespace tallowmere
