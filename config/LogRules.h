// How the log file rotates and how it is written: a new file each local day and once a file
// reaches a size, a set number of files kept, and UTF-16LE with CR LF or UTF-8 with LF. Held in
// the "Config" section outside its check (docs/operations.md#the-log).
#pragma once

namespace tallowmere {

struct TLogRules {
    bool Daily = true;   // a new file at the first line of each local day
    int RotateMiB = 64;  // a new file once the file holds this much; 0: no size limit
    int KeepFiles = 30;  // log files kept in the folder, the one in use included; 0: all
    bool Utf8 = false;   // UTF-8 with LF; otherwise UTF-16LE with CR LF
    bool operator==(const TLogRules&) const = default;

    static constexpr int MaxRotateMiB = 1 << 20;
    static constexpr int MaxKeepFiles = 100000;
};

}  // namespace tallowmere
