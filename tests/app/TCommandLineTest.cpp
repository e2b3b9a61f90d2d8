#include <gtest/gtest.h>

#include "app/TCommandLine.h"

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

}  // namespace
}  // namespace tallowmere
