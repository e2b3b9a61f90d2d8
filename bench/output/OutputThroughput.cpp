// Pushes V5-shaped rows through the router into one CSV and one fixed-width stream, as a receiver
// queues them, and logs from eight threads at once; prints rows per second, rows refused and
// lines per second.
//
//   bench_output [seconds per run, default 2] [folder, default a new one under /tmp]
//                [runs: any of csv, fixed, logger; default all]
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/output/BenchFolder.h"
#include "logging/TLogger.h"
#include "output/TDataWriter.h"
#include "tests/support/TTempFolder.h"

using namespace tallowmere;
using tallowmere::bench::Clean;
using tallowmere::bench::FolderBytes;
using Clock = std::chrono::steady_clock;

namespace {

THeaderList V5Header() {
    return {{"SrcAddr", 15},     {"DstAddr", 15}, {"NextHop", 15}, {"InputSnmpIf", 5},
            {"OutputSnmpIf", 5}, {"Packets", 10}, {"Octets", 10},  {"First", 14},
            {"Last", 14},        {"SrcPort", 5},  {"DstPort", 5},  {"TcpFlags", 3},
            {"Protocol", 3},     {"Tos", 3},      {"SrcAs", 5},    {"DstAs", 5},
            {"SrcMask", 2},      {"DstMask", 2}};
}

std::vector<TRow> SampleRows() {
    std::vector<TRow> rows;
    for (int n = 0; n < 1024; ++n)
        rows.push_back({"10.1." + std::to_string(n % 200) + "." + std::to_string(n % 250),
                        "192.168.17.42", "10.0.0.1", std::to_string(n % 48), "3",
                        std::to_string(n * 7 % 100000), std::to_string(n * 1500 % 10000000),
                        "20240131120500", "20240131120501", std::to_string(1024 + n), "443", "27",
                        "6", "0", "64512", "65001", "24", "16"});
    return rows;
}

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Waits until the stream's pending rows are gone and the files stop growing.
Clock::time_point WaitUntilWritten(TDataWriter& writer, int handle, const std::string& folder) {
    long last = -1;
    Clock::time_point settled = Clock::now();
    while (true) {
        const long bytes = FolderBytes(folder);
        if (writer.PendingCount(handle) == 0 && bytes == last) return settled;
        if (bytes != last) settled = Clock::now();
        last = bytes;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Offers rows as a receiver does: datagrams of 30 rows, filled in place (values assigned to the
// rows the stream gave back) and queued in one call, which waits briefly for room. At a fixed
// rate the rows a full stream still does not take are lost, and the offer catches up on the
// time it waited, as a socket buffer would; at rate 0 (as fast as the stream takes them) they
// are offered again.
void RunStream(const char* title, TFlatFileType type, const std::string& folder, double seconds,
               double rate) {
    constexpr std::size_t DatagramRows = 30;
    Clean(folder);
    const std::vector<TRow> samples = SampleRows();
    long offered = 0, accepted = 0, refused = 0;
    Clock::time_point start, pushed, end;
    {
        TDataWriter writer(dtFlatFile, folder + "/", type, "", nullptr);
        const int handle = writer.SetHeaders("192.0.2.1", 5, 0, V5Header());
        std::vector<TRow> datagram(DatagramRows);
        std::size_t next = 0;  // the first row of the datagram not yet taken
        start = Clock::now();
        const auto stop = start + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(seconds));
        while (true) {
            const auto now = Clock::now();
            if (now >= stop) break;
            const long due = rate > 0 ? static_cast<long>(rate * Seconds(now - start))
                                      : offered + static_cast<long>(DatagramRows);
            while (offered + static_cast<long>(DatagramRows) <= due) {
                if (next == 0) {
                    for (std::size_t i = 0; i < DatagramRows; ++i) {
                        const TRow& sample = samples[static_cast<std::size_t>(offered + i) & 1023];
                        datagram[i] = sample;  // copied into the row's own block
                    }
                }
                const std::span<TRow> rest(datagram.data() + next, DatagramRows - next);
                const std::size_t taken = writer.QueueRows(handle, rest);
                accepted += static_cast<long>(taken);
                if (rate > 0 || taken == rest.size()) {
                    refused += static_cast<long>(rest.size() - taken);
                    offered += static_cast<long>(rest.size());
                    next = 0;
                } else {
                    next += taken;  // as fast as taken: the rest is offered again
                    std::this_thread::yield();
                }
            }
        }
        pushed = Clock::now();
        end = WaitUntilWritten(writer, handle, folder);
    }
    std::printf(
        "%-36s offered %9.0f rows/s  taken %9.0f rows/s  refused %8ld  "
        "files complete %4.0f ms after the last row  %6.1f MB/s\n",
        title, offered / seconds, accepted / seconds, refused,
        std::max(0.0, Seconds(end - pushed)) * 1000,
        FolderBytes(folder) / 1e6 / Seconds(end - start));
    Clean(folder);
}

void RunLogger(const std::string& folder, double seconds) {
    Clean(folder);
    constexpr int Threads = 8;
    std::atomic<long> lines{0};
    std::vector<std::vector<long>> latencies(Threads);
    {
        TLogger logger(folder + "/NetFlow_%s.log");
        std::vector<std::thread> threads;
        const auto start = Clock::now();
        const auto stop = start + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(seconds));
        // Each thread logs 12,500 lines a second (100,000 in all), paced in 1 ms steps.
        for (int t = 0; t < Threads; ++t)
            threads.emplace_back([&, t] {
                long mine = 0;
                std::vector<long>& mineLatencies = latencies[static_cast<std::size_t>(t)];
                while (Clock::now() < stop) {
                    const long due = static_cast<long>(12500 * Seconds(Clock::now() - start));
                    while (mine < due) {
                        const auto before = Clock::now();
                        logger.Log("192.0.2." + std::to_string(t), 2,
                                   "Benchmark line " + std::to_string(mine), 0);
                        mineLatencies.push_back(
                            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() -
                                                                                 before)
                                .count());
                        ++mine;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                lines += mine;
            });
        for (auto& th : threads) th.join();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const double elapsed = seconds;
        // Every line of this form has the same length in UTF-16 up to its number's digits;
        // count the lines in the file instead of guessing.
        const std::string name = logger.CurrentFileName();
        FILE* f = std::fopen(name.c_str(), "rb");
        long written = 0;
        if (f != nullptr) {
            int prev = -1, c;
            while ((c = std::fgetc(f)) != EOF) {
                if (prev == '\r' && c == 0) {
                    const int next = std::fgetc(f);
                    if (next == '\n') ++written;
                    prev = next;
                    continue;
                }
                prev = c;
            }
            std::fclose(f);
        }
        std::vector<long> all;
        for (const auto& one : latencies) all.insert(all.end(), one.begin(), one.end());
        std::sort(all.begin(), all.end());
        const auto at = [&](double q) {
            return all.empty() ? 0.0 : all[static_cast<std::size_t>(q * (all.size() - 1))] / 1000.0;
        };
        std::printf(
            "%-36s logged %9.0f lines/s from %d threads  per call: median %.1f us, "
            "99.9%% %.1f us, max %.0f us  in the file %ld of %ld\n",
            "logger", lines / elapsed, Threads, at(0.5), at(0.999), at(1.0), written, lines.load());
    }
    Clean(folder);
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
    // A folder named on the command line stays; one of its own is removed at the end.
    std::optional<test::TTempFolder> own;
    std::string folder;
    if (argc > 2 && argv[2][0] != '\0') {
        folder = argv[2];
    } else {
        own.emplace("tallowmere-bench-", "/tmp");
        folder = own->Str();
    }
    struct statfs fs {};
    statfs(folder.c_str(), &fs);
    std::printf("output folder %s (filesystem type 0x%lx), %u hardware threads\n", folder.c_str(),
                static_cast<unsigned long>(fs.f_type), std::thread::hardware_concurrency());
    const std::string runs = argc > 3 ? argv[3] : "csv fixed logger";
    if (runs.find("csv") != std::string::npos) {
        RunStream("CSV, offered at 3,000,000 rows/s", fftCSV, folder, seconds, 3e6);
        RunStream("CSV, as fast as taken", fftCSV, folder, seconds, 0);
    }
    if (runs.find("fixed") != std::string::npos) {
        RunStream("fixed width, offered at 3,000,000/s", fftFixed, folder, seconds, 3e6);
        RunStream("fixed width, as fast as taken", fftFixed, folder, seconds, 0);
    }
    if (runs.find("logger") != std::string::npos) RunLogger(folder, seconds);
    return 0;
}
