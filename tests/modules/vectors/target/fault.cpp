// A driver that faults: a doubleword load from an address that is not word aligned, which the
// Cortex-M4 refuses (UsageFault) whatever the configuration. Proves that a fault on the target
// ends the run as a failure with the fault reported (tests/modules/emulated_test.cpp).
#include "tests/modules/vectors/qelv.h"

namespace qelv {

void runSuite()
{
    Line("before the fault", 0);
    static uint32_t words[4] = {1, 2, 3, 4};
    const char* misaligned = reinterpret_cast<const char*>(words) + 2;
    uint32_t lo, hi;
    __asm__ volatile("ldrd %0, %1, [%2]" : "=r"(lo), "=r"(hi) : "r"(misaligned) : "memory");
    Line("after the fault", 0).u(lo).u(hi);
}

}  // namespace qelv
