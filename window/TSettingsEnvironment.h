// What the settings window runs outside itself; tests point it at a stand-in program.
#pragma once

#include <string>

#include "platform/TServiceManager.h"

namespace tallowmere {

struct TSettingsEnvironment {
    std::string ExePath = "/proc/self/exe";      // started with /INSTALL or /UNINSTALL
    std::string UnitFolder = DefaultUnitFolder;  // where the installed unit is looked for
};

}  // namespace tallowmere
