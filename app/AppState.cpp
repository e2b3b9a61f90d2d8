/*
 * Gives the process-wide variables their one definition; AppFolder stays empty until start-up sets
 * it.
 */
#include "app/AppState.h"

namespace tallowmere {

std::string AppFolder;
std::unique_ptr<TNFAppConfiguration> AppConfiguration = std::make_unique<TNFAppConfiguration>();
std::atomic<bool> StopRequested{false};
std::atomic<std::uint64_t> ConfigLoadErrors{0};

}  // namespace tallowmere
