// Compressed files at the rate of one busy stream: the load generator's V5 rows (random values,
// the hardest text the collector writes) or the lines of a given text file, queued as formatted
// lines with one stream of the router, 30 at a time as a decoder queues a datagram's rows, as
// fast as the stream takes them, into .csv.zst files; several runs, each until every row is in
// the files. Prints rows per second (each run, and minimum, median and maximum), the compressed
// size and its ratio to what zstd -1 makes of the same text (level 1, the whole text as one
// input, as the command line compresses a file).
//
//   bench_zstd [passes over the text per run, default 5] [runs, default 5]
//              [folder, default /dev/shm] [text file: its lines instead of the generator's]
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "bench/output/BenchFolder.h"
#include "output/TDataWriter.h"
#include "output/files/TCsvLineFormat.h"
#include "output/files/TZstdFrames.h"
#include "tests/support/TTempFolder.h"
#include "text/TLineBatch.h"
#include "tools/loadgen/ClassicLayouts.h"
#include "tools/loadgen/TClassicEncoder.h"
#include "tools/loadgen/TRandom.h"
#include "tools/loadgen/TSequenceSource.h"

using namespace tallowmere;
using tallowmere::bench::Clean;
using tallowmere::bench::FolderBytes;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t DatagramLines = 30;

// The lines of the text, CR LF each, as the collector writes them, and the header's names.
struct TText {
    THeaderList Header;
    TLineBatch Lines;
};

void AddLine(TText& text, const char* data, std::size_t size) {
    std::copy(data, data + size, text.Lines.Text.Reserve(size));
    text.Lines.Text.Commit(size);
    text.Lines.EndLine();
}

THeaderList HeaderOf(const std::vector<std::string>& names) {
    THeaderList header;
    for (const std::string& name : names) header.push_back({name, 20});
    return header;
}

TRow AsRow(const tallowmere::loadgen::TTextRow& values) {
    TRow row;
    for (const std::string& value : values) row.push_back(value);
    return row;
}

// The rows the collector writes for the load generator's V5 datagrams of 30 records.
TText GeneratedText(std::size_t rows) {
    using namespace tallowmere::loadgen;
    TRandom random(25);
    TSequenceSource sequence;
    TClassicEncoder encoder(random, 0, 1, sequence);
    const TClassicLayout& layout = *FindClassicLayout(5);
    const TCsvLineFormat csv;
    TText text;
    text.Header = HeaderOf(TClassicEncoder::HeaderNames(layout));
    text.Lines.reserve(rows);
    TClassicDatagram datagram;
    TLineBuffer line;
    while (text.Lines.size() < rows) {
        encoder.Encode(layout, static_cast<int>(DatagramLines), true, datagram);
        for (const TTextRow& row : datagram.Rows) {
            line.Clear();
            csv.Append(line, AsRow(row));
            AddLine(text, line.Data(), line.Size());
        }
    }
    return text;
}

TText FileText(const char* path) {
    std::ifstream in(path, std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    TText text;
    std::size_t begin = 0;
    while (begin < all.size()) {
        std::size_t end = all.find('\n', begin);
        end = end == std::string::npos ? all.size() : end + 1;
        if (text.Header.empty()) {
            std::vector<std::string> names;
            std::string first = all.substr(begin, end - begin);
            while (!first.empty() && (first.back() == '\n' || first.back() == '\r'))
                first.pop_back();
            for (std::size_t at = 0; at <= first.size();) {
                const std::size_t comma = std::min(first.find(',', at), first.size());
                names.push_back(first.substr(at, comma - at));
                at = comma + 1;
            }
            text.Header = HeaderOf(names);
        } else {
            AddLine(text, all.data() + begin, end - begin);
        }
        begin = end;
    }
    return text;
}

// What zstd -1 makes of the whole text.
std::size_t LevelOneBytes(const TText& text) {
    const TLineBatch& lines = text.Lines;
    std::string out(ZSTD_compressBound(lines.Text.Size()), '\0');
    const std::size_t n =
        ZSTD_compress(out.data(), out.size(), lines.Text.Data(), lines.Text.Size(), 1);
    return ZSTD_isError(n) ? 0 : n;
}

struct TRun {
    double RowsPerSecond = 0;
    long Bytes = 0;
};

// Queues the text passes times, 30 lines at a time, and waits until every row is written.
TRun RunOnce(const TText& text, const std::string& folder, int passes) {
    Clean(folder);
    TRun run;
    const std::size_t rows = text.Lines.size();
    const std::uint64_t wanted =
        static_cast<std::uint64_t>(rows) * static_cast<std::uint64_t>(passes);
    const auto start = Clock::now();
    {
        TDataWriter writer(dtFlatFile, folder + "/", fftCSV, "", nullptr);
        writer.CompressFiles(true);
        const int handle = writer.SetHeaders("192.0.2.1", 5, 0, text.Header);
        for (int pass = 0; pass < passes; ++pass) {
            for (std::size_t first = 0; first < rows;) {
                const std::size_t count = std::min(DatagramLines, rows - first);
                const std::size_t taken = writer.QueueLines(handle, text.Lines, first, count);
                if (taken == 0) std::this_thread::yield();
                first += taken;
            }
        }
        while (writer.WrittenRows("192.0.2.1") < wanted)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        run.RowsPerSecond = static_cast<double>(wanted) / elapsed;
    }
    run.Bytes = FolderBytes(folder);
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    const int passes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const test::TTempFolder own("tallowmere-zstd-",
                                argc > 3 && argv[3][0] != '\0' ? argv[3] : "/dev/shm");
    const std::string& folder = own.Str();
    const TText text = argc > 4 ? FileText(argv[4]) : GeneratedText(1000020);
    const std::size_t rows = text.Lines.size();
    const double lineBytes =
        static_cast<double>(text.Lines.Text.Size()) / static_cast<double>(rows);
    std::printf("%s: %zu rows of %.1f bytes, %d passes a run; %u hardware threads, %zu helpers\n",
                argc > 4 ? argv[4] : "the load generator's V5 rows", rows, lineBytes, passes,
                std::thread::hardware_concurrency(), TZstdFrames::MaxHelpers());

    const TRun one = RunOnce(text, folder, 1);
    const std::size_t levelOne = LevelOneBytes(text);
    std::printf(
        "size: %zu bytes of text -> %ld bytes in files (%.2f x), zstd -1 %zu bytes: %.3f of it\n",
        text.Lines.Text.Size(), one.Bytes,
        static_cast<double>(text.Lines.Text.Size()) / static_cast<double>(one.Bytes), levelOne,
        static_cast<double>(one.Bytes) / static_cast<double>(levelOne));

    std::vector<double> rates;
    for (int r = 0; r < runs; ++r) {
        const TRun run = RunOnce(text, folder, passes);
        rates.push_back(run.RowsPerSecond);
        std::printf("run %d: %10.0f rows/s  %7.1f MB/s of text\n", r + 1, run.RowsPerSecond,
                    run.RowsPerSecond * lineBytes / 1e6);
    }
    std::sort(rates.begin(), rates.end());
    std::printf("rows/s over %d runs: minimum %.0f, median %.0f, maximum %.0f\n", runs,
                rates.front(), rates[rates.size() / 2], rates.back());
    return 0;
}
