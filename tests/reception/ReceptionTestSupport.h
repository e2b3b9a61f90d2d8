// Helpers of the reception and application tests: NetFlow datagrams assembled field by field, a
// real UDP sender on a chosen loopback address, and readers of what the collector wrote (CSV
// files, the UTF-16 log). The temporary folder is the one of tests/support.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TTempFolder.h"
#include "tests/support/TestFiles.h"

namespace tallowmere::test {

using TBytes = std::vector<std::uint8_t>;

// Appends big-endian numbers, so that a datagram reads like its wire layout.
class TWire {
  public:
    TWire& U8(std::uint32_t v) {
        FBytes.push_back(static_cast<std::uint8_t>(v));
        return *this;
    }
    TWire& U16(std::uint32_t v) { return U8(v >> 8).U8(v); }
    TWire& U32(std::uint32_t v) { return U16(v >> 16).U16(v); }
    TWire& IPv4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
        return U8(a).U8(b).U8(c).U8(d);
    }
    TWire& Zeros(std::size_t n) {
        FBytes.insert(FBytes.end(), n, 0);
        return *this;
    }
    TWire& Append(const TBytes& more) {
        FBytes.insert(FBytes.end(), more.begin(), more.end());
        return *this;
    }
    std::size_t Size() const { return FBytes.size(); }
    const TBytes& Bytes() const { return FBytes; }

  private:
    TBytes FBytes;
};

inline constexpr std::uint32_t TestUnixSecs = 1700000000;
inline constexpr std::uint32_t TestUptime = 86400500;

// A V5 datagram whose flow i goes from 10.0.0.(i+1) to 192.168.1.254 with 10+i packets.
inline TBytes V5Datagram(int flows, std::uint8_t engineId = 0) {
    TWire w;
    w.U16(5).U16(flows).U32(TestUptime).U32(TestUnixSecs).U32(0).U32(1).U8(0).U8(engineId).U16(0);
    for (int i = 0; i < flows; ++i) {
        w.IPv4(10, 0, 0, static_cast<std::uint8_t>(i + 1)).IPv4(192, 168, 1, 254).IPv4(0, 0, 0, 0);
        w.U16(1).U16(2).U32(10 + i).U32(1000).U32(86399999).U32(86400000);
        w.U16(1234).U16(80).U8(0).U8(0x12).U8(6).U8(0).U16(100).U16(200).U8(24).U8(16).U16(0);
    }
    return w.Bytes();
}

// The CSV row the collector writes for flow i of V5Datagram.
inline std::string V5Row(int i) {
    return "10.0.0." + std::to_string(i + 1) + ",192.168.1.254,0.0.0.0,1,2," +
           std::to_string(10 + i) +
           ",1000,20231114221319,20231114221320,1234,80,18,6,0,100,200,"
           "24,16";
}

inline const char* V5HeaderLine =
    "SrcAddress,DstAddress,NextHop,InputSnmpIf,OutputSnmpIf,NumOfPkts,NumOfBytes,StartTime,"
    "EndTime,SrcPort,DstPort,TcpFlags,Protocol,TypeOfService,SrcAS,DstAS,SrcMask,DstMask";

// A V8 datagram of the aggregation with zero-filled records of recordSize bytes.
inline TBytes V8Datagram(std::uint8_t aggregation, std::size_t recordSize, int records) {
    TWire w;
    w.U16(8).U16(records).U32(TestUptime).U32(TestUnixSecs).U32(0).U32(1);
    w.U8(0).U8(0).U8(aggregation).U8(2).U32(0);
    w.Zeros(recordSize * records);
    return w.Bytes();
}

// A V9 datagram: header, then flowsets appended in order.
class TV9Datagram {
  public:
    explicit TV9Datagram(std::uint32_t sourceId = 0) {
        FWire.U16(9).U16(0).U32(TestUptime).U32(TestUnixSecs).U32(1).U32(sourceId);
    }
    // One template record per call, each in a flowset of its own: (type, length) pairs.
    TV9Datagram& Template(std::uint16_t id,
                          const std::vector<std::pair<std::uint16_t, std::uint16_t>>& fields) {
        FWire.U16(0).U16(static_cast<std::uint32_t>(4 + 4 + 4 * fields.size()));
        FWire.U16(id).U16(static_cast<std::uint32_t>(fields.size()));
        for (const auto& [type, length] : fields) FWire.U16(type).U16(length);
        return *this;
    }
    TV9Datagram& Data(std::uint16_t id, const TBytes& records) {
        FWire.U16(id).U16(static_cast<std::uint32_t>(4 + records.size())).Append(records);
        return *this;
    }
    const TBytes& Bytes() const { return FWire.Bytes(); }

  private:
    TWire FWire;
};

// An IPFIX message: header, then sets appended in order; the message length is set by Bytes.
class TIpfixMessage {
  public:
    explicit TIpfixMessage(std::uint32_t domain = 0) {
        FWire.U16(10).U16(0).U32(TestUnixSecs).U32(1).U32(domain);
    }
    // One template record per call, in a set of its own: (element ID, length) pairs.
    TIpfixMessage& Template(std::uint16_t id,
                            const std::vector<std::pair<std::uint16_t, std::uint16_t>>& fields) {
        FWire.U16(2).U16(static_cast<std::uint32_t>(4 + 4 + 4 * fields.size()));
        FWire.U16(id).U16(static_cast<std::uint32_t>(fields.size()));
        for (const auto& [type, length] : fields) FWire.U16(type).U16(length);
        return *this;
    }
    TIpfixMessage& Data(std::uint16_t id, const TBytes& records) {
        FWire.U16(id).U16(static_cast<std::uint32_t>(4 + records.size())).Append(records);
        return *this;
    }
    TIpfixMessage& Raw(const TBytes& bytes) {
        FWire.Append(bytes);
        return *this;
    }
    TBytes Bytes() const {
        TBytes bytes = FWire.Bytes();
        bytes[2] = static_cast<std::uint8_t>(bytes.size() >> 8);
        bytes[3] = static_cast<std::uint8_t>(bytes.size());
        return bytes;
    }

  private:
    TWire FWire;
};

// The template of V9Flows: source, destination, packets.
inline const std::vector<std::pair<std::uint16_t, std::uint16_t>> V9Fields = {
    {8, 4}, {12, 4}, {2, 4}};
inline TBytes V9Records(int n) {
    TWire w;
    for (int i = 0; i < n; ++i) {
        w.IPv4(172, 16, 0, static_cast<std::uint8_t>(i + 1)).IPv4(172, 16, 1, 1).U32(100 + i);
    }
    return w.Bytes();
}
inline std::string V9Row(int i) {
    return "172.16.0." + std::to_string(i + 1) + ",172.16.1.1," + std::to_string(100 + i);
}

// A UDP socket bound to a chosen local address (any of 127.0.0.0/8, or ::1).
class TUdpSender {
  public:
    explicit TUdpSender(const std::string& local = "127.0.0.1") {
        FIsV6 = local.find(':') != std::string::npos;
        FFd = ::socket(FIsV6 ? AF_INET6 : AF_INET, SOCK_DGRAM, 0);
        if (FFd < 0) throw std::runtime_error("socket");
        const int big = 1 << 20;
        ::setsockopt(FFd, SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
        if (FIsV6) {
            sockaddr_in6 a{};
            a.sin6_family = AF_INET6;
            ::inet_pton(AF_INET6, local.c_str(), &a.sin6_addr);
            if (::bind(FFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
                throw std::runtime_error("bind " + local);
        } else {
            sockaddr_in a{};
            a.sin_family = AF_INET;
            ::inet_pton(AF_INET, local.c_str(), &a.sin_addr);
            if (::bind(FFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
                throw std::runtime_error("bind " + local);
        }
    }
    ~TUdpSender() { ::close(FFd); }
    TUdpSender(const TUdpSender&) = delete;
    TUdpSender& operator=(const TUdpSender&) = delete;

    bool Send(const TBytes& bytes, std::uint16_t port) const {
        ssize_t n;
        if (FIsV6) {
            sockaddr_in6 to{};
            to.sin6_family = AF_INET6;
            to.sin6_port = htons(port);
            to.sin6_addr = in6addr_loopback;
            n = ::sendto(FFd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to),
                         sizeof to);
        } else {
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(port);
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            n = ::sendto(FFd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to),
                         sizeof to);
        }
        return n == static_cast<ssize_t>(bytes.size());
    }

  private:
    int FFd = -1;
    bool FIsV6 = false;
};

// Polls until the condition holds; the machine is shared, so the limit is generous.
inline bool WaitFor(const std::function<bool()>& condition,
                    std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Lines without their CR LF.
inline std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// Every file with the extension in the folder, by file name, as lines.
inline std::map<std::string, std::vector<std::string>> ReadOutputFiles(
    const std::filesystem::path& folder, const std::string& extension = ".csv") {
    std::map<std::string, std::vector<std::string>> files;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        if (entry.path().extension() == extension) {
            files[entry.path().filename().string()] = SplitLines(ReadFile(entry.path()));
        }
    }
    return files;
}

// All rows (lines after the header line) of every output file whose name starts with prefix.
inline std::vector<std::string> OutputRows(const std::filesystem::path& folder,
                                           const std::string& prefix) {
    std::vector<std::string> rows;
    for (const auto& [name, lines] : ReadOutputFiles(folder)) {
        if (name.rfind(prefix, 0) != 0) continue;
        for (std::size_t i = 1; i < lines.size(); ++i) rows.push_back(lines[i]);
    }
    return rows;
}

// The text of every log file in the folder; the log is UTF-16LE and its lines here are ASCII.
inline std::string ReadLogs(const std::filesystem::path& folder) {
    std::string text;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("NetFlow_", 0) != 0 || entry.path().extension() != ".log") continue;
        const std::string raw = ReadFile(entry.path());
        for (std::size_t i = 0; i + 1 < raw.size(); i += 2) text.push_back(raw[i]);
    }
    return text;
}

inline int CountOccurrences(const std::string& text, const std::string& what) {
    int n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

}  // namespace tallowmere::test
