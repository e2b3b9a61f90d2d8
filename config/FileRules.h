// How the flow files of the output folder live and go: when a file ends besides the record
// count, how a file being written is marked, and how long finished files are kept. Held in the
// "Config" section outside its check (docs/outputs.md#how-long-files-live).
#pragma once

#include <cstdint>

namespace tallowmere {

struct TFileRules {
    int RolloverSeconds = 0;        // a file ends this long after it began; 0: only by records
    bool MarkInProgress = false;    // a file being written ends in InProgressSuffix
    int RetentionDays = 0;          // finished files older than this are deleted; 0: kept
    std::int64_t RetentionMiB = 0;  // the folder's files above this size: the oldest go; 0: off
    bool operator==(const TFileRules&) const = default;

    static constexpr int MaxRolloverSeconds = 7 * 24 * 3600;
    static constexpr int MaxRetentionDays = 36500;
    static constexpr int MaxRetentionMiB = 1 << 30;
};

// What a file being written carries after its name; it loses it once finished.
inline constexpr const char* InProgressSuffix = ".part";

}  // namespace tallowmere
