// The real executable started as systemd starts the service: without a switch, by a parent named
// "systemd" (a stand-in that hands signals on), with a notification socket that the test owns.
// The system-log entries arrive as standard-error copies, since that is not the journal here.
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>

#include "tests/app/ExecutableTestSupport.h"

namespace tallowmere {
namespace {

using namespace test;
namespace fs = std::filesystem;

// A datagram socket in the folder that plays systemd's notification socket.
class TNotifySocket {
  public:
    explicit TNotifySocket(const fs::path& Path) : FPath(Path.string()) {
        FFd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        FPath.copy(address.sun_path, sizeof address.sun_path - 1);
        ::bind(FFd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        timeval wait{20, 0};
        ::setsockopt(FFd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    }
    ~TNotifySocket() { ::close(FFd); }
    TNotifySocket(const TNotifySocket&) = delete;
    TNotifySocket& operator=(const TNotifySocket&) = delete;

    const std::string& Path() const { return FPath; }
    // The next message, empty after 20 s without one.
    std::string Next() {
        char text[512];
        const ssize_t n = ::recv(FFd, text, sizeof text, 0);
        return n > 0 ? std::string(text, static_cast<std::size_t>(n)) : std::string();
    }

  private:
    std::string FPath;
    int FFd = -1;
};

class ServiceRunTest : public TExecutableTest {
  protected:
    void SetUp() override {
        TExecutableTest::SetUp();
        standin = folder.Path() / "systemd";
        fs::copy_file(TM_SERVICE_MANAGER_STANDIN, standin);
    }
    // Starts the collector as the service, with NOTIFY_SOCKET and no JOURNAL_STREAM.
    pid_t StartService() {
        std::vector<std::string> env{"NOTIFY_SOCKET=" + notify.Path()};
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            if (entry.rfind("NOTIFY_SOCKET=", 0) != 0 && entry.rfind("JOURNAL_STREAM=", 0) != 0) {
                env.push_back(entry);
            }
        }
        return SpawnProgram({standin.string(), exe.string()}, env);
    }
    std::string IniPath() const { return (folder.Path() / "NetFlow.ini").string(); }

    fs::path standin;
    TNotifySocket notify{folder.Path() / "notify"};
};

TEST_F(ServiceRunTest, CollectsIntoFilesAndStopsOnSigtermInOrder) {
    const std::uint16_t port = FreePort();
    ASSERT_EQ(Run({"--config", "add-source", "127.0.0.1", std::to_string(port), "test"}), 0);
    ASSERT_EQ(Run({"--config", "output", (folder.Path() / "flows").string()}), 0);
    fs::create_directory(folder.Path() / "flows");

    const pid_t pid = StartService();
    EXPECT_EQ(notify.Next(), "READY=1");
    ASSERT_TRUE(WaitFor([&] { return Err().find("Listening on UDP port") != std::string::npos; }))
        << Err();
    // SIGHUP is not a stop: the service goes on receiving.
    ASSERT_EQ(kill(pid, SIGHUP), 0);
    TUdpSender sender;
    ASSERT_TRUE(sender.Send(V5Datagram(2), port));
    const auto flows = folder.Path() / "flows";
    ASSERT_TRUE(WaitFor([&] { return OutputRows(flows, "127.0.0.1_0_5_").size() >= 2; }));
    EXPECT_EQ(OutputRows(flows, "127.0.0.1_0_5_"), (std::vector<std::string>{V5Row(0), V5Row(1)}));
    EXPECT_TRUE(WaitFor([&] {
        return ReadLogs(folder.Path()).find("Receiving NetFlow V5 from 127.0.0.1") !=
               std::string::npos;
    }));

    ASSERT_EQ(kill(pid, SIGTERM), 0);
    EXPECT_EQ(notify.Next(), "STOPPING=1");
    EXPECT_EQ(ExitStatus(pid), 0);
    const std::string err = Err();
    EXPECT_EQ(CountOccurrences(err, "Tallowmere: "), 1) << err;  // the one entry of a good start
    EXPECT_NE(err.find("Tallowmere: Starting service\n"), std::string::npos) << err;
    // The log lines are echoed to standard error, which systemd gives to the journal.
    const auto received = err.find("Receiving NetFlow V5 from 127.0.0.1");
    const auto stopping = err.find("Stopping on SIGTERM");
    EXPECT_NE(received, std::string::npos) << err;
    EXPECT_NE(stopping, std::string::npos) << err;
    EXPECT_LT(received, stopping);
}

TEST_F(ServiceRunTest, WithoutAConfigurationItSaysSoAndRunsIdleUntilStopped) {
    const pid_t pid = StartService();
    EXPECT_EQ(notify.Next(), "READY=1");
    const std::string entry = "Tallowmere: Configuration file \"" + IniPath() +
                              "\" is not accessible or contains errors.\n";
    ASSERT_TRUE(WaitFor([&] { return Err().find(entry) != std::string::npos; })) << Err();
    EXPECT_LT(Err().find("Tallowmere: Starting service"), Err().find(entry));
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    EXPECT_EQ(notify.Next(), "STOPPING=1");
    EXPECT_EQ(ExitStatus(pid), 0);
    EXPECT_EQ(ReadLogs(folder.Path()), "");  // no log file is started
}

TEST_F(ServiceRunTest, AnEmptyDestinationIsReportedInTheLogFileOnly) {
    const std::uint16_t port = FreePort();
    ASSERT_EQ(Run({"--config", "add-source", "127.0.0.1", std::to_string(port)}), 0);
    const pid_t pid = StartService();
    EXPECT_EQ(notify.Next(), "READY=1");
    ASSERT_TRUE(WaitFor(
        [&] { return ReadLogs(folder.Path()).find("Output path is empty") != std::string::npos; }));
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    EXPECT_EQ(ExitStatus(pid), 0);
    EXPECT_EQ(CountOccurrences(Err(), "Tallowmere: "), 1) << Err();
}

TEST_F(ServiceRunTest, AConfigurationReadWithErrorsIsReportedAndStillCollected) {
    const std::uint16_t port = FreePort();
    ASSERT_EQ(Run({"--config", "add-source", "127.0.0.1", std::to_string(port), "edge"}), 0);
    ASSERT_EQ(Run({"--config", "output", (folder.Path() / "flows").string()}), 0);
    fs::create_directory(folder.Path() / "flows");
    // A hand edit of the description that leaves the source's check behind.
    std::string ini = ReadFile(IniPath());
    ini.replace(ini.find("edge"), 4, "core");
    std::ofstream(IniPath(), std::ios::binary | std::ios::trunc) << ini;

    const pid_t pid = StartService();
    EXPECT_EQ(notify.Next(), "READY=1");
    const std::string entry = "Tallowmere: Configuration file \"" + IniPath() +
                              "\" is loaded with errors: Incorrect data checksum for \"Src:" +
                              "127.0.0.1; Descr:core\"\n";
    ASSERT_TRUE(WaitFor([&] { return Err().find(entry) != std::string::npos; })) << Err();
    ASSERT_TRUE(WaitFor([&] { return Err().find("Listening on UDP port") != std::string::npos; }));
    TUdpSender sender;
    ASSERT_TRUE(sender.Send(V5Datagram(1), port));
    EXPECT_TRUE(
        WaitFor([&] { return OutputRows(folder.Path() / "flows", "127.0.0.1_").size() == 1; }));
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    EXPECT_EQ(ExitStatus(pid), 0);
}

// Run as root, the test drops to "nobody" to be the user without rights.
TEST_F(ServiceRunTest, InstallingOrRemovingWithoutRootFailsInOneLine) {
    fs::permissions(folder.Path(), fs::perms(0755));
    for (const char* sw : {"/INSTALL", "--uninstall"}) {
        std::vector<std::string> argv{exe.string(), sw};
        if (::geteuid() == 0)
            argv.insert(argv.begin(), {"/usr/sbin/runuser", "-u", "nobody", "--"});
        EXPECT_EQ(ExitStatus(SpawnProgram(argv)), 1) << sw;
        const std::string err = Err();
        EXPECT_NE(err.find("the service needs root rights"), std::string::npos) << err;
        EXPECT_EQ(CountOccurrences(err, "\n"), 1) << err;
        EXPECT_EQ(Out(), "");
    }
}

}  // namespace
}  // namespace tallowmere
