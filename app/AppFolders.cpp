/*
 * Turns the layout file beside the executable into a TAppFolders, and a TAppFolders back into such
 * text. One table of keys serves reading, the check for missing keys and writing, so the three
 * agree on the names. FoldersText reads nothing itself: its caller passes the folders and says
 * whether a layout file named them.
 */
#include "app/AppFolders.h"

#include <cerrno>
#include <fstream>
#include <sstream>

#include "files/FileIo.h"
#include "text/TextRules.h"

namespace tallowmere {

namespace {

struct TLayoutKey {
    const char* Name;
    std::string TAppFolders::*Folder;
};

// A new key needs its member in TAppFolders and a row here; the messages and the help text spell
// the keys out separately. Rows are written to a layout file in this order.
constexpr TLayoutKey LayoutKeys[] = {
    {"Configuration", &TAppFolders::Config},
    {"State", &TAppFolders::State},
    {"Logs", &TAppFolders::Logs},
};

}  // namespace

std::optional<TAppFolders> ReadLayoutFile(const std::string& ExeFolder, std::string& Error) {
    Error.clear();
    const std::string path = ExeFolder + "/" + LayoutFileBaseName;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // A missing file returns nothing with Error still empty, which is how a caller tells it
        // from a file that could not be read.
        if (errno == ENOENT) return std::nullopt;
        Error = "cannot read the layout file \"" + path + "\": " + ErrnoText(errno);
        return std::nullopt;
    }
    TAppFolders folders;
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        const std::string text = Trim(line);
        if (text.empty() || text.front() == '#') continue;
        // The first "=" splits the line, so a folder may hold one itself: "State = /srv/a=b" gives
        // the key "State" and the value "/srv/a=b". Without "=" the whole line is the key and the
        // value is empty.
        const std::size_t eq = text.find('=');
        const std::string key = eq == std::string::npos ? text : Trim(text.substr(0, eq));
        const std::string value = eq == std::string::npos ? "" : Trim(text.substr(eq + 1));
        const TLayoutKey* known = nullptr;
        for (const TLayoutKey& k : LayoutKeys) {
            if (UpperCaseAscii(key) == UpperCaseAscii(k.Name)) known = &k;
        }
        const std::string where =
            "the layout file \"" + path + "\", line " + std::to_string(number);
        if (!known) {
            Error = where + ": \"" + key + "\" is not Configuration=, State= or Logs=";
            return std::nullopt;
        }
        if (value.empty() || value.front() != '/') {
            Error = where + ": " + known->Name + "= needs an absolute folder";
            return std::nullopt;
        }
        // A key given twice passes, and its last line wins.
        folders.*(known->Folder) = value;
    }
    // Values stored above are never empty, so an empty folder here means that its key was not in
    // the file.
    for (const TLayoutKey& k : LayoutKeys) {
        if ((folders.*(k.Folder)).empty()) {
            Error = "the layout file \"" + path + "\" names no " + k.Name + "= folder";
            return std::nullopt;
        }
    }
    return folders;
}

std::string FoldersText(const TAppFolders& Folders, const std::string& ExeFolder, bool FromLayout) {
    const std::string layout = ExeFolder + "/" + LayoutFileBaseName;
    std::ostringstream text;
    text << "\nFiles of this installation ";
    if (FromLayout) {
        text << "(as the layout file " << layout << " names them):\n";
    } else {
        text << "(all beside the executable; a layout file " << layout
             << "\nwith the keys Configuration=, State= and Logs= would name other folders):\n";
    }
    text << "  configuration  " << Folders.Config << "/NetFlow.ini, NetFlow.key\n"
         << "  state          " << Folders.State << "/NetFlow.templates\n"
         << "  logs           " << Folders.Logs << "/NetFlow_<time>.log\n";
    return text.str();
}

std::string LayoutFileText(const TAppFolders& Folders) {
    std::ostringstream text;
    text << "# The folders of this installation of tallowmere, read by the executable beside this\n"
            "# file: NetFlow.ini and NetFlow.key, the template state, the logs.\n";
    for (const TLayoutKey& k : LayoutKeys) text << k.Name << '=' << Folders.*(k.Folder) << '\n';
    return text.str();
}

}  // namespace tallowmere
