// The export sequence numbers of one exporter, shared by all its senders: V5 to V8 headers
// number flows (per version and V8 aggregation), V9 headers number datagrams. On request the
// numbering skips ahead now and then (numbers an exporter gave out whose datagrams never
// arrive) or starts again from 0 (an exporter that restarted).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace tallowmere::loadgen {

struct TSequencePlan {
    std::uint32_t Skip = 0;          // numbers skipped each time
    std::uint64_t SkipEvery = 100;   // before every SkipEvery-th datagram of a numbering
    std::uint64_t RestartEvery = 0;  // 0: never; else back to 0 before every RestartEvery-th
};

class TSequenceSource {
  public:
    explicit TSequenceSource(TSequencePlan plan = {}) : FPlan(plan) {}
    TSequenceSource(const TSequenceSource&) = delete;
    TSequenceSource& operator=(const TSequenceSource&) = delete;

    // The number for the next datagram of numbering slot that carries count units (flows, or 1
    // for a V9 datagram).
    std::uint32_t Take(std::size_t slot, std::uint32_t count) {
        TSlot& s = FSlots[slot % FSlots.size()];
        const std::uint64_t k = s.Datagrams.fetch_add(1);
        if (k > 0 && FPlan.RestartEvery > 0 && k % FPlan.RestartEvery == 0) {
            s.Next.store(count);
            return 0;
        }
        const std::uint32_t extra =
            k > 0 && FPlan.Skip > 0 && FPlan.SkipEvery > 0 && k % FPlan.SkipEvery == 0 ? FPlan.Skip
                                                                                       : 0;
        return s.Next.fetch_add(count + extra) + extra;
    }

    // The slot of a V1-V8 layout (V8: per aggregation) and the V9 slot.
    static std::size_t ClassicSlot(std::uint16_t version, std::uint8_t aggregation) {
        return 1 + version * 16u + aggregation;
    }
    static constexpr std::size_t V9Slot = 0;
    // sFlow numbers its datagrams, its flow samples and its counter samples apart.
    static constexpr std::size_t SFlowDatagramSlot = 1 + 10 * 16;
    static constexpr std::size_t SFlowSampleSlot = SFlowDatagramSlot + 1;
    static constexpr std::size_t SFlowCounterSlot = SFlowDatagramSlot + 2;

  private:
    struct TSlot {
        std::atomic<std::uint64_t> Datagrams{0};
        std::atomic<std::uint32_t> Next{0};
    };
    const TSequencePlan FPlan;
    std::array<TSlot, 1 + 10 * 16 + 3> FSlots;
};

}  // namespace tallowmere::loadgen
