#include "window/TOwnCommand.h"

#include "platform/RunProgram.h"

namespace tallowmere {

TOwnCommand::TOwnCommand(TLogger& ALogger, std::string ExePath)
    : FLogger(ALogger), FExePath(std::move(ExePath)) {}

bool TOwnCommand::Start(const std::string& Switch) {
    if (FJob.Start([this, Switch] { Execute(Switch); })) return true;
    FLogger.Log(lsWarning, "The previous " + Switch + " has not ended yet");
    return false;
}

void TOwnCommand::Execute(const std::string& Switch) {
    const TProgramResult result = RunProgram({FExePath, Switch});
    const int severity = result.Started && result.ExitStatus == 0 ? lsInfo : lsError;
    bool any = false;
    std::size_t start = 0;
    while (start < result.Output.size()) {
        std::size_t end = result.Output.find('\n', start);
        if (end == std::string::npos) end = result.Output.size();
        std::string line = result.Output.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) {
            FLogger.Log(severity, line);
            any = true;
        }
        start = end + 1;
    }
    if (!any && severity == lsError) {
        FLogger.Log(lsError,
                    Switch + " ended with exit status " + std::to_string(result.ExitStatus));
    }
}

}  // namespace tallowmere
