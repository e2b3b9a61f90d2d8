// The real executable, copied into a temporary folder (its AppFolder), configured with its own
// --config commands and run with --run; fed V5 datagrams over loopback and stopped by signals.
#include <signal.h>

#include "tests/app/ExecutableTestSupport.h"

namespace tallowmere {
namespace {

using namespace test;

using ForegroundRunTest = TExecutableTest;

TEST_F(ForegroundRunTest, CollectsIntoCsvFilesUntilSigtermAndExitsZero) {
    const std::uint16_t port = FreePort();
    ASSERT_EQ(Run({"--config", "add-source", "127.0.0.1", std::to_string(port), "test"}), 0);
    ASSERT_EQ(Run({"--config", "output", (folder.Path() / "flows").string()}), 0);
    std::filesystem::create_directory(folder.Path() / "flows");

    const pid_t pid = Spawn({"--run"});
    ASSERT_TRUE(WaitFor([&] { return Err().find("Listening on UDP port") != std::string::npos; }))
        << Err();
    TUdpSender sender;
    ASSERT_TRUE(sender.Send(V5Datagram(2), port));
    ASSERT_TRUE(sender.Send(V5Datagram(1), port));
    const auto flows = folder.Path() / "flows";
    ASSERT_TRUE(WaitFor([&] { return OutputRows(flows, "127.0.0.1_0_5_").size() >= 3; }));
    EXPECT_EQ(OutputRows(flows, "127.0.0.1_0_5_"),
              (std::vector<std::string>{V5Row(0), V5Row(1), V5Row(0)}));
    // The log file holds what standard error showed.
    EXPECT_TRUE(WaitFor([&] {
        return ReadLogs(folder.Path()).find("Receiving NetFlow V5 from 127.0.0.1") !=
               std::string::npos;
    }));

    ASSERT_EQ(kill(pid, SIGTERM), 0);
    EXPECT_EQ(ExitStatus(pid), 0);
    EXPECT_NE(Err().find("[I] [127.0.0.1] [0] Receiving NetFlow V5 from 127.0.0.1"),
              std::string::npos);
    EXPECT_NE(Err().find("Stopping on SIGTERM"), std::string::npos);
}

TEST_F(ForegroundRunTest, CtrlCStopsARunWithoutSourcesToo) {
    ASSERT_EQ(Run({"--config", "output", folder.Str()}), 0);
    const pid_t pid = Spawn({"/RUN"});
    ASSERT_TRUE(WaitFor([&] { return Err().find("Collector running") != std::string::npos; }));
    ASSERT_EQ(kill(pid, SIGINT), 0);
    EXPECT_EQ(ExitStatus(pid), 0);
    EXPECT_NE(Err().find("Stopping on SIGINT"), std::string::npos);
}

TEST_F(ForegroundRunTest, AMissingConfigurationIsReportedWithItsPath) {
    EXPECT_EQ(Run({"--run"}), 1);
    EXPECT_NE(Err().find("Configuration file \"" + (folder.Path() / "NetFlow.ini").string() +
                         "\" is not accessible or contains errors."),
              std::string::npos)
        << Err();
}

TEST_F(ForegroundRunTest, AnswersEveryOtherStartWithTheRightStatus) {
    const struct {
        std::vector<std::string> args;
        int status;
        const char* out;
        const char* err;
    } cases[] = {
        {{"--help"},
         0,
         "--config add-source ADDRESS PORT [DESCRIPTION] [--sflow|--syslog] [--tcp]",
         ""},
        {{"--version"}, 0, "tallowmere ", ""},
        {{"--frobnicate"}, 2, "", "unknown argument: --frobnicate"},
        {{"--config", "add-source", "127.0.0.1", "70000"}, 2, "", "from 1 to 65535"},
        {{"--config", "add-source", "999.1.1.1", "2055"}, 2, "", "is not an IPv4 address"},
        {{}, 1, "", "/RUN"},
    };
    for (const auto& c : cases) {
        const std::string shown = c.args.empty() ? "(none)" : c.args.front();
        EXPECT_EQ(Run(c.args), c.status) << shown;
        EXPECT_NE(Out().find(c.out), std::string::npos) << shown;
        EXPECT_NE(Err().find(c.err), std::string::npos) << shown;
    }
    EXPECT_NE(Err().find("/INSTALL"), std::string::npos);  // the last start: no argument
    EXPECT_FALSE(std::filesystem::exists(folder.Path() / "NetFlow.ini"));
}

}  // namespace
}  // namespace tallowmere
