// The configuration file as an ordered document: sections and entries stay in file order, names
// may repeat (one "Source" section per source), and sections the program does not know survive
// a load and a save. Comments and blank lines do not.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/IniSection.h"
#include "config/IniSections.h"

namespace tallowmere {

inline constexpr const char* DefaultSectionName = "__Default_Section__";

class TIniFileEx {
  public:
    // Stores FileName and loads it; Loaded() tells the result of that load.
    explicit TIniFileEx(std::string AFileName);

    const std::string& FileName() const { return FFileName; }
    bool Loaded() const { return FLoaded; }
    int Count() const { return static_cast<int>(FSections.size()); }

    void Clear() { FSections.clear(); }
    // Appends the file's sections; false when the file is missing or cannot be read (sections
    // appended before a read error stay).
    bool Load(const std::string& AFileName);
    // Writes the whole document (CR LF line ends) to a temporary file in the same folder, flushes
    // it to disk and renames it over FileName, so the old file stays whole until the new one is.
    // With FailIfExists an existing file is left untouched and the result is false.
    bool Save(const std::string& AFileName, bool FailIfExists);

    TIniSection* GetSectionByName(std::string_view SectionName) const;
    TIniSection* GetSectionByIndex(int Idx) const;
    // Copies of every section whose name is in the comma-separated list SectionNames (names in
    // ascending order, each name's sections in document order).
    std::unique_ptr<TIniSections> GetSectionsByName(std::string_view SectionNames) const;
    // Removes every section whose name is in the list; always true.
    bool DeleteSectionsByName(std::string_view SectionNames);
    // GetValue(ValueName) of the first section named SectionName (which may add the entry), or
    // DummyValue() when there is no such section.
    TIniValue& GetIniValue(std::string_view SectionName, std::string_view ValueName);
    // Appends a new empty section and returns it.
    TIniSection& AddSection(std::string Name);
    TIniValue& DummyValue() { return FDummyValue; }

  private:
    std::string FFileName;
    TIniValue FDummyValue{"Dummy", std::string()};
    bool FLoaded = false;
    std::vector<std::unique_ptr<TIniSection>> FSections;
};

// Splits a section-name list: commas and blanks separate names; a name in double quotes may hold
// both (a doubled quote inside stands for one quote).
std::vector<std::string> SplitNameList(std::string_view Names);

}  // namespace tallowmere
