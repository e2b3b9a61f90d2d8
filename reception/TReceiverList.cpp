#include "reception/TReceiverList.h"

#include <chrono>
#include <thread>

namespace tallowmere {

void TReceiverList::Add(std::unique_ptr<TNetFlowReceiver> Receiver) {
    if (Receiver) FItems.push_back(std::move(Receiver));
}

std::unique_ptr<TNetFlowReceiver> TReceiverList::Take(std::size_t idx) {
    if (idx >= FItems.size()) return nullptr;
    std::unique_ptr<TNetFlowReceiver> receiver = std::move(FItems[idx]);
    FItems.erase(FItems.begin() + static_cast<std::ptrdiff_t>(idx));
    return receiver;
}

void TReceiverList::Clear() {
    if (FItems.empty()) return;
    for (auto& receiver : FItems) receiver->Terminate();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    FItems.clear();
}

}  // namespace tallowmere
