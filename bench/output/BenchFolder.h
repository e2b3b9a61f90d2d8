// The output folder of a benchmark run: how many bytes its files hold, and emptying it again
// between runs.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace tallowmere::bench {

// Bytes of the regular files directly in folder (0 when it cannot be read).
inline long FolderBytes(const std::string& folder) {
    long total = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (entry.is_regular_file(error)) total += static_cast<long>(entry.file_size(error));
    }
    return total;
}

// Removes everything in folder, the folder itself stays.
inline void Clean(const std::string& folder) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        std::filesystem::remove_all(entry.path(), error);
}

}  // namespace tallowmere::bench
