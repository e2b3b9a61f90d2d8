// The destination table: which row takes a configuration, what each row asks of it, and a new
// destination made of one writer and one row, given to the router.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "config/NFAppConfiguration.h"
#include "output/Destinations.h"
#include "output/TDataWriter.h"
#include "output/TDataWriterWorker.h"
#include "tests/output/OutputTestSupport.h"

namespace tallowmere {
namespace {

using testing::V5LikeHeader;
using testing::V5LikeRow;
using testing::WaitFor;

// Turns a missing row into text, so that a failed lookup shows up as a failed comparison and not
// as a null dereference.
std::string NameOf(const TDestination* destination) {
    return destination != nullptr ? destination->Name : "(none)";
}

TEST(DestinationTable, TheDestinationTypeAndTheDriverItemChooseTheRow) {
    const TDestinationTable& table = StandardDestinations();
    struct TCase {
        TDestinationType Type;
        std::string ConnectionString;
        std::string Expected;
    };
    // Files are chosen by type alone, whatever the connection string says. For databases the value
    // of the Driver item is compared as a whole, without regard to case, braces or surrounding
    // blanks, so "ClickHouseODBC" falls to the general ODBC row. Type 7 belongs to no row, and
    // naming a known driver does not help it.
    const std::vector<TCase> cases = {
        {dtFlatFile, "", "files"},
        {dtFlatFile, "Driver=ClickHouse;Server=127.0.0.1", "files"},
        {dtDatabase, "Driver=PostgreSQL Unicode;Server=127.0.0.1;Database=flows", "ODBC database"},
        {dtDatabase, "Driver=ClickHouse;Server=127.0.0.1", "ClickHouse"},
        {dtDatabase, " driver = {clickhouse} ;Server=127.0.0.1", "ClickHouse"},
        // Named elsewhere than in the Driver item, ClickHouse is not the driver.
        {dtDatabase, "Driver=SQLite3;Database=/srv/ClickHouse.db", "ODBC database"},
        {dtDatabase, "Driver=ClickHouseODBC;Server=127.0.0.1", "ODBC database"},
        {dtDatabase, "", "ODBC database"},
        {static_cast<TDestinationType>(7), "Driver=ClickHouse", "(none)"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(NameOf(table.Find(c.Type, c.ConnectionString)), c.Expected)
            << int{c.Type} << " " << c.ConnectionString;
}

TEST(DestinationTable, EachRowReadsItsPlaceFromTheConfiguration) {
    const TDestinationTable& table = StandardDestinations();
    TNFAppConfiguration config;
    config.SetOutputFolder("/srv/flows");
    config.SetFlatFileType(fftFixed);
    config.SetCompressed(true);
    // Set before the file row is looked up, to show that a connection string left in the
    // configuration does not draw a flat-file destination to the database rows.
    config.SetConnectionString("Driver=ClickHouse;Server=127.0.0.1");

    config.SetDestinationType(dtFlatFile);
    const TDestination* files = table.Find(config);
    ASSERT_NE(files, nullptr);
    // The folder was set without a closing slash and the prefix has one, as file names are
    // appended to it directly.
    const TDestinationPlace filePlace = files->PlaceOf(config);
    EXPECT_EQ(filePlace.Type, dtFlatFile);
    EXPECT_EQ(filePlace.NamePrefix, "/srv/flows/");
    EXPECT_EQ(filePlace.FlatFileType, fftFixed);
    EXPECT_TRUE(filePlace.Compressed);
    EXPECT_FALSE(files->TakesMilliseconds);
    EXPECT_EQ(files->Describe(config), "fixed-width files, zstd-compressed");
    EXPECT_EQ(files->Unready(config), "");
    EXPECT_FALSE(files->TestConnection);

    config.SetDestinationType(dtDatabase);
    const TDestination* clickHouse = table.Find(config);
    ASSERT_NE(clickHouse, nullptr);
    EXPECT_EQ(clickHouse->Name, "ClickHouse");
    // Compression is still switched on in the configuration here, but it concerns files only: the
    // place of a table comes back uncompressed.
    const TDestinationPlace tablePlace = clickHouse->PlaceOf(config);
    EXPECT_EQ(tablePlace.Type, dtDatabase);
    EXPECT_EQ(tablePlace.NamePrefix, "NFLOW_");
    EXPECT_EQ(tablePlace.ConnectionString, "Driver=ClickHouse;Server=127.0.0.1");
    EXPECT_FALSE(tablePlace.Compressed);
    EXPECT_EQ(clickHouse->Describe(config), "database tables");
    EXPECT_TRUE(clickHouse->TakesMilliseconds);
    EXPECT_TRUE(clickHouse->TestConnection);

    // A blank string has no Driver item, so the lookup falls back to the ODBC row. The lookup
    // still succeeds, and it is Unready that reports the missing setting; an empty text from
    // Unready means ready.
    config.SetConnectionString("  ");
    EXPECT_EQ(NameOf(table.Find(config)), "ODBC database");
    EXPECT_EQ(table.Find(config)->Unready(config), "Connection string is empty");
    config.SetDestinationType(dtFlatFile);
    config.SetOutputFolder(" \t");
    EXPECT_EQ(table.Find(config)->Unready(config), "Output path is empty");
}

// A destination the collector does not have, a message bus, as one writer and one row. The
// writer is a test double: it keeps each batch it is given in memory instead of sending it.
class TMessageBusDouble : public TDataWriterWorker {
  public:
    // The headers are moved out of made, so the caller must not use them afterwards. The lock and
    // the list are kept as references and belong to the test, which has to keep both alive longer
    // than this object.
    TMessageBusDouble(TNewWriter& made, std::mutex& lock, std::vector<TRowList>& sent)
        : TDataWriterWorker(made.Place.NamePrefix, made.Source, made.TemplateId, made.SenderId,
                            std::move(made.Headers), made.Logger),
          FLock(lock),
          FSent(sent) {}
    // Stop has to be called here and not be left to the base destructor: by then this part of the
    // object is gone and virtual calls no longer reach the WriteBatch below.
    ~TMessageBusDouble() override { Stop(); }

  protected:
    // Copies the batch into the test's list, reports it as stored and returns true. The test
    // relies on this when it expects all 50 rows under Written and none under Failed.
    bool WriteBatch() override {
        {
            // The lock covers the copy alone and is released before BatchStored is called.
            std::lock_guard guard(FLock);
            FSent.push_back(*FWriteBuffer);
        }
        BatchStored(1000000);
        return true;
    }

  private:
    std::mutex& FLock;
    std::vector<TRowList>& FSent;
};

TEST(DestinationTable, ANewDestinationIsOneWriterAndOneRow) {
    // The number matters only in that the row and the place below carry the same one, which is how
    // the table finds the row.
    constexpr auto MessageBus = static_cast<TDestinationType>(2);
    std::mutex lock;
    std::vector<TRowList> sent;
    TDestination bus;
    bus.Name = "message bus (test double)";
    bus.Type = MessageBus;
    bus.TakesMilliseconds = true;
    // The lambda captures lock and sent by reference. They are declared before the writer and so
    // destroyed after it, together with the workers made here.
    bus.Make = [&](TNewWriter& made) -> std::unique_ptr<TDataWriterWorker> {
        return std::make_unique<TMessageBusDouble>(made, lock, sent);
    };
    const TDestinationTable table({bus});

    TDestinationPlace place;
    place.Type = MessageBus;
    place.NamePrefix = "flows.";
    TDataWriter writer(table, place, nullptr);
    const int handle = writer.SetHeaders("192.0.2.1", 5, 0, V5LikeHeader());
    // The first stream gets handle 1; 0 is the answer when no stream is made, as the last test of
    // this file shows.
    ASSERT_EQ(handle, 1);
    EXPECT_TRUE(writer.TakesMilliseconds(handle));
    EXPECT_EQ(writer.LineFormatOf(handle), nullptr);
    TRowList rows;
    for (int n = 1; n <= 50; ++n) rows.push_back(V5LikeRow(n));
    // QueueRows returns how many rows it took, so anything below 50 ends the test before the
    // counts are looked at.
    ASSERT_EQ(writer.QueueRows(handle, rows), rows.size());
    // Drain comes before the counts and the list are read, because rows still queued would be
    // missing from both.
    writer.Drain();

    const TDataWriter::TSourceOutput output = writer.SourceOutput("192.0.2.1");
    EXPECT_EQ(output.Written, 50u);
    EXPECT_EQ(output.Failed + output.UnwrittenAtStop, 0u);
    TRowList received;
    {
        std::lock_guard guard(lock);
        // How the 50 rows are divided into batches is left open. Joined in the order of arrival
        // they must be rows 1 to 50, which also rules out lost, repeated or reordered rows.
        for (const TRowList& batch : sent)
            received.insert(received.end(), batch.begin(), batch.end());
    }
    ASSERT_EQ(received.size(), 50u);
    for (int n = 1; n <= 50; ++n)
        EXPECT_EQ(received[static_cast<std::size_t>(n - 1)], V5LikeRow(n));
}

// With no rows in the table the lookup finds nothing, and SetHeaders answers with handle 0 instead
// of failing in some other way.
TEST(DestinationTable, ARouterOfATableThatTakesNoSuchTypeMakesNoStreams) {
    const TDestinationTable table(std::vector<TDestination>{});
    TDataWriter writer(table, TDestinationPlace{}, nullptr);
    EXPECT_EQ(writer.SetHeaders("192.0.2.1", 5, 0, V5LikeHeader()), 0);
}

}  // namespace
}  // namespace tallowmere
