#pragma once
// The CHRE bus access and device against the simulated Total Phase library, in process: a Cheetah
// (port 0, uid 1) with the hub model on its SPI bus and an Aardvark (port 0, uid 2) whose GPIO
// lines reach the hub. The nanohub clock runs on the monotonic clock plus every wait, so the
// 800 ms reset and the 200 ms BUSY pauses take no real time while read deadlines still pass.
#include <gtest/gtest.h>
#include "support/build_paths.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "adapters/totalphase/totalphase_binding.h"
#include "device/qel_msg.h"
#include "sim/chre/chre_hub.h"
#include "support/capture.h"
#include "targets/chre/nanohub_link.h"
#include "tpsim.h"

namespace chretest {

struct SkippingClock {
    uint64_t skippedNs = 0;
    static uint64_t now(void* user) {
        const auto t = std::chrono::steady_clock::now().time_since_epoch();
        return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(t).count()) +
               static_cast<SkippingClock*>(user)->skippedNs;
    }
    static void wait(void* user, uint64_t us) { static_cast<SkippingClock*>(user)->skippedNs += us * 1000; }
};

class ChreTpsimTest : public qeltest::CaptureFixture {
protected:
    void SetUp() override {
        CaptureFixture::SetUp();
        totalphase::setLibraryDirectory(QEL_TPSIM_LIB_DIR);
        tpsim::reset();
        tpsim::addDevice(tpsim::Kind::Cheetah, 0, 1);
        tpsim::addDevice(tpsim::Kind::Aardvark, 0, 2);
        hub = std::make_shared<chresim::ChreHub>();
        tpsim::attachSpiChip(0, hub);
        clockRecord_ = {&SkippingClock::now, &SkippingClock::wait, &clock_};
        nanohub_set_clock(&clockRecord_);
    }
    void TearDown() override {
        if (HasFailure()) {
            // The capture holds what the test printed: show the call log after it ends.
            const std::vector<std::string> log = tpsim::callLog();
            CaptureFixture::TearDown();
            std::string text;
            for (const std::string& c : log) text += c + "\n";
            std::fprintf(stderr, "library calls:\n%s", text.c_str());
            CaptureFixture::SetUp();
        }
        nanohub_set_clock(nullptr);
        nanohub_set_log(0, nullptr);
        qel_msg_setup(QEL_MSG_LEVEL_OFF, nullptr);
        tpsim::reset();
        CaptureFixture::TearDown();
    }

    // The library calls whose text starts with prefix, in order.
    static std::vector<std::string> calls(const std::string& prefix = "") {
        std::vector<std::string> out;
        for (const std::string& c : tpsim::callLog()) {
            if (c.compare(0, prefix.size(), prefix) == 0) out.push_back(c);
        }
        return out;
    }

    // Time passes on the nanohub clock, as between two polls.
    void passTime(std::chrono::microseconds us) { clock_.skippedNs += static_cast<uint64_t>(us.count()) * 1000; }

    std::shared_ptr<chresim::ChreHub> hub;

private:
    SkippingClock clock_;
    nanohub_clock clockRecord_{};
};

}  // namespace chretest
