#include "logging/TLogger.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>

#include "logging/LocalTimestamp.h"
#include "logging/TUtf16Encoder.h"
#include "files/FileIo.h"
#include "sync/BoundedLock.h"

namespace tallowmere {

namespace {

using namespace std::chrono_literals;

constexpr auto PassInterval = 100ms;
// A pass starts early once this many lines wait, so that a burst of lines is written in several
// passes instead of pushing the oldest lines out of the capped buffer.
constexpr std::size_t EarlyPassLines = 1000;

std::string FileNameFromPattern(const std::string& pattern, const std::string& timestamp) {
    const auto at = pattern.find("%s");
    if (at == std::string::npos) return pattern;
    return pattern.substr(0, at) + timestamp + pattern.substr(at + 2);
}

}  // namespace

TLogger::TLogger(std::string fileNamePattern, ILogWindow* window)
    : FWindow(window), FFileName(std::move(fileNamePattern)), FThread([this] { Execute(); }) {}

TLogger::~TLogger() {
    if (LockWithinWait(mtx)) {
        FClosing = true;
        mtx.unlock();
    } else {
        FClosing = true;
    }
    { std::lock_guard wake(FWakeLock); }
    FWake.notify_all();
    if (FThread.joinable()) FThread.join();
}

const char* TLogger::SeverityTag(int severity) {
    switch (severity) {
        case lsSuccess:
            return "[S]";
        case lsInfo:
            return "[I]";
        case lsWarning:
            return "[W]";
        case lsError:
            return "[E]";
        default:
            return "[U]";
    }
}

std::string TLogger::FormatFileLine(const std::string& timestamp, int severity,
                                    const std::string& address, int wsaError,
                                    const std::string& msg) {
    return "[" + timestamp + "] " + SeverityTag(severity) + " [" + address + "] [" +
           std::to_string(static_cast<std::uint32_t>(wsaError)) + "] " + msg;
}

std::string TLogger::FormatFileLine(const std::string& timestamp, int severity,
                                    const std::string& msg) {
    return "[" + timestamp + "] " + SeverityTag(severity) + " [-] [-] " + msg;
}

void TLogger::Log(const std::string& address, int severity, const std::string& msg, int wsaError) {
    const std::string timestamp = LocalTimestampNow();
    LogLine("[" + timestamp + "] " + SeverityTag(severity), msg,
            FormatFileLine(timestamp, severity, address, wsaError, msg));
}

void TLogger::Log(int severity, const std::string& msg) {
    const std::string timestamp = LocalTimestampNow();
    LogLine("[" + timestamp + "] " + SeverityTag(severity), msg,
            FormatFileLine(timestamp, severity, msg));
}

void TLogger::LogLine(const std::string& prefix, const std::string& msg, std::string fileLine) {
    CallbackMsg(prefix + " " + msg);
    if (FEchoToStdErr) {
        // One write per line keeps lines of different threads from interleaving.
        const std::string echoed = fileLine + "\n";
        WriteAll(STDERR_FILENO, echoed);
    }
    AddLogLine(std::move(fileLine));
}

void TLogger::CallbackMsg(const std::string& text) {
    if (FWindow != nullptr) FWindow->PostLogText(text);
}

void TLogger::AddLogLine(std::string line) {
    if (FClosing) return;
    if (!LockWithinWait(mtx)) return;  // the line is dropped rather than risk the buffer
    std::lock_guard guard(mtx, std::adopt_lock);
    if (FClosing) return;
    FLogBuffer.push_back(std::move(line));
    while (FLogBuffer.size() > MaxPendingLines) FLogBuffer.pop_front();
    FPendingCount = FLogBuffer.size();
    if (FLogBuffer.size() == EarlyPassLines) {
        std::lock_guard wake(FWakeLock);
        FWake.notify_one();
    }
}

std::string TLogger::CurrentFileName() const {
    std::lock_guard guard(FNameLock);
    return FCurrentFileName;
}

void TLogger::Execute() {
    pthread_setname_np(pthread_self(), "tm-logger");  // shown by top and debuggers
    try {
        // A stop request does not end the thread: the stop's own reports (rows refused, a
        // writer's last error, the sources' totals) come after it, and the service has no
        // standard error. The thread writes until the logger is destroyed.
        while (!FClosing) {
            TakePendingLines();
            if (FWriteBuffer) FlushWriteBuffer();
            if (!FWriteBuffer && FPendingCount >= EarlyPassLines) continue;
            SleepOnePass();
        }
        // What was queued before the logger closed is written: a batch that could not be
        // written yet, then the lines behind it.
        for (int pass = 0; pass < 2; ++pass) {
            TakePendingLines();
            if (FWriteBuffer) FlushWriteBuffer();
        }
    } catch (...) {
        // The logger has nowhere to report its own failure; the thread ends quietly.
    }
}

void TLogger::TakePendingLines() {
    if (FWriteBuffer || FPendingCount == 0) return;
    if (!LockWithinWait(mtx)) return;
    std::lock_guard guard(mtx, std::adopt_lock);
    if (FLogBuffer.empty()) return;
    FWriteBuffer = std::make_unique<TLineList>(std::move(FLogBuffer));
    FLogBuffer = TLineList();
    FPendingCount = 0;
}

void TLogger::FlushWriteBuffer() {
    std::string name;
    {
        std::lock_guard guard(FNameLock);
        if (FCurrentFileName.empty())
            FCurrentFileName = FileNameFromPattern(FFileName, LocalTimestampNow());
        name = FCurrentFileName;
    }
    const int fd = ::open(name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        // The lines stay queued; the next pass tries a name formed from its own time.
        std::lock_guard guard(FNameLock);
        FCurrentFileName.clear();
        return;
    }
    std::string text;
    for (const auto& line : *FWriteBuffer) {
        text += line;
        text += "\r\n";
    }
    FWriteBuffer.reset();
    thread_local TUtf16Encoder encoder;
    // The log cannot report its own failures: a line that cannot be written is given up.
    WriteAll(fd, encoder.Encode(text));
    ::close(fd);
}

void TLogger::SleepOnePass() {
    std::unique_lock wake(FWakeLock);
    FWake.wait_for(wake, PassInterval, [this] {
        return FClosing || (!FWriteBuffer && FPendingCount >= EarlyPassLines);
    });
}

}  // namespace tallowmere
