// Compressed files at the rate of one busy stream: the load generator's V5 rows (random values,
// the hardest text the collector writes) or the lines of a given text file, appended to a
// .csv.zst file in batches of 10,000 lines as a stream's writer appends them, several runs of a
// few seconds each; prints rows per second (minimum, median, maximum over the runs), the
// compressed size and its ratio to what zstd -1 makes of the same text (level 1, the whole text
// as one input, as the command line compresses a file).
//
//   bench_zstd [seconds per run, default 3] [runs, default 5] [folder, default /dev/shm]
//              [text file: its lines instead of the generator's]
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

#include "output/TCsvLineFormat.h"
#include "output/TLineBatch.h"
#include "output/TStreamFile.h"
#include "output/TZstdFrames.h"
#include "tools/loadgen/ClassicLayouts.h"
#include "tools/loadgen/TClassicEncoder.h"
#include "tools/loadgen/TRandom.h"
#include "tools/loadgen/TSequenceSource.h"

using namespace tallowmere;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t BatchLines = 10000;  // a full pending buffer: what a busy stream hands on

// The lines of the text: one per row, CR LF each, as the collector writes them.
struct TText {
    std::string Header;
    std::vector<TLineBatch> Batches;
    std::size_t Rows = 0;
    std::size_t Bytes = 0;
};

void AddLine(TText& text, const char* data, std::size_t size) {
    if (text.Batches.empty() || text.Batches.back().size() == BatchLines) {
        text.Batches.emplace_back();
        text.Batches.back().reserve(BatchLines);
    }
    TLineBatch& batch = text.Batches.back();
    std::copy(data, data + size, batch.Text.Reserve(size));
    batch.Text.Commit(size);
    batch.EndLine();
    ++text.Rows;
    text.Bytes += size;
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
    text.Header = csv.Line(AsRow(TClassicEncoder::HeaderNames(layout))) + "\r\n";
    TClassicDatagram datagram;
    TLineBuffer line;
    while (text.Rows < rows) {
        encoder.Encode(layout, 30, true, datagram);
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
    bool first = true;
    while (begin < all.size()) {
        std::size_t end = all.find('\n', begin);
        end = end == std::string::npos ? all.size() : end + 1;
        if (first) {
            text.Header = all.substr(begin, end - begin);
            first = false;
        } else {
            AddLine(text, all.data() + begin, end - begin);
        }
        begin = end;
    }
    return text;
}

// What zstd -1 makes of the whole text.
std::size_t LevelOneBytes(const TText& text) {
    std::string all = text.Header;
    for (const TLineBatch& batch : text.Batches) all.append(batch.Text.Data(), batch.Text.Size());
    std::string out(ZSTD_compressBound(all.size()), '\0');
    const std::size_t n = ZSTD_compress(out.data(), out.size(), all.data(), all.size(), 1);
    return ZSTD_isError(n) ? 0 : n;
}

long FileBytes(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<long>(info.st_size) : 0;
}

// Appends the text's batches to a new compressed file again and again for about seconds.
double RunOnce(const TText& text, const std::string& folder, double seconds) {
    std::system(("rm -f '" + folder + "'/bench_*").c_str());
    TStreamFile file(fftCSV, folder + "/bench_", "192.0.2.1", 5, 0, text.Header,
                     {[] { return false; }, [](std::chrono::milliseconds) {},
                      [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); },
                      [](const std::string&) {}},
                     true);
    std::size_t rows = 0;
    std::size_t passes = 0;
    const auto start = Clock::now();
    const auto stop =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    TLineBatch batch;
    while (Clock::now() < stop || passes == 0) {
        for (const TLineBatch& next : text.Batches) {
            batch.Clear();
            batch.reserve(next.size());
            std::copy(next.Text.Data(), next.Text.Data() + next.Text.Size(),
                      batch.Text.Reserve(next.Text.Size()));
            batch.Text.Commit(next.Text.Size());
            batch.Ends = next.Ends;
            if (file.Append(batch) != TStreamFile::TBatchFate::Written) {
                std::fprintf(stderr, "a batch was not written\n");
                std::exit(1);
            }
            rows += next.size();
            if (Clock::now() >= stop && passes > 0) break;
        }
        ++passes;
        file.RollOver();
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    return static_cast<double>(rows) / elapsed;
}

// The size of one pass over the text as one file.
long OnePassBytes(const TText& text, const std::string& folder) {
    std::system(("rm -f '" + folder + "'/size_*").c_str());
    std::string name;
    {
        TStreamFile file(
            fftCSV, folder + "/size_", "192.0.2.1", 5, 0, text.Header,
            {[] { return false; }, [](std::chrono::milliseconds) {}, [](const std::string&) {},
             [&name](const std::string& line) {
                 const auto open = line.find('"');
                 const auto close = line.rfind('"');
                 if (open != std::string::npos && close > open)
                     name = line.substr(open + 1, close - open - 1);
             }},
            true);
        for (const TLineBatch& next : text.Batches) {
            TLineBatch batch;
            batch.reserve(next.size());
            std::copy(next.Text.Data(), next.Text.Data() + next.Text.Size(),
                      batch.Text.Reserve(next.Text.Size()));
            batch.Text.Commit(next.Text.Size());
            batch.Ends = next.Ends;
            file.Append(batch);
        }
    }
    const long bytes = FileBytes(name);
    std::system(("rm -f '" + folder + "'/size_*").c_str());
    return bytes;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    std::string folder = argc > 3 && argv[3][0] != '\0' ? argv[3] : "/dev/shm";
    char pattern[] = "/tallowmere-zstd-XXXXXX";
    folder += pattern;
    if (mkdtemp(folder.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const TText text = argc > 4 ? FileText(argv[4]) : GeneratedText(1000000);
    const double lineBytes = static_cast<double>(text.Bytes) / static_cast<double>(text.Rows);
    std::printf("%s: %zu rows, %.1f bytes a line, batches of %zu lines; %u hardware threads\n",
                argc > 4 ? argv[4] : "the load generator's V5 rows", text.Rows, lineBytes,
                BatchLines, std::thread::hardware_concurrency());

    const long bytes = OnePassBytes(text, folder);
    const std::size_t levelOne = LevelOneBytes(text);
    std::printf("size: %zu bytes of text -> %ld bytes (%.2f x), zstd -1 %zu bytes: %.3f of it\n",
                text.Bytes + text.Header.size(), bytes,
                static_cast<double>(text.Bytes) / static_cast<double>(bytes), levelOne,
                static_cast<double>(bytes) / static_cast<double>(levelOne));

    std::vector<double> rates;
    for (int r = 0; r < runs; ++r) {
        const double rate = RunOnce(text, folder, seconds);
        rates.push_back(rate);
        std::printf("run %d: %10.0f rows/s  %7.1f MB/s of text\n", r + 1, rate,
                    rate * lineBytes / 1e6);
    }
    std::sort(rates.begin(), rates.end());
    std::printf("rows/s over %d runs of %.0f s: minimum %.0f, median %.0f, maximum %.0f\n", runs,
                seconds, rates.front(), rates[rates.size() / 2], rates.back());
    std::system(("rm -rf '" + folder + "'").c_str());
    return 0;
}
