/*
 * Looks trim values up in a 256-entry table built on the first call; entry 0 stays 0 from
 * value-initialisation.
 */
#include "device/self_test_trim.h"

#include <array>
#include <cmath>

namespace {

std::array<uint32_t, 256> buildTable() {
    std::array<uint32_t, 256> t{};
    for (int c = 1; c < 256; ++c) t[c] = static_cast<uint32_t>(std::floor(2620.0 * std::pow(1.01, c - 1)));
    return t;
}

}  // namespace

uint32_t qel_self_test_trim_value(uint8_t code) {
    static const std::array<uint32_t, 256> table = buildTable();
    return table[code];
}
