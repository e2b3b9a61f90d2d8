#include "output/files/TFolderRetention.h"

#include <pthread.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <system_error>
#include <vector>

#include "logging/TLogger.h"

namespace tallowmere {

namespace {

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool AllDigits(const std::string& text, std::size_t from, std::size_t to) {
    if (from >= to) return false;
    return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(from),
                       text.begin() + static_cast<std::ptrdiff_t>(to),
                       [](unsigned char c) { return std::isdigit(c) != 0; });
}

// The name without its extension, or "" when it has none of the writer's.
std::string Stem(const std::string& name) {
    for (const char* ext : {".csv", ".txt", ".csv.zst", ".txt.zst"}) {
        if (EndsWith(name, ext)) return name.substr(0, name.size() - std::string(ext).size());
    }
    return {};
}

// "_" and 14 digits at the end of stem.
bool EndsWithTime(const std::string& stem) {
    constexpr std::size_t Digits = 14;
    return stem.size() > Digits + 1 && stem[stem.size() - Digits - 1] == '_' &&
           AllDigits(stem, stem.size() - Digits, stem.size());
}

std::string MiB(std::int64_t n) {
    return std::to_string(n) + " MiB";
}

}  // namespace

bool IsFinishedFlowFileName(const std::string& name) {
    const std::string stem = Stem(name);
    if (stem.empty()) return false;
    if (EndsWithTime(stem)) return true;
    // A numbered name of the same second: <time>_<n>.
    const std::size_t last = stem.rfind('_');
    return last != std::string::npos && AllDigits(stem, last + 1, stem.size()) &&
           EndsWithTime(stem.substr(0, last));
}

TFolderRetention::TFolderRetention(std::string AFolder, TFileRules ARules, TLogger* ALogger)
    : FFolder(std::move(AFolder)),
      FRules(ARules),
      FLogger(ALogger),
      FThread([this] { Execute(); }) {}

TFolderRetention::~TFolderRetention() {
    {
        const std::lock_guard guard(FWakeLock);
        FStopping = true;
    }
    FWake.notify_all();
    if (FThread.joinable()) FThread.join();
}

void TFolderRetention::Execute() {
    pthread_setname_np(pthread_self(), "tm-retention");
    std::unique_lock wake(FWakeLock);
    while (!FStopping) {
        wake.unlock();
        try {
            Sweep(std::filesystem::file_time_type::clock::now());
        } catch (const std::exception& error) {
            if (FLogger)
                FLogger->Log(lsError, std::string("Retention sweep failed: ") + error.what());
        }
        wake.lock();
        FWake.wait_for(wake, Interval, [this] { return FStopping; });
    }
}

bool TFolderRetention::Delete(const TFlowFile& file, const std::string& why) {
    std::error_code ec;
    if (std::filesystem::remove(file.Path, ec)) {
        ++FDeletedFiles;
        FDeletedBytes += file.Size;
        FToldFailures.erase(file.Path.string());
        if (FLogger)
            FLogger->Log(lsInfo, "Deleted file \"" + file.Path.string() + "\" (" + why + ")");
        return true;
    }
    if (!ec) return true;  // gone meanwhile: nothing to count
    if (FToldFailures.insert(file.Path.string()).second && FLogger)
        FLogger->Log(lsError,
                     "Could not delete file \"" + file.Path.string() + "\": " + ec.message());
    return false;
}

std::size_t TFolderRetention::Sweep(std::filesystem::file_time_type now) {
    const std::lock_guard guard(FSweepLock);
    std::vector<TFlowFile> finished;
    std::uintmax_t total = 0;  // every flow file of the folder, those being written too
    std::error_code ec;
    std::filesystem::directory_iterator it(FFolder, ec), end;
    if (ec) {
        if (!FToldUnreadable && FLogger)
            FLogger->Log(lsError, "Retention cannot read the output folder \"" + FFolder.string() +
                                      "\": " + ec.message());
        FToldUnreadable = true;
        return 0;
    }
    FToldUnreadable = false;
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        const std::string name = it->path().filename().string();
        const bool writing =
            EndsWith(name, InProgressSuffix) &&
            IsFinishedFlowFileName(name.substr(0, name.size() - std::strlen(InProgressSuffix)));
        if (!writing && !IsFinishedFlowFileName(name)) continue;
        std::error_code statError;
        if (!it->is_regular_file(statError)) continue;  // links and folders are someone else's
        TFlowFile file{it->path(), it->last_write_time(statError), it->file_size(statError)};
        if (statError) continue;
        total += file.Size;
        if (!writing) finished.push_back(std::move(file));
    }
    std::sort(finished.begin(), finished.end(), [](const TFlowFile& a, const TFlowFile& b) {
        return a.Written != b.Written ? a.Written < b.Written : a.Path < b.Path;
    });
    std::size_t deleted = 0;
    std::size_t next = 0;
    if (FRules.RetentionDays > 0) {
        const auto oldest = now - std::chrono::days(FRules.RetentionDays);
        const std::string why = "older than " + std::to_string(FRules.RetentionDays) + " days";
        for (; next < finished.size() && finished[next].Written < oldest; ++next) {
            if (Delete(finished[next], why)) {
                ++deleted;
                total -= std::min(total, finished[next].Size);
            }
        }
    }
    if (FRules.RetentionMiB > 0) {
        const auto limit = static_cast<std::uintmax_t>(FRules.RetentionMiB) << 20;
        const std::string why =
            "the output folder's flow files are above " + MiB(FRules.RetentionMiB);
        for (; next < finished.size() && total > limit; ++next) {
            if (Delete(finished[next], why)) {
                ++deleted;
                total -= std::min(total, finished[next].Size);
            }
        }
    }
    return deleted;
}

}  // namespace tallowmere
