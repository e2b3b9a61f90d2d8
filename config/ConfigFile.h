// Loading and saving "NetFlow.ini" of a folder as the service, the foreground run and the command
// line do it: through the order-preserving document, so sections and keys the program does not
// know survive, and with the atomic replacement of the file.
#pragma once

#include <string>
#include <vector>

#include "config/NFAppConfiguration.h"

namespace tallowmere {

// AddTrailingBackslash(Folder) + "NetFlow.ini".
std::string ConfigFileName(const std::string& Folder);

// Loads the folder's "NetFlow.ini" into Config (which should be fresh) with source check errors
// ignored, as both the service and the window do. False with a message in ErrorMsg when there is
// no readable file or the stored connection string cannot be decrypted; true otherwise; the
// soundness of what was read is then in Config.ChecksumOk() and Config.ErrorMsg().
bool LoadConfigFile(const std::string& Folder, TNFAppConfiguration& Config, std::string& ErrorMsg);

// A refusal of a load of the file as one line that says where it stands:
// "Configuration file "/opt/tallowmere/NetFlow.ini" line 12: PORT=99999 is not a port number
// from 1 to 65535". The caller says what follows from it.
std::string RefusalLine(const std::string& FileName, const TConfigRefusal& Refusal);
// Each refusal of Config's last load so.
std::vector<std::string> RefusalLines(const std::string& FileName,
                                      const TNFAppConfiguration& Config);

// Saves Config into the folder's "NetFlow.ini", keeping what the file holds besides it. False with
// a message when the existing file cannot be read (it is then left alone rather than replaced
// without its foreign sections), when the connection string cannot be encrypted, or when the file
// cannot be written; the old file then stays whole.
bool SaveConfigFile(const std::string& Folder, TNFAppConfiguration& Config, std::string& ErrorMsg);

}  // namespace tallowmere
