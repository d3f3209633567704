/*
 * Builds chip models for the simulated bus from the words of a config line. The words
 * "instance=<name>" and "secondary" are taken out, and every other word goes to makeChip. A named
 * chip is created once and kept in a map shared by the whole process, guarded by a mutex, so a
 * later line with the same name reuses that chip. With "secondary" the chip is wrapped in the
 * second-interface model instead of the first.
 */
#include "sim/imu6/imu6_tpsim.h"

#include <map>
#include <mutex>
#include <stdexcept>

#include "sim/imu6/imu6_chip.h"
#include "sim/imu6/imu6_chip_model.h"

namespace imu6sim {

namespace {

// Chips named by "instance=", for the life of the library. Function-local: the library builds
// chips from its configuration while it is loaded.
std::map<std::string, std::shared_ptr<Imu6Chip>>& instances() {
    static std::map<std::string, std::shared_ptr<Imu6Chip>> chips;
    return chips;
}

std::mutex& instancesLock() {
    static std::mutex lock;
    return lock;
}

}  // namespace

std::shared_ptr<qelsim::ChipModel> makeTpsimModel(const std::vector<std::string>& words) {
    std::string instance;
    bool secondary = false;
    std::vector<std::string> rest;
    for (const std::string& w : words) {
        // rfind at position 0 is a prefix test, and substr(9) drops the 9 characters of
        // "instance=".
        if (w.rfind("instance=", 0) == 0) {
            instance = w.substr(9);
            if (instance.empty()) throw std::invalid_argument("imu6: empty instance name");
        } else if (w == "secondary") {
            secondary = true;
        } else {
            rest.push_back(w);
        }
    }
    std::shared_ptr<Imu6Chip> chip;
    if (!instance.empty()) {
        std::lock_guard<std::mutex> guard(instancesLock());
        auto it = instances().find(instance);
        if (it != instances().end()) {
            // A repeated name may only attach to the existing chip, so any words other than
            // instance= and secondary make the line fail.
            if (!rest.empty()) throw std::invalid_argument("imu6: instance '" + instance + "' is already configured");
            chip = it->second;
        } else {
            chip = makeChip(rest);
            instances()[instance] = chip;
        }
    } else {
        chip = makeChip(rest);
    }
    if (secondary) return std::make_shared<Imu6SecondaryModel>(chip);
    return std::make_shared<Imu6ChipModel>(chip);
}

}  // namespace imu6sim
