// Back-pressure between the threads that queue rows and a writer that is held up: rows wait
// while the writer makes progress and are refused only once it has made none for the router's
// patience, and then only for that stream. Real files; the hold-up is a writer of the test's
// own making that stalls before writing a batch.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <span>
#include <thread>

#include "output/TDataWriter.h"
#include "tests/output/OutputTestSupport.h"
#include "tests/output/StallingWorker.h"

namespace tallowmere {
namespace {

using namespace std::chrono_literals;
using testing::CsvText;
using testing::ListFiles;
using testing::PlainCsvLine;
using testing::ReadFile;
using testing::StallingWorkers;
using testing::TTempFolder;
using testing::V5LikeHeader;
using testing::V5LikeRow;
using testing::WaitFor;

// Streams with sender id 1 stall on first, all others on second.
TDataWriter StallingRouter(const std::string& folder, const std::atomic<bool>& first,
                           const std::atomic<bool>& second) {
    return TDataWriter(StallingWorkers(folder, first, second), {}, nullptr);
}

// Queues rows 1..count in calls of 30, as a receiver does; returns how many were taken.
int QueueNumberedRows(TDataWriter& writer, int handle, int count) {
    TRowList rows(30);
    int next = 1;
    int taken = 0;
    while (next <= count) {
        const int n = std::min(30, count - next + 1);
        for (int i = 0; i < n; ++i) rows[static_cast<std::size_t>(i)] = V5LikeRow(next + i);
        const std::size_t got =
            writer.QueueRows(handle, std::span(rows).first(static_cast<std::size_t>(n)));
        taken += static_cast<int>(got);
        next += n;
    }
    return taken;
}

std::string AllFiles(const std::string& folder) {
    std::string text;
    for (const auto& name : ListFiles(folder)) text += ReadFile(folder + "/" + name);
    return text;
}

// Half a second of stall fills the pending buffer many times over at this rate; every row
// waits for room instead of being refused, and the file holds them all, in order.
TEST(BackPressure, AWriterStalledForHalfASecondLosesNothing) {
    TTempFolder dir;
    const std::string folder = dir.Prefix();
    // Stalled from the start: the first batch is held, the pending buffer fills at once and
    // every later row waits until the writer moves again.
    std::atomic<bool> stalled{true}, other{false};
    TDataWriter writer = StallingRouter(folder, stalled, other);
    const int handle = writer.SetHeaders("192.0.2.1", 5, 1, V5LikeHeader());
    constexpr int Count = 200000;
    const auto start = std::chrono::steady_clock::now();
    std::thread stall([&] {
        std::this_thread::sleep_for(500ms);
        stalled = false;
    });
    EXPECT_EQ(QueueNumberedRows(writer, handle, Count), Count);
    stall.join();
    EXPECT_GE(std::chrono::steady_clock::now() - start, 500ms);  // the rows did wait
    const std::string expected = PlainCsvLine(V5LikeHeader()) + CsvText(1, Count);
    ASSERT_TRUE(WaitFor([&] { return AllFiles(dir.Path()).size() >= expected.size(); }));
    // 200,000 rows take two files of 100,000 records and the rest in a third.
    std::string rows;
    for (const auto& name : ListFiles(dir.Path())) {
        const std::string text = ReadFile(dir / name);
        rows += text.substr(PlainCsvLine(V5LikeHeader()).size());
    }
    EXPECT_TRUE(rows == CsvText(1, Count));
    EXPECT_EQ(writer.WrittenRows("192.0.2.1"), static_cast<std::uint64_t>(Count));
}

// A stream that was quiet for longer than the patience is not taken for a stuck one: a burst
// larger than its pending buffer waits for the writer's next pass and is written whole.
TEST(BackPressure, ABurstAfterAQuietSpellIsTakenWhole) {
    TTempFolder dir;
    const std::string folder = dir.Prefix();
    std::atomic<bool> stalled{false}, other{false};
    TDataWriter writer = StallingRouter(folder, stalled, other);
    const int handle = writer.SetHeaders("192.0.2.1", 5, 1, V5LikeHeader());
    std::this_thread::sleep_for(TDataWriter::Patience + 300ms);
    const int count = static_cast<int>(3 * MaxPendingRows);
    EXPECT_EQ(QueueNumberedRows(writer, handle, count), count);
    EXPECT_TRUE(WaitFor(
        [&] { return writer.WrittenRows("192.0.2.1") == static_cast<std::uint64_t>(count); }));
}

// A writer held up beyond the patience refuses what does not fit (the rows stay with the
// caller, as before), while another stream of the same source keeps taking and writing rows
// without waiting; once the writer moves again it takes rows again.
TEST(BackPressure, AWriterStalledBeyondPatienceRefusesWhileAnotherStreamKeepsWriting) {
    TTempFolder dir;
    const std::string folder = dir.Prefix();
    std::atomic<bool> stalled{true}, other{false};
    TDataWriter writer = StallingRouter(folder, stalled, other);
    const int stuck = writer.SetHeaders("192.0.2.1", 5, 1, V5LikeHeader());
    const int flowing = writer.SetHeaders("192.0.2.1", 5, 2, V5LikeHeader());

    // The stalled batch and a full pending buffer are taken; the rest is refused after the
    // patience.
    const int offered = static_cast<int>(3 * MaxPendingRows);
    const auto start = std::chrono::steady_clock::now();
    const int taken = QueueNumberedRows(writer, stuck, offered);
    const auto waited = std::chrono::steady_clock::now() - start;
    // The batch in the stalled writer holds what had come when it was swapped out.
    EXPECT_GT(taken, static_cast<int>(MaxPendingRows));
    EXPECT_LE(taken, static_cast<int>(2 * MaxPendingRows));
    EXPECT_GE(waited, TDataWriter::Patience - 50ms);
    // Refused at once now: no room was made for longer than the patience.
    TRowList more = {V5LikeRow(1)};
    const auto again = std::chrono::steady_clock::now();
    EXPECT_EQ(writer.QueueRows(stuck, more), 0u);
    EXPECT_EQ(more[0], V5LikeRow(1));
    EXPECT_LT(std::chrono::steady_clock::now() - again,
              std::chrono::milliseconds(TDataWriter::Patience) / 2);

    EXPECT_EQ(QueueNumberedRows(writer, flowing, 50000), 50000);
    ASSERT_TRUE(WaitFor([&] { return writer.WrittenRows("192.0.2.1") == 50000; }));

    stalled = false;
    ASSERT_TRUE(WaitFor([&] { return writer.QueueRows(stuck, more) == 1; }));
    EXPECT_TRUE(WaitFor([&] {
        return writer.WrittenRows("192.0.2.1") == static_cast<std::uint64_t>(50000 + taken + 1);
    }));
}

}  // namespace
}  // namespace tallowmere
