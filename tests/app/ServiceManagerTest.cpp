// The service layer against a stand-in systemctl (first on PATH), for what a real manager cannot
// be made to show: a verb that fails, a manager that hangs or is missing, every transitional
// state; and the unit it writes, checked by systemd-analyze, with the service module's entries
// around an installation. Install, start, stop and removal under a real systemd are in the
// end-to-end tests (tests/e2e/test_service.py).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/TsvcTallowmere.h"
#include "platform/EventLog.h"
#include "platform/RunProgram.h"
#include "platform/TServiceManager.h"
#include "tests/reception/ReceptionTestSupport.h"

namespace tallowmere {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;

// Puts the stand-in systemctl first on PATH and points it at files of a temporary folder.
class ServiceManagerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directory(folder.Path() / "bin");
        fs::copy_file(fs::path(TM_SOURCE_DIR) / "tests/standins/systemctl",
                      folder.Path() / "bin/systemctl");
        fs::create_directory(UnitFolder());
        oldPath = std::getenv("PATH");
        setenv("PATH", ((folder.Path() / "bin").string() + ":" + oldPath).c_str(), 1);
        setenv("TM_SYSTEMCTL_LOG", (folder.Path() / "calls").c_str(), 1);
        setenv("TM_SYSTEMCTL_STATE", (folder.Path() / "state").c_str(), 1);
        unsetenv("TM_SYSTEMCTL_FAIL");
    }
    void TearDown() override {
        setenv("PATH", oldPath.c_str(), 1);
        unsetenv("TM_SYSTEMCTL_FAIL");
    }
    std::string UnitFolder() const { return (folder.Path() / "units").string(); }
    std::string Calls() const { return ReadFile(folder.Path() / "calls"); }
    void SetState(const std::string& Text) { std::ofstream(folder.Path() / "state") << Text; }

    test::TTempFolder folder;
    std::string oldPath;
    const TServiceManager manager{UnitFolder()};
};

TServiceUnit UnitFor(const std::string& ExePath, std::vector<std::string> Folders = {}) {
    TServiceUnit unit;
    unit.ExePath = ExePath;
    unit.WritableFolders = std::move(Folders);
    return unit;
}

// What an event log that copies its entries to standard error copies there while Action runs.
template <typename F>
std::string EventLogCopies(F Action) {
    test::TTempFolder capture;
    const std::string path = (capture.Path() / "stderr").string();
    fflush(stderr);
    const int saved = ::dup(2);
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(file, 2);
    ::close(file);
    Action();
    fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    return ReadFile(path);
}

// The exposure systemd-analyze gives the unit, as printed ("1.4"); empty when it says none.
std::string Exposure(const std::string& UnitPath) {
    const TProgramResult security =
        RunProgram({"systemd-analyze", "security", "--offline=yes", UnitPath});
    const auto at = security.Output.rfind("Overall exposure level");
    if (at == std::string::npos) return "";
    const auto colon = security.Output.find(": ", at);
    return security.Output.substr(colon + 2, security.Output.find(' ', colon + 2) - colon - 2);
}

TEST_F(ServiceManagerTest, InstallsAUnitThatSystemdAcceptsAndEnablesIt) {
    std::string error;
    ASSERT_TRUE(manager.Install(UnitFor(TM_TALLOWMERE_EXE, {"/var/lib/tallowmere/flows"}), error))
        << error;
    EXPECT_EQ(Calls(), "daemon-reload\nenable svcTallowmere\n");
    const std::string unit = ReadFile(manager.UnitPath());
    const std::string appFolder = fs::path(TM_TALLOWMERE_EXE).parent_path().string();
    for (const std::string& line : std::vector<std::string>{
             "Description=Tallowmere\n", "Type=notify\n", "Restart=on-failure\n",
             "Wants=network-online.target\n", "After=network-online.target\n",
             "WantedBy=multi-user.target\n", "NoNewPrivileges=yes\n", "PrivateTmp=yes\n",
             "User=tallowmere\n", "Group=tallowmere\n", "ProtectSystem=strict\n",
             "ProtectHome=yes\n", "CapabilityBoundingSet=CAP_NET_BIND_SERVICE\n",
             "AmbientCapabilities=CAP_NET_BIND_SERVICE\n",
             "ReadWritePaths=\"" + appFolder + "\" \"-/var/lib/tallowmere/flows\"\n",
             "ExecReload=/bin/kill -HUP $MAINPID\n"}) {
        EXPECT_NE(unit.find(line), std::string::npos) << line << unit;
    }
    EXPECT_NE(unit.find("ExecStart=\"" + std::string(TM_TALLOWMERE_EXE) + "\"\n"),
              std::string::npos);
    EXPECT_EQ(unit.find("CAP_NET_ADMIN"), std::string::npos);
    EXPECT_EQ(manager.WritableFolders(),
              (std::vector<std::string>{appFolder, "/var/lib/tallowmere/flows"}));

    const TProgramResult verify = RunProgram({"systemd-analyze", "verify", manager.UnitPath()});
    EXPECT_TRUE(verify.Started && verify.ExitStatus == 0) << verify.Output;
    const std::string exposure = Exposure(manager.UnitPath());
    ASSERT_FALSE(exposure.empty());
    EXPECT_LE(std::stod(exposure), 1.5);
    std::cout << "[ security ] exposure " << exposure << '\n';
}

TEST_F(ServiceManagerTest, AFolderInAHomeMakesHomesReadOnlyAndStaysWithinTheRating) {
    std::string error;
    ASSERT_TRUE(manager.Install(UnitFor("/opt/tallowmere/tallowmere", {"/home/ops/flows"}), error));
    const std::string unit = ReadFile(manager.UnitPath());
    EXPECT_NE(unit.find("ProtectHome=read-only\n"), std::string::npos) << unit;
    EXPECT_NE(unit.find("\"-/home/ops/flows\""), std::string::npos) << unit;
    const std::string exposure = Exposure(manager.UnitPath());
    ASSERT_FALSE(exposure.empty());
    EXPECT_LE(std::stod(exposure), 1.5);
}

TEST_F(ServiceManagerTest, WritableFoldersAreReadBackAndMatchedByPrefix) {
    std::string error;
    ASSERT_TRUE(manager.Install(
        UnitFor("/opt/flow \"collector\"/100%/tallowmere", {"/srv/a b/flows", "/srv/db/"}), error));
    const std::vector<std::string> writable = manager.WritableFolders();
    EXPECT_EQ(writable, (std::vector<std::string>{"/opt/flow \"collector\"/100%", "/srv/a b/flows",
                                                  "/srv/db/"}));
    const struct {
        const char* Folder;
        bool Writable;
    } cases[] = {
        {"/srv/a b/flows", true},
        {"/srv/a b/flows/day1", true},
        {"/srv/a b/flows2", false},
        {"/srv/a b", false},
        {"/srv/db", true},
        {"/srv/db/./x/../y", true},
        {"/opt/flow \"collector\"/100%", true},
        {"/var/lib/other", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FolderIsWritable(c.Folder, writable), c.Writable) << c.Folder;
    fs::remove(manager.UnitPath());
    EXPECT_TRUE(manager.WritableFolders().empty());
}

TEST_F(ServiceManagerTest, APathWithBlanksQuotesAndPercentStaysOneWord) {
    std::string error;
    ASSERT_TRUE(manager.Install(UnitFor("/opt/flow \"collector\"/100%/tallowmere"), error))
        << error;
    EXPECT_NE(ReadFile(manager.UnitPath())
                  .find("ExecStart=\"/opt/flow \\\"collector\\\"/100%%/tallowmere\"\n"),
              std::string::npos);
    EXPECT_FALSE(manager.Install(UnitFor("/opt/a\nExecStartPre=/bin/evil"), error));
}

TEST_F(ServiceManagerTest, AnInstallThatTheManagerRefusesLeavesNoUnit) {
    setenv("TM_SYSTEMCTL_FAIL", "enable", 1);
    std::string error;
    EXPECT_FALSE(manager.Install(UnitFor(TM_TALLOWMERE_EXE), error));
    EXPECT_NE(error.find("systemctl enable svcTallowmere failed: Failed to enable"),
              std::string::npos)
        << error;
    EXPECT_FALSE(fs::exists(manager.UnitPath()));
    EXPECT_TRUE(fs::is_empty(UnitFolder()));
    EXPECT_EQ(Calls(), "daemon-reload\nenable svcTallowmere\ndaemon-reload\n");
}

TEST_F(ServiceManagerTest, TheModuleWritesTheDescriptionAndItsEntries) {
    TsvcTallowmere module(manager, TEventLog(true));
    std::string error;
    const std::string entries = EventLogCopies([&] {
        module.ServiceBeforeInstall();
        ASSERT_TRUE(manager.Install(UnitFor(TM_TALLOWMERE_EXE), error));
        module.ServiceAfterInstall();
    });
    EXPECT_FALSE(module.InstError());
    EXPECT_NE(ReadFile(manager.UnitPath())
                  .find("\nDescription=Tallowmere. Collects data from NetFlow sources and stores "
                        "into a flat file or a database.\n"),
              std::string::npos);
    const auto installing = entries.find("Tallowmere: Installing service");
    const auto installed = entries.find("Tallowmere: Service installed\n");
    EXPECT_NE(installing, std::string::npos) << entries;
    EXPECT_NE(installed, std::string::npos) << entries;
    EXPECT_LT(installing, installed);
}

// The unit is whole before the manager reads it; the after-install step then finds the
// description in place and changes nothing, so the manager never sees a unit changed on disk.
TEST_F(ServiceManagerTest, AUnitInstalledWithItsDescriptionIsNotWrittenAgain) {
    TServiceUnit unit = UnitFor(TM_TALLOWMERE_EXE);
    unit.Description = ServiceDescription;
    std::string error;
    ASSERT_TRUE(manager.Install(unit, error)) << error;
    const auto written = fs::last_write_time(manager.UnitPath());
    const std::string before = ReadFile(manager.UnitPath());
    TsvcTallowmere module(manager, TEventLog(true));
    EventLogCopies([&] { module.ServiceAfterInstall(); });
    EXPECT_FALSE(module.InstError());
    EXPECT_EQ(ReadFile(manager.UnitPath()), before);
    EXPECT_EQ(fs::last_write_time(manager.UnitPath()), written);
    EXPECT_EQ(Calls(), "daemon-reload\nenable svcTallowmere\n");
}

TEST_F(ServiceManagerTest, AUnitThatCannotBeOpenedAfterInstallIsInstalledWithErrors) {
    TsvcTallowmere module(manager, TEventLog(true));
    const std::string entries = EventLogCopies([&] {
        module.ServiceBeforeInstall();
        module.ServiceAfterInstall();  // no unit in the folder: nothing to open
    });
    EXPECT_TRUE(module.InstError());
    EXPECT_FALSE(fs::exists(manager.UnitPath()));  // opened without creating it
    EXPECT_NE(entries.find("Tallowmere: Service installed with errors"), std::string::npos)
        << entries;
}

TEST_F(ServiceManagerTest, ReadsEveryStateOfTheTable) {
    const struct {
        const char* Show;
        TServiceState Expected;
    } cases[] = {
        {"LoadState=not-found\nActiveState=inactive\n", TServiceState::ssNotInstalled},
        {"LoadState=loaded\nActiveState=inactive\n", TServiceState::ssStopped},
        {"LoadState=loaded\nActiveState=failed\n", TServiceState::ssStopped},
        {"LoadState=loaded\nActiveState=activating\n", TServiceState::ssStartPending},
        {"LoadState=loaded\nActiveState=deactivating\n", TServiceState::ssStopPending},
        {"LoadState=loaded\nActiveState=active\n", TServiceState::ssRunning},
        {"LoadState=loaded\nActiveState=reloading\n", TServiceState::ssRunning},
        {"no-manager", TServiceState::ssNoManager},
    };
    for (const auto& c : cases) {
        SetState(c.Show);
        EXPECT_EQ(manager.State(), c.Expected) << c.Show;
    }
    EXPECT_NE(Calls().find("show svcTallowmere --property=LoadState,ActiveState\n"),
              std::string::npos);
}

TEST_F(ServiceManagerTest, AManagerThatDoesNotAnswerIsNoManager) {
    SetState("hang");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(manager.State(), TServiceState::ssNoManager);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

TEST(RunProgram, StopsAProgramThatRunsPastItsTime) {
    const TProgramResult result = RunProgram({"sleep", "30"}, std::chrono::milliseconds(200));
    EXPECT_TRUE(result.Started);
    EXPECT_EQ(result.ExitStatus, 128 + SIGKILL);
    EXPECT_NE(result.Output.find("sleep: did not end within"), std::string::npos) << result.Output;
    const TProgramResult quick = RunProgram({"sh", "-c", "echo out; echo err >&2; exit 3"});
    EXPECT_EQ(quick.ExitStatus, 3);
    EXPECT_EQ(quick.Output, "out\nerr\n");
}

TEST_F(ServiceManagerTest, NoSystemctlOnThePathIsNoManager) {
    setenv("PATH", (folder.Path() / "units").c_str(), 1);
    EXPECT_EQ(manager.State(), TServiceState::ssNoManager);
    std::string error;
    EXPECT_FALSE(manager.Start(error));
    EXPECT_NE(error.find("systemctl"), std::string::npos);
}

TEST_F(ServiceManagerTest, ARemovalThatTheManagerRefusesKeepsTheUnit) {
    std::string error;
    ASSERT_TRUE(manager.Install(UnitFor(TM_TALLOWMERE_EXE), error)) << error;
    setenv("TM_SYSTEMCTL_FAIL", "disable", 1);
    EXPECT_FALSE(manager.Uninstall(error));
    EXPECT_TRUE(fs::exists(manager.UnitPath()));
}

}  // namespace
}  // namespace tallowmere
