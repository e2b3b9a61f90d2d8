// The logging thread: callers on any thread hand it messages; it stamps them with the local time
// and a severity tag, shows a short form in the window (if any) and appends the full lines to a
// UTF-16LE (or UTF-8) log file about ten times a second, starting a new file each day and at a
// size and keeping a set number of them. Callers never wait for the disk.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/LogRules.h"
#include "logging/ILogWindow.h"

namespace tallowmere {

// Severity codes; any other value is logged with the tag "[U]".
enum : int { lsSuccess = 1, lsInfo = 2, lsWarning = 3, lsError = 10 };

class TLogger {
  public:
    // fileNamePattern is a full path holding one "%s", replaced by the local time of the first
    // write ("yyyymmddhhnnss"). The thread starts at once.
    explicit TLogger(std::string fileNamePattern, ILogWindow* window = nullptr);
    ~TLogger();
    TLogger(const TLogger&) = delete;
    TLogger& operator=(const TLogger&) = delete;

    // With a source: the line carries the source's address text.
    void Log(const std::string& address, int severity, const std::string& msg, int wsaError);
    void Log(int severity, const std::string& msg);

    // Queues one finished file line. Dropped once the logger is shutting down.
    void AddLogLine(std::string line);

    // When on, every file line is also written to standard error (UTF-8) on the caller's thread;
    // the foreground run uses it.
    void SetEchoToStdErr(bool on) { FEchoToStdErr = on; }

    // The file in use, empty before the first write and after a failed open.
    std::string CurrentFileName() const;
    // How files rotate and are encoded from the next write on; a change of encoding starts a new
    // file. Any thread.
    void SetRules(const TLogRules& rules);

    // True when the file in use ends before the next lines: it began on another day (fileDay,
    // "yyyymmdd", against now, "yyyymmddhhnnss") with daily files, holds rules.RotateMiB or more,
    // or is of the other encoding.
    static bool RotationDue(const TLogRules& rules, const std::string& now,
                            const std::string& fileDay, std::uint64_t fileBytes, bool fileUtf8);

    static const char* SeverityTag(int severity);
    // The two line forms, without the CR LF that ends each file line.
    static std::string FormatFileLine(const std::string& timestamp, int severity,
                                      const std::string& address, int wsaError,
                                      const std::string& msg);
    static std::string FormatFileLine(const std::string& timestamp, int severity,
                                      const std::string& msg);

    // The most lines kept waiting; beyond it the oldest waiting line goes.
    static constexpr std::size_t MaxPendingLines = 10000;

  private:
    using TLineList = std::deque<std::string>;

    void LogLine(const std::string& prefix, const std::string& msg, std::string fileLine);
    void CallbackMsg(const std::string& text);
    void Execute();
    void TakePendingLines();
    void FlushWriteBuffer();
    void SleepOnePass();
    // Deletes the oldest log files of the pattern beyond rules.KeepFiles; their names go to
    // deleted.
    void PruneOldFiles(const TLogRules& rules, std::vector<std::string>& deleted) const;

    std::timed_mutex mtx;               // guards FLogBuffer (and FWriteBuffer's hand-over)
    std::atomic<bool> FClosing{false};  // set once the logger is shutting down
    ILogWindow* FWindow;
    const std::string FFileName;
    std::string FCurrentFileName;  // logger thread only, read by CurrentFileName
    mutable std::mutex FNameLock;  // lets tests and the window read FCurrentFileName
    TLogRules FRules;              // under FNameLock
    // Of the file in use, logger thread only: the day (yyyymmdd) it began, its size, encoding.
    std::string FFileDay;
    std::uint64_t FFileBytes = 0;
    bool FFileUtf8 = false;
    std::string FOpenedName;                  // the file these are of
    TLineList FLogBuffer;                     // oldest first; the cap is kept by AddLogLine
    std::unique_ptr<TLineList> FWriteBuffer;  // logger thread only
    std::atomic<bool> FEchoToStdErr{false};

    // Wakes the thread early when a pass is due (a full-ish buffer or a stop).
    std::mutex FWakeLock;
    std::condition_variable FWake;
    std::atomic<std::size_t> FPendingCount{0};

    std::thread FThread;  // last: started after every other member is built
};

}  // namespace tallowmere
