// The collector executable (or any program) as a process of the tests: started with its
// standard streams in files, waited for, and copied into a folder of its own, which is then its
// AppFolder (NetFlow.ini, the log files and the key file are made there).
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/TTempFolder.h"

extern char** environ;

namespace tallowmere::test {

// Where a started program's standard streams go.
struct TProgramStreams {
    std::string In = "/dev/null";
    std::string Out;  // made with Mode; emptied first unless Append
    std::string Err;  // empty: where standard output goes
    bool Append = false;
    mode_t Mode = 0644;
};

// Starts Argv (Argv[0] a path) with the environment Env (this process's when empty); the result
// of posix_spawn, with Pid set when it is 0.
inline int SpawnProgram(std::vector<std::string> Argv, const TProgramStreams& Streams, pid_t& Pid,
                        std::vector<std::string> Env = {}) {
    const int outFlags = O_WRONLY | O_CREAT | (Streams.Append ? O_APPEND : O_TRUNC);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, Streams.In.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, Streams.Out.c_str(), outFlags, Streams.Mode);
    if (Streams.Err.empty())
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    else
        posix_spawn_file_actions_addopen(&actions, 2, Streams.Err.c_str(), outFlags, Streams.Mode);
    std::vector<char*> argv, envp;
    for (auto& word : Argv) argv.push_back(word.data());
    argv.push_back(nullptr);
    for (auto& entry : Env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    Pid = -1;
    const int rc = posix_spawn(&Pid, argv[0], &actions, nullptr, argv.data(),
                               Env.empty() ? environ : envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc;
}

// Waits for the end of a started program: its exit code, 128 + the signal that ended it, or -1
// when it cannot be waited for.
inline int ExitStatus(pid_t Pid) {
    int status = 0;
    if (waitpid(Pid, &status, 0) != Pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Copies the collector executable (Executable: the build's) into Folder as "tallowmere"; returns
// the copy's path.
inline std::filesystem::path CopyOfCollector(const TTempFolder& Folder,
                                             const std::string& Executable) {
    const std::filesystem::path copy = Folder.Path() / "tallowmere";
    std::filesystem::copy_file(Executable, copy);
    return copy;
}

}  // namespace tallowmere::test
