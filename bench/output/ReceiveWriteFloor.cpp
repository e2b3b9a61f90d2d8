// The least any collector of these datagrams into files does on this machine: the kernel's share
// of receiving them and of writing a given number of bytes per flow. One thread receives one UDP
// port as the collector's receiver does (recvmmsg of up to 64 datagrams of 64 KiB, a 128 MiB
// socket buffer, a 1 ms pause after a batch that did not fill), counts the flows of each datagram
// (its header's count: V5 records, V9 records and templates), and writes that many times the
// given bytes of fixed text, CR LF ended, as the collector's file writer does (a write per 4,000
// flows or 100 ms, a new file every 100,000 flows, with --advise the page-cache advice after each
// MiB or 50 ms). Nothing is decoded or formatted. It stops a second after the datagrams stop and
// prints the flows, the datagrams and its CPU time (user and system) per million flows.
//
//   bench_floor PORT BYTES_PER_FLOW FOLDER [--advise]
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int Batch = 64;
constexpr std::size_t DatagramRoom = 65536;
constexpr std::uint64_t FlowsPerWrite = 4000;
constexpr std::uint64_t FlowsPerFile = 100000;
constexpr std::uint64_t AdviceBytes = 1 << 20;
constexpr auto AdviceInterval = std::chrono::milliseconds(50);
constexpr auto WriteInterval = std::chrono::milliseconds(100);
constexpr auto Quiet = std::chrono::seconds(1);

struct TFiles {
    std::string Folder;
    std::size_t BytesPerFlow = 0;
    bool Advise = false;
    std::vector<char> Text;  // fixed lines for the largest write
    int Fd = -1;
    int Number = 0;
    std::uint64_t InFile = 0;
    std::uint64_t Unadvised = 0;
    Clock::time_point LastAdvice = Clock::now();

    bool Write(std::uint64_t flows) {
        while (flows > 0) {
            if (Fd < 0 && !Open()) return false;
            std::uint64_t take = std::min(flows, FlowsPerFile - InFile);
            take = std::min<std::uint64_t>(take, Text.size() / BytesPerFlow);
            const std::size_t bytes = take * BytesPerFlow;
            if (::write(Fd, Text.data(), bytes) != static_cast<ssize_t>(bytes)) {
                std::perror("write");
                return false;
            }
            flows -= take;
            InFile += take;
            Unadvised += bytes;
            const auto now = Clock::now();
            if (Advise && (Unadvised >= AdviceBytes || now - LastAdvice >= AdviceInterval)) {
                ::posix_fadvise(Fd, 4096, 0, POSIX_FADV_DONTNEED);
                Unadvised = 0;
                LastAdvice = now;
            }
            if (InFile == FlowsPerFile) Close();
        }
        return true;
    }
    bool Open() {
        const std::string name = Folder + "/floor_" + std::to_string(Number++) + ".csv";
        Fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (Fd < 0) std::perror("open");
        InFile = 0;
        return Fd >= 0;
    }
    void Close() {
        if (Fd < 0) return;
        if (Advise) ::posix_fadvise(Fd, 4096, 0, POSIX_FADV_DONTNEED);
        ::close(Fd);
        Fd = -1;
    }
};

double Seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: bench_floor PORT BYTES_PER_FLOW FOLDER [--advise]\n");
        return 2;
    }
    const int port = std::atoi(argv[1]);
    TFiles files;
    files.Folder = argv[3];
    files.BytesPerFlow = static_cast<std::size_t>(std::atol(argv[2]));
    files.Advise = argc > 4 && std::string(argv[4]) == "--advise";
    if (files.BytesPerFlow < 2) return 2;
    files.Text.resize((FlowsPerWrite + 2000) * files.BytesPerFlow, '1');
    for (std::size_t i = files.BytesPerFlow; i <= files.Text.size(); i += files.BytesPerFlow) {
        files.Text[i - 2] = '\r';
        files.Text[i - 1] = '\n';
    }

    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int buffer = 128 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer);
    const timeval timeout{0, 100000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<std::uint16_t>(port));
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        std::perror("bind");
        return 1;
    }

    std::vector<std::array<std::uint8_t, DatagramRoom>> datagrams(Batch);
    std::array<iovec, Batch> iov{};
    std::array<sockaddr_storage, Batch> from{};
    std::array<mmsghdr, Batch> msgs{};
    std::uint64_t flows = 0, received = 0, pending = 0;
    bool started = false;
    auto lastData = Clock::now();
    auto lastWrite = Clock::now();
    while (true) {
        for (int i = 0; i < Batch; ++i) {
            iov[i] = {datagrams[i].data(), DatagramRoom};
            msgs[i].msg_hdr = {};
            msgs[i].msg_hdr.msg_name = &from[i];
            msgs[i].msg_hdr.msg_namelen = sizeof from[i];
            msgs[i].msg_hdr.msg_iov = &iov[i];
            msgs[i].msg_hdr.msg_iovlen = 1;
        }
        const int n = ::recvmmsg(fd, msgs.data(), Batch, MSG_WAITFORONE, nullptr);
        const auto now = Clock::now();
        if (n > 0) {
            started = true;
            lastData = now;
            for (int i = 0; i < n; ++i) {
                if (msgs[i].msg_len < 4) continue;
                pending += static_cast<std::uint64_t>(datagrams[i][2] << 8 | datagrams[i][3]);
                ++received;
            }
        } else if (started && now - lastData > Quiet) {
            break;
        }
        if (pending > 0 && (pending >= FlowsPerWrite || now - lastWrite >= WriteInterval)) {
            if (!files.Write(pending)) return 1;
            flows += pending;
            pending = 0;
            lastWrite = now;
        }
        if (n > 0 && n < Batch) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    files.Close();
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const double user = Seconds(usage.ru_utime);
    const double system = Seconds(usage.ru_stime);
    std::printf(
        "floor: %llu flows in %llu datagrams, %zu bytes each%s; CPU time %.2f s (user %.2f, "
        "system %.2f) = %.3f s per million flows\n",
        static_cast<unsigned long long>(flows), static_cast<unsigned long long>(received),
        files.BytesPerFlow, files.Advise ? ", page-cache advice" : "", user + system, user, system,
        flows > 0 ? (user + system) / static_cast<double>(flows) * 1e6 : 0.0);
    return 0;
}
