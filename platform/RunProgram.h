// Runs a program with an argument vector (never through a shell) and collects what it prints.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace tallowmere {

struct TProgramResult {
    bool Started = false;  // false: the program could not be run at all (Output says why)
    int ExitStatus = -1;   // the exit code, or 128 + the signal that ended it
    std::string Output;    // standard output and standard error, interleaved as written
};

// Runs Argv (Argv[0] looked up on PATH unless it holds a "/"), with standard input from
// /dev/null, and waits for it to end; a program still running after Timeout is killed (its
// ExitStatus is then 128 + SIGKILL, and Output says so).
TProgramResult RunProgram(const std::vector<std::string>& Argv,
                          std::chrono::milliseconds Timeout = std::chrono::seconds(120));

}  // namespace tallowmere
