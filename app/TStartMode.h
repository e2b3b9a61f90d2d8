// Which application a start without a mode switch is: the service when the service manager
// started the program, the settings window otherwise.
#pragma once

#include "platform/TProcessList.h"

namespace tallowmere {

enum class TStartMode {
    smService,
    smWindow,
};

// The own process missing from the process list selects the service; a parent that has ended
// selects the window; a parent that is process 1, or whose executable (its short name where the
// executable cannot be read) is named "systemd" or "init", selects the service.
TStartMode DecideStartMode(const TProcessList& Processes);

}  // namespace tallowmere
