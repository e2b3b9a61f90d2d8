// The folders a configuration has the service write, the folders never given to it, and the
// note that a configuration command prints when the installed service may not write a new one.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/AppState.h"
#include "app/ServiceFolders.h"
#include "app/TConfigCommands.h"
#include "platform/ServiceAccount.h"
#include "tests/reception/ReceptionTestSupport.h"

namespace tallowmere {
namespace {

TEST(ServiceFolders, AreTheOutputFolderOrTheSqliteFilesFolder) {
    const struct {
        TDestinationType Type;
        const char* Value;
        std::vector<std::string> Folders;
    } cases[] = {
        {dtFlatFile, "/var/lib/tallowmere/flows/", {"/var/lib/tallowmere/flows/"}},
        {dtFlatFile, "/srv/x/../flows", {"/srv/flows"}},
        {dtFlatFile, "", {}},
        {dtDatabase,
         "Driver=SQLite3;Database=/var/lib/tallowmere/flows.db",
         {"/var/lib/tallowmere"}},
        {dtDatabase, "driver = {SQLite3} ; database = {/srv/db/f.db}", {"/srv/db"}},
        {dtDatabase, "Driver=SQLite3;Database=relative.db", {}},
        {dtDatabase, "Driver=PostgreSQL Unicode;Server=127.0.0.1;Database=flows", {}},
        {dtDatabase, "Driver=ClickHouse;Server=127.0.0.1;Database=flows", {}},
    };
    for (const auto& c : cases) {
        TNFAppConfiguration config;
        config.SetDestinationType(c.Type);
        if (c.Type == dtFlatFile) config.SetOutputFolder(c.Value);
        if (c.Type == dtDatabase) config.SetConnectionString(c.Value);
        EXPECT_EQ(DataFolders(config), c.Folders) << c.Value;
    }
}

TEST(ServiceFolders, FoldersOfTheSystemAreNeverGiven) {
    const struct {
        const char* Folder;
        bool May;
    } cases[] = {
        {"/", false},
        {"/etc", false},
        {"/etc/tallowmere", false},
        {"/usr/local/x", false},
        {"/var", false},
        {"/var/lib", false},
        {"/var/log", false},
        {"/home", false},
        {"/home/ops", false},
        {"/opt", false},
        {"/srv", false},
        {"/tmp", false},
        {"relative", false},
        {"/var/lib/tallowmere", true},
        {"/opt/tallowmere", true},
        {"/srv/flows", true},
        {"/home/ops/flows", true},
        {"/var/lib/../../etc/x", false},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_EQ(MayGiveFolder(c.Folder, error), c.May) << c.Folder;
        if (!c.May) {
            EXPECT_NE(error.find("folder of the system"), std::string::npos) << error;
        }
    }
}

// --config output names a folder the installed unit does not list: the command says so.
TEST(ServiceFolders, AConfigurationCommandNamesAFolderTheServiceMayNotWrite) {
    test::TTempFolder folder;
    const std::string saved = AppFolder;
    AppFolder = folder.Path().string();
    std::filesystem::create_directory(folder.Path() / "units");
    const TServiceManager manager((folder.Path() / "units").string());
    std::ofstream(manager.UnitPath())
        << "[Service]\nReadWritePaths=\"" << folder.Path().string() << "\" \"-/srv/flows\"\n";
    for (const auto& [target, noted] :
         {std::pair{"/srv/flows/day", false}, std::pair{"/srv/other", true}}) {
        std::istringstream in;
        std::ostringstream out, err;
        EXPECT_EQ(RunConfigCommand({"output", target}, in, out, err, manager), ccOk);
        EXPECT_EQ(err.str().find("may not write \"" + std::string(target) +
                                 "\" yet: run "
                                 "tallowmere /INSTALL again") != std::string::npos,
                  noted)
            << err.str();
    }
    AppFolder = saved;
}

}  // namespace
}  // namespace tallowmere
