#include "reception/TReceiverList.h"

#include <chrono>
#include <thread>

namespace tallowmere {

void TReceiverList::Add(std::unique_ptr<TNetFlowReceiver> Receiver) {
    if (Receiver) FItems.push_back(std::move(Receiver));
}

void TReceiverList::Clear() {
    if (FItems.empty()) return;
    for (auto& receiver : FItems) receiver->Terminate();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    FItems.clear();
}

}  // namespace tallowmere
