// What the entry points (service, foreground run, settings window) share for the whole process:
// the executable's folder, the configuration being run or edited, and the stop request. Only
// app/ and the window read them; what they build gets its folder, configuration and stop handed
// down.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/AppFolders.h"
#include "config/NFAppConfiguration.h"

namespace tallowmere {

// The folder of the executable, without a trailing separator; set by start-up.
extern std::string AppFolder;
// The folders of the installation's layout file, set by start-up; none for a copy run from its
// own folder.
extern std::optional<TAppFolders> AppLayout;
// Where NetFlow.ini, its key, the template state and the logs are: the layout's folders, or
// AppFolder for all of them.
TAppFolders AppFolders();
// The one configuration of the process; created empty at program initialisation.
extern std::unique_ptr<TNFAppConfiguration> AppConfiguration;
// Raised by the entry point that stops the process (service stop, window close).
extern std::atomic<bool> StopRequested;
// Configuration files that could not be read, or were read with errors, since the process
// started (at a start or a reload); the metrics count them.
extern std::atomic<std::uint64_t> ConfigLoadErrors;

}  // namespace tallowmere
