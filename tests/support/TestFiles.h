// Whole files for the tests: the bytes of a file, a file written with given bytes, whether a
// name is there.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace tallowmere::test {

// The bytes of a plain file; empty for anything else (a folder, a missing file).
inline std::string ReadFile(const std::filesystem::path& Path) {
    struct stat Info {};
    if (::stat(Path.c_str(), &Info) != 0 || !S_ISREG(Info.st_mode)) return "";
    std::ifstream In(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

// Makes the file hold Bytes, and nothing else.
inline void WriteFile(const std::filesystem::path& Path, const std::string& Bytes) {
    std::ofstream(Path, std::ios::binary | std::ios::trunc) << Bytes;
}

// Whether anything (a file, a folder) has the name; a link is followed.
inline bool FileExists(const std::filesystem::path& Path) {
    struct stat Info {};
    return ::stat(Path.c_str(), &Info) == 0;
}

}  // namespace tallowmere::test
