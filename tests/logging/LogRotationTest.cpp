// The log files over months: a new file each day and at a size, a set number kept, UTF-8 with LF
// chosen by the rules; and when a source's change of version is told.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "logging/TLogger.h"
#include "reception/TVersionLines.h"
#include "tests/output/OutputTestSupport.h"

namespace tallowmere {
namespace {

using namespace std::chrono_literals;
using testing::ListFiles;
using testing::MaskTimestamps;
using testing::ReadAsciiUtf16File;
using testing::ReadFile;
using testing::TTempFolder;
using testing::WaitFor;

struct TDueCase {
    const char* What;
    TLogRules Rules;
    const char* FileDay;
    std::uint64_t Bytes;
    bool FileUtf8;
    bool Due;
};

TEST(LogRotation, AFileEndsAtTheDayItsSizeOrAChangeOfEncoding) {
    const TLogRules daily;  // daily, 64 MiB, UTF-16
    TLogRules noDaily;
    noDaily.Daily = false;
    TLogRules noSize;
    noSize.RotateMiB = 0;
    TLogRules utf8;
    utf8.Utf8 = true;
    constexpr std::uint64_t MiB64 = 64ull << 20;
    const std::string now = "20240131235959";
    for (const TDueCase& c : {
             TDueCase{"same day, small", daily, "20240131", 100, false, false},
             TDueCase{"another day", daily, "20240130", 100, false, true},
             TDueCase{"another day, not daily", noDaily, "20240130", 100, false, false},
             TDueCase{"at the size", daily, "20240131", MiB64, false, true},
             TDueCase{"just below the size", daily, "20240131", MiB64 - 1, false, false},
             TDueCase{"no size limit", noSize, "20240131", MiB64 * 100, false, false},
             TDueCase{"UTF-8 chosen over a UTF-16 file", utf8, "20240131", 0, false, true},
             TDueCase{"UTF-16 chosen over a UTF-8 file", daily, "20240131", 0, true, true},
             TDueCase{"UTF-8 file, UTF-8 chosen", utf8, "20240131", 0, true, false},
         })
        EXPECT_EQ(TLogger::RotationDue(c.Rules, now, c.FileDay, c.Bytes, c.FileUtf8), c.Due)
            << c.What;
}

TEST(LogRotation, AFullFileContinuesInANewOneAndOnlyTheNewestFilesAreKept) {
    TTempFolder dir;
    // Four files of earlier runs, and files of other names that are never touched.
    for (const char* name :
         {"NetFlow_20200101000000.log", "NetFlow_20200102000000.log", "NetFlow_20200103000000.log",
          "NetFlow_20200104000000.log", "NetFlow_old.log", "other_20200101000000.log"})
        testing::WriteFile(dir / name, "x");
    TLogRules rules;
    rules.RotateMiB = 1;
    rules.KeepFiles = 3;
    {
        TLogger logger(dir / "NetFlow_%s.log");
        logger.SetRules(rules);
        logger.Log(2, "first");
        ASSERT_TRUE(WaitFor([&] { return !logger.CurrentFileName().empty(); }));
        const std::string first = logger.CurrentFileName();
        // About 1.2 MiB of UTF-16 text: the file passes 1 MiB, and the next pass starts another.
        const std::string filler(600, 'f');
        for (int n = 0; n < 1000; ++n) logger.Log(2, filler);
        ASSERT_TRUE(WaitFor([&] { return ReadFile(first).size() > (1u << 20); }, 10s));
        // The next lines come in a later second, so that the new file has a name of its own.
        std::this_thread::sleep_for(1100ms);
        logger.Log(2, "after the rotation");
        ASSERT_TRUE(WaitFor([&] { return logger.CurrentFileName() != first; }, 10s));
        const std::string second = logger.CurrentFileName();
        ASSERT_TRUE(WaitFor([&] {
            return ReadAsciiUtf16File(second).find("after the rotation") != std::string::npos;
        }));
        const std::string text = ReadAsciiUtf16File(second);
        EXPECT_EQ(text.substr(16, text.find("\r\n") - 16),
                  " [I] [-] [-] Log continued from \"" + first + "\"");
        // The first file took the number to three, deleting two; the second deletes one more.
        EXPECT_NE(
            text.find("Deleted old log file \"" + (dir / "NetFlow_20200103000000.log") + "\""),
            std::string::npos)
            << text;
    }
    // Three of the pattern kept: the last of the earlier runs and the two of this one.
    const auto names = ListFiles(dir.Path());
    ASSERT_EQ(names.size(), 5u);
    EXPECT_EQ(names[0], "NetFlow_20200104000000.log");
    EXPECT_EQ(MaskTimestamps(names[1]), "NetFlow_<T>.log");
    EXPECT_EQ(MaskTimestamps(names[2]), "NetFlow_<T>.log");
    EXPECT_EQ(names[3], "NetFlow_old.log");
    EXPECT_EQ(names[4], "other_20200101000000.log");
}

TEST(LogEncoding, Utf8FilesEndLinesWithLfAndReplaceStrayBytes) {
    TTempFolder dir;
    TLogRules rules;
    rules.Utf8 = true;
    TLogger logger(dir / "NetFlow_%s.log");
    logger.SetRules(rules);
    logger.Log("192.0.2.7", 2,
               "Stopping \xC3\xBC \xE2\x82\xAC a\xFF"
               "b",
               0);
    logger.Log(10, "second");
    ASSERT_TRUE(WaitFor([&] {
        const auto names = ListFiles(dir.Path());
        return names.size() == 1 && ReadFile(dir / names[0]).find("second\n") != std::string::npos;
    }));
    EXPECT_EQ(MaskTimestamps(ReadFile(dir / ListFiles(dir.Path())[0])),
              "[<T>] [I] [192.0.2.7] [0] Stopping \xC3\xBC \xE2\x82\xAC a\xEF\xBF\xBD"
              "b\n"
              "[<T>] [E] [-] [-] second\n");
}

TEST(LogEncoding, AChangeOfEncodingStartsAFileOfItsOwnEvenWithinOneSecond) {
    TTempFolder dir;
    TLogger logger(dir / "NetFlow_%s.log");
    logger.Log(2, "in UTF-16");
    ASSERT_TRUE(WaitFor([&] { return !logger.CurrentFileName().empty(); }));
    const std::string first = logger.CurrentFileName();
    TLogRules rules;
    rules.Utf8 = true;
    logger.SetRules(rules);
    logger.Log(2, "in UTF-8");
    ASSERT_TRUE(WaitFor([&] { return logger.CurrentFileName() != first; }, 5s));
    const std::string second = logger.CurrentFileName();
    ASSERT_TRUE(WaitFor([&] { return ReadFile(second).find("in UTF-8\n") != std::string::npos; }));
    EXPECT_EQ(MaskTimestamps(ReadAsciiUtf16File(first)), "[<T>] [I] [-] [-] in UTF-16\r\n");
    const std::string text = ReadFile(second);
    EXPECT_EQ(text.find('\0'), std::string::npos);
    EXPECT_EQ(text.find("\r"), std::string::npos);
    EXPECT_NE(text.find("Log continued from \"" + first + "\"\n"), std::string::npos) << text;
}

struct TSwitchCase {
    int Version;
    int Minute;                         // since the first switch
    std::optional<std::uint64_t> Told;  // empty: not told; else the switches not told before it
};

TEST(VersionLines, EachVersionIsToldOnceAnHourWithTheSwitchesSince) {
    TVersionLines lines;
    const auto start = TVersionLines::TClock::now();
    for (const TSwitchCase& c :
         {TSwitchCase{5, 0, 0}, TSwitchCase{9, 0, 0}, TSwitchCase{5, 1, std::nullopt},
          TSwitchCase{9, 1, std::nullopt}, TSwitchCase{5, 30, std::nullopt}, TSwitchCase{10, 31, 0},
          TSwitchCase{5, 60, 2}, TSwitchCase{9, 61, 1}, TSwitchCase{5, 62, std::nullopt},
          TSwitchCase{5, 200, 1}})
        EXPECT_EQ(lines.Switched(c.Version, start + std::chrono::minutes(c.Minute)), c.Told)
            << "V" << c.Version << " at minute " << c.Minute;
}

}  // namespace
}  // namespace tallowmere
