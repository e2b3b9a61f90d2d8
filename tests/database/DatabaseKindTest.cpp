// How the database worker tells engines apart and writes names into statements.
#include <gtest/gtest.h>

#include "logging/LocalTimestamp.h"
#include "output/odbc/DatabaseStatements.h"
#include "output/odbc/TDatabaseKind.h"

namespace tallowmere {
namespace {

TEST(DatabaseKindTest, RecognisedFromTheDbmsNameOfTheDriver) {
    const struct {
        const char* Dbms;
        TDatabaseKind Kind;
    } cases[] = {
        {"Oracle", dkOracle},    {"MySQL", dkMySql},   {"MariaDB", dkMySql},
        {"mariadb", dkMySql},    {"ACCESS", dkAccess}, {"Microsoft SQL Server", dkSqlServer},
        {"PostgreSQL", dkOther}, {"SQLite", dkOther},  {"", dkOther},
    };
    for (const auto& c : cases) EXPECT_EQ(DatabaseKindOf(ProviderNameOf(c.Dbms)), c.Kind) << c.Dbms;
}

TEST(DatabaseKindTest, FirstMatchingKeyWinsInTheFixedOrder) {
    const struct {
        const char* Provider;
        TDatabaseKind Kind;
    } cases[] = {
        {"OraOLEDB.Oracle MySQL", dkOracle},  // ORA is tested first
        {"MySQL ACE", dkMySql},
        {"Microsoft.Jet.OLEDB.4.0", dkAccess},
        {"Microsoft.ACE.OLEDB.12.0", dkAccess},
        {"SQLOLEDB.1", dkSqlServer},
        {"sqloledb", dkSqlServer},
        {"MSDASQL", dkOther},
    };
    for (const auto& c : cases) EXPECT_EQ(DatabaseKindOf(c.Provider), c.Kind) << c.Provider;
}

TEST(DatabaseKindTest, OnlySqlServerAccessAndMySqlHaveAnIdColumn) {
    EXPECT_TRUE(HasIdColumn(dkSqlServer));
    EXPECT_TRUE(HasIdColumn(dkAccess));
    EXPECT_TRUE(HasIdColumn(dkMySql));
    EXPECT_FALSE(HasIdColumn(dkOracle));
    EXPECT_FALSE(HasIdColumn(dkOther));
}

TEST(DatabaseStatementsTest, NamesAndLiteralsCannotBreakOutOfTheirQuotes) {
    EXPECT_EQ(QuoteIdentifier("Scope: SYSTEM", "\""), "\"Scope: SYSTEM\"");
    EXPECT_EQ(QuoteIdentifier("a\"b", "\""), "\"a\"\"b\"");
    EXPECT_EQ(QuoteIdentifier("a`b", "`"), "`a``b`");
    EXPECT_EQ(QuoteIdentifier("plain", " "), "plain");
    EXPECT_EQ(SqlLiteral("it's"), "'it''s'");
    EXPECT_EQ(SqlLiteral("a\\'b", dkMySql), "'a\\\\''b'");
    EXPECT_EQ(SqlLiteral("a\\b", dkOther), "'a\\b'");
}

TEST(DatabaseStatementsTest, TableNamesKeepOnlyAddressCharactersOfTheSource) {
    using namespace std::chrono;
    const auto when = system_clock::now();
    const std::string stamp = FormatLocalTimestamp(when);
    const struct {
        const char* Source;
        TDatabaseKind Kind;
        std::string Name;
    } cases[] = {
        {"192.168.1.1", dkOther, "NFLOW_192_168_1_1_0_5_" + stamp},
        {"2001:db8::1", dkMySql, "NFLOW_2001db81_0_5_" + stamp},
        {"[fe80::1]:2055", dkOther, "NFLOW_fe801_0_5_" + stamp},
        {"10.0.0.1\"; drop table x; --", dkOther, "NFLOW_10_0_0_1dabe_0_5_" + stamp},
        {"192.168.1.1", dkOracle, "NFLOW_0_5_" + stamp.substr(2)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BuildTableName(c.Kind, "NFLOW_", c.Source, 0, 5, when), c.Name) << c.Source;
}

TEST(DatabaseStatementsTest, OnlyTheKindsWithACatalogQueryHaveOne) {
    EXPECT_EQ(TableCountQuery(dkOther, "T", "db"), "");
    EXPECT_EQ(TableCountQuery(dkOracle, "NFLOW_0_5_240131120500", ""),
              "select count(*) from USER_TABLES where TABLE_NAME = 'NFLOW_0_5_240131120500'");
    EXPECT_EQ(TableCountQuery(dkMySql, "T", "flo'ws"),
              "select table_name from information_schema.tables where (table_schema = "
              "'flo''ws')");
}

}  // namespace
}  // namespace tallowmere
