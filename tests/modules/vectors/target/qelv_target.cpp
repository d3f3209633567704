// Target side of the module comparison driver: results buffered and written through semihosting.
#include "tests/modules/vectors/qelv.h"
#include "tests/modules/vectors/target/semihosting.h"

namespace qelv {

namespace {
char buffer[4096];
uint32_t used = 0;
bool failed = false;

void flush()
{
    if (used && qel_semihost_write(buffer, used) != 0) failed = true;
    used = 0;
}
}  // namespace

void write(const char* text, uint32_t length)
{
    while (length) {
        if (used == sizeof(buffer)) flush();
        uint32_t n = sizeof(buffer) - used;
        if (n > length) n = length;
        for (uint32_t k = 0; k < n; ++k) buffer[used + k] = text[k];
        used += n;
        text += n;
        length -= n;
    }
}

void runSuite();  // generated per module folder: every module's runner in turn

}  // namespace qelv

extern "C" void qel_output_flush() { qelv::flush(); }

extern "C" int main()
{
    qelv::runSuite();
    qelv::flush();
    return qelv::failed ? 1 : 0;
}
