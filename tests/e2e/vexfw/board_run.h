#pragma once
// What the end-to-end runs on a firmware board read back: the packets the program sent, and how
// often a text appears in its output.
#include <cstdint>
#include <string>
#include <vector>

#include "sim/vexfw/vexfw_board.h"

namespace vexe2e {

inline std::vector<std::vector<uint8_t>> hostPackets(qelsim::VexFwBoard& board) {
    std::vector<std::vector<uint8_t>> packets;
    board.withModel([&](qelsim::VexFwModel& m) { packets = m.hostPackets(); });
    return packets;
}

inline size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
    return n;
}

}  // namespace vexe2e
