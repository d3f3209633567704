// Two chips of one build, each with its own device object, streaming side by side: a poll of one
// between two polls of the other changes nothing in what the other delivers.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <utility>
#include <vector>

#include "device/sensor_types.h"
#include "imu9_fixture.h"
#include "platform/os.h"
#include "sim/imu9/imu9_chip.h"
#include "sim/imu9/imu9_packet.h"

namespace {

using imu9sim::Imu9Chip;
using imu9sim::Packet;
using imu9test::floatAt;
using imu9test::syntheticImage;

// One chip model, its SerifHal and a device object of the build on it, with the events it delivered.
struct Station {
    Imu9Chip chip;
    SerifHal serif{};
    DeviceImu9 dev{};
    std::vector<SensorEvent> events;
    DeviceListener listener{&Station::onEvent, this};

    static void onEvent(const SensorEvent* event, void* context) {
        static_cast<Station*>(context)->events.push_back(*event);
    }
    template <typename Slot, typename... Args>
    int call(Slot DeviceRoutines::*slot, Args&&... args) {
        return device_call(&dev.header, slot, std::forward<Args>(args)...);
    }
    std::vector<SensorEvent> accel() const {
        std::vector<SensorEvent> out;
        for (const SensorEvent& e : events) {
            if (e.sensor == SENSOR_ACCELEROMETER) out.push_back(e);
        }
        return out;
    }
};

class TwoDevices : public ::testing::Test {
protected:
    void SetUp() override {
        stations() = {&a_, &b_};
        previousSleep_ = os_set_sleep_hook([](uint32_t ms) {
            for (Station* s : stations()) s->chip.advance(uint64_t{ms} * 1000);
        });
        previousTime_ = os_set_time_hook([] { return kEpochUs + stations()[0]->chip.now(); });
        image_ = syntheticImage();
        for (Station* s : stations()) {
            s->serif = imu9sim::serifFor(s->chip, SERIF_TYPE_I2C);
            DeviceImu9_init(&s->dev, &DeviceImu9_qmt45279, &s->serif, &s->listener, image_.data(),
                            static_cast<uint32_t>(image_.size()));
            ASSERT_EQ(0, s->call(&DeviceRoutines::setup));
            ASSERT_EQ(0, s->call(&DeviceRoutines::enable_sensor, SENSOR_ACCELEROMETER, uint8_t{1}));
            std::memset(s->dev.state.skip, 0, sizeof s->dev.state.skip);
        }
    }
    void TearDown() override {
        for (Station* s : stations()) {
            for (const auto& v : s->chip.violations()) ADD_FAILURE() << "violation: " << v;
        }
        os_set_sleep_hook(previousSleep_);
        os_set_time_hook(previousTime_);
        stations().clear();
    }
    static std::vector<Station*>& stations() {
        static std::vector<Station*> all;
        return all;
    }

    static constexpr uint64_t kEpochUs = 1000000000000ull;
    Station a_;
    Station b_;
    std::vector<uint8_t> image_;
    os_sleep_hook_t previousSleep_ = nullptr;
    os_time_hook_t previousTime_ = nullptr;
};

// The first chip's packets carry an accelerometer accuracy, the second's never do: each device
// delivers its own chip's samples, and the second no accuracy but the one it started with (0).
TEST_F(TwoDevices, EachDeviceDeliversItsOwnChipsPackets) {
    const int16_t perRound[2][3] = {{100, 0, 0}, {0, -200, 0}};
    for (int16_t round = 1; round <= 3; ++round) {
        Packet first;
        first.accel = std::array<int16_t, 3>{{static_cast<int16_t>(perRound[0][0] * round), 0, 0}};
        first.accelAccuracy = 2;
        a_.chip.pushPacket(first);
        Packet second;
        second.accel = std::array<int16_t, 3>{{0, static_cast<int16_t>(perRound[1][1] * round), 0}};
        b_.chip.pushPacket(second);
        ASSERT_EQ(0, a_.call(&DeviceRoutines::poll));
        ASSERT_EQ(0, b_.call(&DeviceRoutines::poll));
    }
    const Station* both[] = {&a_, &b_};
    const uint8_t accuracy[2] = {2, 0};
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(k == 0 ? "first device" : "second device");
        const Station& st = *both[k];
        const float g = 2.0f * static_cast<float>(1 << st.dev.state.accel_fsr);
        const std::vector<SensorEvent> got = st.accel();
        ASSERT_EQ(3u, got.size());
        for (int round = 1; round <= 3; ++round) {
            const SensorEvent& e = got[static_cast<size_t>(round - 1)];
            for (int axis = 0; axis < 3; ++axis) {
                EXPECT_FLOAT_EQ(static_cast<float>(perRound[k][axis] * round) * g / 32768, floatAt(e, axis))
                    << "round " << round << ", axis " << axis;
            }
            EXPECT_EQ(accuracy[k], e.data[24]) << "round " << round;
        }
    }
}

}  // namespace
