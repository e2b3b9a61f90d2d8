// The captions and states of the service buttons of the settings window.
#pragma once

#include <string>

namespace tallowmere {

struct TServiceButtons {
    std::string Install = "Install Svc";
    bool InstallEnabled = false;
    std::string Run = "Run Svc";
    bool RunEnabled = false;
    bool StandaloneEnabled = true;
};

}  // namespace tallowmere
