// A section's entries in file order; lookups by name ignore ASCII case.
#include "config/IniSection.h"

#include "text/TextRules.h"

namespace tallowmere {

TIniSection::TIniSection(std::string AName) : Name(std::move(AName)) {}

TIniSection::TIniSection(const TIniSection& Other) : Name(Other.Name), Line(Other.Line) {
    Assign(Other);
}

TIniSection& TIniSection::operator=(const TIniSection& Other) {
    if (this != &Other) {
        Name = Other.Name;
        Line = Other.Line;
        Assign(Other);
    }
    return *this;
}

TIniValue* TIniSection::ValueByIndex(int Idx) const {
    if (Idx < 0 || Idx >= Count()) return nullptr;
    return FValues[static_cast<std::size_t>(Idx)].get();
}

void TIniSection::Clear() {
    FValues.clear();
}

void TIniSection::Assign(const TIniSection& Src) {
    if (this == &Src) return;
    Clear();
    FValues.reserve(Src.FValues.size());
    for (const auto& Value : Src.FValues) FValues.push_back(std::make_unique<TIniValue>(*Value));
}

TIniValue& TIniSection::Add(TIniValue Value) {
    FValues.push_back(std::make_unique<TIniValue>(std::move(Value)));
    return *FValues.back();
}

TIniValue& TIniSection::GetValue(std::string_view AName) {
    for (const auto& Value : FValues) {
        if (SameTextAscii(Value->Name, AName)) return *Value;
    }
    return Add(TIniValue(UpperCaseAscii(AName), std::string()));
}

}  // namespace tallowmere
