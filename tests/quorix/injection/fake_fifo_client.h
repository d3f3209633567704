#pragma once
// A device client with an input FIFO for data injection: injected blocks are recorded and fill
// the FIFO; the FIFO drains on a schedule, one step at each read of its free space (the way a
// firmware consumes records between two polls).
#include <algorithm>
#include <cstdint>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "device/device_client.h"
#include "sim/fake_device.h"

namespace loginjtest {

class FakeFifoClient : public DeviceClient {
public:
    FakeFifoClient(qelsim::FakeDevice& fake, uint16_t capacity)
        : DeviceClient(nullptr, &fake.device), capacity_(capacity) {
        fake.device.listener = &listener;
    }
    void setup() override {}
    void cleanup() override {}

    // Drains the scheduled bytes (the next scheduled step, else the steady rate), then reports
    // the free space.
    int getFifoSize(uint16_t* out) override {
        std::lock_guard<std::mutex> lock(mutex_);
        ++sizeReads_;
        uint32_t drain = drainPerRead_;
        if (!drainSchedule_.empty()) {
            drain = drainSchedule_.front();
            drainSchedule_.pop_front();
        }
        queued_ -= std::min(queued_, drain);
        *out = static_cast<uint16_t>(capacity_ - queued_);
        return 0;
    }

    void injectData(const uint8_t* data, int length) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (failInjections_ > 0) {
            --failInjections_;
            throw std::runtime_error("injection refused by the device");
        }
        blocks_.emplace_back(data, data + length);
        queued_ += static_cast<uint32_t>(length);
        if (queued_ > capacity_) overflowed_ = true;
    }

    // Controls.
    void setQueued(uint32_t bytes) {
        std::lock_guard<std::mutex> lock(mutex_);
        queued_ = bytes;
    }
    void setDrainPerRead(uint32_t bytes) {
        std::lock_guard<std::mutex> lock(mutex_);
        drainPerRead_ = bytes;
    }
    void scheduleDrains(std::initializer_list<uint32_t> steps) {
        std::lock_guard<std::mutex> lock(mutex_);
        drainSchedule_.insert(drainSchedule_.end(), steps.begin(), steps.end());
    }
    void failNextInjections(int count) {
        std::lock_guard<std::mutex> lock(mutex_);
        failInjections_ = count;
    }

    // Observations.
    std::vector<std::vector<uint8_t>> blocks() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return blocks_;
    }
    std::vector<uint8_t> injectedBytes() const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<uint8_t> all;
        for (const auto& b : blocks_) all.insert(all.end(), b.begin(), b.end());
        return all;
    }
    uint32_t queued() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return queued_;
    }
    bool overflowed() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return overflowed_;
    }

private:
    mutable std::mutex mutex_;
    const uint32_t capacity_;
    uint32_t queued_ = 0;
    uint32_t drainPerRead_ = 0;
    std::deque<uint32_t> drainSchedule_;
    int failInjections_ = 0;
    int sizeReads_ = 0;
    bool overflowed_ = false;
    std::vector<std::vector<uint8_t>> blocks_;
};

}  // namespace loginjtest
