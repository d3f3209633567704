// The scriptable fake device itself: scripted results, null slots, hooks and queued events.
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "sim/fake_device.h"

using qelsim::FakeDevice;

// Scripted results are used in order, one per call. After that, the slot returns the value set by
// setDefaultResult, so four calls give -3, 2, 1, 1. Every call is recorded along with its sensor
// id.
TEST(FakeDevice, ScriptedResultsThenTheDefault) {
    FakeDevice fake;
    fake.script(FakeDevice::ENABLE_SENSOR, {-3, 2});
    fake.setDefaultResult(FakeDevice::ENABLE_SENSOR, 1);
    const int expected[] = {-3, 2, 1, 1};
    for (int e : expected) {
        EXPECT_EQ(e, device_call(&fake.device, &DeviceRoutines::enable_sensor, 7, uint8_t{1}));
    }
    EXPECT_EQ(4u, fake.count(FakeDevice::ENABLE_SENSOR));
    EXPECT_EQ(7, fake.calls()[0].sensor);
}

// Slots named in the constructor start null: device_call returns -2 and records nothing. After
// setNull(..., false), a call goes through and records its scalar arguments in order, with the
// image bytes in data.
TEST(FakeDevice, NullSlotsCallNothing) {
    FakeDevice fake({FakeDevice::POLL, FakeDevice::LOAD});
    EXPECT_EQ(-2, device_call(&fake.device, &DeviceRoutines::poll));
    const uint8_t img[2] = {1, 2};
    EXPECT_EQ(-2, device_call(&fake.device, &DeviceRoutines::load, 0, img, 2u, uint8_t{1}, uint8_t{0}));
    EXPECT_TRUE(fake.calls().empty());
    fake.setNull(FakeDevice::LOAD, false);
    EXPECT_EQ(0, device_call(&fake.device, &DeviceRoutines::load, 3, img, 2u, uint8_t{1}, uint8_t{0}));
    const auto load = fake.callsTo(FakeDevice::LOAD).at(0);
    EXPECT_EQ((std::vector<long long>{3, 2, 1, 0}), load.args);
    EXPECT_EQ((std::vector<uint8_t>{1, 2}), load.data);
}

// A hook set with onCall replaces the slot's result with its own return value. An exception the
// hook throws comes straight out of device_call.
TEST(FakeDevice, HookReplacesTheResultAndMayThrow) {
    FakeDevice fake;
    fake.onCall(FakeDevice::RESET, [](const FakeDevice::Call& c) { return c.slot == FakeDevice::RESET ? 9 : 0; });
    EXPECT_EQ(9, device_call(&fake.device, &DeviceRoutines::reset));
    fake.onCall(FakeDevice::RESET, [](const FakeDevice::Call&) -> int { throw std::runtime_error("gone"); });
    EXPECT_THROW(device_call(&fake.device, &DeviceRoutines::reset), std::runtime_error);
    EXPECT_STREQ("set_sensor_config", FakeDevice::slotName(FakeDevice::SET_SENSOR_CONFIG));
}

// An event queued while no listener is set is dropped by the next poll. The two events queued
// after the listener is set reach it in queue order, each only once, across two polls.
TEST(FakeDevice, QueuedEventsGoToTheListenerOnce) {
    FakeDevice fake;
    std::vector<uint32_t> seen;
    // The context pointer carries the vector. The lambda captures nothing, so it converts to a
    // plain function pointer.
    const DeviceListener listener{[](const SensorEvent* e, void* ctx) {
                                      static_cast<std::vector<uint32_t>*>(ctx)->push_back(e->sensor);
                                  },
                                  &seen};
    SensorEvent e{};
    e.sensor = 11;
    fake.queueEvent(e);
    device_call(&fake.device, &DeviceRoutines::poll);  // no listener: dropped
    fake.device.listener = &listener;
    fake.queueEvent(e);
    e.sensor = 12;
    fake.queueEvent(e);
    device_call(&fake.device, &DeviceRoutines::poll);
    device_call(&fake.device, &DeviceRoutines::poll);
    EXPECT_EQ((std::vector<uint32_t>{11, 12}), seen);
}
