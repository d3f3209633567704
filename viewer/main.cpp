// kubivo: draws a die turned by the quaternions read on standard input.
#include "viewer/viewer_main.h"

#include <cstdio>

int main(int argc, char** argv) {
    try {
        return kubivo::viewerMain(argc, argv);
    } catch (...) {
        std::fputs("Exception!\n", stderr);
        return 1;
    }
}
