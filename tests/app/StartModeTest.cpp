// The choice between service and window, from prepared process folders laid out as /proc is.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "app/TStartMode.h"
#include "tests/reception/ReceptionTestSupport.h"

namespace tallowmere {
namespace {

namespace fs = std::filesystem;

struct TParent {
    std::optional<std::string> Exe;  // the target of the exe link; none: reading it is refused
    std::string Comm;
};

// A process folder with the own process 4242 ("self") and, when given, its parent.
class TProcFolder {
  public:
    // Writes just the entries the tests need. When Parent is empty no folder is made for ParentId,
    // which is how a parent that has already ended looks.
    TProcFolder(pid_t ParentId, const std::optional<TParent>& Parent, bool WithSelf = true,
                const std::string& OwnComm = "tallowmere") {
        if (WithSelf) {
            fs::create_directory(FFolder.Path() / "self");
            // The order of a stat line: process id, short name in parentheses, state, parent id.
            // With parent 300 it begins "4242 (tallowmere) S 300".
            Write("self/stat", "4242 (" + OwnComm + ") S " + std::to_string(ParentId) +
                                   " 4242 4242 0 -1 4194560");
        }
        if (Parent) {
            const std::string entry = std::to_string(ParentId);
            fs::create_directory(FFolder.Path() / entry);
            Write(entry + "/stat", entry + " (" + Parent->Comm + ") S 1 1 1 0 -1");
            Write(entry + "/comm", Parent->Comm + "\n");
            // The link may dangle, as its target is a name to be read and not a file to be opened.
            // Without a link the exe cannot be read and the short name in comm has to decide.
            if (Parent->Exe) fs::create_symlink(*Parent->Exe, FFolder.Path() / entry / "exe");
        }
    }
    std::string Root() const { return FFolder.Str(); }

  private:
    void Write(const std::string& Name, const std::string& Text) {
        std::ofstream(FFolder.Path() / Name) << Text << "\n";
    }
    test::TTempFolder FFolder;
};

TEST(StartModeTest, FollowsTheParentProcess) {
    // The exe link outranks comm: bash calling itself "systemd" still gets the window, while comm
    // "systemd" counts when the link cannot be read. The file name is compared in full, so
    // "initramfs-tool" is not init, apart from the " (deleted)" that Linux appends once the file
    // has been replaced.
    const struct {
        const char* Case;
        pid_t ParentId;
        std::optional<TParent> Parent;
        TStartMode Expected;
    } cases[] = {
        {"process 1 as parent", 1, std::nullopt, TStartMode::smService},
        {"systemd", 300, TParent{"/usr/lib/systemd/systemd", "systemd"}, TStartMode::smService},
        {"init", 300, TParent{"/sbin/init", "init"}, TStartMode::smService},
        {"systemd replaced on disk", 300, TParent{"/lib/systemd/systemd (deleted)", "systemd"},
         TStartMode::smService},
        {"exe refused, comm systemd", 300, TParent{std::nullopt, "systemd"}, TStartMode::smService},
        {"a shell", 300, TParent{"/usr/bin/bash", "bash"}, TStartMode::smWindow},
        {"exe refused, comm of a shell", 300, TParent{std::nullopt, "bash"}, TStartMode::smWindow},
        {"a shell whose comm says systemd", 300, TParent{"/usr/bin/bash", "systemd"},
         TStartMode::smWindow},
        {"a program named like init", 300, TParent{"/usr/bin/initramfs-tool", "initramfs-tool"},
         TStartMode::smWindow},
        {"the parent has ended", 300, std::nullopt, TStartMode::smWindow},
    };
    for (const auto& c : cases) {
        // Each case gets a folder of its own, so no parent entry from the case before can be
        // found.
        const TProcFolder proc(c.ParentId, c.Parent);
        EXPECT_EQ(DecideStartMode(TProcessList(proc.Root())), c.Expected) << c.Case;
    }
}

TEST(StartModeTest, AnOwnProcessMissingFromTheListIsTheService) {
    // The parent is a shell, which would mean the window; the missing "self" entry must win over
    // it.
    const TProcFolder proc(300, TParent{"/usr/bin/bash", "bash"}, false);
    EXPECT_EQ(DecideStartMode(TProcessList(proc.Root())), TStartMode::smService);
}

TEST(StartModeTest, AShortNameWithBlanksAndParenthesesKeepsTheParentId) {
    // The line reads "4242 (tm (a) b)) S 300 ...". Cutting the name at the first closing
    // parenthesis would shift the fields and give a wrong parent id; the last one ends the name.
    const TProcFolder proc(300, TParent{"/usr/bin/bash", "bash"}, true, "tm (a) b)");
    const auto own = TProcessList(proc.Root()).Own();
    ASSERT_TRUE(own);
    EXPECT_EQ(own->ProcessID, 4242);
    EXPECT_EQ(own->ParentProcessID, 300);
}

TEST(StartModeTest, TheRealProcessListKnowsThisProcessAndItsParent) {
    // Without an argument the list reads the system's own process folder, so the prepared layout
    // above is checked against the real format.
    const auto own = TProcessList().Own();
    ASSERT_TRUE(own);
    EXPECT_EQ(own->ProcessID, ::getpid());
    EXPECT_EQ(own->ParentProcessID, ::getppid());
    EXPECT_FALSE(own->ExeName.empty());
}

}  // namespace
}  // namespace tallowmere
