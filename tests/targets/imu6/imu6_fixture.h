#pragma once
// The 6-axis driver against the chip model in-process, on one virtual clock that the driver's
// sleeps advance and that both the driver's time and the model read.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "device/qel_msg.h"
#include "platform/os.h"
#include "sim/imu6/imu6_chip.h"
#include "sim/imu6/imu6_serif.h"
#include "targets/imu6/device_imu6.h"
#include "targets/imu6/imu6_build.h"

namespace imu6test {

// The virtual clock, in microseconds.
inline uint64_t& virtualUs() {
    static uint64_t us = 1000000;
    return us;
}

// What the driver's wall clock reads beyond the virtual clock (a test steps it back or forth;
// the model's clock runs on).
inline int64_t& wallOffsetUs() {
    static int64_t us = 0;
    return us;
}

// Installs the virtual clock as the sleep and time hooks for the lifetime of the object.
class VirtualClock {
public:
    VirtualClock() {
        wallOffsetUs() = 0;
        previousSleep_ = os_set_sleep_hook([](uint32_t ms) { virtualUs() += uint64_t{ms} * 1000; });
        previousTime_ = os_set_time_hook([] { return virtualUs() + static_cast<uint64_t>(wallOffsetUs()); });
    }
    ~VirtualClock() {
        os_set_sleep_hook(previousSleep_);
        os_set_time_hook(previousTime_);
    }
    VirtualClock(const VirtualClock&) = delete;
    VirtualClock& operator=(const VirtualClock&) = delete;

private:
    os_sleep_hook_t previousSleep_;
    os_time_hook_t previousTime_;
};

// Log lines of the routine layer, as "<level> <text>", while an object lives.
inline std::vector<std::string>& logged() {
    static std::vector<std::string> lines;
    return lines;
}

class LogCapture {
public:
    LogCapture() {
        logged().clear();
        previousLevel_ = qel_msg_get_level();
        qel_msg_setup(QEL_MSG_LEVEL_VERBOSE, &LogCapture::capture);
    }
    ~LogCapture() { qel_msg_setup(previousLevel_, nullptr); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

private:
    static int capture(int level, const char* format, va_list args) {
        char text[256];
        std::vsnprintf(text, sizeof text, format, args);
        logged().push_back(std::to_string(level) + " " + text);
        return 0;
    }
    int previousLevel_ = 0;
};

// The model build of the driver build of the same name.
inline const imu6sim::ChipBuild& chipBuildOf(const Imu6Build& b) {
    return *imu6sim::chipBuild(b.name);
}

// One transfer as text: "W107=80", "W5=00 01" for writes, "R117" or "R5/16" for reads.
inline std::string describe(const imu6sim::Transfer& t) {
    char text[16];
    std::string out;
    std::snprintf(text, sizeof text, "%c%u", t.write ? 'W' : 'R', t.reg);
    out = text;
    if (t.write) {
        for (size_t i = 0; i < t.bytes.size(); ++i) {
            std::snprintf(text, sizeof text, "%s%02X", i ? " " : "=", t.bytes[i]);
            out += text;
        }
    } else if (t.bytes.size() != 1) {
        out += "/" + std::to_string(t.bytes.size());
    }
    return out;
}

inline std::vector<std::string> describe(const std::vector<imu6sim::Transfer>& trace) {
    std::vector<std::string> out;
    for (const auto& t : trace) out.push_back(describe(t));
    return out;
}

// Concatenation helper for expected traces.
inline std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A chip of the build, its SerifHal and a device object on it.
class Imu6Bench {
public:
    explicit Imu6Bench(const Imu6Build& build, uint32_t serifType = SERIF_TYPE_I2C,
                       imu6sim::ChipSettings settings = {})
        : build_(build),
          chip_(chipBuildOf(build), settings, [] { return virtualUs(); }),
          serif_(chip_, 4096, 4096, serifType) {
        DeviceImu6_init(&device_, &build, serif_.hal(), &listener_);
    }

    imu6sim::Imu6Chip& chip() { return chip_; }
    DeviceImu6& device() { return device_; }
    qel_imu6& driver() { return device_.driver; }
    imu6sim::ChipSerif& serif() { return serif_; }
    const Imu6Build& build() const { return build_; }

    // The trace since the last call, as text.
    std::vector<std::string> take() {
        auto t = describe(chip_.trace());
        chip_.clearTrace();
        return t;
    }
    std::vector<SensorEvent>& events() { return events_; }

private:
    static void onEvent(const SensorEvent* e, void* context) {
        static_cast<Imu6Bench*>(context)->events_.push_back(*e);
    }

    const Imu6Build& build_;
    imu6sim::Imu6Chip chip_;
    imu6sim::ChipSerif serif_;
    DeviceListener listener_{&Imu6Bench::onEvent, this};
    DeviceImu6 device_;
    std::vector<SensorEvent> events_;
};

// The bench's device object as the generic device routines take it.
inline Device* dev(Imu6Bench& b) { return &b.device().header; }

// The k-th 32-bit integer of an event's data.
inline int32_t i32(const SensorEvent& e, int k) {
    int32_t v;
    std::memcpy(&v, e.data + 4 * k, sizeof v);
    return v;
}

// The trace of a register write the driver wakes the chip for: awake, the write, asleep again.
inline std::vector<std::string> awake(const std::string& write) { return {"W107=01", write, "W107=41"}; }

// Parameter names for the builds.
inline std::string buildName(const ::testing::TestParamInfo<const Imu6Build*>& info) {
    return info.param->name;
}

}  // namespace imu6test
