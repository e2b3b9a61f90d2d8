// Keeps the output folder within the age and the size its rules give: finished flow files older
// than the days go, then the oldest finished ones while the folder's flow files together are
// above the size. Only files of the names the file writer gives are looked at, and a file being
// written (its name ends in the in-progress suffix) is never deleted. One thread, a sweep at the
// start and then every Interval; every deletion is logged once and counted.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "config/FileRules.h"

namespace tallowmere {

class TLogger;

class TFolderRetention {
  public:
    // The thread starts at once; AFolder is the output folder (with or without a trailing "/").
    TFolderRetention(std::string AFolder, TFileRules ARules, TLogger* ALogger);
    ~TFolderRetention();
    TFolderRetention(const TFolderRetention&) = delete;
    TFolderRetention& operator=(const TFolderRetention&) = delete;

    // One sweep, as the thread makes them, against the clock now; returns the files deleted.
    std::size_t Sweep(std::filesystem::file_time_type now);

    std::uint64_t DeletedFiles() const { return FDeletedFiles; }
    std::uint64_t DeletedBytes() const { return FDeletedBytes; }

    static constexpr std::chrono::seconds Interval{60};

  private:
    struct TFlowFile {
        std::filesystem::path Path;
        std::filesystem::file_time_type Written;
        std::uintmax_t Size = 0;
    };
    bool Delete(const TFlowFile& file, const std::string& why);
    void Execute();

    const std::filesystem::path FFolder;
    const TFileRules FRules;
    TLogger* const FLogger;
    std::mutex FSweepLock;                // one sweep at a time
    std::set<std::string> FToldFailures;  // files whose deletion failed, told once
    bool FToldUnreadable = false;
    std::atomic<std::uint64_t> FDeletedFiles{0};
    std::atomic<std::uint64_t> FDeletedBytes{0};
    std::mutex FWakeLock;
    std::condition_variable FWake;
    bool FStopping = false;  // under FWakeLock
    std::thread FThread;     // last: started after every other member is built
};

// True for the name of a finished flow file: <anything>_<14 digits>[_<n>].csv|.txt[.zst].
bool IsFinishedFlowFileName(const std::string& name);

}  // namespace tallowmere
