// "tallowmere query": the command line of a query over an output folder's flow files
// (docs/query.md). The folder is NetFlow.ini's output folder unless --dir names another.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace tallowmere {

// Runs the query of the words after "query"; the exit code (0, 1 for a query that cannot run,
// 2 for a wrong command line).
int RunQueryCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                    bool errIsTerminal);

// The text of "query --help".
std::string QueryUsageText();

}  // namespace tallowmere
