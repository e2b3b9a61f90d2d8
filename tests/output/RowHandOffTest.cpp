// Handing many rows to the router at once (what a receiver does for each datagram): a prefix up
// to the pending bound is taken in order, the rest stays with the caller, and the rows a writer
// that keeps rows (the database writers) hands back in exchange can be filled again for any
// stream. Real files in temporary folders.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <mutex>
#include <span>

#include "logging/TLogger.h"
#include "output/TDataWriter.h"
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

// The only file in folder holds exactly text.
bool OnlyFileHolds(const std::string& folder, const std::string& text) {
    return WaitFor([&] {
        const auto names = ListFiles(folder);
        return names.size() == 1 && ReadFile(folder + "/" + names[0]) == text;
    });
}

TEST(RowHandOff, TakesAPrefixUpToThePendingBoundAndLeavesTheRestUntouched) {
    TTempFolder dir;
    const std::string folder = dir / "not-yet";  // the first batch is stuck until it exists
    TTempFolder logDir;
    TLogger logger(logDir / "NetFlow_%s.log");
    TDataWriter writer(dtFlatFile, folder + "/", fftCSV, "", &logger);
    const int handle = writer.SetHeaders("192.0.2.1", 5, 0, V5LikeHeader());
    const int offered = static_cast<int>(MaxPendingRows) + 5;
    TRowList rows;
    for (int n = 1; n <= offered; ++n) rows.push_back(V5LikeRow(n));

    ASSERT_EQ(writer.WriteRows(handle, rows), MaxPendingRows);
    for (int n = static_cast<int>(MaxPendingRows) + 1; n <= offered; ++n)
        EXPECT_EQ(rows[static_cast<std::size_t>(n - 1)], V5LikeRow(n)) << n;

    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    const std::string header = PlainCsvLine(V5LikeHeader());
    ASSERT_TRUE(OnlyFileHolds(folder, header + CsvText(1, static_cast<int>(MaxPendingRows))));
    const std::span<TRow> rest = std::span<TRow>(rows).subspan(MaxPendingRows);
    ASSERT_TRUE(WaitFor([&] { return writer.WriteRows(handle, rest) == rest.size(); }));
    EXPECT_TRUE(OnlyFileHolds(folder, header + CsvText(1, offered)));
}

// QueueRows waits for room while the writer makes progress, but a stream that makes none (its
// batch stuck) refuses once the router's patience is spent: what it cannot take stays with the
// caller, untouched, and is taken once it can.
TEST(RowHandOff, QueueRowsGivesUpOnAStreamThatMakesNoRoomAndTakesTheRestLater) {
    TTempFolder dir;
    const std::string folder = dir / "not-yet";
    TDataWriter writer(dtFlatFile, folder + "/", fftCSV, "", nullptr);
    const int handle = writer.SetHeaders("192.0.2.1", 5, 0, V5LikeHeader());
    const std::size_t full = 2 * MaxPendingRows;  // the stuck batch and a full pending buffer
    const int offered = static_cast<int>(full) + 30;
    TRowList rows;
    for (int n = 1; n <= offered; ++n) rows.push_back(V5LikeRow(n));
    const std::span<TRow> all(rows);
    ASSERT_EQ(writer.WriteRows(handle, all.first(MaxPendingRows)), MaxPendingRows);
    ASSERT_TRUE(WaitFor([&] { return writer.PendingCount(handle) == 0; }));
    ASSERT_EQ(writer.WriteRows(handle, all.subspan(MaxPendingRows, MaxPendingRows)),
              MaxPendingRows);

    const std::span<TRow> rest = all.subspan(full);
    for (int pass = 0; pass < 2; ++pass) {  // the second at once: no room for too long
        ASSERT_EQ(writer.QueueRows(handle, rest), 0u);
        for (int n = static_cast<int>(full) + 1; n <= offered; ++n)
            EXPECT_EQ(rows[static_cast<std::size_t>(n - 1)], V5LikeRow(n)) << n;
    }
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    ASSERT_TRUE(WaitFor([&] { return writer.QueueRows(handle, rest) == rest.size(); }));
    EXPECT_TRUE(OnlyFileHolds(folder, PlainCsvLine(V5LikeHeader()) + CsvText(1, offered)));
}

// A writer of the tests' own that keeps its batches as rows, as the database writers do, and
// copies every batch it is given into a list the test reads.
class TRowKeepingWorker : public TDataWriterWorker {
  public:
    TRowKeepingWorker(const std::string& source, int templateId, int senderId, THeaderList headers,
                      std::mutex& lock, TRowList& written)
        : TDataWriterWorker("", source, templateId, senderId, std::move(headers), nullptr),
          FLock(lock),
          FWritten(written) {}
    ~TRowKeepingWorker() override { Stop(); }

  protected:
    bool WriteBatch() override {
        if (!FWriteBuffer) return true;
        {
            std::lock_guard guard(FLock);
            FWritten.insert(FWritten.end(), FWriteBuffer->begin(), FWriteBuffer->end());
        }
        BatchStored(1000000);
        return true;
    }

  private:
    std::mutex& FLock;
    TRowList& FWritten;
};

// Batches come in all sizes: the rows of several written batches wait to be filled again, so
// that a receiver handing over more rows than the last batch held still gets storage back for
// each, instead of fresh memory that the writer would later free.
TEST(RowHandOff, RowsOfSeveralWrittenBatchesAreHandedBack) {
    std::mutex lock;
    TRowList stored;
    TDestination keeping;
    keeping.Name = "rows kept in memory (test double)";
    keeping.Make = [&](TNewWriter& made) -> std::unique_ptr<TDataWriterWorker> {
        return std::make_unique<TRowKeepingWorker>(made.Source, made.TemplateId, made.SenderId,
                                                   std::move(made.Headers), lock, stored);
    };
    TDataWriter writer(TDestinationTable({keeping}), {}, nullptr);
    const int handle = writer.SetHeaders("192.0.2.1", 5, 0, V5LikeHeader());
    TRowList expected;
    // Each batch is written only after the one before it was ended and kept. Every row handed
    // over takes one back, so 100 rows wait in the end; the last batch alone held one.
    for (const int batch : {100, 50, 1}) {
        TRowList rows;
        for (int i = 0; i < batch; ++i) {
            rows.push_back(V5LikeRow(static_cast<int>(expected.size()) + 1));
            expected.push_back(rows.back());
        }
        ASSERT_EQ(writer.WriteRows(handle, rows), rows.size());
        // The batch is stored before the writer has handed its rows back.
        ASSERT_TRUE(WaitFor([&] { return writer.WrittenRows("192.0.2.1") == expected.size(); }));
    }
    {
        std::lock_guard guard(lock);
        EXPECT_EQ(stored, expected);
    }
    TRowList empty(100);
    ASSERT_EQ(writer.WriteRows(handle, empty), empty.size());
    for (const TRow& row : empty) EXPECT_EQ(row.size(), V5LikeHeader().size());
}

// A file writer formats rows into lines as they are queued: the rows stay with the caller, as
// they were, to be filled again, and the file holds their lines.
TEST(RowHandOff, AFileStreamLeavesTheRowsItTookWithTheCaller) {
    TTempFolder dir;
    TDataWriter writer(dtFlatFile, dir.Prefix(), fftCSV, "", nullptr);
    const int handle = writer.SetHeaders("192.0.2.1", 5, 0, V5LikeHeader());
    TRowList rows;
    for (int n = 1; n <= 40; ++n) rows.push_back(V5LikeRow(n));
    ASSERT_EQ(writer.WriteRows(handle, rows), rows.size());
    for (int n = 1; n <= 40; ++n) EXPECT_EQ(rows[static_cast<std::size_t>(n - 1)], V5LikeRow(n));
    EXPECT_TRUE(OnlyFileHolds(dir.Path(), PlainCsvLine(V5LikeHeader()) + CsvText(1, 40)));
}

TEST(RowHandOff, NothingIsTakenForAnUnknownHandle) {
    TTempFolder dir;
    TDataWriter writer(dtFlatFile, dir.Prefix(), fftCSV, "", nullptr);
    TRowList rows = {V5LikeRow(1), V5LikeRow(2)};
    for (const int handle : {0, 1, -3}) {
        EXPECT_EQ(writer.WriteRows(handle, rows), 0u) << handle;
        EXPECT_EQ(writer.QueueRows(handle, rows), 0u) << handle;
        EXPECT_EQ(rows, (TRowList{V5LikeRow(1), V5LikeRow(2)}));
    }
    EXPECT_TRUE(ListFiles(dir.Path()).empty());
}

// A receiver keeps one set of rows and refills whatever it gets back, for whichever stream the
// next datagram belongs to; every stream's file must hold exactly its own rows.
TEST(RowHandOff, RowsHandedBackServeAnyStreamAndEveryFileHoldsExactlyItsRows) {
    TTempFolder dir;
    TDataWriter writer(dtFlatFile, dir.Prefix(), fftCSV, "", nullptr);
    const int wide = writer.SetHeaders("192.0.2.1", 5, 0, V5LikeHeader());
    const THeaderList narrowHeader = {{"Name", 20}, {"Count", 5}};
    const int narrow = writer.SetHeaders("192.0.2.2", 9, 256, narrowHeader);
    TRowList rows(40);
    std::string wideText = PlainCsvLine(V5LikeHeader());
    std::string narrowText = PlainCsvLine(narrowHeader);
    int n = 0;
    for (int round = 0; round < 6; ++round) {
        const bool toWide = round % 2 == 0;
        for (TRow& row : rows) {
            ++n;
            if (toWide) {
                const TRow values = V5LikeRow(n);
                row.clear();
                for (std::string_view value : values) row.push_back(value);
                wideText += PlainCsvLine(values);
            } else {
                row.clear();
                row.push_back("interface-with-a-long-name-" + std::to_string(n));
                row.push_back(std::to_string(n));
                narrowText += PlainCsvLine(row);
            }
        }
        ASSERT_EQ(writer.WriteRows(toWide ? wide : narrow, rows), rows.size());
        // Let the batch be written, so that the next call gets its rows back to refill.
        ASSERT_TRUE(WaitFor([&] { return writer.PendingCount(toWide ? wide : narrow) == 0; }));
    }
    ASSERT_TRUE(WaitFor([&] {
        std::string all;
        for (const auto& name : ListFiles(dir.Path())) all += ReadFile(dir / name);
        return all.size() == wideText.size() + narrowText.size();
    }));
    std::string wideFile, narrowFile;
    for (const auto& name : ListFiles(dir.Path()))
        (name.rfind("192.0.2.1", 0) == 0 ? wideFile : narrowFile) = ReadFile(dir / name);
    EXPECT_EQ(wideFile, wideText);
    EXPECT_EQ(narrowFile, narrowText);
}

}  // namespace
}  // namespace tallowmere
