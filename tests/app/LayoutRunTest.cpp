// The real executable with a layout file beside it, as the Debian package installs it: its
// configuration, state and log go to the folders the file names, and nothing beside it; a
// damaged file stops it with the line at fault. And /INSTALL where no systemd answers.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/AppFolders.h"
#include "tests/app/ExecutableTestSupport.h"
#include "tests/support/TestFiles.h"

namespace tallowmere {
namespace {

using namespace test;
namespace fs = std::filesystem;

class LayoutRunTest : public TExecutableTest {
  protected:
    void SetUp() override {
        TExecutableTest::SetUp();
        for (const char* name : {"etc", "state", "logs", "flows"})
            fs::create_directory(root / name);
        TAppFolders layout;
        layout.Config = (root / "etc").string();
        layout.State = (root / "state").string();
        layout.Logs = (root / "logs").string();
        WriteFile(exe.parent_path() / LayoutFileBaseName, LayoutFileText(layout));
    }
    // The files directly in Folder, by name.
    static std::vector<std::string> Names(const fs::path& Folder) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(Folder)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    TTempFolder data;
    fs::path root = data.Path();
};

TEST_F(LayoutRunTest, KeepsConfigurationStateAndLogInTheLayoutsFolders) {
    const std::uint16_t port = FreePort();
    ASSERT_EQ(Run({"--config", "add-source", "127.0.0.1", std::to_string(port)}), 0) << Err();
    ASSERT_EQ(Run({"--config", "output", (root / "flows").string()}), 0) << Err();
    EXPECT_EQ(Names(root / "etc"), (std::vector<std::string>{"NetFlow.ini", "NetFlow.key"}));
    ASSERT_EQ(Run({"--help"}), 0);
    EXPECT_NE(Out().find("as the layout file " + (exe.parent_path() / LayoutFileBaseName).string()),
              std::string::npos)
        << Out();
    EXPECT_NE(Out().find((root / "logs").string() + "/NetFlow_<time>.log"), std::string::npos);

    const pid_t pid = Spawn({"--run"});
    ASSERT_TRUE(WaitFor([&] { return Err().find("Listening on UDP port") != std::string::npos; }))
        << Err();
    TUdpSender sender;
    ASSERT_TRUE(sender.Send(V5Datagram(1), port));
    ASSERT_TRUE(WaitFor([&] { return OutputRows(root / "flows", "127.0.0.1_0_5_").size() == 1; }));
    ASSERT_TRUE(WaitFor(
        [&] { return ReadLogs(root / "logs").find("Receiving NetFlow V5") != std::string::npos; }));
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    EXPECT_EQ(ExitStatus(pid), 0);
    EXPECT_NE(Err().find((root / "etc" / "NetFlow.ini").string()), std::string::npos) << Err();
    // Beside the executable: the executable, the layout file, and this test's captured output.
    EXPECT_EQ(
        Names(exe.parent_path()),
        (std::vector<std::string>{"stderr.txt", "stdout.txt", "tallowmere", LayoutFileBaseName}));
}

TEST_F(LayoutRunTest, ADamagedLayoutFileStopsEveryCommandButHelpAndVersion) {
    WriteFile(exe.parent_path() / LayoutFileBaseName, "Configuration=/etc/tm\nLog=/var/log\n");
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--run"}, {"--config", "show"}, {"/INSTALL"}}) {
        EXPECT_EQ(Run(args), 1) << args.front();
        EXPECT_NE(Err().find("line 2: \"Log\" is not Configuration=, State= or Logs="),
                  std::string::npos)
            << Err();
    }
    EXPECT_EQ(Run({"--version"}), 0);
    EXPECT_FALSE(fs::exists(root / "etc" / "NetFlow.ini"));
}

// A machine without systemd: systemctl answers as it does there, and /INSTALL changes nothing.
TEST_F(LayoutRunTest, InstallWhereNoSystemdAnswersFailsBeforeChangingAnything) {
    if (::geteuid() != 0) GTEST_SKIP() << "/INSTALL needs root";
    fs::remove(exe.parent_path() / LayoutFileBaseName);
    ASSERT_EQ(Run({"--config", "output", (root / "flows").string()}), 0) << Err();
    const fs::path bin = root / "bin";
    fs::create_directory(bin);
    WriteFile(bin / "systemctl",
              "#!/bin/sh\necho \"System has not been booted with systemd as init system (PID 1). "
              "Can't operate.\" >&2\nexit 1\n");
    fs::permissions(bin / "systemctl", fs::perms(0755));
    struct stat before {};
    ASSERT_EQ(::stat((exe.parent_path() / "NetFlow.ini").c_str(), &before), 0);
    struct stat folderBefore {};
    ASSERT_EQ(::stat(exe.parent_path().c_str(), &folderBefore), 0);

    const pid_t pid = SpawnProgram({exe.string(), "/INSTALL"},
                                   {"PATH=" + bin.string() + ":/usr/sbin:/usr/bin:/sbin:/bin"});
    EXPECT_EQ(ExitStatus(pid), 1);
    EXPECT_NE(Err().find("no service manager answers (systemd does not run on this machine); "
                         "nothing was changed"),
              std::string::npos)
        << Err();
    struct stat after {};
    ASSERT_EQ(::stat((exe.parent_path() / "NetFlow.ini").c_str(), &after), 0);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(after.st_mode, before.st_mode);
    struct stat folderAfter {};
    ASSERT_EQ(::stat(exe.parent_path().c_str(), &folderAfter), 0);
    EXPECT_EQ(folderAfter.st_gid, folderBefore.st_gid);
    EXPECT_EQ(folderAfter.st_mode, folderBefore.st_mode);
}

}  // namespace
}  // namespace tallowmere
