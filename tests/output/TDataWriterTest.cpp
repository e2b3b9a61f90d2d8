// Stream routing: handles, stream keys and headers, queuing and refusal.
#include <gtest/gtest.h>

#include "output/TDataWriter.h"
#include "output/files/TFileDataWriterWorker.h"
#include "tests/output/OutputTestSupport.h"

namespace tallowmere {
namespace {

using testing::TTempFolder;

class DataWriterTest : public ::testing::Test {
  protected:
    TTempFolder FDir;
    TDataWriter FWriter{dtFlatFile, FDir.Prefix(), fftCSV, "", nullptr};

    THeaderList Header(int firstWidth = 15) { return {{"SrcAddr", firstWidth}, {"Packets", 10}}; }
};

TEST_F(DataWriterTest, HandlesCountFromOneAndAreGivenOncePerStream) {
    EXPECT_EQ(FWriter.SetHeaders("192.0.2.1", 5, 0, Header()), 1);
    EXPECT_EQ(FWriter.SetHeaders("192.0.2.2", 5, 0, Header()), 2);
    EXPECT_EQ(FWriter.SetHeaders("192.0.2.1", 5, 0, Header()), 1);
    EXPECT_EQ(FWriter.SetHeaders("192.0.2.2", 5, 0, Header()), 2);
}

TEST_F(DataWriterTest, EveryKeyPartAndTheExactHeaderTellStreamsApart) {
    struct TKey {
        std::string Source;
        int TemplateId;
        int SenderId;
        THeaderList Headers;
    };
    const std::vector<TKey> keys = {
        {"192.0.2.1", 5, 0, Header()},
        {"192.0.2.1", 5, 0, Header(16)},                          // one width changed
        {"192.0.2.1", 5, 0, {{"srcaddr", 15}, {"Packets", 10}}},  // a name's case changed
        {"192.0.2.1", 5, 0, {{"SrcAddr", 15}}},                   // a field fewer
        {"192.0.2.1", 7, 0, Header()},                            // template id
        {"192.0.2.1", 5, 1, Header()},                            // sender id
        {"2001:db8::a", 5, 0, Header()},
        {"2001:DB8::A", 5, 0, Header()},  // letter case of the source
    };
    int expected = 1;
    for (const auto& key : keys)
        EXPECT_EQ(FWriter.SetHeaders(key.Source, key.TemplateId, key.SenderId, key.Headers),
                  expected++)
            << key.Source << " " << key.TemplateId << " " << key.SenderId;
    expected = 1;
    for (const auto& key : keys)
        EXPECT_EQ(FWriter.SetHeaders(key.Source, key.TemplateId, key.SenderId, key.Headers),
                  expected++);
}

TEST_F(DataWriterTest, OldHandleKeepsWorkingAfterTheHeaderChanged) {
    const int oldHandle = FWriter.SetHeaders("192.0.2.1", 9, 256, Header());
    const int newHandle = FWriter.SetHeaders("192.0.2.1", 9, 256, Header(16));
    ASSERT_NE(oldHandle, newHandle);
    TRow row{"10.0.0.1", "3"};
    EXPECT_TRUE(FWriter.WriteData(oldHandle, std::move(row)));
    TRow other{"10.0.0.2", "4"};
    EXPECT_TRUE(FWriter.WriteData(newHandle, std::move(other)));
}

TEST_F(DataWriterTest, UnknownHandlesRefuseAndLeaveTheRowWithTheCaller) {
    FWriter.SetHeaders("192.0.2.1", 5, 0, Header());
    for (int handle : {0, -1, 2, 1000}) {
        TRow row{"10.0.0.1", "3"};
        EXPECT_FALSE(FWriter.WriteData(handle, std::move(row))) << handle;
        EXPECT_EQ(row, (TRow{"10.0.0.1", "3"}));
    }
}

TEST_F(DataWriterTest, AnEmptyHeaderGetsNoStream) {
    EXPECT_EQ(FWriter.SetHeaders("192.0.2.1", 5, 0, {}), 0);
    EXPECT_EQ(FWriter.SetHeaders("192.0.2.1", 5, 0, Header()), 1);
}

TEST_F(DataWriterTest, ByKeyGoesToTheFirstStreamOfTheKeyWhateverItsHeader) {
    FWriter.SetHeaders("192.0.2.1", 5, 0, {{"A", 3}});
    FWriter.SetHeaders("192.0.2.1", 5, 0, {{"B", 3}});
    TRow row{"x"};
    ASSERT_TRUE(FWriter.WriteData("192.0.2.1", 5, 0, std::move(row)));
    TRow unknown{"y"};
    EXPECT_FALSE(FWriter.WriteData("192.0.2.9", 5, 0, std::move(unknown)));
    EXPECT_EQ(unknown, TRow{"y"});
    ASSERT_TRUE(testing::WaitFor([&] { return testing::ListFiles(FDir.Path()).size() == 1; }));
    const auto file = FDir / testing::ListFiles(FDir.Path())[0];
    ASSERT_TRUE(testing::WaitFor([&] { return testing::ReadFile(file) == "A\r\nx\r\n"; }));
}

TEST(DataWriter, DatabaseDestinationGivesDatabaseStreams) {
    // No database is reachable through this string: the worker keeps its batch and the row
    // refusal and handle rules are the same as for files.
    TDataWriter writer(dtDatabase, "NFLOW_", fftCSV, "Driver=Nonexistent;", nullptr);
    EXPECT_EQ(writer.SetHeaders("192.0.2.1", 5, 0, {{"A", 3}}), 1);
    EXPECT_EQ(writer.SetHeaders("192.0.2.1", 5, 0, {{"A", 3}}), 1);
    EXPECT_TRUE(writer.WriteData(1, TRow{"x"}));
}

TEST(DataWriter, UnknownDestinationTypeGivesNoStream) {
    TDataWriter writer(static_cast<TDestinationType>(7), "/nonexistent/", fftCSV, "", nullptr);
    EXPECT_EQ(writer.SetHeaders("192.0.2.1", 5, 0, {{"A", 3}}), 0);
    TRow row{"x"};
    EXPECT_FALSE(writer.WriteData(1, std::move(row)));
}

TEST(WorkerFields, OutOfRangeFieldsHaveDefaults) {
    TFileDataWriterWorker worker(fftCSV, "/nonexistent/", "192.0.2.1", 5, 0,
                                 {{"SrcAddr", 15}, {"Packets", 10}, {"Tos", 3}}, nullptr);
    EXPECT_EQ(worker.Count(), 3);
    struct TCase {
        int Index;
        std::string Name;
        int Size;
    };
    for (const TCase& c :
         {TCase{-1, "", 10}, TCase{0, "SrcAddr", 15}, TCase{2, "Tos", 3}, TCase{3, "", 10}}) {
        EXPECT_EQ(worker.GetFieldName(c.Index), c.Name) << c.Index;
        EXPECT_EQ(worker.GetFieldSize(c.Index), c.Size) << c.Index;
    }
}

}  // namespace
}  // namespace tallowmere
