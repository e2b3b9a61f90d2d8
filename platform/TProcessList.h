// What start-up needs to know of the own process and its parent, read from /proc. The root folder
// is a parameter, so that tests can hand over a prepared folder of process entries.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace tallowmere {

struct TProcessRecord {
    pid_t ProcessID = 0;
    pid_t ParentProcessID = 0;
    std::string Name;     // "comm": the short name the kernel keeps (at most 15 characters)
    std::string ExeName;  // the executable's path; empty where reading it is refused
};

class TProcessList {
  public:
    explicit TProcessList(std::string ProcRoot = "/proc");

    // The own process ("self"); empty when it cannot be read.
    std::optional<TProcessRecord> Own() const;
    // The process with that id; empty when there is none (it has ended).
    std::optional<TProcessRecord> ByProcessID(pid_t ProcessID) const;

  private:
    std::optional<TProcessRecord> Read(const std::string& Entry) const;

    std::string FRoot;
};

// The file-name part of a path ("/usr/lib/systemd/systemd" gives "systemd").
std::string FileNamePart(const std::string& Path);

}  // namespace tallowmere
