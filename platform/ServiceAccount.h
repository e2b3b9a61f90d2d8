// The service's own system user and the folders given to it at installation.
#pragma once

#include <string>

namespace tallowmere {

// Makes the system user Name (with a group of the same name, no home, no login shell) unless it
// exists; false with Error set when useradd cannot make it.
bool EnsureSystemUser(const std::string& Name, std::string& Error);

// False with Error set when Folder is one that must not be given to a service: the root, a
// folder of the operating system (/etc, /usr, /var/lib itself and the like) or a home itself.
bool MayGiveFolder(const std::string& Folder, std::string& Error);

// The application folder: it keeps its owner and gets the user's group with write access and
// the sticky bit, so that the service creates its log and state files there but can neither
// replace nor remove the executable, NetFlow.ini or NetFlow.key, which root keeps; those two
// get the user's group, which may read them (the key stays unreadable to others).
bool GiveApplicationFolder(const std::string& Folder, const std::string& User, std::string& Error);

// NetFlow.ini and NetFlow.key of Folder (where present) get the user's group, which may read
// them and write neither; the key stays unreadable to others. The folder itself is unchanged.
bool GiveConfigurationFiles(const std::string& Folder, const std::string& User, std::string& Error);

// A folder the service writes its rows into: made when missing, then owned by the user, with
// the files directly inside (rows of earlier runs, an SQLite file and its journal) too.
bool GiveDataFolder(const std::string& Folder, const std::string& User, std::string& Error);

}  // namespace tallowmere
