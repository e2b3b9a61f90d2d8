/*
 * Holds the process-wide state; AppFolders builds its answer anew at each call, so start-up sets
 * AppFolder and AppLayout first.
 */
#include "app/AppState.h"

namespace tallowmere {

std::string AppFolder;
std::optional<TAppFolders> AppLayout;
std::unique_ptr<TNFAppConfiguration> AppConfiguration = std::make_unique<TNFAppConfiguration>();
std::atomic<bool> StopRequested{false};
std::atomic<std::uint64_t> ConfigLoadErrors{0};

TAppFolders AppFolders() {
    return AppLayout ? *AppLayout : TAppFolders(AppFolder);
}

}  // namespace tallowmere
