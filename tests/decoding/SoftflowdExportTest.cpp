// A real exporter: softflowd reads a capture file made here and exports its flows over UDP
// on loopback as NetFlow V1, V5 and V9; the datagrams received are decoded and compared with
// the flows of the capture.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "DatagramBuilder.h"
#include "decoding/fixed/MakeNetFlowParser.h"
#include "decoding/templates/TNetFlowV9Parser.h"
#include "tests/support/CollectorProcess.h"
#include "tests/support/TTempFolder.h"

namespace tallowmere {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TDatagramBuilder;

constexpr const char* Softflowd = "/usr/sbin/softflowd";

// One UDP flow of the capture: four packets from 10.0.0.(1+i):(1000+i) to 192.0.2.9:53.
struct TFlow {
    int index;
    std::string src() const { return "10.0.0." + std::to_string(1 + index); }
    std::string srcPort() const { return std::to_string(1000 + index); }
};
constexpr int FlowCount = 3;
constexpr int PacketsPerFlow = 4;
constexpr int BytesPerFlow = 4 * 28 + 0 + 10 + 20 + 30;  // IP lengths of the four packets

std::vector<std::uint8_t> UdpPacket(int flow, int payload) {
    TDatagramBuilder ip;
    ip.U8(0x45).U8(0).U16(static_cast<std::uint16_t>(28 + payload)).U16(1).U16(0).U8(64).U8(17);
    ip.U16(0).IPv4(10, 0, 0, static_cast<std::uint8_t>(1 + flow)).IPv4(192, 0, 2, 9);
    auto header = ip.Build();
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < header.size(); i += 2) sum += header[i] << 8 | header[i + 1];
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    header[10] = static_cast<std::uint8_t>(~sum >> 8);
    header[11] = static_cast<std::uint8_t>(~sum);
    TDatagramBuilder frame;
    frame.Fill(6, 0x02).Fill(6, 0x04).U16(0x0800).Bytes(header);
    frame.U16(static_cast<std::uint16_t>(1000 + flow))
        .U16(53)
        .U16(static_cast<std::uint16_t>(8 + payload))
        .U16(0);
    frame.Fill(static_cast<std::size_t>(payload), 'x');
    return frame.Build();
}

// A classic capture file (little-endian, Ethernet link type).
void WriteCapture(const fs::path& path) {
    std::ofstream out(path, std::ios::binary);
    auto le32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out.put(static_cast<char>(v >> (8 * i)));
    };
    le32(0xA1B2C3D4);
    le32(2 | (4u << 16));
    le32(0);
    le32(0);
    le32(65535);
    le32(1);
    for (int flow = 0; flow < FlowCount; ++flow)
        for (int k = 0; k < PacketsPerFlow; ++k) {
            const auto packet = UdpPacket(flow, 10 * k);
            le32(1700000000u + static_cast<std::uint32_t>(flow));
            le32(static_cast<std::uint32_t>(k * 1000));
            le32(static_cast<std::uint32_t>(packet.size()));
            le32(static_cast<std::uint32_t>(packet.size()));
            out.write(reinterpret_cast<const char*>(packet.data()),
                      static_cast<std::streamsize>(packet.size()));
        }
}

// softflowd, quiet: both its output streams go to /dev/null.
pid_t Spawn(const std::vector<std::string>& args) {
    pid_t pid = -1;
    if (test::SpawnProgram(args, {"/dev/null", "/dev/null", "/dev/null"}, pid) != 0) pid = -1;
    return pid;
}

// Waits for the child to end, up to the limit; a child still running then is killed.
bool Reap(pid_t pid, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < end) {
        if (waitpid(pid, &status, WNOHANG) == pid) return true;
        std::this_thread::sleep_for(20ms);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return false;
}

class TLoopbackSocket {
  public:
    TLoopbackSocket() {
        FFd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(FFd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        getsockname(FFd, reinterpret_cast<sockaddr*>(&address), &length);
        FPort = ntohs(address.sin_port);
    }
    ~TLoopbackSocket() { close(FFd); }
    int Port() const { return FPort; }
    // One datagram, or nothing within the wait.
    std::optional<std::vector<std::uint8_t>> Receive(std::chrono::milliseconds wait) {
        pollfd p{FFd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(wait.count())) != 1) return std::nullopt;
        std::vector<std::uint8_t> buffer(65536);
        const ssize_t n = recv(FFd, buffer.data(), buffer.size(), 0);
        if (n < 0) return std::nullopt;
        buffer.resize(static_cast<std::size_t>(n));
        return buffer;
    }

  private:
    int FFd = -1;
    int FPort = 0;
};

// A decoded flow: its values by column name.
using TNamedRow = std::map<std::string, std::string>;

std::vector<TNamedRow> Named(const THeaderList& headers, const TRow& row) {
    TNamedRow named;
    for (std::size_t i = 0; i < headers.size() && i < row.size(); ++i)
        named[headers[i].Name] = row[i];
    return {named};
}

// One command to softflowd's control socket; its answer, or empty when it cannot be reached.
std::string Control(const std::string& path, const std::string& command) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    std::string answer;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const std::string line = command + "\n";
        if (write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size())) {
            char buffer[4096];
            for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
                answer.append(buffer, static_cast<std::size_t>(n));
        }
    }
    close(fd);
    return answer;
}

// Runs softflowd over the capture exporting the version, and decodes every datagram received
// until all flows have arrived (or 20 s have passed).
std::vector<TNamedRow> ExportAndDecode(const std::string& version) {
    test::TTempFolder dir;
    WriteCapture(dir.Path() / "flows.pcap");
    TLoopbackSocket socket;
    const std::string control = (dir.Path() / "softflowd.ctl").string();
    const pid_t exporter = Spawn({Softflowd, "-d", "-r", (dir.Path() / "flows.pcap").string(), "-n",
                                  "127.0.0.1:" + std::to_string(socket.Port()), "-v", version, "-p",
                                  (dir.Path() / "softflowd.pid").string(), "-c", control});
    EXPECT_GT(exporter, 0);
    if (exporter <= 0) return {};
    // softflowd reading a file waits on its control socket between reads: each command lets
    // it read on. Once it has read every packet, "shutdown" makes it export all its flows.
    const std::string allRead = "Packets processed: " + std::to_string(FlowCount * PacketsPerFlow);
    for (int i = 0; i < 500; ++i) {
        if (Control(control, "statistics").find(allRead) != std::string::npos) break;
        std::this_thread::sleep_for(20ms);
    }
    Control(control, "shutdown");

    std::vector<TNamedRow> flows;
    TNetFlowV9TemplateList templates;
    const auto end = std::chrono::steady_clock::now() + 20s;
    const auto flowRows = [&] {
        return std::count_if(flows.begin(), flows.end(),
                             [](const TNamedRow& f) { return f.size() > 4; });
    };
    while (flowRows() < FlowCount && std::chrono::steady_clock::now() < end) {
        const auto datagram = socket.Receive(500ms);
        if (!datagram) continue;
        const std::uint16_t v = static_cast<std::uint16_t>((*datagram)[0] << 8 | (*datagram)[1]);
        if (v == 9) {
            TNetFlowV9Parser parser(*datagram, datagram->size(), templates);
            parser.ProcessFlowsets(
                [&](const TNetFlowV9Template& tpl, const TV9DataFlowSplitter& r) {
                    for (int j = 0; j < r.Count(); ++j)
                        for (auto& n : Named(tpl.Headers(), r.GetData(j))) flows.push_back(n);
                });
        } else if (const auto parser = MakeNetFlowParser(v, *datagram, datagram->size())) {
            for (int i = 0; i < parser->Count(); ++i)
                for (auto& n : Named(parser->Fields(), *parser->GetRow(i))) flows.push_back(n);
        }
    }
    Reap(exporter, 10s);
    return flows;
}

bool SoftflowdPresent() {
    return access(Softflowd, X_OK) == 0;
}

struct TExportCase {
    std::string version;
    // Column names of this version for source, destination, ports, protocol, packets, bytes.
    std::string src, dst, srcPort, dstPort, protocol, packets, bytes;
    std::map<std::string, std::string> more;  // further columns every flow shows
};

TEST(SoftflowdExport, FlowsOfTheCaptureArriveDecoded) {
    if (!SoftflowdPresent()) GTEST_SKIP() << "softflowd is not installed (scripts/install-deps.sh)";
    const TExportCase cases[] = {
        {"1",
         "SrcAddress",
         "DstAddress",
         "SrcPort",
         "DstPort",
         "Protocol",
         "NumOfPkts",
         "NumOfBytes",
         {}},
        {"5",
         "SrcAddress",
         "DstAddress",
         "SrcPort",
         "DstPort",
         "Protocol",
         "NumOfPkts",
         "NumOfBytes",
         {}},
        {"9",
         "IPV4_SRC_ADDR",
         "IPV4_DST_ADDR",
         "L4_SRC_PORT",
         "L4_DST_PORT",
         "PROTOCOL",
         "IN_PKTS",
         "IN_BYTES",
         {{"IP_PROTOCOL_VERSION", "IPv4"},
          {"DIRECTION", "INGRESS"},
          {"TCP_FLAGS", "00"},
          {"flowEndReason", "1"}}},
    };
    for (const TExportCase& c : cases) {
        // Options data (softflowd's sampling settings in V9) has no flow columns.
        std::vector<TNamedRow> flows = ExportAndDecode(c.version);
        std::erase_if(flows, [&](const TNamedRow& f) { return !f.contains(c.src); });
        ASSERT_EQ(flows.size(), static_cast<std::size_t>(FlowCount)) << "V" << c.version;
        std::set<std::string> sources;
        for (const TNamedRow& f : flows) {
            const int index = std::stoi(f.at(c.srcPort)) - 1000;
            ASSERT_TRUE(index >= 0 && index < FlowCount) << f.at(c.srcPort);
            EXPECT_EQ(f.at(c.src), TFlow{index}.src()) << "V" << c.version;
            EXPECT_EQ(f.at(c.dst), "192.0.2.9") << "V" << c.version;
            EXPECT_EQ(f.at(c.dstPort), "53");
            EXPECT_EQ(f.at(c.protocol), "17");
            EXPECT_EQ(f.at(c.packets), std::to_string(PacketsPerFlow));
            EXPECT_EQ(f.at(c.bytes), std::to_string(BytesPerFlow));
            for (const auto& [name, value] : c.more)
                EXPECT_EQ(f.contains(name) ? f.at(name) : "(missing)", value) << name;
            sources.insert(f.at(c.src));
        }
        EXPECT_EQ(sources.size(), static_cast<std::size_t>(FlowCount));
    }
}

}  // namespace
}  // namespace tallowmere
