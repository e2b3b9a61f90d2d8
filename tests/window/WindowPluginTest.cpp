// The real executable started by a person at a (Qt offscreen) desktop: with the plugin
// tallowmere-window.so beside it the settings window opens and runs until it is ended; without
// it, one line names the package that brings it.
#include <signal.h>

#include "tests/app/ExecutableTestSupport.h"

namespace tallowmere {
namespace {

using namespace test;
namespace fs = std::filesystem;

using WindowPluginTest = TExecutableTest;

const std::vector<std::string> Desktop = {"QT_QPA_PLATFORM=offscreen", "PATH=/usr/bin:/bin",
                                          "HOME=/nonexistent"};

TEST_F(WindowPluginTest, WithoutThePluginAPersonsStartNamesItsPackage) {
    EXPECT_EQ(ExitStatus(SpawnProgram({exe.string()}, Desktop)), 1);
    EXPECT_NE(Err().find("the settings window is not installed (no \"" +
                         (exe.parent_path() / "tallowmere-window.so").string() +
                         "\"): install the package tallowmere-window"),
              std::string::npos)
        << Err();
}

TEST_F(WindowPluginTest, WithThePluginTheWindowRunsUntilItIsEnded) {
    fs::copy_file(TM_WINDOW_PLUGIN, exe.parent_path() / "tallowmere-window.so");
    // A section edited by hand: the window reports it in its log when it loads the file.
    WriteFile(exe.parent_path() / "NetFlow.ini", "[Config]\r\nOUTPUTFOLDER=/srv\r\nCHECK=0\r\n");
    const pid_t pid = SpawnProgram({exe.string()}, Desktop);
    // The window's logger starts its log file once the window is up and has read the file.
    EXPECT_TRUE(WaitFor(
        [&] {
            for (const auto& entry : fs::directory_iterator(exe.parent_path())) {
                if (entry.path().filename().string().rfind("NetFlow_", 0) == 0) return true;
            }
            return false;
        },
        std::chrono::seconds(10)))
        << Err();
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    ExitStatus(pid);
    EXPECT_EQ(Err().find("tallowmere:"), std::string::npos) << Err();
}

TEST_F(WindowPluginTest, APluginThatCannotBeLoadedIsSaidWithTheLoadersReason) {
    WriteFile(exe.parent_path() / "tallowmere-window.so", "not a shared object");
    EXPECT_EQ(ExitStatus(SpawnProgram({exe.string()}, Desktop)), 1);
    EXPECT_NE(Err().find("tallowmere-window.so\" cannot be loaded: "), std::string::npos) << Err();
}

}  // namespace
}  // namespace tallowmere
