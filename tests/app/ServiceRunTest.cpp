// The real executable asked to install or remove the service without the rights to. The
// service itself runs under a real systemd in the end-to-end tests (tests/e2e/test_service.py).
#include <unistd.h>

#include "tests/app/ExecutableTestSupport.h"

namespace tallowmere {
namespace {

using namespace test;
namespace fs = std::filesystem;

using ServiceRunTest = TExecutableTest;

// Run as root, the test drops to "nobody" to be the user without rights.
TEST_F(ServiceRunTest, InstallingOrRemovingWithoutRootFailsInOneLine) {
    fs::permissions(folder.Path(), fs::perms(0755));
    for (const char* sw : {"/INSTALL", "--uninstall"}) {
        std::vector<std::string> argv{exe.string(), sw};
        if (::geteuid() == 0)
            argv.insert(argv.begin(), {"/usr/sbin/runuser", "-u", "nobody", "--"});
        EXPECT_EQ(ExitStatus(SpawnProgram(argv)), 1) << sw;
        const std::string err = Err();
        EXPECT_NE(err.find("the service needs root rights"), std::string::npos) << err;
        EXPECT_EQ(CountOccurrences(err, "\n"), 1) << err;
        EXPECT_EQ(Out(), "");
    }
}

}  // namespace
}  // namespace tallowmere
