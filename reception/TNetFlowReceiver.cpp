#include "reception/TNetFlowReceiver.h"

#include <chrono>

#include "logging/TLogger.h"
#include "sync/BoundedLock.h"

namespace tallowmere {

TNetFlowReceiver::TNetFlowReceiver(const TSource& aSrc, TDataWriter* DataWriter, TLogger* Logger)
    : FSrc(aSrc), FDataWriter(DataWriter), FLogger(Logger) {}

TNetFlowReceiver::~TNetFlowReceiver() {
    Stop();
    sct.Close();
}

void TNetFlowReceiver::Start() {
    FThread = std::thread([this] { Execute(); });
}

void TNetFlowReceiver::Terminate() {
    const bool locked = FMtx.try_lock_for(LockWait);
    FTerminated = true;
    sct.Shutdown();
    if (locked) FMtx.unlock();
}

void TNetFlowReceiver::WaitForEnd() {
    Terminate();
    if (FThread.joinable()) FThread.join();
}

void TNetFlowReceiver::Stop() {
    WaitForEnd();
    if (!FReported) {
        FReported = true;
        ReportFinal();
    }
    // The descriptor is closed only now: closing it while the thread could still use it would
    // let another thread's new descriptor take its number.
    sct.Close();
}

bool TNetFlowReceiver::OpenSocket(bool ipv6) {
    // Without the lock a Terminate could shut down the socket just before it is open, and the
    // receive that follows would wait for a wake-up that has passed.
    std::unique_lock lock(FMtx, LockWait);
    if (!lock.owns_lock()) return false;
    if (FTerminated) return false;
    return sct.Open(ipv6);
}

void TNetFlowReceiver::Report(const std::string& address, int severity, const std::string& msg,
                              int error) const {
    if (FLogger) FLogger->Log(address, severity, msg, error);
}

}  // namespace tallowmere
