// Prints the service's unit for an executable and the folders it writes, as /INSTALL writes it:
// the Debian package ships the one for /opt/tallowmere and /var/lib/tallowmere.
#include <iostream>

#include "platform/TServiceManager.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: tallowmere-unitfile EXECUTABLE [WRITABLE-FOLDER...]\n";
        return 2;
    }
    tallowmere::TServiceUnit unit;
    unit.ExePath = argv[1];
    unit.Description = tallowmere::ServiceDescription;
    for (int i = 2; i < argc; ++i) unit.WritableFolders.emplace_back(argv[i]);
    std::cout << tallowmere::ServiceUnitText(unit);
    return 0;
}
