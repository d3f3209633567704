// quorix entry point.
#include "app/version.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--version") || !std::strcmp(argv[i], "-v")) {
            std::printf("quorix %s\n", kQuorixVersion);
            std::printf("Motion-sensor bring-up console for Linux.\n");
            std::fflush(stdout);
            return 0;
        }
    }
    std::fprintf(stderr, "quorix: only --version is available in this build\n");
    return 64;
}
