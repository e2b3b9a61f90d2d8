#include "WindowPlugin.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <iostream>

namespace tallowmere {

int RunWindowPlugin(const std::string& ExeFolder, int argc, char** argv) {
    const std::string path = ExeFolder + "/" + WindowPluginBaseName;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        std::cerr << "tallowmere: the settings window is not installed (no \"" << path
                  << "\"): install the package " << WindowPackageName << " (apt install "
                  << WindowPackageName << "), or use /RUN to run the collector in the foreground, "
                  << "--config to change the configuration or /INSTALL to install the service "
                  << "(see --help)\n";
        return 1;
    }
    // Every symbol is bound now, so that a plugin of another build fails here with its reason
    // rather than later in the window. The plugin stays loaded until the process ends.
    void* plugin = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (plugin == nullptr) {
        std::cerr << "tallowmere: the settings window \"" << path
                  << "\" cannot be loaded: " << ::dlerror() << '\n';
        return 1;
    }
    // window/SettingsApp.h: extern "C" int TallowmereWindowMain(int argc, char** argv).
    using TWindowMain = int (*)(int, char**);
    auto* windowMain = reinterpret_cast<TWindowMain>(::dlsym(plugin, "TallowmereWindowMain"));
    if (windowMain == nullptr) {
        std::cerr << "tallowmere: \"" << path << "\" is not the settings window: " << ::dlerror()
                  << '\n';
        return 1;
    }
    return windowMain(argc, argv);
}

}  // namespace tallowmere
