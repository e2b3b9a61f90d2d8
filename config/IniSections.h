// Copies of the sections a lookup by name found, owned by whoever asked.
#pragma once

#include <memory>
#include <vector>

#include "config/IniSection.h"

namespace tallowmere {

class TIniSections {
  public:
    int Count() const { return static_cast<int>(FSections.size()); }
    void Clear() { FSections.clear(); }
    void AddSection(const TIniSection& Section);
    TIniSection* GetSectionByIndex(int Idx) const;

  private:
    std::vector<std::unique_ptr<TIniSection>> FSections;
};

}  // namespace tallowmere
