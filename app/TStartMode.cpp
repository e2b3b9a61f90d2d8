#include "app/TStartMode.h"

#include <algorithm>
#include <cctype>

namespace tallowmere {

namespace {

bool IsServiceManagerName(std::string name) {
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return name == "systemd" || name == "init";
}

}  // namespace

TStartMode DecideStartMode(const TProcessList& Processes) {
    const auto own = Processes.Own();
    if (!own) return TStartMode::smService;
    if (own->ParentProcessID == 1) return TStartMode::smService;
    const auto parent = Processes.ByProcessID(own->ParentProcessID);
    if (!parent) return TStartMode::smWindow;
    const std::string name = parent->ExeName.empty() ? parent->Name : FileNamePart(parent->ExeName);
    return IsServiceManagerName(name) ? TStartMode::smService : TStartMode::smWindow;
}

}  // namespace tallowmere
