// "NetFlow.ini" of a folder, loaded and saved the way the service and the window do it.
#include "config/ConfigFile.h"

#include <sys/stat.h>

#include <cerrno>

#include "config/Config.h"
#include "config/IniFileEx.h"
#include "config/Security.h"
#include "files/FileIo.h"

namespace tallowmere {

namespace {

bool FileExists(const std::string& FileName) {
    struct stat St {};
    return ::stat(FileName.c_str(), &St) == 0;
}

}  // namespace

std::string ConfigFileName(const std::string& Folder) {
    return AddTrailingBackslash(Folder) + ConfigFileBaseName;
}

bool LoadConfigFile(const std::string& Folder, TNFAppConfiguration& Config, std::string& ErrorMsg) {
    ErrorMsg.clear();
    const std::string FileName = ConfigFileName(Folder);
    TIniFileEx Ini(FileName);
    if (!Ini.Loaded()) {
        ErrorMsg = "Cannot read configuration file \"" + FileName + "\"";
        return false;
    }
    try {
        return Config.Load(Ini, true);
    } catch (const ECipherError& E) {
        ErrorMsg = "Cannot decrypt the connection string of \"" + FileName + "\": " + E.what();
        return false;
    }
}

std::string RefusalLine(const std::string& FileName, const TConfigRefusal& Refusal) {
    return "Configuration file \"" + FileName + "\"" +
           (Refusal.Line > 0 ? " line " + std::to_string(Refusal.Line) : "") + ": " + Refusal.Text;
}

std::vector<std::string> RefusalLines(const std::string& FileName,
                                      const TNFAppConfiguration& Config) {
    std::vector<std::string> Lines;
    for (const TConfigRefusal& Refusal : Config.Refusals())
        Lines.push_back(RefusalLine(FileName, Refusal));
    return Lines;
}

bool SaveConfigFile(const std::string& Folder, TNFAppConfiguration& Config, std::string& ErrorMsg) {
    ErrorMsg.clear();
    const std::string FileName = ConfigFileName(Folder);
    TIniFileEx Ini(FileName);
    if (!Ini.Loaded() && FileExists(FileName)) {
        ErrorMsg = "Cannot read configuration file \"" + FileName +
                   "\"; it is left as it is rather than replaced";
        return false;
    }
    try {
        if (!Config.Save(Ini)) {
            ErrorMsg = "Cannot store the configuration";
            return false;
        }
    } catch (const ECipherError& E) {
        ErrorMsg = "Cannot encrypt the connection string: " + std::string(E.what());
        return false;
    }
    if (!Ini.Save(FileName, false)) {
        ErrorMsg = "Cannot write configuration file \"" + FileName + "\": " + ErrnoText(errno);
        return false;
    }
    return true;
}

}  // namespace tallowmere
