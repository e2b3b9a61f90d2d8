// The real executable, copied into a temporary folder (its AppFolder) and started with standard
// output and standard error into files of that folder.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include "reception/TUdpSocket.h"
#include "tests/reception/ReceptionTestSupport.h"

extern char** environ;

namespace tallowmere::test {

class TExecutableTest : public ::testing::Test {
  protected:
    void SetUp() override {
        exe = folder.Path() / "tallowmere";
        std::filesystem::copy_file(TM_TALLOWMERE_EXE, exe);
    }

    // Starts Argv (Argv[0] a path) with the given environment (this process's when empty);
    // returns its pid.
    pid_t SpawnProgram(std::vector<std::string> Argv, std::vector<std::string> Env = {}) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, OutPath().c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, ErrPath().c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<char*> argv, envp;
        for (auto& w : Argv) argv.push_back(w.data());
        argv.push_back(nullptr);
        for (auto& e : Env) envp.push_back(e.data());
        envp.push_back(nullptr);
        pid_t pid = -1;
        const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(),
                                   Env.empty() ? environ : envp.data());
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_EQ(rc, 0);
        return pid;
    }
    pid_t Spawn(const std::vector<std::string>& args) {
        std::vector<std::string> words{exe.string()};
        words.insert(words.end(), args.begin(), args.end());
        return SpawnProgram(words);
    }
    static int ExitStatus(pid_t pid) {
        int status = 0;
        if (waitpid(pid, &status, 0) != pid) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    int Run(const std::vector<std::string>& args) { return ExitStatus(Spawn(args)); }

    std::string OutPath() const { return (folder.Path() / "stdout.txt").string(); }
    std::string ErrPath() const { return (folder.Path() / "stderr.txt").string(); }
    std::string Out() const { return ReadFile(OutPath()); }
    std::string Err() const { return ReadFile(ErrPath()); }

    // A port nobody listens on right now.
    static std::uint16_t FreePort() {
        TUdpSocket probe;
        probe.Open(false);
        probe.Bind(0);
        return probe.LocalPort();
    }

    TTempFolder folder;
    std::filesystem::path exe;
};

}  // namespace tallowmere::test
