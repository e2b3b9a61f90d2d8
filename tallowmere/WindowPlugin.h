// The settings window, loaded from the plugin tallowmere-window.so beside the executable when a
// person starts the program: the executable links no GUI library, and a headless installation
// goes without the plugin.
#pragma once

#include <string>

namespace tallowmere {

inline constexpr const char* WindowPluginBaseName = "tallowmere-window.so";
// The Debian package that brings the plugin.
inline constexpr const char* WindowPackageName = "tallowmere-window";

// Loads the plugin of ExeFolder and runs the window until it closes; its exit code. A plugin
// that is not there is said on standard error with the package that brings it (exit 1), one
// that cannot be loaded with the loader's reason.
int RunWindowPlugin(const std::string& ExeFolder, int argc, char** argv);

}  // namespace tallowmere
