// A source's traffic of the last minutes, for the traffic page (docs/traffic.md): records and
// bytes in 10-second steps over 15 minutes, and the heaviest talkers of each minute, merged over
// the last 5 when asked. The thread that hands a batch's rows on adds the batch's tally once;
// any thread may read. Nothing here touches a file.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "decoding/TrafficTally.h"
#include "reception/TTalkerSketch.h"

namespace tallowmere {

class TSourceTraffic {
  public:
    static constexpr int StepSeconds = 10;
    static constexpr int Steps = 90;  // 15 minutes
    static constexpr int TalkerMinutes = 5;

    struct TStep {
        std::int64_t Start = 0;  // Unix seconds, a multiple of StepSeconds
        std::uint64_t Flows = 0;
        std::uint64_t Bytes = 0;
    };
    struct TView {
        std::vector<TStep> Steps;  // oldest first, the current step last; empty ones included
        std::vector<TTalkerSketch::TEntry> Top;
        std::uint64_t TalkerBytes = 0;  // every byte of the talker minutes, the share's whole
        std::uint64_t TalkerFlows = 0;
        std::int64_t TalkersSince = 0;  // the first second the talkers count
        bool Exact = true;
    };

    // The talkers are counted from the first view on, until nobody asked for WantedSeconds.
    static constexpr int WantedSeconds = 15 * 60;

    // Counts tally at second now (Unix seconds).
    void Add(const TTrafficTally& tally, std::int64_t now);
    // The last 15 minutes' steps and the top heaviest talkers of the last 5 minutes, at now.
    // A view that could not take the lock within the collector's wait is empty. A view asks for
    // the talkers: the first one after a quiet time finds none, and says since when they count.
    TView View(std::int64_t now, std::size_t top) const;
    // Whether the decoders keep the records' address pairs at second now.
    bool TalkersWanted(std::int64_t now) const {
        return now - FAskedAt.load(std::memory_order_relaxed) < WantedSeconds;
    }

  private:
    struct TMinute {
        std::int64_t Minute = -1;  // Unix minutes
        std::uint64_t Flows = 0;   // of the tallies whose talkers were kept
        std::uint64_t Bytes = 0;
        std::int64_t Since = 0;  // the first second of the minute that kept talkers
        TTalkerSketch Talkers;
    };

    mutable std::timed_mutex FMtx;
    std::array<TStep, Steps> FSteps{};  // step k at slot k % Steps
    std::array<TMinute, TalkerMinutes> FMinutes;
    mutable std::atomic<std::int64_t> FAskedAt{-WantedSeconds};
};

}  // namespace tallowmere
