// The rules of the flow files in real temporary folders: the in-progress suffix of a file being
// written (plain and zstd), the age after which a file ends even when no rows come, and the
// retention of the output folder by age and by size.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "logging/LocalTimestamp.h"
#include "logging/TLogger.h"
#include "output/TDataWriter.h"
#include "output/files/TFolderRetention.h"
#include "tests/output/OutputTestSupport.h"

namespace tallowmere {
namespace {

using namespace std::chrono_literals;
using testing::CsvText;
using testing::ListFiles;
using testing::MaskTimestamps;
using testing::PlainCsvLine;
using testing::ReadFile;
using testing::TTempFolder;
using testing::V5LikeHeader;
using testing::V5LikeRow;
using testing::WaitFor;

// Puts a stream's files straight into the temporary folder, with the rules under test and
// everything not set here left at its default.
TDestinationPlace FilePlace(const TTempFolder& dir, TFileRules rules, bool compressed = false) {
    TDestinationPlace place;
    place.Type = dtFlatFile;
    place.NamePrefix = dir.Prefix();
    place.Compressed = compressed;
    place.Files = rules;
    return place;
}

// Joins the names with a blank after each one, the last included, which is why the expected texts
// end in a blank. Timestamps are masked because the second in which a stream starts is not known
// beforehand.
std::string Names(const TTempFolder& dir) {
    std::string names;
    for (const auto& name : ListFiles(dir.Path())) names += MaskTimestamps(name) + " ";
    return names;
}

// Error output is dropped because the file may still be open for writing and its compressed data
// incomplete. What could be decoded is returned, and callers that poll compare it again later. If
// the command cannot be started, the text returned matches no expected content.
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

struct TMarkCase {
    bool Compressed;
    const char* Writing;   // the name while the stream writes
    const char* Finished;  // after the router is gone
};

class InProgressTest : public ::testing::TestWithParam<TMarkCase> {};

// The writer lives in an inner block: the first name is checked while it is alive, the second
// after its destructor has finished the file. The content has to be the same both times.
TEST_P(InProgressTest, AFileBeingWrittenEndsInPartUntilItIsFinished) {
    const TMarkCase& c = GetParam();
    TTempFolder dir;
    TFileRules rules;
    rules.MarkInProgress = true;
    const std::string expected = PlainCsvLine(V5LikeHeader()) + CsvText(1, 2);
    const auto text = [&](const std::string& path) {
        return c.Compressed ? Zstdcat(path) : ReadFile(path);
    };
    {
        TDataWriter writer(StandardDestinations(), FilePlace(dir, rules, c.Compressed), nullptr);
        const int handle = writer.SetHeaders("192.0.2.1", 5, 0, V5LikeHeader());
        ASSERT_TRUE(writer.WriteData(handle, V5LikeRow(1)));
        ASSERT_TRUE(writer.WriteData(handle, V5LikeRow(2)));
        // Waits for the text and not just for the file, so the name is checked when both rows can
        // already be read. For the zstd case this means that rows must be decodable before the
        // compressed file is ended.
        ASSERT_TRUE(WaitFor([&] {
            const auto names = ListFiles(dir.Path());
            return names.size() == 1 && text(dir / names[0]) == expected;
        }));
        EXPECT_EQ(Names(dir), std::string(c.Writing) + " ");
    }
    EXPECT_EQ(Names(dir), std::string(c.Finished) + " ");
    // The folder is listed again since the name used before no longer exists.
    EXPECT_EQ(text(dir / ListFiles(dir.Path())[0]), expected);
}

INSTANTIATE_TEST_SUITE_P(
    PlainAndZstd, InProgressTest,
    ::testing::Values(TMarkCase{false, "192.0.2.1_0_5_<T>.csv.part", "192.0.2.1_0_5_<T>.csv"},
                      TMarkCase{true, "192.0.2.1_0_5_<T>.csv.zst.part",
                                "192.0.2.1_0_5_<T>.csv.zst"}),
    [](const auto& info) { return std::string(info.param.Compressed ? "zstd" : "plain"); });

// The folder already holds finished files for the present second and the two after it. A stream
// started at 12:05:01 by a test begun at 12:05:00 therefore still meets a name that is taken.
TEST(InProgress, AFinishedFileOfTheSameNameIsNeverAppendedToOrReplaced) {
    TTempFolder dir;
    TFileRules rules;
    rules.MarkInProgress = true;
    // Finished files of every second the stream may start in: the stream takes the next number.
    const auto now = std::chrono::system_clock::now();
    for (int s = 0; s < 3; ++s) {
        const std::string name =
            "192.0.2.1_0_5_" + FormatLocalTimestamp(now + std::chrono::seconds(s)) + ".csv";
        testing::WriteFile(dir / name, PlainCsvLine(V5LikeHeader()) + CsvText(7, 7));
    }
    {
        TDataWriter writer(StandardDestinations(), FilePlace(dir, rules), nullptr);
        const int handle = writer.SetHeaders("192.0.2.1", 5, 0, V5LikeHeader());
        ASSERT_TRUE(writer.WriteData(handle, V5LikeRow(1)));
        // Four files are the three made above and the stream's own, which shows that it opened a
        // new one.
        ASSERT_TRUE(WaitFor([&] { return ListFiles(dir.Path()).size() == 4; }));
    }
    std::size_t ours = 0;
    for (const auto& name : ListFiles(dir.Path())) {
        const std::string text = ReadFile(dir / name);
        // The stream's file is recognised by its content, row 1 instead of row 7. Masking hides
        // only the timestamp, so the added "_1" stays visible. The other files must hold exactly
        // what was put into them.
        if (text == PlainCsvLine(V5LikeHeader()) + CsvText(1, 1)) {
            ++ours;
            EXPECT_EQ(MaskTimestamps(name), "192.0.2.1_0_5_<T>_1.csv");
        } else {
            EXPECT_EQ(text, PlainCsvLine(V5LikeHeader()) + CsvText(7, 7)) << name;
        }
    }
    EXPECT_EQ(ours, 1u);
}

TEST(TimeRollover, AQuietStreamsFileIsFinishedAfterItsSecondsAndTheNextRowsStartANewOne) {
    TTempFolder dir;
    TTempFolder logDir;
    // Declared before the writer, which is given a pointer to it, so that it is destroyed after
    // the writer.
    TLogger logger(logDir / "NetFlow_%s.log");
    TFileRules rules;
    rules.MarkInProgress = true;
    rules.RolloverSeconds = 1;
    TDataWriter writer(StandardDestinations(), FilePlace(dir, rules), &logger);
    const int handle = writer.SetHeaders("192.0.2.1", 5, 0, V5LikeHeader());
    ASSERT_TRUE(writer.WriteData(handle, V5LikeRow(1)));
    // No further rows: the file is finished by its age alone.
    ASSERT_TRUE(WaitFor([&] { return Names(dir) == "192.0.2.1_0_5_<T>.csv "; }, 5s)) << Names(dir);
    // Remembered because the second file has the same masked name apart from its suffix; the real
    // name tells the two apart.
    const std::string first = ListFiles(dir.Path())[0];
    EXPECT_EQ(ReadFile(dir / first), PlainCsvLine(V5LikeHeader()) + CsvText(1, 1));
    // The first file is finished by now, so this row cannot go into it and has to open another,
    // with a header line of its own.
    ASSERT_TRUE(writer.WriteData(handle, V5LikeRow(2)));
    ASSERT_TRUE(WaitFor([&] { return ListFiles(dir.Path()).size() == 2; }));
    for (const auto& name : ListFiles(dir.Path())) {
        if (name == first) continue;
        EXPECT_EQ(MaskTimestamps(name), "192.0.2.1_0_5_<T>.csv.part");
        EXPECT_EQ(ReadFile(dir / name), PlainCsvLine(V5LikeHeader()) + CsvText(2, 2));
    }
    // The log names the file as it is called after finishing, without ".part". The line is polled
    // for, as it need not be in the log yet when the new name appears in the folder.
    const std::string finished = "Finished file \"" + (dir / first) + "\"";
    ASSERT_TRUE(WaitFor([&] {
        const auto logs = ListFiles(logDir.Path());
        return logs.size() == 1 &&
               testing::ReadAsciiUtf16File(logDir / logs[0]).find(finished) != std::string::npos;
    }));
}

// A file of size bytes, last written age ago.
void OldFile(const std::filesystem::path& path, std::size_t size, std::chrono::hours age) {
    testing::WriteFile(path.string(), std::string(size, 'x'));
    // The time is set after the file is written, since writing would set it back to the present.
    // Both the access and the modification time get the same value, in whole seconds.
    const auto when = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() - age);
    const utimbuf times{when, when};
    ASSERT_EQ(::utime(path.c_str(), &times), 0);
}

// A limit of 0 switches that rule off: the "age" case keeps files whatever their total size, the
// "size" cases whatever their age. Left has a blank after each name, the last included, to match
// the list built in the test.
struct TRetentionCase {
    const char* Name;
    int Days;
    std::int64_t MiB;
    const char* Left;  // the names left, sorted
};

class RetentionTest : public ::testing::TestWithParam<TRetentionCase> {};

// The folder: finished flow files of 10, 5, 3 and 1 days (600 KiB each), one being written of
// 20 days, and two of other names of 30 days.
TEST_P(RetentionTest, DeletesOnlyFinishedFlowFilesOldestFirst) {
    // The age of a file is its modification time and not the timestamp in its name, which is the
    // same for all seven. The names cover both text formats, with and without zstd and with a
    // number after the timestamp.
    const TRetentionCase& c = GetParam();
    TTempFolder dir;
    TTempFolder logDir;
    constexpr std::size_t Kib600 = 600 * 1024;
    OldFile(dir / "a_0_5_20240101000000.csv", Kib600, 240h);
    OldFile(dir / "b_0_9_20240101000000_2.txt.zst", Kib600, 120h);
    OldFile(dir / "c_3_256_20240101000000.csv.zst", Kib600, 72h);
    OldFile(dir / "d_0_5_20240101000000.txt", Kib600, 24h);
    OldFile(dir / "e_0_5_20240101000000.csv.part", Kib600, 480h);
    OldFile(dir / "notes.csv", Kib600, 720h);
    OldFile(dir / "NetFlow_20240101000000.log", Kib600, 720h);
    TFileRules rules;
    rules.RetentionDays = c.Days;
    rules.RetentionMiB = c.MiB;
    // Kept outside the block because the log is read once more after the logger is gone.
    std::string logName;
    {
        TLogger logger(logDir / "NetFlow_%s.log");
        // The test never asks for the first sweep: making the object is enough, and the wait below
        // sees its result. The logger is declared first and so outlives it.
        TFolderRetention retention(dir.Prefix(), rules, &logger);
        const auto left = [&] {
            std::string names;
            for (const auto& name : ListFiles(dir.Path())) names += name + " ";
            return names;
        };
        ASSERT_TRUE(WaitFor([&] { return left() == c.Left; })) << left();
        // Another sweep finds nothing more to do.
        EXPECT_EQ(retention.Sweep(std::filesystem::file_time_type::clock::now()), 0u);
        // Seven files were made above. With the "age" limits five are left, so two were deleted
        // and the byte count must be 2 * 614400 = 1228800.
        const std::uint64_t deleted = 7 - ListFiles(dir.Path()).size();
        EXPECT_EQ(retention.DeletedFiles(), deleted);
        EXPECT_EQ(retention.DeletedBytes(), deleted * Kib600);
        ASSERT_TRUE(WaitFor([&] { return !logger.CurrentFileName().empty(); }));
        logName = logger.CurrentFileName();
        // Waits for exactly as many log lines as files deleted, since a file can be gone before
        // its line is in the log.
        ASSERT_TRUE(WaitFor([&] {
            return testing::CountOccurrences(testing::ReadAsciiUtf16File(logName),
                                             "Deleted file") == deleted;
        }));
    }
    // Looks up the two oldest finished files by full path, so each must be logged once and under
    // its own name. A file that a case leaves in place has no such line and is skipped.
    for (const auto& name : {"a_0_5_20240101000000.csv", "b_0_9_20240101000000_2.txt.zst"}) {
        if (std::string(c.Left).find(name) != std::string::npos) continue;
        EXPECT_EQ(testing::CountOccurrences(testing::ReadAsciiUtf16File(logName),
                                            "Deleted file \"" + (dir / name) + "\""),
                  1u);
    }
}

// The file being written counts towards the size but is not deleted. The total starts at 3000 KiB.
// With 2 MiB (2048 KiB) a and b go, 2400 then 1800, and the sweep stops. With 1 MiB (1024 KiB) c
// and d go as well, 1200 then 600. In "both", the age of 2 days removes a, b and c, and the rest
// is far below 100 MiB. The index is added to the test names because two cases are called "size"
// and names must differ.
INSTANTIATE_TEST_SUITE_P(
    AgeAndSize, RetentionTest,
    ::testing::Values(
        TRetentionCase{"age", 4, 0,
                       "NetFlow_20240101000000.log c_3_256_20240101000000.csv.zst "
                       "d_0_5_20240101000000.txt e_0_5_20240101000000.csv.part notes.csv "},
        // 5 flow files of 600 KiB, 1 MiB allowed: the oldest finished ones go until the folder's
        // flow files fit, and the one being written stays although it alone is above the size.
        TRetentionCase{"size", 0, 1,
                       "NetFlow_20240101000000.log e_0_5_20240101000000.csv.part notes.csv "},
        TRetentionCase{"size", 0, 2,
                       "NetFlow_20240101000000.log c_3_256_20240101000000.csv.zst "
                       "d_0_5_20240101000000.txt e_0_5_20240101000000.csv.part notes.csv "},
        TRetentionCase{"both", 2, 100,
                       "NetFlow_20240101000000.log d_0_5_20240101000000.txt "
                       "e_0_5_20240101000000.csv.part notes.csv "}),
    [](const auto& info) { return std::string(info.param.Name) + std::to_string(info.index); });

TEST(Retention, NamesOfFinishedFlowFiles) {
    // The source part may itself hold underscores, as in "a_b", so the fields before the timestamp
    // cannot be found by counting from the left. A number after the timestamp and a closing ".zst"
    // are both optional.
    for (const char* name :
         {"192.0.2.1_0_5_20240131120500.csv", "2001db81_256_9_20240131120500.txt",
          "x_0_5_20240131120500_12.csv.zst", "a_b_0_5_20240131120500.txt.zst"})
        EXPECT_TRUE(IsFinishedFlowFileName(name)) << name;
    // Each name misses in one way: still marked ".part", no fields at all, a timestamp of 13
    // digits instead of 14, a foreign suffix, or the fields before the timestamp absent. Retention
    // must leave such files alone, so a looser match here would delete files that are not finished
    // flow files.
    for (const char* name :
         {"192.0.2.1_0_5_20240131120500.csv.part", "notes.csv", "x_0_5_2024013112050.csv",
          "x_0_5_20240131120500.csv.gz", "_20240131120500_.csv", "20240131120500.csv"})
        EXPECT_FALSE(IsFinishedFlowFileName(name)) << name;
}

}  // namespace
}  // namespace tallowmere
