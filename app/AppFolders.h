// Where the program keeps its files: NetFlow.ini and its key, the template state and the logs.
// A copy run from its own folder keeps all of them beside its executable; an installation puts
// a layout file beside the executable that names a folder for each (the Debian package's names
// /etc/tallowmere, /var/lib/tallowmere and /var/log/tallowmere; docs/operations.md).
#pragma once

#include <optional>
#include <string>

namespace tallowmere {

struct TAppFolders {
    TAppFolders() = default;
    // Every file in one folder: the executable's, for a copy run from its own folder.
    TAppFolders(std::string Folder)  // NOLINT(google-explicit-constructor): one folder is a layout
        : Config(Folder), State(Folder), Logs(std::move(Folder)) {}

    std::string Config;  // NetFlow.ini, NetFlow.key
    std::string State;   // NetFlow.templates; empty: templates are kept for a run only
    std::string Logs;    // NetFlow_<time>.log
};

inline constexpr const char* LayoutFileBaseName = "tallowmere.layout";

// Reads the layout file of ExeFolder: nothing when there is none (everything stays beside the
// executable), the folders it names otherwise. A file that cannot be read, an unknown key, a
// missing key or a relative folder leaves Error set (one line that names the file and the line).
std::optional<TAppFolders> ReadLayoutFile(const std::string& ExeFolder, std::string& Error);

// The end of --help: where this installation keeps its files, and from what it knows.
// ExeFolder: the folder of the executable, where the layout file is looked for.
std::string FoldersText(const TAppFolders& Folders, const std::string& ExeFolder, bool FromLayout);

// The layout file's text for the folders (what the Debian package installs).
std::string LayoutFileText(const TAppFolders& Folders);

}  // namespace tallowmere
