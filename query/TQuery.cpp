/*
 * Runs a query from start to end: finds the files, scans their rows on several threads, and writes
 * a listing or a table of groups. RunQuery drives TScan in a fixed order: Prepare parses the
 * filter, binds it to each file it can open and cuts the files into chunks, Run scans the chunks,
 * and Print joins the results. Workers take chunk numbers from a shared counter and sum into a
 * TPartial of their own, so matching a row takes no lock. Listed rows are kept by chunk number
 * instead of by thread, so their order does not depend on which thread read them.
 */
#include "query/TQuery.h"

#include <fcntl.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <thread>

#include "files/FileIo.h"
#include "query/QueryOutput.h"
#include "query/TFileQuery.h"
#include "query/TGroupTable.h"

namespace tallowmere {

namespace {

// A part of one file that one thread scans: a byte range of a plain file (the lines that
// start in it), or a run of whole zstd frames.
struct TChunk {
    std::size_t File;
    std::uint64_t Begin;
    std::uint64_t End;
};

constexpr std::uint64_t PlainChunkBytes = 32U << 20;
constexpr std::uint64_t ZstdChunkBytes = 4U << 20;
constexpr std::size_t HeaderReadBytes = 1U << 20;

// Query stays null for a file that could not be opened or has no whole header yet; such a file
// gets no chunks, so the workers do not meet it.
struct TOpenFile {
    TFd Fd;
    std::unique_ptr<TFileQuery> Query;
    std::uint64_t DataStart = 0;  // plain: after the header line
};

// Reads at a place without moving the descriptor's offset, which lets several threads share one
// descriptor. At the end of the file out is cut to what came, and the result is false only when
// nothing was read.
bool ReadAt(int fd, std::uint64_t at, std::size_t size, std::string& out) {
    out.resize(size);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n =
            ::pread(fd, out.data() + done, size - done, static_cast<off_t>(at + done));
        // A signal may interrupt the call before any byte is read; that is no end of file, so it
        // tries again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    out.resize(done);
    return done > 0;
}

// The text of one whole zstd frame at the start of bytes; false for a frame cut short (a file
// still being written) or damaged.
bool DecompressFrame(ZSTD_DCtx* ctx, std::string_view bytes, std::size_t& frameSize,
                     std::string& text) {
    // Finds the frame's length without decompressing it, so the caller can step to the next frame.
    frameSize = ZSTD_findFrameCompressedSize(bytes.data(), bytes.size());
    if (ZSTD_isError(frameSize)) return false;
    const unsigned long long content = ZSTD_getFrameContentSize(bytes.data(), frameSize);
    // The size is the frame's own claim, so memory is reserved from it only up to 256 MiB; larger
    // or unknown sizes go through the stream below, which grows text as data comes.
    if (content != ZSTD_CONTENTSIZE_UNKNOWN && content != ZSTD_CONTENTSIZE_ERROR &&
        content <= (256ULL << 20)) {
        text.resize(content);
        const std::size_t n =
            ZSTD_decompressDCtx(ctx, text.data(), text.size(), bytes.data(), frameSize);
        if (ZSTD_isError(n)) return false;
        text.resize(n);
        return true;
    }
    // No size in the frame's header: stream it out.
    text.clear();
    // The context is shared between frames, and an earlier stream may have stopped midway; the
    // reset drops that state.
    ZSTD_DCtx_reset(ctx, ZSTD_reset_session_only);
    ZSTD_inBuffer in{bytes.data(), frameSize, 0};
    char room[1 << 16];
    while (in.pos < in.size) {
        ZSTD_outBuffer out{room, sizeof room, 0};
        const std::size_t r = ZSTD_decompressStream(ctx, &out, &in);
        if (ZSTD_isError(r)) return false;
        text.append(room, out.pos);
        if (r == 0) break;
    }
    return true;
}

// Owns a zstd context. A context serves one thread at a time, so each worker makes its own and
// reuses it for all its frames; copying is off because two owners would free it twice.
struct TDCtx {
    TDCtx() : Ctx(ZSTD_createDCtx()) {}
    ~TDCtx() { ZSTD_freeDCtx(Ctx); }
    TDCtx(const TDCtx&) = delete;
    TDCtx& operator=(const TDCtx&) = delete;
    ZSTD_DCtx* const Ctx;
};

// What one thread found.
struct TPartial {
    TGroupTable Groups;
    TSums Total;
    std::uint64_t Matched = 0;
};

class TScan {
  public:
    // Options are held by reference and must outlive the scan. The files must stay in place after
    // Prepare, as each TFileQuery keeps a reference to its file.
    TScan(const TQueryOptions& options, std::vector<TStoredFile> files)
        : FOptions(options), FFiles(std::move(files)) {}

    bool Prepare(std::ostream& err);
    void Run(std::ostream& err);
    void Print(std::ostream& out, std::ostream& err);

  private:
    bool OpenFile(std::size_t index, TOpenFile& open, std::vector<TChunk>& chunks);
    void Work(TPartial& partial);
    void ScanChunk(const TChunk& chunk, std::size_t order, TPartial& partial, ZSTD_DCtx* ctx);
    void ScanLines(std::string_view text, bool skipFirst, std::uint64_t endAt,
                   const TOpenFile& file, std::size_t order, TPartial& partial);
    void ChunkDone(std::size_t order, std::uint64_t bytes);
    void Progress(std::ostream& err);

    // A query with neither keys nor a time step lists rows; one with either of them groups.
    bool Listing() const { return FOptions.By.empty() && FOptions.Every == 0; }

    const TQueryOptions& FOptions;
    std::vector<TStoredFile> FFiles;
    std::vector<TOpenFile> FOpen;
    std::vector<TChunk> FChunks;
    TFilterNode FFilter;
    std::vector<TKeySpec> FKeys;
    std::vector<std::string> FColumns;
    std::uint64_t FTotalBytes = 0;

    std::atomic<std::size_t> FNext{0};
    std::atomic<std::uint64_t> FScanned{0};
    std::atomic<std::uint64_t> FBytesDone{0};
    std::atomic<bool> FDone{false};
    // A listing: the rows of each chunk, and where the chunks in order already hold enough.
    std::mutex FListMtx;
    std::vector<std::vector<std::vector<std::string>>> FListed;
    // One byte a chunk, read and written under FListMtx.
    std::vector<std::uint8_t> FChunkDone;
    // The number of the last chunk a limited listing needs. It starts at the largest value, so
    // nothing is skipped until ChunkDone lowers it.
    std::atomic<std::size_t> FEnoughAt{SIZE_MAX};
    std::vector<TPartial> FPartials;
    double FSeconds = 0;
};

// Reads the header, binds the query to its columns and appends the file's chunks. False means the
// file is passed over; each such return comes before a chunk is added.
bool TScan::OpenFile(std::size_t index, TOpenFile& open, std::vector<TChunk>& chunks) {
    const TStoredFile& file = FFiles[index];
    open.Fd = TFd(::open(file.Path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!open.Fd.Valid()) return false;
    std::string head;
    if (!ReadAt(open.Fd.Get(), 0, std::min<std::uint64_t>(file.Size, HeaderReadBytes), head))
        return false;
    std::string header;
    std::uint64_t dataStart = 0;
    if (file.Zstd) {
        const TDCtx ctx;
        std::size_t frame = 0;
        // The header line is expected in the first frame, and that frame must fit in the bytes
        // read above.
        if (!DecompressFrame(ctx.Ctx, head, frame, header)) return false;
        dataStart = frame;
    } else {
        header = head;
    }
    const std::size_t lf = header.find('\n');
    if (lf == std::string::npos) return false;  // not even a whole header yet
    if (!file.Zstd) dataStart = lf + 1;
    std::string_view line(header.data(), lf);
    if (line.ends_with('\r')) line.remove_suffix(1);
    open.DataStart = file.Zstd ? 0 : dataStart;
    open.Query = std::make_unique<TFileQuery>(file, ReadHeaderLine(line, file.Fixed), FFilter,
                                              FKeys, FColumns);
    // Still a success: the file adds no chunks, but Prepare needs its column names to check the
    // query's.
    if (!open.Query->MayMatch()) return true;
    const std::uint64_t step = file.Zstd ? ZstdChunkBytes : PlainChunkBytes;
    // A compressed file is cut at frames, which are found by walking it; most are one chunk.
    if (file.Zstd && file.Size > 16 * step) {
        std::uint64_t at = 0, begin = 0;
        std::string bytes;
        while (at < file.Size && ReadAt(open.Fd.Get(), at,
                                        std::min<std::uint64_t>(file.Size - at, 1U << 20), bytes)) {
            std::size_t pos = 0;
            while (pos < bytes.size()) {
                const std::size_t n =
                    ZSTD_findFrameCompressedSize(bytes.data() + pos, bytes.size() - pos);
                // The frame at pos runs past the bytes read, so the next read starts at it. If it
                // was the first one, pos is still 0 and the walk ends, leaving the rest of the
                // file to one last chunk.
                if (ZSTD_isError(n)) break;
                pos += n;
                // Chunks close at the first frame end that is at least a step from their begin, so
                // here a boundary falls between two frames.
                if (at + pos - begin >= step) {
                    chunks.push_back({index, begin, at + pos});
                    begin = at + pos;
                }
            }
            if (pos == 0) break;
            at += pos;
        }
        chunks.push_back({index, begin, file.Size});
        return true;
    }
    const std::uint64_t from = file.Zstd ? 0 : dataStart;
    for (std::uint64_t b = from; b < file.Size || b == from; b += step)
        chunks.push_back({index, b, std::min(b + step, file.Size)});
    return true;
}

// Parses first and opens files second, because each TFileQuery is built from the finished filter,
// keys and columns. Messages go to err, and false means nothing should be run.
bool TScan::Prepare(std::ostream& err) {
    TFilterError error;
    auto filter = ParseFilter(FOptions.Filter, error);
    if (!filter) {
        err << "tallowmere query: " << PointedMessage(FOptions.Filter, error);
        return false;
    }
    FFilter = std::move(*filter);
    for (const std::string& by : FOptions.By) {
        std::string message;
        auto spec = ParseKeySpec(by, message);
        if (!spec) {
            err << "tallowmere query: " << message << "\n";
            return false;
        }
        FKeys.push_back(std::move(*spec));
    }
    FColumns = FOptions.Columns;
    if (FColumns.empty() && Listing())
        FColumns = {"time",    "exporter", "src",   "srcport", "dst",
                    "dstport", "proto",    "flags", "packets", "bytes"};
    FOpen.resize(FFiles.size());
    std::set<std::string> headerNames;
    for (std::size_t i = 0; i < FFiles.size(); ++i) {
        // A file that cannot be read is left out without a message, and the query goes on with the
        // others.
        if (!OpenFile(i, FOpen[i], FChunks)) continue;
        for (const std::string& name : FOpen[i].Query->Layout().Names) headerNames.insert(name);
    }
    // A name that is neither the query's nor any file's column is a mistake.
    const auto known = [&](const std::string& name) {
        if (IsQueryName(name) || headerNames.contains(name)) return true;
        return std::any_of(headerNames.begin(), headerNames.end(), [&](const std::string& h) {
            return h.size() == name.size() &&
                   std::equal(h.begin(), h.end(), name.begin(), [](char a, char b) {
                       return std::tolower(static_cast<unsigned char>(a)) ==
                              std::tolower(static_cast<unsigned char>(b));
                   });
        });
    };
    // Walks the filter tree with a stack of its own. Names in the tests are checked against all
    // files together, so a column that only some files have is accepted.
    std::vector<const TFilterNode*> stack{&FFilter};
    while (!stack.empty()) {
        const TFilterNode* node = stack.back();
        stack.pop_back();
        for (const TFilterNode& child : node->Children) stack.push_back(&child);
        if (node->Kind != TFilterNode::TKind::fkTest) continue;
        for (const std::string& name : node->Test.Names)
            if (!known(name)) {
                err << "tallowmere query: "
                    << PointedMessage(
                           FOptions.Filter,
                           {node->Test.Position, "no file has a column " + name +
                                                     " (the query's names are in docs/query.md)"});
                return false;
            }
    }
    for (const TKeySpec& key : FKeys)
        if (!known(key.Column)) {
            err << "tallowmere query: no file has a column " << key.Column << " to group by\n";
            return false;
        }
    for (const std::string& column : FColumns)
        if (!known(column)) {
            err << "tallowmere query: no file has a column " << column << " to show\n";
            return false;
        }
    // The same spans are added up again in ChunkDone, so the two totals agree when the last chunk
    // is done.
    for (const TChunk& c : FChunks) FTotalBytes += c.End - c.Begin;
    // Sized once, before the threads start: each worker then writes to its own chunk's element and
    // the outer vector does not move.
    FListed.resize(FChunks.size());
    FChunkDone.resize(FChunks.size());
    return true;
}

// Scans the lines of text that start before endAt; the last of them may run past it. With
// skipFirst, everything up to and including the first line end belongs to the chunk before.
void TScan::ScanLines(std::string_view text, bool skipFirst, std::uint64_t endAt,
                      const TOpenFile& file, std::size_t order, TPartial& partial) {
    const TFileQuery& q = *file.Query;
    std::vector<std::string_view> values;
    std::deque<std::string> scratch;
    std::string key;
    std::vector<std::string> listed;
    const std::size_t needed = std::max<std::size_t>(q.ValuesNeeded(), 1);
    const bool timed = FOptions.From || FOptions.Until || FOptions.Every > 0 || Listing();
    const bool listing = Listing();
    std::uint64_t scanned = 0;
    std::size_t at = 0;
    if (skipFirst) {
        const std::size_t lf = text.find('\n');
        at = lf == std::string_view::npos ? text.size() : lf + 1;
    }
    auto& rows = FListed[order];
    while (at < text.size() && at < endAt) {
        const char* lf =
            static_cast<const char*>(std::memchr(text.data() + at, '\n', text.size() - at));
        if (!lf) break;  // a line not yet whole: a file being written
        // A quoted CSV value may hold line ends: the line goes on while its quotes are open.
        if (!q.Layout().Fixed &&
            std::memchr(text.data() + at, '"', static_cast<std::size_t>(lf - text.data()) - at)) {
            // An odd count means a quote is still open. A doubled quote inside a value adds two
            // and changes nothing: a line reading 1,"a""b has three quotes, so the next line is
            // joined, and its closing quote makes four.
            std::size_t quotes = static_cast<std::size_t>(std::count(text.data() + at, lf, '"'));
            while (lf && quotes % 2 == 1) {
                const char* from = lf + 1;
                lf = static_cast<const char*>(std::memchr(
                    from, '\n', static_cast<std::size_t>(text.data() + text.size() - from)));
                if (lf) quotes += static_cast<std::size_t>(std::count(from, lf, '"'));
            }
            if (!lf) break;
        }
        std::string_view line(text.data() + at, static_cast<std::size_t>(lf - text.data()) - at);
        at = static_cast<std::size_t>(lf - text.data()) + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) continue;
        // Counted here and added to the shared total once at the end, so threads do not contend
        // over it for each row.
        ++scanned;
        if (q.Layout().Fixed)
            SplitFixedLine(line, q.Layout(), needed, values);
        else
            SplitCsvLine(line, needed, values, scratch);
        if (!q.Matches(values)) continue;
        std::int64_t time = 0;
        if (timed) {
            time = q.Time(values);
            // The range includes From and excludes Until, so ranges that meet at one time do not
            // count a row twice.
            if (FOptions.From && time < *FOptions.From) continue;
            if (FOptions.Until && time >= *FOptions.Until) continue;
        }
        const TSums sums = q.Counts(values);
        if (listing) {
            ++partial.Matched;
            partial.Total.Add(sums);
            // No chunk needs to hold more than the limit by itself, since Print takes at most that
            // many rows in all. Rows beyond it still count in Matched and Total.
            if (FOptions.Limit == 0 || rows.size() < FOptions.Limit) {
                q.Listed(values, listed);
                rows.push_back(listed);
            }
            continue;
        }
        key.clear();
        if (FOptions.Every > 0) {
            // Rounds down to the step, before 1970 too, where % gives a negative rest. With a step
            // of 60, a time of 130 gives 120, and -10 gives -10 - 50 = -60.
            const std::int64_t bucket =
                time - ((time % FOptions.Every) + FOptions.Every) % FOptions.Every;
            // The step leads the key as 8 raw bytes; Print copies them back out and starts reading
            // the key parts after them.
            key.append(reinterpret_cast<const char*>(&bucket), sizeof bucket);
        }
        // A row left out of the groups is left out of the totals as well. Whatever Key had
        // appended is cleared at the next row.
        if (!q.Key(values, key)) continue;
        ++partial.Matched;
        partial.Total.Add(sums);
        partial.Groups[key].Add(sums);
    }
    FScanned.fetch_add(scanned, std::memory_order_relaxed);
}

void TScan::ScanChunk(const TChunk& chunk, std::size_t order, TPartial& partial, ZSTD_DCtx* ctx) {
    const TOpenFile& file = FOpen[chunk.File];
    const TStoredFile& stored = FFiles[chunk.File];
    std::string bytes;
    if (stored.Zstd) {
        if (!ReadAt(file.Fd.Get(), chunk.Begin, chunk.End - chunk.Begin, bytes)) return;
        std::string text;
        std::size_t pos = 0;
        // The chunk at the file's start begins with the header's frame, which is dropped whole.
        bool first = chunk.Begin == 0;
        while (pos < bytes.size()) {
            std::size_t frame = 0;
            // The rest of the chunk is given up at a bad frame, while the rows of the frames
            // before it are kept.
            if (!DecompressFrame(ctx, std::string_view(bytes).substr(pos), frame, text)) break;
            pos += frame;
            if (first) {  // the header line's frame
                first = false;
                continue;
            }
            // Each frame's text is scanned by itself, which takes it that lines do not cross from
            // one frame into the next.
            ScanLines(text, false, SIZE_MAX, file, order, partial);
        }
        return;
    }
    // From the byte before the chunk, so that a line that starts at its first byte is seen to.
    const std::uint64_t from = chunk.Begin > file.DataStart ? chunk.Begin - 1 : chunk.Begin;
    std::uint64_t size = chunk.End - from;
    if (!ReadAt(file.Fd.Get(), from, size, bytes) && chunk.End > chunk.Begin) return;
    // The chunk's last line runs on past its end: read on to its line end.
    if (chunk.End < stored.Size) {
        std::string more;
        // The search begins at the chunk's own last byte: if that is a line end, no line runs on
        // and nothing more is read. For a chunk from 1000 to 2000, from is 999 and the search
        // starts at index 1000, which is byte 1999.
        while (bytes.find('\n', bytes.size() > 0 ? static_cast<std::size_t>(chunk.End - from - 1)
                                                 : 0) == std::string::npos &&
               ReadAt(file.Fd.Get(), from + bytes.size(), 1U << 16, more))
            bytes += more;
    }
    // Dropping text up to the first line end pairs with the extra byte: if that byte is itself a
    // line end, the chunk's first line is kept; if not, the line belongs to the chunk before,
    // which reads on to finish it.
    ScanLines(bytes, from != chunk.Begin, chunk.End - from, file, order, partial);
}

void TScan::ChunkDone(std::size_t order, std::uint64_t bytes) {
    FBytesDone.fetch_add(bytes, std::memory_order_relaxed);
    if (!Listing() || FOptions.Limit == 0) return;
    std::lock_guard lock(FListMtx);
    // Set under the lock after the chunk's rows are written, so a thread that sees the mark under
    // the same lock also sees those rows.
    FChunkDone[order] = 1;
    std::size_t rows = 0;
    // Counts only the unbroken run of finished chunks from the start, since a gap could still
    // bring earlier rows. With a limit of 100 and chunks of 60, 30 and 40 rows, the sum passes it
    // at chunk 2, and chunks after 2 are not needed.
    for (std::size_t i = 0; i < FChunks.size() && FChunkDone[i]; ++i) {
        rows += FListed[i].size();
        if (rows >= FOptions.Limit) {
            std::size_t expected = FEnoughAt.load();
            // Only ever lowers the value, so the earliest sufficient chunk stands.
            while (i < expected && !FEnoughAt.compare_exchange_weak(expected, i)) {
            }
            return;
        }
    }
}

void TScan::Work(TPartial& partial) {
    const TDCtx ctx;
    for (;;) {
        const std::size_t order = FNext.fetch_add(1);
        if (order >= FChunks.size()) return;
        // A stale value costs one needless scan at worst. A skipped chunk is still reported as
        // done, so that the progress share reaches its end.
        if (order > FEnoughAt.load(std::memory_order_relaxed)) {
            ChunkDone(order, FChunks[order].End - FChunks[order].Begin);
            continue;
        }
        ScanChunk(FChunks[order], order, partial, ctx.Ctx);
        ChunkDone(order, FChunks[order].End - FChunks[order].Begin);
    }
}

void TScan::Progress(std::ostream& err) {
    using namespace std::chrono;
    const auto began = steady_clock::now();
    bool shown = false;
    std::mutex mtx;
    std::unique_lock lock(mtx);
    std::condition_variable never;
    while (!FDone.load()) {
        // Nothing notifies this condition; it serves as a sleep of 200 ms between looks at FDone.
        never.wait_for(lock, milliseconds(200));
        if (FDone.load()) break;
        const double seconds = duration<double>(steady_clock::now() - began).count();
        // Queries that finish within a second show no progress line at all.
        if (seconds < 1.0) continue;
        const double share = FTotalBytes ? 100.0 * static_cast<double>(FBytesDone.load()) /
                                               static_cast<double>(FTotalBytes)
                                         : 100.0;
        char line[160];
        std::snprintf(line, sizeof line, "\rscanned %llu rows, %.0f %% of %zu files, %.1f s ",
                      static_cast<unsigned long long>(FScanned.load()), share, FFiles.size(),
                      seconds);
        err << line << std::flush;
        shown = true;
    }
    if (shown) err << "\r" << std::string(60, ' ') << "\r" << std::flush;
}

void TScan::Run(std::ostream& err) {
    const auto began = std::chrono::steady_clock::now();
    unsigned threads = FOptions.Threads ? FOptions.Threads : std::thread::hardware_concurrency();
    // Not more threads than chunks, and at least one, as hardware_concurrency may return 0 when it
    // does not know.
    threads =
        std::max(1U, std::min<unsigned>(
                         threads, static_cast<unsigned>(std::max<std::size_t>(FChunks.size(), 1))));
    // Done before any worker starts, because each holds a reference to its element.
    FPartials.resize(threads);
    std::thread progress;
    if (FOptions.Progress) progress = std::thread([&] { Progress(err); });
    {
        std::vector<std::jthread> workers;
        for (unsigned t = 1; t < threads; ++t)
            workers.emplace_back([this, t] { Work(FPartials[t]); });
        // The calling thread works too, so only threads - 1 are started. The jthreads join at the
        // end of this block, after which the partial results can be read without locks.
        Work(FPartials[0]);
    }
    FDone = true;
    if (progress.joinable()) progress.join();
    FSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
}

TSum Metric(const TSums& s, TQueryOrder order) {
    switch (order) {
        case TQueryOrder::qoPackets:
            return s.Packets;
        case TQueryOrder::qoFlows:
            return s.Flows;
        case TQueryOrder::qoBytes:
            break;
    }
    // Bytes leave the switch by break and are returned here, which also gives the function a
    // result for a value outside the enum.
    return s.Bytes;
}

void TScan::Print(std::ostream& out, std::ostream& err) {
    TSums total;
    std::uint64_t matched = 0;
    for (const TPartial& p : FPartials) {
        total.Add(p.Total);
        matched += p.Matched;
    }
    TQueryTable table;
    if (Listing()) {
        table.Columns = FColumns;
        for (std::size_t i = 0; i < FListed.size(); ++i)
            for (auto& row : FListed[i]) {
                if (FOptions.Limit && table.Rows.size() >= FOptions.Limit) break;
                // The rows are moved out, so a listing can be printed once. Chunks are taken in
                // order, whichever thread scanned them.
                table.Rows.push_back(std::move(row));
            }
    } else {
        TGroupTable groups = std::move(FPartials[0].Groups);
        // The first thread's table is taken over and the others are added to it. The groups sorted
        // below hold views into its keys, so it must not change after this.
        for (std::size_t t = 1; t < FPartials.size(); ++t) groups.Merge(FPartials[t].Groups);
        // Ordered by step, then by the metric, then by the key (for answers that repeat).
        struct TGroup {
            std::int64_t Step;
            std::string_view Key;
            TSums Sums;
        };
        std::vector<TGroup> sorted;
        std::map<std::int64_t, TSums> stepTotals;
        sorted.reserve(groups.size());
        groups.ForEach([&](std::string_view key, const TSums& sums) {
            std::int64_t step = 0;
            // Copied out byte by byte, since a key may start at any address and not suit a 64-bit
            // read.
            if (FOptions.Every > 0) std::memcpy(&step, key.data(), sizeof step);
            sorted.push_back({step, key, sums});
            // Summed before Top cuts groups away, so each share is of the whole step and the shown
            // shares may add up to less than 100.
            stepTotals[step].Add(sums);
        });
        const TQueryOrder order = FOptions.Order;
        std::sort(sorted.begin(), sorted.end(), [&](const TGroup& a, const TGroup& b) {
            if (a.Step != b.Step) return a.Step < b.Step;
            const auto ma = Metric(a.Sums, order), mb = Metric(b.Sums, order);
            if (ma != mb) return ma > mb;
            return a.Key < b.Key;
        });
        if (FOptions.Every > 0) table.Columns.push_back("time");
        for (const TKeySpec& k : FKeys) table.Columns.push_back(k.Name);
        for (const char* c : {"flows", "packets", "bytes", "share"}) table.Columns.push_back(c);
        table.Numeric.assign(table.Columns.size(), false);
        for (std::size_t i = table.Columns.size() - 4; i < table.Columns.size(); ++i)
            table.Numeric[i] = true;
        std::int64_t step = INT64_MIN;
        std::size_t inStep = 0;
        for (const TGroup& g : sorted) {
            if (g.Step != step) step = g.Step, inStep = 0;
            // Counts within a step: with a Top of 10, each step shows its own ten largest groups.
            if (FOptions.Top && inStep++ >= FOptions.Top) continue;
            std::vector<std::string> row;
            std::size_t at = FOptions.Every > 0 ? sizeof(std::int64_t) : 0;
            if (FOptions.Every > 0)
                row.push_back(FOptions.Utc ? FormatUtcTime(g.Step) : FormatLocalTime(g.Step));
            // KeyPartText moves at past the part it reads, so the parts must be read in the order
            // of FKeys, the order of the column names above.
            for (std::size_t k = 0; k < FKeys.size(); ++k) row.push_back(KeyPartText(g.Key, at));
            row.push_back(SumText(g.Sums.Flows));
            row.push_back(SumText(g.Sums.Packets));
            row.push_back(SumText(g.Sums.Bytes));
            const TSum all = Metric(stepTotals[g.Step], order);
            char share[32];
            std::snprintf(
                share, sizeof share, "%.2f",
                all ? 100.0 * static_cast<double>(Metric(g.Sums, order)) / static_cast<double>(all)
                    : 0.0);
            row.push_back(share);
            table.Rows.push_back(std::move(row));
        }
    }
    // True for a listing, whose columns were not marked yet; they are marked by name, while the
    // group table did so by position.
    if (table.Numeric.size() != table.Columns.size()) {
        static const std::set<std::string> numbers = {"srcport", "dstport", "proto", "packets",
                                                      "bytes",   "flows",   "inif",  "outif",
                                                      "srcas",   "dstas"};
        for (const std::string& c : table.Columns) table.Numeric.push_back(numbers.contains(c));
    }
    WriteQueryTable(table, FOptions.Output, out);
    if (FOptions.Quiet) return;
    const std::uint64_t scanned = FScanned.load();
    char line[400];
    std::snprintf(line, sizeof line,
                  "total: %s flows, %s packets, %s bytes in %llu of %llu rows scanned "
                  "(%zu files) in %.3f s, %.0f rows/s\n",
                  SumText(total.Flows).c_str(), SumText(total.Packets).c_str(),
                  SumText(total.Bytes).c_str(), static_cast<unsigned long long>(matched),
                  static_cast<unsigned long long>(scanned), FFiles.size(), FSeconds,
                  FSeconds > 0 ? static_cast<double>(scanned) / FSeconds : 0.0);
    (FOptions.Output == TQueryOutput::qoTable ? out : err) << line;
}

}  // namespace

// Returns 1 when the folder cannot be searched or the query is refused, and 0 once it has run,
// even if no row matched.
int RunQuery(const TQueryOptions& options, std::ostream& out, std::ostream& err) {
    std::vector<TStoredFile> files;
    std::string error;
    if (!FindStoredFiles(options.Folder, files, error)) {
        err << "tallowmere query: " << error << "\n";
        return 1;
    }
    TScan scan(options, std::move(files));
    if (!scan.Prepare(err)) return 1;
    scan.Run(err);
    scan.Print(out, err);
    return 0;
}

}  // namespace tallowmere
