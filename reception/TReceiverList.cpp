#include "reception/TReceiverList.h"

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

void TReceiverList::Drain() {
    // All are told first, so that they empty their sockets side by side.
    for (auto& receiver : FItems) receiver->Terminate();
    for (auto& receiver : FItems) receiver->WaitForEnd();
}

void TReceiverList::Clear() {
    if (FItems.empty()) return;
    Drain();
    FItems.clear();
}

}  // namespace tallowmere
