// Copies of sections handed to a caller.
#include "config/IniSections.h"

namespace tallowmere {

void TIniSections::AddSection(const TIniSection& Section) {
    FSections.push_back(std::make_unique<TIniSection>(Section));
}

TIniSection* TIniSections::GetSectionByIndex(int Idx) const {
    if (Idx < 0 || Idx >= Count()) return nullptr;
    return FSections[static_cast<std::size_t>(Idx)].get();
}

}  // namespace tallowmere
