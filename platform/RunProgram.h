// Runs a program with an argument vector (never through a shell) and collects what it prints.
#pragma once

#include <string>
#include <vector>

namespace tallowmere {

struct TProgramResult {
    bool Started = false;  // false: the program could not be run at all (Output says why)
    int ExitStatus = -1;   // the exit code, or 128 + the signal that ended it
    std::string Output;    // standard output and standard error, interleaved as written
};

// Runs Argv (Argv[0] looked up on PATH unless it holds a "/"), with standard input from
// /dev/null, and waits for it to end.
TProgramResult RunProgram(const std::vector<std::string>& Argv);

}  // namespace tallowmere
