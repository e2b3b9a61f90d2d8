// What the settings window runs outside itself; tests point it at a stand-in program.
#pragma once

#include <string>

namespace tallowmere {

struct TSettingsEnvironment {
    std::string ExePath = "/proc/self/exe";  // started with /INSTALL or /UNINSTALL
};

}  // namespace tallowmere
