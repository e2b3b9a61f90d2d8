// zstd-compressed flat files written through the router into real temporary folders, read back
// with the real zstdcat: contents, independent frames, a file cut short, appending, rollover.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zstd.h>

#include <cstdio>
#include <filesystem>

#include "config/Config.h"
#include "logging/LocalTimestamp.h"
#include "output/TDataWriter.h"
#include "output/files/TZstdFrames.h"
#include "tests/output/OutputTestSupport.h"

namespace tallowmere {
namespace {

using testing::CsvText;
using testing::ListFiles;
using testing::PlainCsvLine;
using testing::ReadFile;
using testing::TTempFolder;
using testing::V5LikeHeader;
using testing::V5LikeRow;
using testing::WaitFor;

// What zstdcat writes for the file: every complete frame's text, whatever follows them.
std::string Zstdcat(const std::string& path) {
    const std::string command = "zstdcat -q '" + path + "' 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return "<zstdcat did not start>";
    std::string text;
    char chunk[65536];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) text.append(chunk, n);
    ::pclose(pipe);
    return text;
}

// The text of each frame, as the library reads them one by one.
std::vector<std::string> Frames(const std::string& bytes) {
    std::vector<std::string> frames;
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t size = ZSTD_findFrameCompressedSize(bytes.data() + at, bytes.size() - at);
        if (ZSTD_isError(size)) break;
        const auto content = ZSTD_getFrameContentSize(bytes.data() + at, size);
        if (content == ZSTD_CONTENTSIZE_ERROR || content == ZSTD_CONTENTSIZE_UNKNOWN) break;
        std::string text(content, '\0');
        if (ZSTD_isError(ZSTD_decompress(text.data(), text.size(), bytes.data() + at, size))) break;
        frames.push_back(std::move(text));
        at += size;
    }
    return frames;
}

std::string Lines(int first, int last) {
    std::string text;
    for (int n = first; n <= last; ++n)
        text += "line " + std::to_string(n) + " of a flow file, 10.0.0." + std::to_string(n % 250) +
                "," + std::to_string(n * 7919 % 100000) + "\r\n";
    return text;
}

// The threads of this process named as the compressing helpers name themselves.
std::size_t CompressingThreads() {
    std::size_t count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
        if (ReadFile(task.path() / "comm") == "tm-compress\n") ++count;
    return count;
}

TEST(ZstdFrames, HelpersStartWhenFirstNeededAreSharedByTheirOwnersStreamsAndEndWithTheLast) {
    if (TZstdFrames::MaxHelpers() == 0) GTEST_SKIP() << "one core: the caller compresses alone";
    const std::string text = Lines(1, 60000);
    ASSERT_GT(text.size(), (TZstdFrames::MaxHelpers() + 1) * TZstdFrames::FrameBytes);
    TZstdHelpers helpers;
    {
        TZstdFrames first(helpers);
        TZstdFrames second(helpers);
        EXPECT_EQ(CompressingThreads(), 0u);
        std::string out;
        // A helper names itself once it runs, which may be after the call it was started for.
        ASSERT_TRUE(first.Compress(text.data(), text.size(), out)) << first.Error();
        EXPECT_TRUE(WaitFor([] { return CompressingThreads() == TZstdFrames::MaxHelpers(); }));
        ASSERT_TRUE(second.Compress(text.data(), text.size(), out)) << second.Error();
        EXPECT_TRUE(WaitFor([] { return CompressingThreads() == TZstdFrames::MaxHelpers(); }));
    }
    EXPECT_EQ(CompressingThreads(), 0u);
    // Another owner's streams have helpers of their own.
    TZstdHelpers other;
    TZstdFrames third(helpers);
    TZstdFrames fourth(other);
    std::string out;
    ASSERT_TRUE(third.Compress(text.data(), text.size(), out));
    ASSERT_TRUE(fourth.Compress(text.data(), text.size(), out));
    EXPECT_TRUE(WaitFor([] { return CompressingThreads() == 2 * TZstdFrames::MaxHelpers(); }));
}

TEST(ZstdFrames, AreIndependentFramesOfWholeLinesThatGiveBackTheText) {
    // Several frames' worth, so that the helper threads compress side by side.
    const std::string text = Lines(1, 60000);
    ASSERT_GT(text.size(), 4 * TZstdFrames::FrameBytes);
    TZstdHelpers helpers;
    TZstdFrames frames(helpers);
    std::string out = "earlier bytes stay";
    ASSERT_TRUE(frames.Compress(text.data(), text.size(), out)) << frames.Error();
    ASSERT_EQ(out.rfind("earlier bytes stay", 0), 0u);
    const auto parts = Frames(out.substr(18));
    ASSERT_GT(parts.size(), 4u);
    std::string joined;
    for (const std::string& part : parts) {
        EXPECT_LE(part.size(), TZstdFrames::FrameBytes);
        EXPECT_TRUE(part.ends_with("\r\n"));
        joined += part;
    }
    EXPECT_EQ(joined, text);

    // A line longer than a frame is a frame of its own.
    const std::string longLine = std::string(TZstdFrames::FrameBytes + 100, 'x') + "\r\n";
    const std::string mixed = Lines(1, 3) + longLine + Lines(4, 5);
    std::string packed;
    ASSERT_TRUE(frames.Compress(mixed.data(), mixed.size(), packed));
    const auto pieces = Frames(packed);
    EXPECT_EQ(pieces, (std::vector<std::string>{Lines(1, 3), longLine, Lines(4, 5)}));
}

std::string OnlyFile(const TTempFolder& dir) {
    const auto names = ListFiles(dir.Path());
    return names.size() == 1 ? names[0] : "";
}

void Queue(TDataWriter& writer, int handle, int first, int last) {
    for (int n = first; n <= last; ++n) ASSERT_TRUE(writer.WriteData(handle, V5LikeRow(n))) << n;
}

class CompressedFiles : public ::testing::TestWithParam<TFlatFileType> {};

TEST_P(CompressedFiles, HoldTheHeaderAndEveryBatchAsFramesThatZstdcatReads) {
    TTempFolder dir;
    TDataWriter writer(dtFlatFile, dir.Prefix(), GetParam(), "", nullptr);
    writer.CompressFiles(true);
    const int handle = writer.SetHeaders("192.0.2.1", 5, 0, V5LikeHeader());
    Queue(writer, handle, 1, 3);
    ASSERT_TRUE(WaitFor([&] { return !OnlyFile(dir).empty(); }));
    const std::string name = OnlyFile(dir);
    EXPECT_EQ(testing::MaskTimestamps(name),
              GetParam() == fftFixed ? "192.0.2.1_0_5_<T>.txt.zst" : "192.0.2.1_0_5_<T>.csv.zst");
    const auto frameCount = [&] { return Frames(ReadFile(dir / name)).size(); };
    ASSERT_TRUE(WaitFor([&] { return frameCount() == 2; }));
    // A later batch is another frame of the same file.
    Queue(writer, handle, 4, 5);
    ASSERT_TRUE(WaitFor([&] { return frameCount() == 3; }));
    const std::string text = Zstdcat(dir / name);
    const auto lines = testing::SplitLines(text);
    ASSERT_EQ(lines.size(), 6u) << text;
    if (GetParam() == fftCSV) {
        EXPECT_EQ(text, PlainCsvLine(V5LikeHeader()) + CsvText(1, 5));
    } else {
        for (const std::string& line : lines) EXPECT_EQ(line.size(), lines[0].size());
    }
    // The header line is a frame of its own, so that an existing file is told by it.
    EXPECT_EQ(Frames(ReadFile(dir / name)).front(), lines[0] + "\r\n");
}

INSTANTIATE_TEST_SUITE_P(CsvAndFixed, CompressedFiles, ::testing::Values(fftCSV, fftFixed));

TEST(CompressedFile, CutShortGivesEveryCompleteFramesLines) {
    TTempFolder dir;
    TDataWriter writer(dtFlatFile, dir.Prefix(), fftCSV, "", nullptr);
    writer.CompressFiles(true);
    const int handle = writer.SetHeaders("192.0.2.1", 5, 0, V5LikeHeader());
    Queue(writer, handle, 1, 2);
    ASSERT_TRUE(WaitFor([&] { return Frames(ReadFile(dir / OnlyFile(dir))).size() == 2; }));
    Queue(writer, handle, 3, 400);
    const std::string name = OnlyFile(dir);
    ASSERT_TRUE(WaitFor([&] { return Zstdcat(dir / name).size() > CsvText(1, 399).size(); }));
    const std::string bytes = ReadFile(dir / name);
    // As a crash in the middle of the last frame's write would leave it.
    const std::string cut = dir / "cut.csv.zst";
    testing::WriteFile(cut, bytes.substr(0, bytes.size() - 10));
    const std::string text = Zstdcat(cut);
    EXPECT_EQ(text, PlainCsvLine(V5LikeHeader()) + CsvText(1, 2));
}

TEST(CompressedFile, AnExistingFileOfTheStreamIsAppendedToAndOneOfAnotherLayoutLeftAlone) {
    TTempFolder dir;
    TZstdHelpers helpers;
    TZstdFrames frames(helpers);
    const std::string header = PlainCsvLine(V5LikeHeader());
    std::string ours, foreign;
    ASSERT_TRUE(frames.Compress(header.data(), header.size(), ours));
    const std::string rows = CsvText(1, 3);
    ASSERT_TRUE(frames.Compress(rows.data(), rows.size(), ours));
    // The same header followed by a row in its first frame is not a file of this stream.
    const std::string other = header + CsvText(1, 1);
    ASSERT_TRUE(frames.Compress(other.data(), other.size(), foreign));
    const auto now = std::chrono::system_clock::now();
    for (int s = 0; s < 20; ++s) {
        const std::string base =
            dir / ("192.0.2.1_0_5_" + FormatLocalTimestamp(now + std::chrono::seconds(s)));
        testing::WriteFile(base + ".csv.zst", foreign);
        testing::WriteFile(base + "_1.csv.zst", ours);
    }
    const auto before = ListFiles(dir.Path());
    TDataWriter writer(dtFlatFile, dir.Prefix(), fftCSV, "", nullptr);
    writer.CompressFiles(true);
    const int handle = writer.SetHeaders("192.0.2.1", 5, 0, V5LikeHeader());
    Queue(writer, handle, 4, 5);
    std::string appended;
    ASSERT_TRUE(WaitFor([&] {
        for (const auto& name : before)
            if (Zstdcat(dir / name) == header + CsvText(1, 5)) appended = name;
        return !appended.empty();
    }));
    EXPECT_EQ(testing::MaskTimestamps(appended), "192.0.2.1_0_5_<T>_1.csv.zst");
    EXPECT_EQ(ListFiles(dir.Path()), before);
}

TEST(CompressedFile, ANewFileFollowsTheBatchThatPassesTheRecordLimit) {
    TTempFolder dir;
    TDataWriter writer(dtFlatFile, dir.Prefix(), fftCSV, "", nullptr);
    writer.CompressFiles(true);
    const int handle = writer.SetHeaders("192.0.2.1", 5, 0, V5LikeHeader());
    for (int first = 1; first <= 100000; first += 10000) {
        Queue(writer, handle, first, first + 9999);
        ASSERT_TRUE(WaitFor([&] { return writer.PendingCount(handle) == 0; }));
    }
    Queue(writer, handle, 100001, 100001);
    ASSERT_TRUE(WaitFor([&] { return writer.PendingCount(handle) == 0; }));
    Queue(writer, handle, 100002, 100003);
    ASSERT_TRUE(WaitFor([&] { return ListFiles(dir.Path()).size() == 2; }));
    const auto names = ListFiles(dir.Path());
    const std::string header = PlainCsvLine(V5LikeHeader());
    ASSERT_TRUE(WaitFor([&] {
        return Zstdcat(dir / names[1]) == header + CsvText(100002, 100003);
    })) << names[1];
    EXPECT_EQ(Zstdcat(dir / names[0]), header + CsvText(1, 100001));
}

}  // namespace
}  // namespace tallowmere
