// The TCP receiver over real loopback connections, with the real router writing CSV files and
// the real logger: IPFIX templates that belong to their connection, connections from the wrong
// address, malformed lengths, many connections at once, idle connections and the stop.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <thread>

#include "ReceptionTestSupport.h"
#include "config/Config.h"
#include "logging/TLogger.h"
#include "output/TDataWriter.h"
#include "reception/TReceiverList.h"
#include "reception/TTcpReceiver.h"

namespace tallowmere {
namespace {

using namespace test;

// A TCP connection to the receiver from a loopback address of its choice.
class TTcpClient {
  public:
    TTcpClient(std::uint16_t port, const std::string& local = "127.0.0.1") {
        const bool v6 = local.find(':') != std::string::npos;
        FFd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
        if (v6) {
            sockaddr_in6 from{}, to{};
            from.sin6_family = to.sin6_family = AF_INET6;
            ::inet_pton(AF_INET6, local.c_str(), &from.sin6_addr);
            ::inet_pton(AF_INET6, "::1", &to.sin6_addr);
            to.sin6_port = htons(port);
            FConnected = FFd >= 0 &&
                         ::bind(FFd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
                         ::connect(FFd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
            return;
        }
        sockaddr_in from{};
        from.sin_family = AF_INET;
        ::inet_pton(AF_INET, local.c_str(), &from.sin_addr);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        FConnected = FFd >= 0 &&
                     ::bind(FFd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
                     ::connect(FFd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    }
    ~TTcpClient() {
        if (FFd >= 0) ::close(FFd);
    }
    TTcpClient(const TTcpClient&) = delete;
    TTcpClient& operator=(const TTcpClient&) = delete;

    bool Connected() const { return FConnected; }
    bool Send(const std::vector<std::uint8_t>& bytes) const {
        return ::send(FFd, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    }
    bool Send(const std::string& text) const {
        return Send(std::vector<std::uint8_t>(text.begin(), text.end()));
    }
    // True once the receiver has closed the connection (within the wait).
    bool ClosedByPeer(std::chrono::milliseconds wait = std::chrono::seconds(10)) const {
        pollfd p{FFd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return false;
        char byte;
        const ssize_t n = ::recv(FFd, &byte, 1, MSG_DONTWAIT);
        return n == 0 || (n < 0 && errno == ECONNRESET);
    }
    void Close() {
        ::close(FFd);
        FFd = -1;
    }

  private:
    int FFd = -1;
    bool FConnected = false;
};

std::string SyslogLine(int i) {
    return "<13>1 - h app - - - line " + std::to_string(i) + "\n";
}

class TcpReceiverTest : public ::testing::Test {
  protected:
    void SetUp() override {
        logger = std::make_unique<TLogger>(folder.Str() + "/NetFlow_%s.log");
        writer =
            std::make_unique<TDataWriter>(dtFlatFile, folder.Str() + "/", fftCSV, "", logger.get());
    }
    TTcpReceiver& Start(TProtocol protocol, TTcpLimits limits = {},
                        const std::string& address = "127.0.0.1") {
        auto source = std::make_unique<TSource>();
        source->SetSrc(address);
        source->SetPort(0);
        source->SetIPProtocol(ippTCP);
        source->SetProtocol(protocol);
        auto receiver =
            std::make_unique<TTcpReceiver>(std::vector<const TSource*>{source.get()}, writer.get(),
                                           logger.get(), limits, stop.get_token());
        TTcpReceiver& started = *receiver;
        sources.push_back(std::move(source));
        receivers.Add(std::move(receiver));
        EXPECT_TRUE(WaitFor([&] { return started.State() == TReceiverState::rsReceiving; }));
        return started;
    }
    std::vector<std::string> Rows(const std::string& prefix) const {
        return OutputRows(folder.Path(), prefix);
    }
    bool WaitForRows(const std::string& prefix, std::size_t n) const {
        return WaitFor([&] { return Rows(prefix).size() >= n; });
    }
    // The messages of the syslog rows, sorted.
    std::vector<std::string> Messages() const {
        std::vector<std::string> messages;
        for (const std::string& row : Rows("127.0.0.1_0_syslog_"))
            messages.push_back(row.substr(row.rfind(',') + 1));
        std::sort(messages.begin(), messages.end());
        return messages;
    }
    std::string Logs() const { return ReadLogs(folder.Path()); }
    bool WaitForLog(const std::string& text, int times = 1) const {
        return WaitFor([&] { return CountOccurrences(Logs(), text) >= times; });
    }

    TTempFolder folder;
    std::unique_ptr<TLogger> logger;
    std::unique_ptr<TDataWriter> writer;
    std::stop_source stop;
    std::vector<std::unique_ptr<TSource>> sources;
    TReceiverList receivers;
};

TEST_F(TcpReceiverTest, IpfixTemplatesBelongToTheConnectionThatSentThem) {
    const std::uint16_t port = Start(fpNetFlow).BoundPort();
    TTcpClient first(port), second(port);
    ASSERT_TRUE(first.Connected() && second.Connected());
    // The first message split across two sends, the header itself cut.
    const TBytes announced =
        TIpfixMessage(1).Template(256, V9Fields).Data(256, V9Records(2)).Bytes();
    ASSERT_TRUE(first.Send(TBytes(announced.begin(), announced.begin() + 3)));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(first.Send(TBytes(announced.begin() + 3, announced.end())));
    ASSERT_TRUE(WaitForRows("127.0.0.1_256_10_", 2));
    // The second connection has no template 256 until it sends one itself.
    ASSERT_TRUE(second.Send(TIpfixMessage(1).Data(256, V9Records(3)).Bytes()));
    ASSERT_TRUE(second.Send(TIpfixMessage(1).Template(256, V9Fields).Bytes()));
    ASSERT_TRUE(second.Send(TIpfixMessage(1).Data(256, V9Records(1)).Bytes()));
    ASSERT_TRUE(first.Send(TIpfixMessage(1).Data(256, V9Records(1)).Bytes()));
    ASSERT_TRUE(WaitForRows("127.0.0.1_256_10_", 4));
    second.Close();
    ASSERT_TRUE(WaitForLog("closed by the sender after 3 messages"));
    std::vector<std::string> rows = Rows("127.0.0.1_256_10_");
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, (std::vector<std::string>{V9Row(0), V9Row(0), V9Row(0), V9Row(1)}));
    // A new connection of the same exporter starts without templates as well.
    TTcpClient third(port);
    ASSERT_TRUE(third.Send(TIpfixMessage(1).Data(256, V9Records(3)).Bytes()));
    third.Close();
    ASSERT_TRUE(WaitForLog("closed by the sender after 1 messages"));
    receivers.Clear();
    EXPECT_EQ(Rows("127.0.0.1_256_10_").size(), 4u);
}

TEST_F(TcpReceiverTest, AnIpv6SourceIsServedOverAnIpv6Listener) {
    const std::uint16_t port = Start(fpSyslog, {}, "::1").BoundPort();
    TTcpClient client(port, "::1");
    ASSERT_TRUE(client.Connected());
    ASSERT_TRUE(client.Send("19 <13>1 - h a - - - x"));
    ASSERT_TRUE(WaitForRows("0--1_0_syslog_", 1));
    const std::vector<std::string> rows = Rows("0--1_0_syslog_");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_NE(rows[0].find(",0000:0000:0000:0000:0000:0000:0000:0001,1,5,"), std::string::npos)
        << rows[0];
    EXPECT_TRUE(WaitForLog("Connection from [0000:0000:0000:0000:0000:0000:0000:0001]:"));
}

TEST_F(TcpReceiverTest, ConnectionsFromOtherAddressesAreClosedAtOnceAndToldOncePerAddress) {
    const std::uint16_t port = Start(fpSyslog).BoundPort();
    for (const char* address : {"127.0.0.3", "127.0.0.3", "127.0.0.4", "127.0.0.3", "127.0.0.4"}) {
        TTcpClient wrong(port, address);
        ASSERT_TRUE(wrong.Connected());
        wrong.Send(SyslogLine(1));
        EXPECT_TRUE(wrong.ClosedByPeer()) << address;
    }
    TTcpClient right(port);
    ASSERT_TRUE(right.Send(SyslogLine(2)));
    ASSERT_TRUE(WaitForRows("127.0.0.1_0_syslog_", 1));
    EXPECT_EQ(Messages(), std::vector<std::string>{"line 2"});
    ASSERT_TRUE(WaitForLog("closed at once: 127.0.0.4"));
    receivers.Clear();  // the logger has had every line by now
    ASSERT_TRUE(WaitForLog("Since the start"));
    const std::string logs = Logs();
    EXPECT_EQ(CountOccurrences(logs, "Connection from the wrong address closed at once: 127.0.0.3"),
              1)
        << logs;
    EXPECT_EQ(CountOccurrences(logs, "Connection from the wrong address closed at once: 127.0.0.4"),
              1)
        << logs;
}

TEST_F(TcpReceiverTest, EachMalformedLengthClosesItsConnectionWithAReportAndKeepsWhatCameBefore) {
    const std::uint16_t ipfixPort = Start(fpNetFlow).BoundPort();
    const std::uint16_t syslogPort = Start(fpSyslog).BoundPort();
    const TBytes good = TIpfixMessage(1).Template(256, V9Fields).Data(256, V9Records(1)).Bytes();
    const struct {
        bool Ipfix;
        std::vector<std::uint8_t> Bad;
        const char* Report;
    } cases[] = {
        {true, {0, 10, 0, 0}, "an IPFIX message length of 0 bytes, below its 16-byte header"},
        {true, {0, 10, 0, 15}, "an IPFIX message length of 15 bytes, below its 16-byte header"},
        {true, {0, 9, 0, 40}, "a message of version 9 where an IPFIX message (version 10)"},
        {true, {0, 5, 0, 2}, "a message of version 5 where an IPFIX message (version 10)"},
        {false, {'9', '9', '9', '9', '9', '9', ' '}, "a syslog octet count above 65535"},
        {false, {'7', '0', '0', '0', '0', ' '}, "a syslog octet count above 65535"},
        {false, {'0', '1', ' ', 'x'}, "a syslog frame that does not begin with its octet count"},
    };
    int written = 0;
    for (const auto& c : cases) {
        TTcpClient client(c.Ipfix ? ipfixPort : syslogPort);
        ASSERT_TRUE(client.Connected());
        // A valid message first (a counted one where the bad count follows), then the fault.
        ASSERT_TRUE(c.Ipfix ? client.Send(good) : client.Send(std::string("9 <13>valid")));
        ASSERT_TRUE(client.Send(c.Bad));
        EXPECT_TRUE(client.ClosedByPeer()) << c.Report;
        EXPECT_TRUE(WaitForLog(std::string("closed: it sent ") + c.Report)) << c.Report;
        ++written;
    }
    EXPECT_TRUE(WaitFor([&] {
        return static_cast<int>(Rows("127.0.0.1_256_10_").size() +
                                Rows("127.0.0.1_0_syslog_").size()) == written;
    }));
}

TEST_F(TcpReceiverTest, ManyConnectionsAtOnceAreServedUpToTheLimitOfTheSource) {
    TTcpReceiver& receiver = Start(fpSyslog);
    const std::uint16_t port = receiver.BoundPort();
    constexpr int Limit = 64, Lines = 20;
    std::vector<std::unique_ptr<TTcpClient>> clients;
    for (int i = 0; i < Limit; ++i) clients.push_back(std::make_unique<TTcpClient>(port));
    ASSERT_TRUE(WaitFor([&] { return receiver.OpenConnections() == Limit; }));
    TTcpClient beyond(port);
    ASSERT_TRUE(beyond.Connected());
    EXPECT_TRUE(beyond.ClosedByPeer());
    EXPECT_TRUE(WaitForLog("connections open, the most it may have"));
    // Every connection sends its lines, interleaved with the others'.
    std::vector<std::string> expected;
    for (int line = 0; line < Lines; ++line) {
        for (int c = 0; c < Limit; ++c) {
            const int n = c * 1000 + line;
            ASSERT_TRUE(clients[c]->Send(SyslogLine(n)));
            expected.push_back("line " + std::to_string(n));
        }
    }
    std::sort(expected.begin(), expected.end());
    ASSERT_TRUE(WaitForRows("127.0.0.1_0_syslog_", expected.size()));
    EXPECT_EQ(Messages(), expected);
    clients.clear();
    EXPECT_TRUE(WaitFor([&] { return receiver.OpenConnections() == 0; }));
}

TEST_F(TcpReceiverTest, AnIdleConnectionIsClosedAfterTheTimeOut) {
    TTcpLimits limits;
    limits.IdleTimeout = std::chrono::seconds(1);
    const std::uint16_t port = Start(fpSyslog, limits).BoundPort();
    TTcpClient client(port);
    ASSERT_TRUE(client.Send(SyslogLine(1)));
    EXPECT_TRUE(client.ClosedByPeer());
    EXPECT_TRUE(WaitForLog("closed: nothing came for 1 s"));
    EXPECT_TRUE(WaitForRows("127.0.0.1_0_syslog_", 1));
}

TEST_F(TcpReceiverTest, AStopReadsWhatTheConnectionsSentAndThenClosesThem) {
    TTcpReceiver& receiver = Start(fpSyslog);
    const std::uint16_t port = receiver.BoundPort();
    TTcpClient lines(port), counted(port), unfinished(port);
    ASSERT_TRUE(WaitFor([&] { return receiver.OpenConnections() == 3; }));
    std::vector<std::string> expected;
    std::string text, frames;
    for (int i = 0; i < 2000; ++i) {
        text += SyslogLine(i);
        const std::string message = "<13>1 - h app - - - frame " + std::to_string(i);
        frames += std::to_string(message.size()) + " " + message;
        expected.push_back("line " + std::to_string(i));
        expected.push_back("frame " + std::to_string(i));
    }
    ASSERT_TRUE(lines.Send(text));
    ASSERT_TRUE(counted.Send(frames + "40 <13>1 - h app - - - cut"));  // not whole: lost, told
    ASSERT_TRUE(unfinished.Send("<13>1 - h app - - - no line feed yet"));
    expected.push_back("no line feed yet");
    stop.request_stop();
    EXPECT_TRUE(lines.ClosedByPeer());
    EXPECT_TRUE(counted.ClosedByPeer());
    receivers.Clear();
    std::sort(expected.begin(), expected.end());
    ASSERT_TRUE(WaitForRows("127.0.0.1_0_syslog_", expected.size()));
    EXPECT_EQ(Messages(), expected);
    EXPECT_TRUE(WaitForLog("closed at the stop after 2000 messages; the 26 bytes of a message"));
}

}  // namespace
}  // namespace tallowmere
