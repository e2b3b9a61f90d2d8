// The layout file beside the executable: the folders it names, and the line it is refused for.
#include <gtest/gtest.h>

#include "app/AppFolders.h"
#include "app/AppState.h"
#include "tests/support/TTempFolder.h"
#include "tests/support/TestFiles.h"

namespace tallowmere {
namespace {

using test::TTempFolder;

TEST(AppFolders, NoLayoutFileKeepsEverythingBesideTheExecutable) {
    TTempFolder folder;
    std::string error;
    EXPECT_FALSE(ReadLayoutFile(folder.Str(), error).has_value());
    EXPECT_EQ(error, "");
    const std::string saved = AppFolder;
    AppFolder = folder.Str();
    const TAppFolders folders = AppFolders();
    EXPECT_EQ(folders.Config, folder.Str());
    EXPECT_EQ(folders.State, folder.Str());
    EXPECT_EQ(folders.Logs, folder.Str());
    AppFolder = saved;
}

TEST(AppFolders, ReadsTheFoldersOrSaysWhichLineIsWrong) {
    const struct {
        const char* text;
        const char* config;  // nullptr: refused with the error below
        const char* error;
    } cases[] = {
        {"Configuration=/etc/tm\nState=/var/lib/tm\nLogs=/var/log/tm\n", "/etc/tm", ""},
        {"# comment\n\n  configuration = /etc/tm \r\nSTATE=/var/lib/tm\r\nlogs=/var/log/tm",
         "/etc/tm", ""},
        {"Configuration=/etc/tm\nState=/var/lib/tm\nLogs=/var/log/tm\nOutput=/srv\n", nullptr,
         "line 4: \"Output\" is not Configuration=, State= or Logs="},
        {"Configuration=etc/tm\nState=/var/lib/tm\nLogs=/var/log/tm\n", nullptr,
         "line 1: Configuration= needs an absolute folder"},
        {"Configuration=/etc/tm\nState=\nLogs=/var/log/tm\n", nullptr,
         "line 2: State= needs an absolute folder"},
        {"Configuration=/etc/tm\nState=/var/lib/tm\n", nullptr, "names no Logs= folder"},
        {"just words\n", nullptr, "line 1: \"just words\" is not"},
    };
    for (const auto& c : cases) {
        TTempFolder folder;
        test::WriteFile(folder.Path() / LayoutFileBaseName, c.text);
        std::string error;
        const auto folders = ReadLayoutFile(folder.Str(), error);
        if (c.config == nullptr) {
            EXPECT_FALSE(folders.has_value()) << c.text;
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
            EXPECT_NE(error.find((folder.Path() / LayoutFileBaseName).string()), std::string::npos)
                << error;
            continue;
        }
        ASSERT_TRUE(folders.has_value()) << error;
        EXPECT_EQ(error, "");
        EXPECT_EQ(folders->Config, c.config);
        EXPECT_EQ(folders->State, "/var/lib/tm");
        EXPECT_EQ(folders->Logs, "/var/log/tm");
    }
}

TEST(AppFolders, TheTextOfALayoutReadsBackAsTheSameFolders) {
    TTempFolder folder;
    TAppFolders written;
    written.Config = "/etc/x";
    written.State = "/var/lib/x";
    written.Logs = "/var/log/x";
    test::WriteFile(folder.Path() / LayoutFileBaseName, LayoutFileText(written));
    std::string error;
    const auto read = ReadLayoutFile(folder.Str(), error);
    ASSERT_TRUE(read.has_value()) << error;
    EXPECT_EQ(read->Config, written.Config);
    EXPECT_EQ(read->State, written.State);
    EXPECT_EQ(read->Logs, written.Logs);
}

}  // namespace
}  // namespace tallowmere
