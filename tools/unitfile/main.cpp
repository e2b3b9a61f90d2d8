// Prints the service's unit for an executable and the folders it writes, as /INSTALL writes it:
// the Debian package ships the one for its layout (/usr/libexec/tallowmere/tallowmere reading
// /etc/tallowmere, writing /var/lib/tallowmere and /var/log/tallowmere).
#include <iostream>
#include <string>

#include "platform/TServiceManager.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: tallowmere-unitfile EXECUTABLE [--config FOLDER] [--own FOLDER]... "
                     "[WRITABLE-FOLDER...]\n";
        return 2;
    }
    tallowmere::TServiceUnit unit;
    unit.ExePath = argv[1];
    unit.Description = tallowmere::ServiceDescription;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "--config" || arg == "--own") && i + 1 < argc) {
            if (arg == "--config") {
                unit.ConfigFolder = argv[++i];
            } else {
                unit.OwnFolders.emplace_back(argv[++i]);
            }
            continue;
        }
        unit.WritableFolders.push_back(arg);
    }
    std::cout << tallowmere::ServiceUnitText(unit);
    return 0;
}
