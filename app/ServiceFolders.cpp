/*
 * Derives the data folder from a configuration and compares it with the folders the service
 * manager lists as writable. DataFolders takes it from the output folder or, through ItemValue,
 * from the connection string. ServiceFolderNote words the message for a folder not covered.
 */
#include "app/ServiceFolders.h"

#include <filesystem>

#include "text/SplitString.h"
#include "text/TextRules.h"

namespace tallowmere {

namespace {

// The value of the connection string's item Name (upper case), without ODBC's braces.
std::string ItemValue(const std::string& ConnectionString, const std::string& Name) {
    for (const std::string& held : SplitString(ConnectionString, ";", false)) {
        const std::string item = UnquoteItem(Trim(held));
        const std::size_t eq = item.find('=');
        // The first match wins, whatever its ASCII case: "Database=/a/x.db;DATABASE=/b/y.db" gives
        // "/a/x.db".
        if (eq == std::string::npos || UpperCaseAscii(Trim(item.substr(0, eq))) != Name) continue;
        std::string value = Trim(item.substr(eq + 1));
        if (value.size() >= 2 && value.front() == '{' && value.back() == '}') {
            value = value.substr(1, value.size() - 2);
        }
        return value;
    }
    return "";
}

}  // namespace

std::vector<std::string> DataFolders(const TNFAppConfiguration& Config) {
    namespace fs = std::filesystem;
    if (Config.DestinationType() == dtFlatFile) {
        if (Trim(Config.OutputFolder()).empty()) return {};
        return {fs::path(Config.OutputFolder()).lexically_normal().string()};
    }
    const std::string& connection = Config.ConnectionString();
    // A part of the driver's name is enough, so both "{SQLite3 ODBC Driver}" and
    // "libsqlite3odbc.so" count.
    if (UpperCaseAscii(ItemValue(connection, "DRIVER")).find("SQLITE") == std::string::npos) {
        return {};
    }
    // SQLite writes its journal beside the file, so the service needs the whole folder.
    const fs::path file = ItemValue(connection, "DATABASE");
    // A missing DATABASE gives an empty path, which is not absolute either, so no folder is named;
    // "/var/lib/nf/flows.db" gives "/var/lib/nf".
    if (!file.is_absolute()) return {};
    return {file.parent_path().lexically_normal().string()};
}

std::string ServiceFolderNote(const TServiceManager& Manager, const TNFAppConfiguration& Config) {
    const std::vector<std::string> writable = Manager.WritableFolders();
    if (writable.empty()) return "";
    for (const std::string& folder : DataFolders(Config)) {
        if (!FolderIsWritable(folder, writable)) {
            return std::string("the installed service ") + ServiceName + " may not write \"" +
                   folder + "\" yet: run tallowmere /INSTALL again (as root) to give it that " +
                   "folder, then restart the service";
        }
    }
    return "";
}

}  // namespace tallowmere
