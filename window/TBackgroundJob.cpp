#include "window/TBackgroundJob.h"

#include "sync/BoundedLock.h"

namespace tallowmere {

TBackgroundJob::~TBackgroundJob() {
    if (FThread.joinable()) FThread.join();
}

bool TBackgroundJob::Start(std::function<void()> Job, std::function<void()> Then) {
    if (FRunning.exchange(true)) return false;
    if (FThread.joinable()) FThread.join();  // the previous job has ended
    FThread = std::thread([this, job = std::move(Job), then = std::move(Then)] { Run(job, then); });
    return true;
}

void TBackgroundJob::Run(const std::function<void()>& Job, const std::function<void()>& Then) {
    Job();
    const bool locked = LockWithinWait(FLock);
    FRunning = false;
    if (locked) FLock.unlock();
    FEnded.notify_all();
    if (Then) Then();
}

bool TBackgroundJob::WaitIdle(std::chrono::milliseconds Timeout) {
    if (!LockWithinWait(FLock)) return !FRunning;
    std::unique_lock<std::timed_mutex> lock(FLock, std::adopt_lock);
    return FEnded.wait_for(lock, Timeout, [this] { return !FRunning; });
}

}  // namespace tallowmere
