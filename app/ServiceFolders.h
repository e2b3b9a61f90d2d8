// The folders that the service writes, as a configuration names them, and what an administrator
// is told when a changed configuration names one that the installed service may not write.
#pragma once

#include <string>
#include <vector>

#include "config/NFAppConfiguration.h"
#include "platform/TServiceManager.h"

namespace tallowmere {

// The output folder of files, or the folder of an SQLite database file; none for a server
// database (reached over the network) or an empty destination.
std::vector<std::string> DataFolders(const TNFAppConfiguration& Config);

// Empty when no service is installed or it may write every data folder of Config; otherwise one
// line that names the folder and says that /INSTALL gives it to the service.
std::string ServiceFolderNote(const TServiceManager& Manager, const TNFAppConfiguration& Config);

}  // namespace tallowmere
