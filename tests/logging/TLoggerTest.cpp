// The logger: line forms, the UTF-16LE log file, appending, the cap while the file cannot be
// opened, the window texts and the echo to standard error.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "logging/TLogger.h"
#include "logging/TUtf16Encoder.h"
#include "platform/EventLog.h"
#include "tests/output/OutputTestSupport.h"

namespace tallowmere {
namespace {

using testing::ListFiles;
using testing::ReadAsciiUtf16File;
using testing::ReadFile;
using testing::TTempFolder;
using testing::WaitFor;

using testing::MaskTimestamps;

struct TLineCase {
    int Severity;
    std::string Address;  // empty: the form without a source
    int Error;
    std::string Message;
    std::string Expected;  // after the timestamp
};

class LogLineTest : public ::testing::TestWithParam<TLineCase> {};

TEST_P(LogLineTest, FormsTheLineOfEachKind) {
    const TLineCase& c = GetParam();
    const std::string line =
        c.Address.empty()
            ? TLogger::FormatFileLine("20240131120500", c.Severity, c.Message)
            : TLogger::FormatFileLine("20240131120500", c.Severity, c.Address, c.Error, c.Message);
    EXPECT_EQ(line, "[20240131120500] " + c.Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, LogLineTest,
    ::testing::Values(
        TLineCase{10, "", 0, "Output path is empty", "[E] [-] [-] Output path is empty"},
        TLineCase{1, "", 0, "Connection test passed", "[S] [-] [-] Connection test passed"},
        TLineCase{2, "", 0, "i", "[I] [-] [-] i"}, TLineCase{3, "", 0, "w", "[W] [-] [-] w"},
        TLineCase{7, "", 0, "u", "[U] [-] [-] u"}, TLineCase{0, "", 0, "u", "[U] [-] [-] u"},
        TLineCase{10, "192.0.2.7", 10048, "Could not bind receiving UDP socket.",
                  "[E] [192.0.2.7] [10048] Could not bind receiving UDP socket."},
        TLineCase{10, "2001:db8::1", -1, "x", "[E] [2001:db8::1] [4294967295] x"},
        TLineCase{2, "192.0.2.7", 0, "two\r\nlines", "[I] [192.0.2.7] [0] two\r\nlines"}));

// The one log file of a folder, once it holds the wanted text.
std::string WaitForLogText(const TTempFolder& dir, const std::string& wanted) {
    std::string text;
    WaitFor([&] {
        const auto names = ListFiles(dir.Path());
        text = names.size() == 1 ? ReadAsciiUtf16File(dir / names[0]) : "";
        return text.find(wanted) != std::string::npos;
    });
    return text;
}

TEST(LoggerFile, LinesReachADatedUtf16FileWithoutByteOrderMark) {
    TTempFolder dir;
    TLogger logger(dir / "NetFlow_%s.log");
    logger.Log(10, "Output path is empty");
    logger.Log("192.0.2.7", 10, "Could not bind receiving UDP socket.", 10048);
    logger.Log("2001:db8::1", 2, "New sender", 0);
    const std::string text = WaitForLogText(dir, "New sender");
    EXPECT_EQ(MaskTimestamps(text),
              "[<T>] [E] [-] [-] Output path is empty\r\n"
              "[<T>] [E] [192.0.2.7] [10048] Could not bind receiving UDP socket.\r\n"
              "[<T>] [I] [2001:db8::1] [0] New sender\r\n");
    const auto names = ListFiles(dir.Path());
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(MaskTimestamps(names[0]), "NetFlow_<T>.log");
    EXPECT_EQ(logger.CurrentFileName(), dir / names[0]);
    EXPECT_EQ(ReadFile(dir / names[0]).substr(0, 2), std::string("[\0", 2));
}

TEST(LoggerFile, ExistingFileIsAppendedTo) {
    TTempFolder dir;
    TUtf16Encoder encoder;
    const std::string earlier = encoder.Encode("earlier line\r\n");
    testing::WriteFile(dir / "collector.log", earlier);
    {
        TLogger logger(dir / "collector.log");
        logger.Log(2, "next line");
        WaitForLogText(dir, "next line");
    }
    const std::string text = ReadAsciiUtf16File(dir / "collector.log");
    EXPECT_EQ(MaskTimestamps(text), "earlier line\r\n[<T>] [I] [-] [-] next line\r\n");
}

// The stop's own reports (refused rows, a writer's last error) come after the collector was told
// to stop, and a service has no standard error: they reach the file, and so does every line
// still queued when the logger is destroyed right after them. The logger knows no stop flag.
TEST(LoggerFile, LinesAfterAStopRequestAndThoseQueuedAtTheEndAreWritten) {
    TTempFolder dir;
    constexpr int Lines = 3000;
    {
        TLogger logger(dir / "NetFlow_%s.log");
        logger.Log(10, "12 rows were refused");
        EXPECT_NE(WaitForLogText(dir, "12 rows were refused").find("[E] [-] [-] 12 rows"),
                  std::string::npos);
        for (int n = 1; n <= Lines; ++n) logger.Log(2, "last " + std::to_string(n));
    }
    const auto names = ListFiles(dir.Path());
    ASSERT_EQ(names.size(), 1u);
    const std::string text = ReadAsciiUtf16File(dir / names[0]);
    for (int n : {1, 999, 1000, 1001, Lines})
        EXPECT_NE(text.find("last " + std::to_string(n) + "\r\n"), std::string::npos) << n;
    EXPECT_EQ(testing::SplitLines(text).size(), static_cast<std::size_t>(Lines + 1));
}

TEST(LoggerFile, NonAsciiTextIsWrittenAsUtf16AndStrayBytesAsReplacement) {
    TUtf16Encoder encoder;
    struct TCase {
        std::string Utf8;
        std::string Utf16;
    };
    for (const TCase& c :
         {TCase{"A", std::string("A\0", 2)}, TCase{"\xC3\xBC", std::string("\xFC\0", 2)},
          TCase{"\xE2\x82\xAC", "\xAC\x20"},
          TCase{"\xF0\x9F\x98\x80", std::string("\x3D\xD8\x00\xDE", 4)},
          TCase{"a\xFF"
                "b",
                std::string("a\0\xFD\xFF"
                            "b\0",
                            6)},
          TCase{"\xE2\x82", "\xFD\xFF\xFD\xFF"}})
        EXPECT_EQ(encoder.Encode(c.Utf8), c.Utf16) << c.Utf8;
}

TEST(LoggerFile, WhileTheFileCannotBeOpenedOnlyTheNewestLinesWait) {
    TTempFolder dir;
    const std::string folder = dir / "later";
    TLogger logger(folder + "/NetFlow_%s.log");
    constexpr int Lines = 25000;
    for (int n = 1; n <= Lines; ++n) logger.Log(2, "line " + std::to_string(n));
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    std::vector<int> numbers;
    ASSERT_TRUE(WaitFor([&] {
        const auto names = ListFiles(folder);
        if (names.size() != 1) return false;
        const std::string text = ReadAsciiUtf16File(folder + "/" + names[0]);
        // The file may be read while the logger is still writing it: wait for whole lines.
        if (text.size() < 2 || text.compare(text.size() - 2, 2, "\r\n") != 0) return false;
        numbers.clear();
        for (const auto& line : testing::SplitLines(text))
            numbers.push_back(std::stoi(line.substr(line.rfind(' ') + 1)));
        return !numbers.empty() && numbers.back() == Lines;
    }));
    // One pass may have taken a batch (at most 10,000 lines) before the open failed; that batch
    // waits whole, while the lines queued after it keep only the 10,000 newest. However late the
    // logger thread ran, the file therefore holds at most two runs of consecutive lines, no more
    // than 20,000 lines, and every one of the 10,000 newest.
    ASSERT_TRUE(std::is_sorted(numbers.begin(), numbers.end()));
    EXPECT_LE(numbers.size(), 20000u);
    EXPECT_EQ(std::adjacent_find(numbers.begin(), numbers.end()), numbers.end());
    int runs = 1;
    for (std::size_t i = 1; i < numbers.size(); ++i)
        if (numbers[i] != numbers[i - 1] + 1) ++runs;
    EXPECT_LE(runs, 2);
    const auto newest = std::find(numbers.begin(), numbers.end(), Lines - 9999);
    ASSERT_NE(newest, numbers.end());
    EXPECT_EQ(numbers.end() - newest, 10000);
}

// Stands in for the settings window (a display cannot be opened here): records the texts.
class TRecordingWindow : public ILogWindow {
  public:
    void PostLogText(const std::string& text) override {
        std::lock_guard guard(FLock);
        FTexts.push_back(text);
    }
    std::vector<std::string> Texts() {
        std::lock_guard guard(FLock);
        return FTexts;
    }

  private:
    std::mutex FLock;
    std::vector<std::string> FTexts;
};

TEST(LoggerWindow, WindowGetsTheShortFormAtOnce) {
    TTempFolder dir;
    TRecordingWindow window;
    TLogger logger(dir / "NetFlow_%s.log", &window);
    logger.Log("192.0.2.7", 3, "Datagram from unexpected sender", 0);
    logger.Log(1, "ok");
    const auto texts = window.Texts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(MaskTimestamps(texts[0]), "[<T>] [W] Datagram from unexpected sender");
    EXPECT_EQ(MaskTimestamps(texts[1]), "[<T>] [S] ok");
    WaitForLogText(dir, "ok");
}

TEST(LoggerEcho, FullLinesAreEchoedToStandardError) {
    TTempFolder dir;
    TLogger logger(dir / "NetFlow_%s.log");
    logger.SetEchoToStdErr(true);
    const std::string capture = dir / "stderr.txt";
    const int saved = ::dup(STDERR_FILENO);
    const int file = ::open(capture.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(file, 0);
    ::dup2(file, STDERR_FILENO);
    logger.Log("192.0.2.7", 10, "Grüße", 5);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    ::close(file);
    EXPECT_EQ(MaskTimestamps(ReadFile(capture)), "[<T>] [E] [192.0.2.7] [5] Grüße\n");
}

TEST(EventLog, MessagesAreDataNotFormats) {
    // No system log may be listening here; the call must simply not misread the message.
    TEventLog().Report("100%s done %n %d", "Tallowmere", false, false);
    TEventLog().Report("warning", "", false, true);
    TEventLog().Report("error", "Tallowmere", true, true);
}

}  // namespace
}  // namespace tallowmere
