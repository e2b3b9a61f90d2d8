// "--config ...": shows or changes NetFlow.ini of AppFolders() through the configuration model, so
// that every change is saved with its checks and the connection string encrypted, as the
// settings window's Save does.
#pragma once

#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "platform/TServiceManager.h"

namespace tallowmere {

// Exit status of a configuration command.
enum : int {
    ccOk = 0,
    ccFileError = 1,   // NetFlow.ini could not be read or written
    ccUsageError = 2,  // a wrong or missing argument; nothing was written
};

// args are the words after "--config". in supplies a connection string given as "-". A change
// that names a folder the installed service (Manager's) may not write says so on err.
int RunConfigCommand(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                     std::ostream& err, const TServiceManager& Manager = TServiceManager());

}  // namespace tallowmere
