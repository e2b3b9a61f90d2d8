/*
 * Settles the mode by looking up the own process and then its parent in the given process list;
 * the first test that decides ends the search.
 */
#include "app/TStartMode.h"

#include <algorithm>

#include "text/TextRules.h"

namespace tallowmere {

namespace {

// Whole names are compared, ignoring ASCII case: "Systemd" matches, "systemd-logind" does not.
bool IsServiceManagerName(const std::string& name) {
    const std::string lower = LowerCaseAscii(name);
    return lower == "systemd" || lower == "init";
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
