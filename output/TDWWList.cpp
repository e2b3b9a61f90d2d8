/*
 * Tells all the workers to end before stopping the first, so that their shutdowns overlap.
 */
#include "output/TDWWList.h"

namespace tallowmere {

void TDWWList::Clear() {
    if (FItems.empty()) return;
    std::vector<std::unique_ptr<TDataWriterWorker>> stopping;
    stopping.reserve(FItems.size());
    for (auto it = FItems.rbegin(); it != FItems.rend(); ++it) {
        (*it)->Terminate();
        stopping.push_back(std::move(*it));
    }
    // Only null pointers are left after the moves; Size() would still count them.
    FItems.clear();
    for (auto& worker : stopping) {
        worker->Stop();
        worker.reset();
    }
}

}  // namespace tallowmere
