/*
 * Holds data sets in a queue until their template comes or they are given up. FBytes is the sum of
 * the kept sizes, so each removal takes its bytes off. Sets that are given up also pass through
 * the per-version counters, whereas those handed out for decoding do not.
 */
#include "decoding/templates/TPendingSets.h"

namespace tallowmere {

TV9Flowset TPendingSet::Flowset() const {
    return TV9Flowset{FlowsetId, FlowsetLength, TBigEndianReader(*Bytes, Bytes->size())};
}

std::size_t TPendingSets::Keep(std::chrono::steady_clock::time_point now, std::uint16_t version,
                               std::uint64_t key, std::uint32_t baseTime,
                               const TV9Flowset& flowset) {
    const std::span<const std::uint8_t> bytes = flowset.Bytes.Bytes();
    // A set that can never fit is refused here, before it pushes out all the others for nothing.
    // One of exactly FMaxBytes still fits.
    if (bytes.size() > FMaxBytes) {
        ++FGivenUp[version == 10 ? 1 : 0];
        return 1;
    }
    std::size_t givenUp = 0;
    // With a limit of 100, 90 bytes held and 20 arriving, an oldest set of 30 is given up, leaving
    // 60 + 20 = 80.
    while (!FSets.empty() && FBytes + bytes.size() > FMaxBytes) {
        GiveUp(FSets.front());
        FBytes -= FSets.front().Bytes->size();
        FSets.pop_front();
        ++givenUp;
    }
    FSets.push_back(
        TPendingSet{now, version, key, baseTime, flowset.FlowsetID, flowset.FlowsetLength,
                    std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end())});
    FBytes += bytes.size();
    return givenUp;
}

std::size_t TPendingSets::Expire(std::chrono::steady_clock::time_point now) {
    std::size_t givenUp = 0;
    // Stops at the first set that is young enough, which relies on arrival order. A set of exactly
    // FMaxAge goes.
    while (!FSets.empty() && now - FSets.front().Arrived >= FMaxAge) {
        GiveUp(FSets.front());
        FBytes -= FSets.front().Bytes->size();
        FSets.pop_front();
        ++givenUp;
    }
    return givenUp;
}

template <typename TWhich>
std::size_t TPendingSets::DropIf(TWhich which) {
    std::size_t givenUp = 0;
    for (auto it = FSets.begin(); it != FSets.end();) {
        if (which(*it)) {
            // Counted and subtracted before the erase destroys the set.
            GiveUp(*it);
            FBytes -= it->Bytes->size();
            it = FSets.erase(it);
            ++givenUp;
        } else {
            ++it;
        }
    }
    return givenUp;
}

std::size_t TPendingSets::Drop(std::uint16_t version, std::uint64_t key) {
    return DropIf([&](const TPendingSet& s) { return s.Version == version && s.Key == key; });
}

std::size_t TPendingSets::DropDomain(std::uint16_t version, std::uint32_t domain) {
    return DropIf(
        [&](const TPendingSet& s) { return s.Version == version && s.Key >> 16 == domain; });
}

std::size_t TPendingSets::DropVersion(std::uint16_t version) {
    return DropIf([&](const TPendingSet& s) { return s.Version == version; });
}

std::size_t TPendingSets::DropAll() {
    return DropIf([](const TPendingSet&) { return true; });
}

}  // namespace tallowmere
