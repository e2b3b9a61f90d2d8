// One [section] of the configuration file: an ordered list of entries whose names need not be
// unique; lookups return the first match, ignoring ASCII case.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/IniValue.h"

namespace tallowmere {

class TIniSection {
  public:
    std::string Name;
    // The line of the file that holds its header (counted from 1); 0 for a section the program
    // made, or the entries before the first header.
    int Line = 0;

    explicit TIniSection(std::string AName);
    TIniSection(const TIniSection& Other);  // copies the values
    TIniSection& operator=(const TIniSection& Other);

    int Count() const { return static_cast<int>(FValues.size()); }
    // The value at Idx (0-based), or null outside 0 .. Count()-1.
    TIniValue* ValueByIndex(int Idx) const;
    void Clear();
    void Assign(const TIniSection& Src);
    // Appends a value and returns it; references stay valid while the section holds it.
    TIniValue& Add(TIniValue Value);
    // The first value named Name; when there is none, a new empty value named Name in upper case
    // (ASCII) is appended and returned, so a lookup can add an entry.
    TIniValue& GetValue(std::string_view AName);
    TIniValue& DummyValue() { return FDummyValue; }

  private:
    std::vector<std::unique_ptr<TIniValue>> FValues;
    TIniValue FDummyValue{"Dummy", std::string()};
};

}  // namespace tallowmere
