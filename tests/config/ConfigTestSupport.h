// Whole-file reads and writes for the configuration tests, and the temporary folder of
// tests/support.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "config/IniFileEx.h"
#include "tests/support/TTempFolder.h"

namespace tallowmere::test {

inline void WriteFile(const std::string& FileName, const std::string& Bytes) {
    std::ofstream Out(FileName, std::ios::binary | std::ios::trunc);
    Out << Bytes;
}

inline std::string ReadFile(const std::string& FileName) {
    std::ifstream In(FileName, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

inline bool Exists(const std::string& FileName) {
    struct stat St {};
    return ::stat(FileName.c_str(), &St) == 0;
}

// The document as "[name]" and "name=text" lines joined by "|", to compare with expectations.
inline std::string Dump(const TIniFileEx& Ini) {
    std::string Text;
    for (int S = 0; S < Ini.Count(); ++S) {
        const TIniSection* Section = Ini.GetSectionByIndex(S);
        if (!Text.empty()) Text += "|";
        Text += "[" + Section->Name + "]";
        for (int V = 0; V < Section->Count(); ++V) Text += "|" + Section->ValueByIndex(V)->Text();
    }
    return Text;
}

}  // namespace tallowmere::test
