#include "window/TConnectionTest.h"

#include "output/ConnectionTest.h"

namespace tallowmere {

bool TConnectionTest::Start(std::string ConnectionString, std::function<void()> OnDone) {
    return FJob.Start([this, cs = std::move(ConnectionString)] { Execute(cs); }, std::move(OnDone));
}

void TConnectionTest::Execute(const std::string& ConnectionString) {
    const TConnectionTestResult result = TestDatabaseConnection(ConnectionString);
    FLogger.Log(result.Connected ? lsSuccess : lsError, result.Message);
}

}  // namespace tallowmere
