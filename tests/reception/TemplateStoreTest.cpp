// The state file of the templates on disk: what a store keeps is what the next one reads, less
// what grew too old or was removed.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "ReceptionTestSupport.h"
#include "reception/TTemplateStore.h"

namespace tallowmere {
namespace {

using namespace test;

std::int64_t HoursAgo(int hours) {
    return std::chrono::duration_cast<std::chrono::seconds>(
               (std::chrono::system_clock::now() - std::chrono::hours(hours)).time_since_epoch())
        .count();
}

TStoredTemplate V9Template(const std::string& source, std::uint16_t id, std::int64_t received) {
    return {source,
            9,
            TStoredTemplate::skTemplate,
            1,
            received,
            {static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id), 0, 1, 0, 8, 0, 4}};
}

TEST(TemplateStoreTest, TheNextStoreReadsWhatWasKeptLessTheOldAndTheRemoved) {
    TTempFolder folder;
    const std::string a = TTemplateStore::SourceKey("192.0.2.1", 2055);
    const std::string b = TTemplateStore::SourceKey("192.0.2.2", 2055);
    {
        TTemplateStore store(folder.Str(), nullptr);
        store.Put(V9Template(a, 256, HoursAgo(25)));
        store.Put(V9Template(a, 257, HoursAgo(2)));
        store.Put(V9Template(a, 258, HoursAgo(1)));
        store.Put(V9Template(b, 256, HoursAgo(0)));
        store.Remove(a, 9, 1, 258);
    }
    ASSERT_TRUE(std::filesystem::exists(folder.Path() / TTemplateStore::FileName));
    {
        TTemplateStore store(folder.Str(), nullptr);
        const auto ofA = store.TemplatesOf(a);
        ASSERT_EQ(ofA.size(), 1u);
        EXPECT_EQ(ofA[0].TemplateId(), 257);
        ASSERT_EQ(store.TemplatesOf(b).size(), 1u);
        store.RemoveAll(b, 9);
    }
    TTemplateStore store(folder.Str(), nullptr);
    EXPECT_EQ(store.TemplatesOf(a).size(), 1u);
    EXPECT_TRUE(store.TemplatesOf(b).empty());
    EXPECT_TRUE(store.TemplatesOf("192.0.2.1 2056").empty());
}

}  // namespace
}  // namespace tallowmere
