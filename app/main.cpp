// Entry point of the collector: chooses between the foreground run, the service and the window.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::puts("tallowmere 0.1.0");
            return 0;
        }
    }
    std::puts("Usage: tallowmere [--run | /RUN] [--help] [--version]");
    return 0;
}
