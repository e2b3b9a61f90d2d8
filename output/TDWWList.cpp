#include "output/TDWWList.h"

#include <chrono>
#include <thread>

namespace tallowmere {

void TDWWList::Clear() {
    if (FItems.empty()) return;
    std::vector<std::unique_ptr<TDataWriterWorker>> stopping;
    stopping.reserve(FItems.size());
    for (auto it = FItems.rbegin(); it != FItems.rend(); ++it) {
        (*it)->Terminate();
        stopping.push_back(std::move(*it));
    }
    FItems.clear();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (auto& worker : stopping) {
        worker->Stop();
        worker.reset();
    }
}

}  // namespace tallowmere
