// The qmt15205 client over HubSim: self test results and the set-up after an IMU test, the
// watchdog, the flash dump, the image-path operation and the load retry.
#include <cstdio>

#include "adapters/core/host_adapter_client.h"
#include "shub_fixture.h"
#include "support/thrown.h"
#include "targets/shub/device_client_qmt15xxx.h"

namespace shubtest {
namespace {

class ShubClient : public HubFixture {
protected:
    // Starts the simulator with the given knobs, builds the client with an optional firmware path,
    // runs set-up, then clears the log so each test starts from a quiet log.
    void make(hubsim::Knobs k = {}, const std::string& flash = "") {
        start(false, 4096, 4096, k);
        adapter_.serif = serif_->hal();
        client_ = makeClient(flash);
        client_->setup();
        captured().clear();
    }
    // The qmt15205 client, its M0 not in debug mode.
    std::unique_ptr<DeviceClientQmt15xxx> makeClient(const std::string& flash) {
        TargetSpec spec;
        spec.adapter = &adapter_;
        spec.fwPath = flash;
        return std::make_unique<DeviceClientQmt15xxx>(kShubQmt15205, spec, 0);
    }
    // Counts code-14 commands to hub sensor 0 over the whole history; a rise across a call shows
    // that set-up ran again.
    size_t pings() const {
        size_t n = 0;
        for (const auto& c : chip_->commands()) n += c.code == 14 && c.sensor == 0 ? 1 : 0;
        return n;
    }
    // Destroys the client before HubFixture::TearDown, so the client goes away while the simulator
    // it talks to still exists.
    void TearDown() override {
        client_.reset();
        HubFixture::TearDown();
    }

    HostAdapterClientDummy adapter_;
    std::unique_ptr<DeviceClientQmt15xxx> client_;
};

// accelShift is copied into every entry of the simulator's accelShift; setUpAgain says whether
// set-up pings must follow the self test.
struct SelfTestCase {
    const char* name;
    int sensor;
    int16_t accelShift;
    const char* outcome;  // "true", "false" or the exception text
    bool setUpAgain;
};

class ShubClientSelfTest : public ShubClient, public ::testing::WithParamInterface<SelfTestCase> {};

TEST_P(ShubClientSelfTest, ResultAndSetUpAgain) {
    const SelfTestCase& c = GetParam();
    hubsim::Knobs k;
    for (auto& s : k.accelShift) s = c.accelShift;
    make(k);
    const size_t pingsBefore = pings();
    bool result = false;
    const std::string thrown = qeltest::thrownMessage([&] { result = client_->runSelfTest(c.sensor); });
    // thrownMessage returns "(no exception)" when the call returns normally; only then is the bool
    // compared.
    if (thrown == "(no exception)") {
        EXPECT_EQ(result ? "true" : "false", std::string(c.outcome));
    } else {
        EXPECT_EQ(thrown, c.outcome);
    }
    EXPECT_EQ(pings() > pingsBefore, c.setUpAgain);
    if (c.setUpAgain) {
        EXPECT_TRUE(chip().m0Running());
    }
}

// The accelerometer (1) and raw accelerometer (33) pass with a shift of 7016; a shift of 3000
// makes the accelerometer fail by returning false, not by throwing. Sensor 0 passes without a new
// set-up, and sensor 2 throws before set-up is repeated.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShubClientSelfTest,
    ::testing::Values(SelfTestCase{"AccelPasses", 1, 7016, "true", true},
                      SelfTestCase{"AccelFailsSilently", 1, 3000, "false", true},
                      SelfTestCase{"RawGyroPasses", 33, 7016, "true", true},
                      SelfTestCase{"Oscillator", 0, 7016, "true", false},
                      SelfTestCase{"OtherSensorIsNotImplemented", 2, 7016,
                                   "Not implemented: Device setting command fail", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ShubClient, HungWatchdogRaisesAndAnsweredWatchdogDoesNot) {
    make();
    EXPECT_EQ(qeltest::thrownMessage([&] { client_->pollWatchdog(); }), "(no exception)");
    chip().knobs().watchdogHung = true;
    EXPECT_EQ(qeltest::thrownMessage([&] { client_->pollWatchdog(); }), "Watchdog error: Watchdog polling fail");
}

TEST_F(ShubClient, DumpFlashFillsTheBufferOrRaises) {
    make();
    std::vector<uint8_t> flash(65536);
    // Each byte is the low address byte XOR the block number, so neighbouring 256-byte blocks
    // differ and a block copied to the wrong place shows up.
    for (size_t i = 0; i < flash.size(); ++i) flash[i] = static_cast<uint8_t>(i ^ (i >> 8));
    chip().setMemory(0, flash);
    std::vector<uint8_t> out(65536, 0);
    client_->dumpFlash(out.data());
    EXPECT_EQ(out, flash);
    chip().failTransfers(4, 1);
    EXPECT_EQ(qeltest::thrownMessage([&] { client_->dumpFlash(out.data()); }),
              "Transport error: Dump Flash fail - flash data not available");
}

TEST_F(ShubClient, SetImagePathCleansUpAndAlwaysFails) {
    make();
    // Every image type tried, valid-looking or not, raises the same message and still triggers at
    // least one more soft reset.
    for (int which : {0, 1, 2, 7}) {
        SCOPED_TRACE(which);
        const uint32_t resets = chip().softResets();
        EXPECT_EQ(qeltest::thrownMessage([&] { client_->setImagePath(which, "x.bin"); }),
                  "Unknown image type: Device instance fail");
        EXPECT_GT(chip().softResets(), resets);
    }
}

// The corrupt DMA knob makes every verification fail: setup erases and loads twice, logs two
// verification failures, then raises.
TEST_F(ShubClient, FailedFlashLoadIsRetriedOnceThenRaises) {
    const std::string path = ::testing::TempDir() + "shub_client_img.bin";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const std::vector<uint8_t> image(3000, 0x5A);
    std::fwrite(image.data(), 1, image.size(), f);
    std::fclose(f);
    hubsim::Knobs k;
    k.dmaCorrupt = true;
    start(false, 4096, 4096, k);
    adapter_.serif = serif_->hal();
    client_ = makeClient(path);
    EXPECT_EQ(qeltest::thrownMessage([&] { client_->setup(); }), "Unspecified error: Device loading fail");
    EXPECT_EQ(chip().massErases(), 2u);
    EXPECT_EQ(countSaid("Image verification failed"), 2);
    std::remove(path.c_str());
}

}  // namespace
}  // namespace shubtest
