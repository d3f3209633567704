#pragma once
// A 9-axis device object on the in-process chip model, with the platform sleeps advancing the
// model's virtual clock and the routine layer's messages collected.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/os.h"
#include "device/qel_msg.h"
#include "sim/imu9/imu9_chip.h"
#include "targets/imu9/device_imu9.h"
#include "targets/imu9/imu9.h"

namespace imu9test {

// A synthetic image: long enough to cover the words the set-up rewrites after the load.
inline std::vector<uint8_t> syntheticImage(size_t size = 1024) {
    std::vector<uint8_t> image(size);
    for (size_t i = 0; i < size; ++i) image[i] = static_cast<uint8_t>(0xA5 ^ (i * 7) ^ (i >> 8));
    return image;
}

// The i-th 4-byte value of an event's data.
inline float floatAt(const SensorEvent& e, int i) {
    float v;
    std::memcpy(&v, e.data + 4 * i, sizeof v);
    return v;
}
inline int32_t int32At(const SensorEvent& e, int i) {
    int32_t v;
    std::memcpy(&v, e.data + 4 * i, sizeof v);
    return v;
}

class Imu9Fixture : public ::testing::Test {
public:
    // The driver's clock: the chip's virtual time from this origin.
    static constexpr uint64_t kEpochUs = 1000000000000ull;

protected:
    void SetUp() override {
        current() = &chip;
        previousHook_ = os_set_sleep_hook(&Imu9Fixture::sleep);
        previousTime_ = os_set_time_hook(&Imu9Fixture::time);
        messages().clear();
        qel_msg_setup(QEL_MSG_LEVEL_DEBUG, &Imu9Fixture::collect);
        image = syntheticImage();
        init(SERIF_TYPE_I2C);
    }
    void TearDown() override {
        // Every case keeps to the chip's rules.
        expectNoViolations();
        os_set_sleep_hook(previousHook_);
        os_set_time_hook(previousTime_);
        qel_msg_setup(QEL_MSG_LEVEL_OFF, nullptr);
        current() = nullptr;
    }

    // A fresh device object of the build on the bus (no traffic).
    void init(uint32_t serifType, const DeviceImu9Build& build = DeviceImu9_qmt45279, uint32_t maxRead = 16,
              uint32_t maxWrite = 16) {
        serif = imu9sim::serifFor(chip, serifType, maxRead, maxWrite);
        DeviceImu9_init(&dev, &build, &serif, &listener, image.data(), static_cast<uint32_t>(image.size()));
    }
    // The device's set-up; the log and the messages start empty afterwards.
    void setUp() {
        ASSERT_EQ(call(&DeviceRoutines::setup), 0) << joinedMessages();
        chip.clearLog();
        messages().clear();
    }
    template <typename Slot, typename... Args>
    int call(Slot DeviceRoutines::*slot, Args&&... args) {
        return device_call(&dev.header, slot, std::forward<Args>(args)...);
    }

    qel_imu9* state() { return &dev.state; }

    // Transfers of the log that touch the register id (bus register within the bank).
    std::vector<imu9sim::Transfer> transfersOf(uint16_t id, bool write) const {
        std::vector<imu9sim::Transfer> out;
        for (const auto& t : chip.log()) {
            if (t.write == write && t.id() == id && !t.failed) out.push_back(t);
        }
        return out;
    }
    static std::vector<std::string>& messages() {
        static std::vector<std::string> m;
        return m;
    }
    static std::string joinedMessages() {
        std::string all;
        for (const auto& m : messages()) all += m + "\n";
        return all;
    }
    bool hasMessage(const std::string& text) const {
        for (const auto& m : messages()) {
            if (m == text) return true;
        }
        return false;
    }
    void expectNoViolations() {
        for (const auto& v : chip.violations()) ADD_FAILURE() << "violation: " << v;
    }

    imu9sim::Imu9Chip chip;
    SerifHal serif{};
    DeviceImu9 dev{};
    std::vector<SensorEvent> events;
    DeviceListener listener{&Imu9Fixture::onEvent, this};
    std::vector<uint8_t> image;

private:
    static imu9sim::Imu9Chip*& current() {
        static imu9sim::Imu9Chip* chip = nullptr;
        return chip;
    }
    static void sleep(uint32_t ms) {
        if (current() != nullptr) current()->advance(static_cast<uint64_t>(ms) * 1000);
    }
    static uint64_t time() { return current() != nullptr ? kEpochUs + current()->now() : 0; }
    static int collect(int level, const char* format, va_list args) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, args);
        messages().push_back(std::to_string(level) + " " + text);
        return 0;
    }
    static void onEvent(const SensorEvent* event, void* context) {
        static_cast<Imu9Fixture*>(context)->events.push_back(*event);
    }

    os_sleep_hook_t previousHook_ = nullptr;
    os_time_hook_t previousTime_ = nullptr;
};

}  // namespace imu9test
