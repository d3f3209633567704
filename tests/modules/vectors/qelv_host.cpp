// Host side of the module comparison driver: the results on standard output.
#include <stdio.h>

#include "tests/modules/vectors/qelv.h"

namespace qelv {
void write(const char* text, uint32_t length) { fwrite(text, 1, length, stdout); }
void runSuite();  // generated per module folder: every module's runner in turn
}  // namespace qelv

int main()
{
    qelv::runSuite();
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fprintf(stderr, "qel_vectors: writing the results failed\n");
        return 1;
    }
    return 0;
}
