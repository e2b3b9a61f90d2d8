// The folder of the running executable, from /proc/self/exe: where NetFlow.ini and the log live.
#pragma once

#include <string>

namespace tallowmere {

// Without a trailing "/"; empty when the link cannot be read.
std::string ExecutableFolder();
// The executable's absolute path; empty when the link cannot be read.
std::string ExecutablePath();

}  // namespace tallowmere
