// The document dump of the configuration tests, with the temporary folder and the whole-file
// reads and writes of tests/support.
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
#include "tests/support/TestFiles.h"

namespace tallowmere::test {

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
