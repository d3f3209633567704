/*
 * Builds the hub model that the "chre" config word names, with each remaining config word applied
 * as a knob.
 */
#include "sim/chre/chre_tpsim.h"

#include "sim/chre/chre_hub.h"

namespace chresim {

std::shared_ptr<qelsim::ChipModel> makeTpsimModel(const std::vector<std::string>& words) {
    auto hub = std::make_shared<ChreHub>();
    for (const std::string& w : words) hub->applyWord(w);
    return hub;
}

}  // namespace chresim
