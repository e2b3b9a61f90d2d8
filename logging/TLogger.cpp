#include "logging/TLogger.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>

#include "files/FileIo.h"
#include "logging/LocalTimestamp.h"
#include "logging/TUtf16Encoder.h"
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

// head, 14 digits and tail: a log file of the pattern.
bool IsLogFileName(const std::string& name, const std::string& head, const std::string& tail) {
    constexpr std::size_t Digits = 14;
    if (name.size() != head.size() + Digits + tail.size()) return false;
    if (name.compare(0, head.size(), head) != 0) return false;
    if (name.compare(head.size() + Digits, tail.size(), tail) != 0) return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(head.size()),
                       name.begin() + static_cast<std::ptrdiff_t>(head.size() + Digits),
                       [](unsigned char c) { return c >= '0' && c <= '9'; });
}

// The text with every byte that is not part of a valid UTF-8 sequence replaced by U+FFFD, so that
// a UTF-8 log file stays valid whatever a message carries.
std::string ValidUtf8(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = byte(i);
        std::size_t length = 0;
        std::uint32_t least = 0;
        if (c < 0x80)
            length = 1;
        else if ((c & 0xE0) == 0xC0)
            length = 2, least = 0x80;
        else if ((c & 0xF0) == 0xE0)
            length = 3, least = 0x800;
        else if ((c & 0xF8) == 0xF0)
            length = 4, least = 0x10000;
        bool valid = length > 0 && i + length <= text.size();
        std::uint32_t code = length == 1 ? c : c & (0x7F >> length);
        for (std::size_t k = 1; valid && k < length; ++k) {
            valid = (byte(i + k) & 0xC0) == 0x80;
            code = (code << 6) | (byte(i + k) & 0x3F);
        }
        valid = valid && code >= least && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
        if (valid) {
            out.append(text, i, length);
            i += length;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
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

void TLogger::SetRules(const TLogRules& rules) {
    std::lock_guard guard(FNameLock);
    FRules = rules;
}

bool TLogger::RotationDue(const TLogRules& rules, const std::string& now,
                          const std::string& fileDay, std::uint64_t fileBytes, bool fileUtf8) {
    if (rules.Utf8 != fileUtf8) return true;  // one file, one encoding
    if (rules.Daily && now.compare(0, 8, fileDay) != 0) return true;
    return rules.RotateMiB > 0 &&
           fileBytes >= static_cast<std::uint64_t>(rules.RotateMiB) * 1024 * 1024;
}

void TLogger::PruneOldFiles(const TLogRules& rules, std::vector<std::string>& deleted) const {
    if (rules.KeepFiles <= 0) return;
    const auto at = FFileName.find("%s");
    if (at == std::string::npos) return;
    const std::filesystem::path pattern(FFileName);
    const std::string file = pattern.filename().string();
    const auto mark = file.find("%s");
    if (mark == std::string::npos) return;
    const std::string head = file.substr(0, mark);
    const std::string tail = file.substr(mark + 2);
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(pattern.parent_path(), ec)) {
        const std::string name = entry.path().filename().string();
        if (IsLogFileName(name, head, tail) && entry.is_regular_file(ec)) names.push_back(name);
    }
    std::sort(names.begin(), names.end());  // the time in the names sorts them oldest first
    const auto keep = static_cast<std::size_t>(rules.KeepFiles);
    for (std::size_t i = 0; i + keep < names.size(); ++i) {
        const std::filesystem::path old = pattern.parent_path() / names[i];
        if (std::filesystem::remove(old, ec)) deleted.push_back(old.string());
    }
}

void TLogger::FlushWriteBuffer() {
    const std::string now = LocalTimestampNow();
    std::string name;
    std::string previous;
    TLogRules rules;
    {
        std::lock_guard guard(FNameLock);
        rules = FRules;
        if (!FCurrentFileName.empty() && RotationDue(rules, now, FFileDay, FFileBytes, FFileUtf8)) {
            previous = FCurrentFileName;
            FCurrentFileName.clear();
        }
        if (FCurrentFileName.empty()) FCurrentFileName = FileNameFromPattern(FFileName, now);
        name = FCurrentFileName;
        // A file of the other encoding that began this second: its successor's name is not free
        // yet, and the lines wait for the next pass rather than mix encodings in one file.
        if (name == FOpenedName && rules.Utf8 != FFileUtf8) return;
    }
    const int fd = ::open(name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        // The lines stay queued; the next pass tries a name formed from its own time.
        std::lock_guard guard(FNameLock);
        FCurrentFileName.clear();
        return;
    }
    std::vector<std::string> opening;  // the logger's own lines at the top of a new file
    if (name != FOpenedName) {
        FOpenedName = name;
        FFileDay = now.substr(0, 8);
        FFileUtf8 = rules.Utf8;
        struct stat status {};
        FFileBytes = ::fstat(fd, &status) == 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
        if (!previous.empty())
            opening.push_back(
                FormatFileLine(now, lsInfo, "Log continued from \"" + previous + "\""));
        std::vector<std::string> deleted;
        PruneOldFiles(rules, deleted);
        for (const auto& old : deleted)
            opening.push_back(FormatFileLine(now, lsInfo, "Deleted old log file \"" + old + "\""));
    }
    const char* end = rules.Utf8 ? "\n" : "\r\n";
    std::string text;
    for (const auto& line : opening) {
        text += line;
        text += end;
    }
    for (const auto& line : *FWriteBuffer) {
        text += line;
        text += end;
    }
    FWriteBuffer.reset();
    thread_local TUtf16Encoder encoder;
    // The log cannot report its own failures: a line that cannot be written is given up.
    if (rules.Utf8) {
        const std::string valid = ValidUtf8(text);
        if (WriteAll(fd, valid)) FFileBytes += valid.size();
    } else {
        const std::string encoded = encoder.Encode(text);
        if (WriteAll(fd, encoded)) FFileBytes += encoded.size();
    }
    ::close(fd);
}

void TLogger::SleepOnePass() {
    std::unique_lock wake(FWakeLock);
    FWake.wait_for(wake, PassInterval, [this] {
        return FClosing || (!FWriteBuffer && FPendingCount >= EarlyPassLines);
    });
}

}  // namespace tallowmere
