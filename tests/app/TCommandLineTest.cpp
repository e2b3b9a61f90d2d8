#include <gtest/gtest.h>

#include "app/TCommandLine.h"
#include "decoding/Protocols.h"
#include "output/Destinations.h"

namespace tallowmere {
namespace {

TEST(CommandLine, NamesTheModeOfEveryStart) {
    const struct {
        std::vector<std::string> args;
        TCommand command;
    } cases[] = {
        {{}, TCommand::cmdInteractive},
        {{"/RUN"}, TCommand::cmdRun},
        {{"/run"}, TCommand::cmdRun},
        {{"--run"}, TCommand::cmdRun},
        {{"--help"}, TCommand::cmdHelp},
        {{"-h"}, TCommand::cmdHelp},
        {{"--version"}, TCommand::cmdVersion},
        {{"--config", "show"}, TCommand::cmdConfig},
        {{"/install"}, TCommand::cmdInstall},
        {{"--run", "/Uninstall"}, TCommand::cmdUninstall},
        {{"x", "y", "/INSTALL"}, TCommand::cmdInstall},
        {{"--install"}, TCommand::cmdInstall},
        {{"--frobnicate"}, TCommand::cmdUsageError},
        {{"--run", "extra"}, TCommand::cmdUsageError},
        {{"--version", "extra"}, TCommand::cmdUsageError},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& a : c.args) shown += "[" + a + "]";
        const TCommandLine line = ParseCommandLine(c.args);
        EXPECT_EQ(line.Command, c.command) << shown;
        EXPECT_EQ(line.Error.empty(), c.command != TCommand::cmdUsageError) << shown;
    }
}

TEST(CommandLine, HandsTheWordsAfterConfigOn) {
    const TCommandLine line =
        ParseCommandLine({"--config", "add-source", "10.0.0.1", "2055", "a b"});
    EXPECT_EQ(line.ConfigArgs, (std::vector<std::string>{"add-source", "10.0.0.1", "2055", "a b"}));
}

// The usage names every family of the protocol table, every destination, the transports, the
// compression, the metrics and every file the program writes.
TEST(CommandLine, UsageNamesEveryFamilyDestinationAndFile) {
    const std::string usage = UsageText();
    std::vector<std::string> words;
    for (const TProtocolRow& row : StandardProtocols()) words.push_back(row.Name);
    for (const TDestination& row : StandardDestinations().Rows())
        words.push_back(row.Driver.empty() ? std::string("ODBC") : std::string("ClickHouse"));
    for (const char* word : {"IPFIX",
                             "v1",
                             "v5",
                             "v6",
                             "v7",
                             "v8",
                             "v9",
                             "UDP",
                             "TCP",
                             "CSV",
                             "fixed-width",
                             "zstd",
                             "SQLite",
                             "PostgreSQL",
                             "MariaDB",
                             "/metrics",
                             "/health",
                             "NetFlow.ini",
                             "NetFlow.key",
                             "NetFlow.templates",
                             "NetFlow_<time>.log",
                             ".csv.zst",
                             ".txt.zst",
                             ".part",
                             "NFLOW_"})
        words.emplace_back(word);
    for (const std::string& word : words) EXPECT_NE(usage.find(word), std::string::npos) << word;
}

}  // namespace
}  // namespace tallowmere
