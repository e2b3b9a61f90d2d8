// What the router says keeps its rows from being written, as the health answer shows it: an
// output folder that is missing, removed or under a plain file (and made when missing), writes
// that fail until one goes in again, and a writer that has made no room for longer than the
// bound. Real files; the hold-up is a writer of the test's own making that stalls.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "output/TDataWriter.h"
#include "tests/output/OutputTestSupport.h"
#include "tests/output/StallingWorker.h"

namespace tallowmere {
namespace {

using namespace std::chrono_literals;
using testing::StallingWorkers;
using testing::TTempFolder;
using testing::V5LikeHeader;
using testing::V5LikeRow;
using testing::WaitFor;

bool Says(const std::vector<std::string>& problems, const std::string& text) {
    for (const std::string& problem : problems)
        if (problem.find(text) != std::string::npos) return true;
    return false;
}

TEST(WriterProblems, AFolderThatIsMissingOrRemovedIsSaidUntilItIsMadeAndWrittenAgain) {
    TTempFolder dir;
    const std::string folder = dir / "a/flows";
    TDataWriter writer(dtFlatFile, folder + "/", fftCSV, "", nullptr);
    EXPECT_TRUE(Says(writer.Problems(), "\"" + folder + "\" cannot be used: No such file"));
    // Made, with the folder above it, and then nothing is wrong.
    EXPECT_EQ(writer.Prepare(), "");
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_EQ(writer.Problems(), std::vector<std::string>{});
    const int handle = writer.SetHeaders("192.0.2.1", 5, 0, V5LikeHeader());
    ASSERT_TRUE(writer.WriteData(handle, V5LikeRow(1)));
    ASSERT_TRUE(WaitFor([&] { return writer.WrittenRows("192.0.2.1") == 1; }));

    // Removed while rows come: the folder is missing, and the stream's writes fail.
    std::filesystem::remove_all(folder);
    ASSERT_TRUE(writer.WriteData(handle, V5LikeRow(2)));
    ASSERT_TRUE(WaitFor([&] { return Says(writer.Problems(), "its writes fail"); }));
    EXPECT_TRUE(Says(writer.Problems(), "the writer of 192.0.2.1 (stream 5, sender 0)"));
    EXPECT_TRUE(Says(writer.Problems(), "No such file"));
    // Made again: the batch kept for the next pass goes in, and nothing is wrong any more.
    EXPECT_EQ(writer.Prepare(), "");
    ASSERT_TRUE(WaitFor([&] { return writer.Problems().empty(); })) << writer.Problems().front();
    EXPECT_EQ(writer.WrittenRows("192.0.2.1"), 2u);
}

TEST(WriterProblems, AFolderUnderAPlainFileCannotBeMade) {
    TTempFolder dir;
    std::ofstream(dir / "plain") << "x";
    const std::string folder = dir / "plain/flows";
    TDataWriter writer(dtFlatFile, folder + "/", fftCSV, "", nullptr);
    EXPECT_EQ(writer.Prepare(),
              "The output folder \"" + folder + "\" cannot be used: Not a directory");
    EXPECT_TRUE(Says(writer.Problems(), "Not a directory"));
    std::ofstream(dir / "file") << "x";
    TDataWriter onAFile(dtFlatFile, dir / "file/", fftCSV, "", nullptr);
    EXPECT_EQ(onAFile.Prepare(), "The output folder \"" + (dir / "file") + "\" is not a folder");
}

TEST(WriterProblems, RowsThatWaitPastTheBoundAreSaidUntilTheWriterMovesAgain) {
    TTempFolder dir;
    std::atomic<bool> stalled{true}, other{false};
    TDataWriter writer(StallingWorkers(dir.Prefix(), stalled, other), {}, nullptr);
    writer.SetMaxHealthyWait(300ms);
    const int handle = writer.SetHeaders("192.0.2.1", 5, 1, V5LikeHeader());
    // A stream that is idle is not one whose rows wait.
    ASSERT_NE(writer.SetHeaders("192.0.2.2", 5, 2, V5LikeHeader()), 0);
    ASSERT_TRUE(writer.WriteData(handle, V5LikeRow(1)));
    ASSERT_TRUE(WaitFor([&] { return !writer.Problems().empty(); }));
    EXPECT_EQ(writer.Problems(),
              std::vector<std::string>{"the writer of 192.0.2.1 (stream 5, sender 1): rows have "
                                       "waited more than 300 ms to be written"});
    stalled = false;
    ASSERT_TRUE(WaitFor([&] { return writer.Problems().empty(); }));
    EXPECT_EQ(writer.WrittenRows("192.0.2.1"), 1u);
}

}  // namespace
}  // namespace tallowmere
