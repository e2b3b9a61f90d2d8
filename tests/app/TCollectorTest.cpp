// The collector assembly with its real parts: logger, router writing CSV files, UDP receivers.
#include <gtest/gtest.h>

#include "app/AppState.h"
#include "app/TCollector.h"
#include "config/Config.h"
#include "tests/reception/ReceptionTestSupport.h"

namespace tallowmere {
namespace {

using namespace test;

// The defaults describe the plainest source, NetFlow over UDP and enabled, so a test names just
// what differs.
struct TSourceSpec {
    std::string Address;
    TProtocol Protocol = fpNetFlow;
    TIPProtocol IPProtocol = ippUDP;
    bool Enabled = true;
};

class CollectorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The flag is global to the process, and a test that stops a service leaves it raised; it
        // is lowered before and after each test.
        StopRequested = false;
        config.SetOutputFolder(folder.Str() + "/flows");
        std::filesystem::create_directory(folder.Path() / "flows");
    }
    void TearDown() override { StopRequested = false; }

    void AddSource(const TSourceSpec& spec) {
        auto source = std::make_unique<TSource>();
        source->SetSrc(spec.Address);
        // Tests running side by side cannot collide on a port this way. The number actually bound
        // is asked of the receiver, while log messages show the configured 0.
        source->SetPort(0);  // the system picks a free port
        source->SetProtocol(spec.Protocol);
        source->SetIPProtocol(spec.IPProtocol);
        source->SetEnabled(spec.Enabled);
        config.Append(std::move(source));
    }
    std::string Logs() const { return ReadLogs(folder.Path()); }
    // Polls instead of reading once, since a message may reach the file some time after the call
    // that caused it.
    bool WaitForLog(const std::string& text) const {
        return WaitFor([&] { return Logs().find(text) != std::string::npos; });
    }

    TTempFolder folder;
    TNFAppConfiguration config;  // outlives the collector, whose receivers refer to its sources
};

// Of the seven sources four are received: two are disabled, and sFlow over TCP is turned down.
TEST_F(CollectorTest, StartsAReceiverForEveryEnabledSourceOfAFamilyAndTransportItTakes) {
    AddSource({"127.0.0.1"});
    AddSource({"127.0.0.2", fpNetFlow, ippTCP});
    AddSource({"127.0.0.3", fpSFlow, ippUDP});
    AddSource({"127.0.0.4", fpNetFlow, ippUDP, /*Enabled=*/false});
    AddSource({"127.0.0.5", fpSyslog, ippUDP});
    AddSource({"127.0.0.6", fpSyslog, ippTCP, /*Enabled=*/false});
    AddSource({"127.0.0.7", fpSFlow, ippTCP});
    TCollector collector(TCollectorOwner::coService, folder.Str());
    EXPECT_EQ(collector.Start(config), "");
    // Stops the test before the checks below go through a null pointer.
    ASSERT_TRUE(collector.Receivers());
    // Over UDP first, then over TCP, each in the order configured.
    ASSERT_EQ(collector.Receivers()->Count(), 4u);
    // Items 0 to 3 stand for the configured sources 0, 2, 4 and 1: the three over UDP keep their
    // order, and the TCP source moves behind them although it was configured second.
    EXPECT_EQ(collector.Receivers()->Items(0)->Source().Src(), config.GetSource(0)->Src());
    EXPECT_EQ(collector.Receivers()->Items(1)->Source().Src(), config.GetSource(2)->Src());
    EXPECT_EQ(collector.Receivers()->Items(2)->Source().Src(), config.GetSource(4)->Src());
    EXPECT_EQ(collector.Receivers()->Items(3)->Source().Src(), config.GetSource(1)->Src());
    EXPECT_TRUE(WaitForLog("Source \"127.0.0.4\" on port 0 is disabled and is not received"));
    EXPECT_TRUE(WaitForLog("Source \"127.0.0.6\" on port 0 is disabled and is not received"));
    EXPECT_TRUE(WaitForLog(
        "Source \"127.0.0.7\" on TCP port 0 is not received: sFlow is sent over UDP only"));
    // The TCP source is received all the same; the message just tells which versions it can carry.
    EXPECT_TRUE(WaitForLog("for IPFIX only: NetFlow V5 to V9 have no framing over TCP"));
}

TEST(CollectorSources, SourcesOfOnePortAndFamilyShareAReceiver) {
    // Sources 0, 1 and 6 share IPv4 and port 2055 and form one group although others stand between
    // them. Source 2 has the same port but is IPv6, 3 has another port, and 4 and 5 each stay
    // alone because of port 0.
    const std::pair<const char*, int> specs[] = {
        {"127.0.0.1", 2055}, {"127.0.0.2", 2055}, {"::1", 2055},       {"127.0.0.3", 9995},
        {"127.0.0.4", 0},    {"127.0.0.5", 0},    {"127.0.0.6", 2055},
    };
    std::vector<std::unique_ptr<TSource>> owned;
    // Points at the heap objects and not into the vector above, so the pointers stay valid while
    // that vector grows.
    std::vector<const TSource*> sources;
    for (const auto& [address, port] : specs) {
        owned.push_back(std::make_unique<TSource>());
        owned.back()->SetSrc(address);
        owned.back()->SetPort(port);
        sources.push_back(owned.back().get());
    }
    // Translates positions in specs into the pointers expected in a group.
    const auto at = [&](std::initializer_list<int> idx) {
        std::vector<const TSource*> group;
        for (int i : idx) group.push_back(sources[static_cast<std::size_t>(i)]);
        return group;
    };
    // In the order of their first sources; port 0 is the system's choice, never shared.
    EXPECT_EQ(TCollector::SourcesByPort(sources),
              (std::vector<std::vector<const TSource*>>{at({0, 1, 6}), at({2}), at({3}), at({4}),
                                                        at({5})}));
}

TEST_F(CollectorTest, AnUnusableDestinationStartsReceiversWithoutARouter) {
    // Blanks and tabs count as empty, and a number outside the enumeration, as a damaged file
    // might hold, is reported with its value.
    const struct {
        TDestinationType destination;
        const char* folderOrConnection;
        const char* message;
    } cases[] = {
        {dtFlatFile, "  \t", "Output path is empty"},
        {dtDatabase, " ", "Connection string is empty"},
        {static_cast<TDestinationType>(7), "/tmp",
         "Destination type 7 is unknown (0 files, 1 database)"},
    };
    for (const auto& c : cases) {
        // Declared before both collectors and so destroyed after them, because their receivers
        // refer to its sources.
        TNFAppConfiguration local;
        local.SetDestinationType(c.destination);
        // Both fields get the same text; the destination type decides which one is looked at and
        // which message comes back.
        local.SetOutputFolder(c.folderOrConnection);
        local.SetConnectionString(c.folderOrConnection);
        auto source = std::make_unique<TSource>();
        source->SetSrc("127.0.0.1");
        local.Append(std::move(source));

        TCollector service(TCollectorOwner::coService, folder.Str());
        EXPECT_EQ(service.Start(local), c.message);
        EXPECT_EQ(service.Writer(), nullptr);
        ASSERT_EQ(service.Receivers()->Count(), 1u);
        // Reception has to work without a writer: the error concerns the destination, not the
        // sources.
        EXPECT_TRUE(WaitFor(
            [&] { return service.Receivers()->Items(0)->State() == TReceiverState::rsReceiving; }));
        EXPECT_TRUE(WaitForLog(std::string("[E] [-] [-] ") + c.message));

        // The window shows the message itself instead of logging it.
        TCollector window(TCollectorOwner::coWindow, folder.Str());
        EXPECT_EQ(window.Start(local), c.message);
        EXPECT_EQ(window.Writer(), nullptr);
    }
}

TEST_F(CollectorTest, ADatabaseDestinationGetsARouterWithoutConnectingYet) {
    config.SetDestinationType(dtDatabase);
    config.SetConnectionString("Driver=SQLite3;Database=" + folder.Str() + "/flows.db");
    TCollector collector(TCollectorOwner::coService, folder.Str());
    EXPECT_EQ(collector.Start(config), "");
    EXPECT_NE(collector.Writer(), nullptr);
    // SQLite creates a missing database file when it is opened, so the absence of the file shows
    // that no connection has been made.
    EXPECT_FALSE(std::filesystem::exists(folder.Path() / "flows.db"));
}

TEST_F(CollectorTest, ReceivedFlowsEndUpInFilesUntilTheServiceStop) {
    AddSource({"127.0.0.1"});
    TCollector collector(TCollectorOwner::coService, folder.Str());
    // Were the flag left raised, the new run would look as if it had already been told to stop.
    StopRequested = true;  // a service start clears what a previous stop left
    collector.Start(config);
    EXPECT_FALSE(StopRequested);
    TNetFlowReceiver& receiver = *collector.Receivers()->Items(0);
    // A datagram sent before the socket is bound is lost for good, and the wait for the rows below
    // would fail.
    ASSERT_TRUE(WaitFor([&] { return receiver.State() == TReceiverState::rsReceiving; }));

    ASSERT_TRUE(TUdpSender().Send(V5Datagram(2), receiver.BoundPort()));
    // Waits for at least two rows; the comparison after it then demands exactly these two, in
    // order.
    ASSERT_TRUE(
        WaitFor([&] { return OutputRows(folder.Path() / "flows", "127.0.0.1_").size() >= 2; }));
    EXPECT_EQ(OutputRows(folder.Path() / "flows", "127.0.0.1_"),
              (std::vector<std::string>{V5Row(0), V5Row(1)}));

    // Receivers and writer are gone afterwards, but the logger stays, so that the rest of the
    // shutdown can still be logged.
    collector.StopService();
    EXPECT_TRUE(StopRequested);
    EXPECT_EQ(collector.Receivers(), nullptr);
    EXPECT_EQ(collector.Writer(), nullptr);
    EXPECT_NE(collector.Logger(), nullptr);
}

TEST_F(CollectorTest, TheWindowsStopKeepsTheFlagAndAllowsANewRun) {
    AddSource({"127.0.0.1"});
    TCollector collector(TCollectorOwner::coWindow, folder.Str());
    collector.Start(config);
    collector.StopStandalone();
    // StopRequested speaks for the whole process; in the window a stop ends just the reception,
    // and the program goes on.
    EXPECT_FALSE(StopRequested);
    EXPECT_FALSE(collector.Running());
    collector.Start(config);
    // One receiver and not two: the second start builds a new list instead of adding to the one
    // from the first run.
    ASSERT_EQ(collector.Receivers()->Count(), 1u);
    EXPECT_TRUE(WaitFor(
        [&] { return collector.Receivers()->Items(0)->State() == TReceiverState::rsReceiving; }));
}

TEST_F(CollectorTest, StoppingWhatNeverStartedOnlyRaisesTheFlag) {
    TCollector collector(TCollectorOwner::coService, folder.Str());
    // There is no logger, writer or receiver yet, so each part has to be checked before it is
    // stopped.
    collector.StopService();
    EXPECT_TRUE(StopRequested);
    EXPECT_EQ(collector.Logger(), nullptr);
}

}  // namespace
}  // namespace tallowmere
