#include "platform/TProcessList.h"

#include <unistd.h>

#include <charconv>
#include <climits>
#include <fstream>
#include <sstream>

namespace tallowmere {

namespace {

std::string ReadLine(const std::string& Path) {
    std::ifstream in(Path);
    std::string line;
    std::getline(in, line);
    return line;
}

std::string ReadLink(const std::string& Path) {
    char target[PATH_MAX];
    const ssize_t n = ::readlink(Path.c_str(), target, sizeof target - 1);
    if (n <= 0) return {};
    std::string text(target, static_cast<std::size_t>(n));
    // The kernel marks an executable replaced on disk; its name is still the one that ran.
    constexpr std::string_view Deleted = " (deleted)";
    if (text.size() > Deleted.size() && text.ends_with(Deleted)) {
        text.resize(text.size() - Deleted.size());
    }
    return text;
}

bool ReadNumber(std::string_view text, pid_t& value) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

TProcessList::TProcessList(std::string ProcRoot) : FRoot(std::move(ProcRoot)) {}

std::optional<TProcessRecord> TProcessList::Own() const {
    return Read("self");
}

std::optional<TProcessRecord> TProcessList::ByProcessID(pid_t ProcessID) const {
    if (ProcessID <= 0) return std::nullopt;
    return Read(std::to_string(ProcessID));
}

// stat reads "pid (comm) state ppid ...": comm may hold blanks and parentheses, so the fields
// after it are counted from the last ')'.
std::optional<TProcessRecord> TProcessList::Read(const std::string& Entry) const {
    const std::string folder = FRoot + "/" + Entry;
    const std::string stat = ReadLine(folder + "/stat");
    const std::size_t open = stat.find(" (");
    const std::size_t close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) {
        return std::nullopt;
    }
    TProcessRecord record;
    std::istringstream rest(stat.substr(close + 1));
    std::string state, parent;
    rest >> state >> parent;
    if (!ReadNumber(std::string_view(stat).substr(0, open), record.ProcessID) ||
        !ReadNumber(parent, record.ParentProcessID)) {
        return std::nullopt;
    }
    record.Name = ReadLine(folder + "/comm");
    if (record.Name.empty()) record.Name = stat.substr(open + 2, close - open - 2);
    record.ExeName = ReadLink(folder + "/exe");
    return record;
}

std::string FileNamePart(const std::string& Path) {
    const std::size_t slash = Path.rfind('/');
    return slash == std::string::npos ? Path : Path.substr(slash + 1);
}

}  // namespace tallowmere
