// Data flowsets (IPFIX data sets) of one source whose template has not arrived yet, kept in
// arrival order for a short while, so that they are decoded as soon as it comes: exporters that
// start before the collector, or whose template datagram was the one lost, send data first. The
// buffer is bounded in bytes and in age; what leaves it unread is given up and counted by the
// caller.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "decoding/templates/TV9Flowset.h"

namespace tallowmere {

struct TPendingSet {
    std::chrono::steady_clock::time_point Arrived;
    std::uint16_t Version = 0;  // 9 or 10
    std::uint64_t Key = 0;      // domain and template ID (TNetFlowV9TemplateList::Key)
    // V9: the datagram's base time; IPFIX: the message's export time.
    std::uint32_t BaseTime = 0;
    std::uint16_t FlowsetId = 0;
    std::uint16_t FlowsetLength = 0;  // as announced
    // The whole flowset as received, its header included.
    std::shared_ptr<const std::vector<std::uint8_t>> Bytes;

    // The flowset over the kept bytes, for a splitter.
    TV9Flowset Flowset() const;
};

class TPendingSets {
  public:
    static constexpr std::size_t DefaultMaxBytes = 1024 * 1024;
    static constexpr std::chrono::seconds DefaultMaxAge{60};

    explicit TPendingSets(std::size_t maxBytes = DefaultMaxBytes,
                          std::chrono::seconds maxAge = DefaultMaxAge)
        : FMaxBytes(maxBytes), FMaxAge(maxAge) {}

    // Keeps a copy of the flowset; returns how many sets were given up to make room for it (the
    // oldest first; the set itself when it alone is larger than the buffer).
    std::size_t Keep(std::chrono::steady_clock::time_point now, std::uint16_t version,
                     std::uint64_t key, std::uint32_t baseTime, const TV9Flowset& flowset);
    // Gives up the sets kept longer than the age limit; returns how many.
    std::size_t Expire(std::chrono::steady_clock::time_point now);
    // Takes out, in arrival order, every set for which known(version, key) is true.
    template <typename TKnown>
    std::vector<TPendingSet> TakeKnown(TKnown known) {
        std::vector<TPendingSet> taken;
        for (auto it = FSets.begin(); it != FSets.end();) {
            if (known(it->Version, it->Key)) {
                FBytes -= it->Bytes->size();
                taken.push_back(std::move(*it));
                it = FSets.erase(it);
            } else {
                ++it;
            }
        }
        return taken;
    }
    // Gives up the sets of one template, or of a whole version; returns how many.
    std::size_t Drop(std::uint16_t version, std::uint64_t key);
    std::size_t DropDomain(std::uint16_t version, std::uint32_t domain);
    std::size_t DropVersion(std::uint16_t version);
    std::size_t DropAll();

    // The sets given up since the last call, of V9 and of IPFIX: every one that Keep, Expire or a
    // drop returned.
    std::array<std::size_t, 2> TakeGivenUp() { return std::exchange(FGivenUp, {}); }

    bool Empty() const { return FSets.empty(); }
    std::size_t Count() const { return FSets.size(); }
    std::size_t Bytes() const { return FBytes; }

  private:
    template <typename TWhich>
    std::size_t DropIf(TWhich which);
    void GiveUp(const TPendingSet& set) { ++FGivenUp[set.Version == 10 ? 1 : 0]; }

    const std::size_t FMaxBytes;
    const std::chrono::seconds FMaxAge;
    std::deque<TPendingSet> FSets;  // in arrival order
    std::size_t FBytes = 0;
    std::array<std::size_t, 2> FGivenUp{};
};

}  // namespace tallowmere
