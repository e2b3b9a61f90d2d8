// The output folder of the file destination: made when missing, before the first row, with the
// rights of the process (its user and umask: the service's own when it runs as the service), and
// looked at again by the health answer, so that a folder that is missing, is no folder or cannot
// be written is said, never taken for a destination that works.
#pragma once

#include <string>

namespace tallowmere {

struct TFolderPrepared {
    std::string Made;     // the folder, when it was made now
    std::string Problem;  // why it cannot be used, empty when it can
};

// Makes folder (and the folders above it that are missing) unless it is there.
TFolderPrepared PrepareOutputFolder(const std::string& folder);
// Why folder cannot be written into now, empty when nothing is seen wrong.
std::string OutputFolderProblem(const std::string& folder);

}  // namespace tallowmere
