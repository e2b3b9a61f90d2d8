/*
 * Keeps a source's recent traffic in two rings under FMtx: short steps, and minutes that each hold
 * a talker sketch. Add picks a slot by the time and resets it if it still holds an earlier round;
 * View copies the steps and merges the sketches within its window. No timer clears old slots, so
 * both go by the time stored in each.
 */
#include "reception/TSourceTraffic.h"

#include <algorithm>

#include "sync/BoundedLock.h"

namespace tallowmere {

namespace {

// Rounds down for negative values too: FloorDiv(-5, 10) is -1, where plain division gives 0.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
    return a / b - (a % b != 0 && (a < 0) != (b < 0) ? 1 : 0);
}

}  // namespace

void TSourceTraffic::Add(const TTrafficTally& tally, std::int64_t now) {
    if (tally.Empty()) return;
    // If the lock does not come in time, the whole tally is dropped.
    if (!LockWithinWait(FMtx)) return;
    std::lock_guard lock(FMtx, std::adopt_lock);
    const std::int64_t start = FloorDiv(now, StepSeconds) * StepSeconds;
    // At now = 1234567 the step starts at 1234560 and lies in slot 123456 % 90 = 66.
    TStep& step =
        FSteps[static_cast<std::size_t>(FloorDiv(now, StepSeconds) % Steps + Steps) % Steps];
    if (step.Start != start) step = TStep{start, 0, 0};
    step.Flows += tally.Flows;
    step.Bytes += tally.Bytes;

    if (!tally.Talkers && tally.Talks.empty()) return;
    const std::int64_t minute = FloorDiv(now, 60);
    TMinute& bucket = FMinutes[static_cast<std::size_t>((minute % TalkerMinutes + TalkerMinutes) %
                                                        TalkerMinutes)];
    if (bucket.Minute != minute) {
        bucket.Minute = minute;
        bucket.Flows = 0;
        bucket.Bytes = 0;
        bucket.Since = now;
        bucket.Talkers.Clear();
    }
    bucket.Flows += tally.Flows;
    bucket.Bytes += tally.Bytes;
    for (const TTalk& talk : tally.Talks) bucket.Talkers.Add(talk.Key, talk.Bytes);
}

TSourceTraffic::TView TSourceTraffic::View(std::int64_t now, std::size_t top) const {
    TView view;
    // Stored before the lock is tried, so that even a view that comes back empty keeps the talkers
    // wanted.
    FAskedAt.store(now, std::memory_order_relaxed);
    if (!LockWithinWait(FMtx)) return view;
    std::lock_guard lock(FMtx, std::adopt_lock);
    const std::int64_t last = FloorDiv(now, StepSeconds);
    view.Steps.reserve(Steps);
    for (std::int64_t k = last - Steps + 1; k <= last; ++k) {
        const TStep& step = FSteps[static_cast<std::size_t>((k % Steps + Steps) % Steps)];
        const std::int64_t start = k * StepSeconds;
        view.Steps.push_back(step.Start == start ? step : TStep{start, 0, 0});
    }
    const std::int64_t minute = FloorDiv(now, 60);
    view.TalkersSince = now;
    TTalkerSketch merged(TTalkerSketch::DefaultCapacity * TalkerMinutes);
    for (const TMinute& bucket : FMinutes) {
        // At minute 100 this takes minutes 96 to 100.
        if (bucket.Minute <= minute - TalkerMinutes || bucket.Minute > minute) continue;
        view.TalkersSince = std::min(view.TalkersSince, bucket.Since);
        view.TalkerBytes += bucket.Bytes;
        view.TalkerFlows += bucket.Flows;
        merged.Merge(bucket.Talkers);
    }
    view.Top = merged.Top(top);
    view.Exact = merged.Exact();
    return view;
}

}  // namespace tallowmere
