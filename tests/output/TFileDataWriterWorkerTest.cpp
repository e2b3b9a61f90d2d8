// Flat files written through the router into real temporary folders: names, contents, appending,
// rollover, stuck batches and stopping.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <csignal>

#include "config/Config.h"
#include "logging/LocalTimestamp.h"
#include "logging/TLogger.h"
#include "output/TDataWriter.h"
#include "output/files/TFileDataWriterWorker.h"
#include "tests/output/OutputTestSupport.h"

namespace tallowmere {
namespace {

using namespace std::chrono_literals;
using testing::CsvText;
using testing::ListFiles;
using testing::PlainCsvLine;
using testing::ReadFile;
using testing::TTempFolder;
using testing::V5LikeHeader;
using testing::V5LikeRow;
using testing::WaitFor;

long FileSize(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<long>(info.st_size) : -1;
}

// Queues rows first..last of V5LikeRow; all of them must be taken.
void Queue(TDataWriter& writer, int handle, int first, int last) {
    for (int n = first; n <= last; ++n) ASSERT_TRUE(writer.WriteData(handle, V5LikeRow(n))) << n;
}

std::string OnlyFile(const TTempFolder& dir) {
    const auto names = ListFiles(dir.Path());
    return names.size() == 1 ? names[0] : "";
}

// Writes rows 1 and 2 of a V5-like stream of 192.0.2.1 into dir and returns the name of the one
// file this adds, once that file holds the header line and both rows ("" when it never does).
std::string WriteTwoRowsIntoANewFile(const TTempFolder& dir) {
    const auto before = ListFiles(dir.Path());
    TDataWriter writer(dtFlatFile, dir.Prefix(), fftCSV, "", nullptr);
    const int handle = writer.SetHeaders("192.0.2.1", 5, 0, V5LikeHeader());
    Queue(writer, handle, 1, 2);
    std::string added;
    const bool written = WaitFor([&] {
        const auto names = ListFiles(dir.Path());
        if (names.size() != before.size() + 1) return false;
        for (const auto& name : names)
            if (std::find(before.begin(), before.end(), name) == before.end()) added = name;
        return ReadFile(dir / added) == PlainCsvLine(V5LikeHeader()) + CsvText(1, 2);
    });
    return written ? added : "";
}

struct TNameCase {
    std::string Source;
    int TemplateId;
    int SenderId;
    TFlatFileType Type;
    std::string Pattern;
};

class FileNameTest : public ::testing::TestWithParam<TNameCase> {};

TEST_P(FileNameTest, NameCarriesSourceSenderTemplateAndStartTime) {
    const TNameCase& c = GetParam();
    TTempFolder dir;
    {
        TDataWriter writer(dtFlatFile, dir.Prefix(), c.Type, "", nullptr);
        const int handle = writer.SetHeaders(c.Source, c.TemplateId, c.SenderId, {{"A", 3}});
        ASSERT_TRUE(writer.WriteData(handle, TRow{"1"}));
        ASSERT_TRUE(WaitFor([&] { return !OnlyFile(dir).empty(); }));
    }
    EXPECT_EQ(testing::MaskTimestamps(OnlyFile(dir)), c.Pattern);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, FileNameTest,
    ::testing::Values(TNameCase{"192.168.1.1", 5, 0, fftCSV, "192.168.1.1_0_5_<T>.csv"},
                      TNameCase{"192.168.1.1", 8, 3, fftFixed, "192.168.1.1_3_8_<T>.txt"},
                      TNameCase{"2001:db8::1", 9, 256, fftCSV, "2001-db8--1_256_9_<T>.csv"},
                      TNameCase{"2001:0db8:0000:0000:0000:0000:0000:0001", 9, 300, fftFixed,
                                "2001-0db8-0000-0000-0000-0000-0000-0001_300_9_<T>.txt"},
                      // a source text holding more than an address never leaves the output folder
                      TNameCase{"[2001:db8::1]/../../tmp/evil", 5, 0, fftCSV,
                                "2001-db8--1_0_5_<T>.csv"},
                      TNameCase{"10.1.2.3/../../x", 5, 0, fftCSV, "10.1.2.3...._0_5_<T>.csv"}));

TEST(FileOutput, CsvFileHoldsTheHeaderLineThenTheRowsInOrder) {
    TTempFolder dir;
    TDataWriter writer(dtFlatFile, dir.Prefix(), fftCSV, "", nullptr);
    const int handle = writer.SetHeaders("192.0.2.1", 5, 0, V5LikeHeader());
    Queue(writer, handle, 1, 2500);
    const std::string expected = PlainCsvLine(V5LikeHeader()) + CsvText(1, 2500);
    ASSERT_TRUE(WaitFor([&] { return ReadFile(dir / OnlyFile(dir)) == expected; }));
}

TEST(FileOutput, FixedWidthLinesAllHaveTheRecordLength) {
    TTempFolder dir;
    TDataWriter writer(dtFlatFile, dir.Prefix(), fftFixed, "", nullptr);
    const int handle = writer.SetHeaders("192.0.2.1", 5, 0, V5LikeHeader());
    const TRow usual = V5LikeRow(1);
    TRow odd = {"a value far longer than fifteen", "", "line\r\nbreak"};
    for (std::size_t i = 3; i < usual.size(); ++i) odd.push_back(usual[i]);
    ASSERT_TRUE(writer.WriteData(handle, std::move(odd)));
    Queue(writer, handle, 2, 100);
    std::size_t width = 0;
    for (const auto& field : V5LikeHeader()) width += static_cast<std::size_t>(field.Width);
    std::vector<std::string> lines;
    ASSERT_TRUE(WaitFor([&] {
        lines = testing::SplitLines(ReadFile(dir / OnlyFile(dir)));
        return lines.size() == 101;
    }));
    for (const auto& line : lines) EXPECT_EQ(line.size(), width) << line;
    EXPECT_EQ(lines[0].substr(0, 45), "SrcAddr        DstAddr        NextHop        ");
    EXPECT_EQ(lines[0].substr(45, 10), "InputOutpu");
    EXPECT_EQ(lines[1].substr(0, 45), "a value far lon               line  break    ");
}

TEST(FileOutput, CreatedFileIsLogged) {
    TTempFolder dir;
    TTempFolder logDir;
    TLogger logger(logDir / "NetFlow_%s.log");
    TDataWriter writer(dtFlatFile, dir.Prefix(), fftCSV, "", &logger);
    const int handle = writer.SetHeaders("192.0.2.1", 5, 0, {{"A", 3}});
    ASSERT_TRUE(writer.WriteData(handle, TRow{"1"}));
    ASSERT_TRUE(WaitFor([&] { return !OnlyFile(dir).empty(); }));
    const std::string expected =
        "] [I] [192.0.2.1] [0] Created file \"" + (dir / OnlyFile(dir)) + "\"\r\n";
    ASSERT_TRUE(WaitFor([&] {
        const auto logs = ListFiles(logDir.Path());
        return logs.size() == 1 &&
               testing::ReadAsciiUtf16File(logDir / logs[0]).find(expected) != std::string::npos;
    }));
}

TEST(FileOutput, AnIdleStreamKeepsAppendingToItsFile) {
    TTempFolder dir;
    TDataWriter writer(dtFlatFile, dir.Prefix(), fftCSV, "", nullptr);
    const int handle = writer.SetHeaders("192.0.2.1", 5, 0, V5LikeHeader());
    Queue(writer, handle, 1, 1);
    ASSERT_TRUE(WaitFor([&] { return !OnlyFile(dir).empty(); }));
    const std::string name = OnlyFile(dir);
    std::this_thread::sleep_for(1100ms);  // the next batch is in a later second
    Queue(writer, handle, 2, 2);
    const std::string expected = PlainCsvLine(V5LikeHeader()) + CsvText(1, 2);
    ASSERT_TRUE(WaitFor([&] { return ReadFile(dir / name) == expected; }));
    EXPECT_EQ(ListFiles(dir.Path()).size(), 1u);
}

// Pages of the file's bytes from offset (a multiple of the page size) on that the page cache
// holds.
std::size_t ResidentPages(const std::string& path, off_t offset, std::size_t bytes) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    void* map = ::mmap(nullptr, bytes, PROT_READ, MAP_SHARED, fd, offset);
    ::close(fd);
    if (map == MAP_FAILED) return 0;
    const std::size_t pages = (bytes + 4095) / 4096;
    std::vector<unsigned char> resident(pages);
    std::size_t count = 0;
    if (::mincore(map, bytes, resident.data()) == 0)
        for (unsigned char page : resident) count += page & 1;
    ::munmap(map, bytes);
    return count;
}

TEST(FileOutput, PagesAlreadyOnDiskLeaveThePageCache) {
    TTempFolder dir;
    struct statfs fs {};
    if (::statfs(dir.Path().c_str(), &fs) == 0 && fs.f_type == TMPFS_MAGIC)
        GTEST_SKIP() << "a tmpfs folder holds its files in the page cache only";
    TDataWriter writer(dtFlatFile, dir.Prefix(), fftCSV, "", nullptr);
    const int handle = writer.SetHeaders("192.0.2.1", 5, 0, V5LikeHeader());
    Queue(writer, handle, 1, 5000);
    ASSERT_TRUE(WaitFor([&] { return !OnlyFile(dir).empty(); }));
    const std::string path = dir / OnlyFile(dir);
    const std::string first = PlainCsvLine(V5LikeHeader()) + CsvText(1, 5000);
    // Sizes only: reading the file would bring its pages back.
    ASSERT_TRUE(WaitFor([&] { return FileSize(path) == static_cast<long>(first.size()); }));
    // Each later batch drops what has reached the disk since the batch before.
    int last = 5000;
    bool dropped = false;
    while (!dropped && last < 5100) {
        std::this_thread::sleep_for(100ms);
        Queue(writer, handle, last + 1, last + 1);
        ++last;
        const std::string expected = PlainCsvLine(V5LikeHeader()) + CsvText(1, last);
        ASSERT_TRUE(WaitFor([&] { return FileSize(path) == static_cast<long>(expected.size()); }));
        dropped = WaitFor([&] { return ResidentPages(path, 64 * 1024, 192 * 1024) == 0; }, 100ms);
    }
    EXPECT_TRUE(dropped);
    EXPECT_EQ(ResidentPages(path, 0, 4096), 1u);  // the header line, read before every batch
    EXPECT_TRUE(ReadFile(path) == PlainCsvLine(V5LikeHeader()) + CsvText(1, last));
}

// Files under the names a stream of 192.0.2.1, sender 0, template 5 would take in the next
// seconds, each holding the given text.
void PrepareFilesOfTheComingSeconds(const TTempFolder& dir, const std::string& text) {
    const auto now = std::chrono::system_clock::now();
    for (int s = 0; s < 20; ++s)
        testing::WriteFile(
            dir / ("192.0.2.1_0_5_" + FormatLocalTimestamp(now + std::chrono::seconds(s)) + ".csv"),
            text);
}

TEST(FileOutput, ExistingFileWithTheSameHeaderIsAppendedToWithoutAHeaderLine) {
    TTempFolder dir;
    const std::string earlier = PlainCsvLine(V5LikeHeader()) + CsvText(1, 3);
    PrepareFilesOfTheComingSeconds(dir, earlier);
    const auto before = ListFiles(dir.Path());
    TDataWriter writer(dtFlatFile, dir.Prefix(), fftCSV, "", nullptr);
    const int handle = writer.SetHeaders("192.0.2.1", 5, 0, V5LikeHeader());
    Queue(writer, handle, 4, 5);
    ASSERT_TRUE(WaitFor([&] {
        for (const auto& name : before)
            if (ReadFile(dir / name) == earlier + CsvText(4, 5)) return true;
        return false;
    }));
    EXPECT_EQ(ListFiles(dir.Path()), before);
}

TEST(FileOutput, ExistingFileOfAnotherLayoutIsLeftAloneForTheNextNumberedName) {
    TTempFolder dir;
    const std::string foreign = "Other,Layout\r\n1,2\r\n";
    PrepareFilesOfTheComingSeconds(dir, foreign);
    const auto before = ListFiles(dir.Path());
    const std::string added = WriteTwoRowsIntoANewFile(dir);
    EXPECT_EQ(testing::MaskTimestamps(added), "192.0.2.1_0_5_<T>_1.csv");
    for (const auto& name : before) EXPECT_EQ(ReadFile(dir / name), foreign) << name;
}

TEST(FileOutput, LinksAndFoldersHoldingTheNameAreNeverWrittenThrough) {
    TTempFolder dir;
    TTempFolder elsewhere;
    const std::string target = elsewhere / "target.csv";
    const std::string targetText = PlainCsvLine(V5LikeHeader());  // looks like this stream's file
    testing::WriteFile(target, targetText);
    const auto now = std::chrono::system_clock::now();
    for (int s = 0; s < 20; ++s) {
        const std::string name =
            dir / ("192.0.2.1_0_5_" + FormatLocalTimestamp(now + std::chrono::seconds(s)));
        ASSERT_EQ(::symlink(target.c_str(), (name + ".csv").c_str()), 0);
        ASSERT_EQ(::mkdir((name + "_1.csv").c_str(), 0755), 0);
    }
    const std::string added = WriteTwoRowsIntoANewFile(dir);
    EXPECT_EQ(testing::MaskTimestamps(added), "192.0.2.1_0_5_<T>_2.csv");
    EXPECT_EQ(ReadFile(target), targetText);
}

TEST(FileOutput, StreamsOfDifferentLayoutsNeverShareAFile) {
    TTempFolder dir;
    TDataWriter writer(dtFlatFile, dir.Prefix(), fftCSV, "", nullptr);
    const THeaderList first{{"A", 3}, {"B", 3}};
    const THeaderList second{{"A", 3}, {"C", 3}, {"D", 3}};
    const int h1 = writer.SetHeaders("192.0.2.1", 9, 256, first);
    const int h2 = writer.SetHeaders("192.0.2.1", 9, 256, second);
    ASSERT_TRUE(writer.WriteData(h1, TRow{"1", "2"}));
    ASSERT_TRUE(writer.WriteData(h2, TRow{"3", "4", "5"}));
    ASSERT_TRUE(WaitFor([&] { return ListFiles(dir.Path()).size() == 2; }));
    std::vector<std::string> texts;
    ASSERT_TRUE(WaitFor([&] {
        texts.clear();
        for (const auto& name : ListFiles(dir.Path())) texts.push_back(ReadFile(dir / name));
        std::sort(texts.begin(), texts.end());
        return texts == std::vector<std::string>{"A,B\r\n1,2\r\n", "A,C,D\r\n3,4,5\r\n"};
    })) << ::testing::PrintToString(texts);
}

TEST(FileOutput, NewFileOnlyAfterTheBatchThatPassesTheRecordLimit) {
    TTempFolder dir;
    TDataWriter writer(dtFlatFile, dir.Prefix(), fftCSV, "", nullptr);
    const int handle = writer.SetHeaders("192.0.2.1", 5, 0, V5LikeHeader());
    long expectedSize = static_cast<long>(PlainCsvLine(V5LikeHeader()).size());
    const auto queueAndWait = [&](int first, int last) {
        Queue(writer, handle, first, last);
        expectedSize += static_cast<long>(CsvText(first, last).size());
        ASSERT_TRUE(WaitFor([&] { return FileSize(dir / OnlyFile(dir)) == expectedSize; }))
            << "rows up to " << last;
    };
    // Each chunk fits the pending buffer and is written before the next one comes.
    for (int first = 1; first <= 100000; first += 10000) queueAndWait(first, first + 9999);
    queueAndWait(100001, 100001);  // the 100,000th record did not end the file; this one does
    const std::string firstFile = OnlyFile(dir);
    Queue(writer, handle, 100002, 100003);
    ASSERT_TRUE(WaitFor([&] { return ListFiles(dir.Path()).size() == 2; }));
    std::string secondFile;
    for (const auto& name : ListFiles(dir.Path()))
        if (name != firstFile) secondFile = name;
    ASSERT_TRUE(WaitFor([&] {
        return ReadFile(dir / secondFile) == PlainCsvLine(V5LikeHeader()) + CsvText(100002, 100003);
    }));
    EXPECT_EQ(FileSize(dir / firstFile), expectedSize);
}

std::string LogText(const TTempFolder& logDir) {
    const auto logs = ListFiles(logDir.Path());
    return logs.size() == 1 ? testing::ReadAsciiUtf16File(logDir / logs[0]) : "";
}

TEST(FileOutput, StuckBatchMakesThePendingBufferRefuseBeyondItsLimit) {
    TTempFolder dir;
    const std::string folder = dir / "not-yet";
    TTempFolder logDir;
    TLogger logger(logDir / "NetFlow_%s.log");
    TDataWriter writer(dtFlatFile, folder + "/", fftCSV, "", &logger);
    const int handle = writer.SetHeaders("192.0.2.1", 5, 0, V5LikeHeader());
    int n = 1;
    while (n <= 30000 && writer.WriteData(handle, V5LikeRow(n))) ++n;
    const int accepted = n - 1;
    // The refused row is still the caller's, untouched; the worker holds at most 20,000 rows.
    TRow refused = V5LikeRow(n);
    EXPECT_FALSE(writer.WriteData(handle, std::move(refused)));
    EXPECT_EQ(refused, V5LikeRow(n));
    EXPECT_EQ(writer.PendingCount(handle), MaxPendingRows);
    EXPECT_GE(accepted, 10000);
    EXPECT_LE(accepted, 20000);
    // The log tells why the batch cannot be written, once however many passes try it.
    const std::string failed = "[E] [192.0.2.1] [0] Could not create file \"" + folder + "/";
    ASSERT_TRUE(WaitFor([&] { return LogText(logDir).find(failed) != std::string::npos; }));
    std::this_thread::sleep_for(300ms);
    // Once the folder exists the stuck batch and then the pending rows are written, in order.
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    const std::string expected = PlainCsvLine(V5LikeHeader()) + CsvText(1, accepted);
    ASSERT_TRUE(WaitFor([&] {
        const auto names = ListFiles(folder);
        return names.size() == 1 && ReadFile(folder + "/" + names[0]) == expected;
    }));
    ASSERT_TRUE(WaitFor([&] { return LogText(logDir).find("Writes again") != std::string::npos; }));
    EXPECT_EQ(testing::CountOccurrences(LogText(logDir), failed), 1u) << LogText(logDir);
}

// Lowers the largest file size this process may write, for the life of the object; writes past
// it fail with EFBIG (the signal that would end the process is ignored meanwhile).
class TFileSizeLimit {
  public:
    explicit TFileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &FSaved);
        FSavedHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = FSaved;
        lowered.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~TFileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &FSaved);
        std::signal(SIGXFSZ, FSavedHandler);
    }

  private:
    rlimit FSaved{};
    void (*FSavedHandler)(int) = nullptr;
};

TEST(FileOutput, FailedWriteKeepsItsBatchUntilTheFileTakesItAgain) {
    TTempFolder dir;
    TTempFolder logDir;
    TLogger logger(logDir / "NetFlow_%s.log");
    TDataWriter writer(dtFlatFile, dir.Prefix(), fftCSV, "", &logger);
    const int handle = writer.SetHeaders("192.0.2.1", 5, 0, V5LikeHeader());
    const std::string failed = "[E] [192.0.2.1] [0] Could not write to file \"" + dir.Prefix();
    {
        TFileSizeLimit limit(4096);
        Queue(writer, handle, 1, 200);  // about 20 KB: the batch cannot fit
        ASSERT_TRUE(WaitFor([&] { return LogText(logDir).find(failed) != std::string::npos; }));
        std::this_thread::sleep_for(300ms);  // the batch is tried again, and fails, meanwhile
        // What a failed write left of its lines is cut off again: the file holds whole lines,
        // the header and those of the rows that fitted (a batch the writer took before all 200
        // were queued may have).
        // The batch is tried again meanwhile, so a read may meet a try that has not been cut
        // off yet: the files must be found whole between tries.
        const std::string all = PlainCsvLine(V5LikeHeader()) + CsvText(1, 200);
        std::string seen;
        const auto whole = [&] {
            for (const auto& name : ListFiles(dir.Path())) {
                const std::string text = ReadFile(dir / name);
                if (!(text.size() >= PlainCsvLine(V5LikeHeader()).size() &&
                      text.size() < all.size() && all.starts_with(text) && text.ends_with('\n'))) {
                    seen = name + ": " + text;
                    return false;
                }
            }
            return true;
        };
        EXPECT_TRUE(WaitFor(whole)) << seen;
    }
    // Room again: the kept batch goes in, then the rows after it, each once and in order.
    Queue(writer, handle, 201, 201);
    ASSERT_TRUE(WaitFor([&] {
        const auto names = ListFiles(dir.Path());
        return names.size() == 1 &&
               ReadFile(dir / names[0]) == PlainCsvLine(V5LikeHeader()) + CsvText(1, 201);
    })) << LogText(logDir);
    ASSERT_TRUE(WaitFor([&] { return LogText(logDir).find("Writes again") != std::string::npos; }));
    // The failure is told once, however often the batch was tried, and its end once.
    const std::string log = LogText(logDir);
    EXPECT_EQ(testing::CountOccurrences(log, failed), 1u) << log;
    EXPECT_EQ(testing::CountOccurrences(log, "[I] [192.0.2.1] [0] Writes again to file"), 1u)
        << log;
    // The count follows the file: the batch is counted once it has gone in whole.
    EXPECT_TRUE(WaitFor([&] { return writer.SourceOutput("192.0.2.1").Written == 201u; }));
    EXPECT_EQ(writer.SourceOutput("192.0.2.1").Failed, 0u);
}

TEST(FileOutput, AStopWritesWhatWasQueuedAndRefusesWhatComesAfter) {
    TTempFolder dir;
    std::stop_source stop;
    TDataWriter writer(dtFlatFile, dir.Prefix(), fftCSV, "", nullptr, stop.get_token());
    const int handle = writer.SetHeaders("192.0.2.1", 5, 0, V5LikeHeader());
    stop.request_stop();
    Queue(writer, handle, 1, 500);
    writer.Drain();
    EXPECT_FALSE(writer.WriteData(handle, V5LikeRow(501)));
    EXPECT_EQ(writer.SetHeaders("192.0.2.1", 5, 1, V5LikeHeader()), 0);
    const auto names = ListFiles(dir.Path());
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(ReadFile(dir / names[0]), PlainCsvLine(V5LikeHeader()) + CsvText(1, 500));
    const auto output = writer.SourceOutput("192.0.2.1");
    EXPECT_EQ(output.Written, 500u);
    EXPECT_EQ(output.UnwrittenAtStop, 0u);
}

TEST(FileOutput, RowsAWriterCannotWriteByTheStopsDeadlineAreCounted) {
    TTempFolder dir;
    const std::string folder = dir / "never";
    TDataWriter writer(dtFlatFile, folder + "/", fftCSV, "", nullptr);
    writer.SetStopDeadline(300ms);
    const int handle = writer.SetHeaders("192.0.2.1", 5, 0, V5LikeHeader());
    Queue(writer, handle, 1, 500);
    writer.Drain();
    const auto output = writer.SourceOutput("192.0.2.1");
    EXPECT_EQ(output.Written, 0u);
    EXPECT_EQ(output.UnwrittenAtStop, 500u);
}

}  // namespace
}  // namespace tallowmere
