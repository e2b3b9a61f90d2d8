// The real executable, copied into a temporary folder (its AppFolder) and started with standard
// output and standard error into files of that folder.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "reception/TUdpSocket.h"
#include "tests/reception/ReceptionTestSupport.h"
#include "tests/support/CollectorProcess.h"
#include "tests/support/PortClaims.h"

namespace tallowmere::test {

class TExecutableTest : public ::testing::Test {
  protected:
    void SetUp() override { exe = CopyOfCollector(folder, TM_TALLOWMERE_EXE); }

    // Starts Argv (Argv[0] a path) with the given environment (this process's when empty);
    // returns its pid.
    pid_t SpawnProgram(std::vector<std::string> Argv, std::vector<std::string> Env = {}) {
        pid_t pid = -1;
        const int rc = test::SpawnProgram(std::move(Argv), {"/dev/null", OutPath(), ErrPath()}, pid,
                                          std::move(Env));
        EXPECT_EQ(rc, 0);
        return pid;
    }
    pid_t Spawn(const std::vector<std::string>& args) {
        std::vector<std::string> words{exe.string()};
        words.insert(words.end(), args.begin(), args.end());
        return SpawnProgram(words);
    }
    int Run(const std::vector<std::string>& args) { return ExitStatus(Spawn(args)); }

    std::string OutPath() const { return (folder.Path() / "stdout.txt").string(); }
    std::string ErrPath() const { return (folder.Path() / "stderr.txt").string(); }
    std::string Out() const { return ReadFile(OutPath()); }
    std::string Err() const { return ReadFile(ErrPath()); }

    // A port nobody listens on right now.
    static std::uint16_t FreePort() { return ClaimedFreePort(SOCK_DGRAM); }

    TTempFolder folder;
    std::filesystem::path exe;
};

}  // namespace tallowmere::test
