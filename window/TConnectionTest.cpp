#include "window/TConnectionTest.h"

#include "output/ConnectionTest.h"

namespace tallowmere {

TConnectionTest::~TConnectionTest() {
    if (FThread.joinable()) FThread.join();
}

bool TConnectionTest::Start(std::string ConnectionString, std::function<void()> OnDone) {
    if (FRunning.exchange(true)) return false;
    if (FThread.joinable()) FThread.join();  // the previous attempt has ended
    FThread = std::thread(
        [this, cs = std::move(ConnectionString), done = std::move(OnDone)] { Execute(cs, done); });
    return true;
}

void TConnectionTest::Execute(const std::string& ConnectionString,
                              const std::function<void()>& OnDone) {
    const TConnectionTestResult result = TestDatabaseConnection(ConnectionString);
    FLogger.Log(result.Connected ? lsSuccess : lsError, result.Message);
    FRunning = false;
    if (OnDone) OnDone();
}

}  // namespace tallowmere
