#pragma once
// A firmware device on an in-memory serial line on simulated time: what the device writes goes
// to the firmware model (unless the test scripts the board's bytes), what the model or the script
// sends comes back on reads, and every sleep of the device advances the simulated clock.
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <vector>

#include "platform/os.h"
#include "sim/vexfw/vexfw_model.h"
#include "targets/vexfw/device_vexfw.h"

namespace vextest {

using Bytes = std::vector<uint8_t>;

class FirmwareLine : public ::testing::Test {
public:
    void SetUp() override;
    void TearDown() override;

    // (Re)builds the model with the knobs and the device with init.
    void start(VexFwDeviceInit init, const qelsim::VexFwKnobs& knobs = qelsim::VexFwKnobs());

    static void sleep(uint32_t ms);
    static int read(uint8_t* buffer, uint32_t size, void* cookie);
    static int write(const uint8_t* buffer, uint32_t length, void* cookie);
    static void onEvent(const SensorEvent* event, void* context);

    void script(const Bytes& bytes) { incoming_.insert(incoming_.end(), bytes.begin(), bytes.end()); }
    template <typename Routine, typename... Args>
    int call(Routine DeviceRoutines::*slot, Args... args) {
        return device_call(&device_.header, slot, args...);
    }

    qelsim::VexFwModel model_;
    VexFwDevice device_;
    ksd_serial_if serial_{};
    DeviceListener listener_{};
    uint8_t rx_[256];
    uint8_t tx_[1024];
    std::deque<uint8_t> incoming_;
    std::vector<Bytes> writes_;
    std::vector<SensorEvent> events_;
    std::vector<size_t> eventsWhileWriting_;
    void (*onWrite_)(FirmwareLine&) = nullptr;
    bool scripted_ = false;
    bool readFails_ = false;
    int shortBy_ = 0;
    bool writeFails_ = false;   // every write returns -1
    bool writeThrows_ = false;  // every write throws std::runtime_error
    uint64_t nowUs_ = 0;
    uint64_t slept_ = 0;
    os_sleep_hook_t previousHook_ = nullptr;
};

}  // namespace vextest
