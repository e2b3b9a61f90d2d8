// Connection strings as the configuration keeps them, and as ODBC drivers read them.
#include <gtest/gtest.h>

#include "config/DriverConnectionString.h"
#include "text/SplitString.h"

namespace tallowmere {
namespace {

TEST(DriverConnectionString, QuotedItemsBecomeBracedValues) {
    const struct {
        const char* Held;
        const char* Driver;
    } cases[] = {
        {"Driver=SQLite3;Database=/tmp/f.db", "Driver=SQLite3;Database=/tmp/f.db"},
        {"Driver={PostgreSQL Unicode};Server=h;Pwd=a\"b}",
         "Driver={PostgreSQL Unicode};Server=h;Pwd=a\"b}"},
        {"Driver=X;Uid=u;\"PWD=a;b\"", "Driver=X;Uid=u;PWD={a;b}"},
        {"Driver=X; \"PWD=a;b}c\\\"d\"", "Driver=X; PWD={a;b}}c\"d}"},
        {"\"PWD=;\";Server=h", "PWD={;};Server=h"},
        {"Driver=X;\"PWD=a;b\"  ", "Driver=X;PWD={a;b}"},
        {"Driver=X;\"", "Driver=X;\""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(DriverConnectionString(c.Held), c.Driver) << c.Held;
}

// What the split reads from the held form is what the driver gets inside the braces.
TEST(DriverConnectionString, KeepsThePasswordTheSplitReads) {
    const std::string held = "Driver=X;\"PWD=x;}\\\"{y\"";
    EXPECT_EQ(SplitString(held, ";", false).back(), "PWD=x;}\"{y");
    EXPECT_EQ(DriverConnectionString(held), "Driver=X;PWD={x;}}\"{y}");
}

}  // namespace
}  // namespace tallowmere
