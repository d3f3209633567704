// CHRE bus access against the simulated Total Phase library: open sequences, failure texts on
// standard error, the GPIO shadow, SPI modes and the select/transfer call sequences.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "chre_tpsim_fixture.h"
#include "adapters/totalphase/hub_bus.h"
#include "support/live_run.h"

namespace chretest {
namespace {

using HalTest = ChreTpsimTest;

// Builds one whole error-level report line as the adapter code writes it to standard error,
// newline included, so tests can compare or search for exact lines.
std::string err(const std::string& text) { return "[QEL_MSG_LEVEL_ERROR] " + text + "\n"; }

// The open sequence ends with target power off, and close then drives every GPIO low, makes them
// inputs and closes handle 1. Close zeroes the handle but leaves the struct allocated, so the test
// frees it.
TEST_F(HalTest, AardvarkOpenSequenceAndClose) {
    hal_aardvark* aa = hal_aardvark_open(0x55, 400, 0, 0);
    ASSERT_NE(aa, nullptr);
    EXPECT_EQ(aa->shadow, 0);
    EXPECT_EQ(aa->address, 0x55);
    hal_aardvark_close(aa);
    EXPECT_EQ(aa->handle, 0);
    std::free(aa);
    EXPECT_EQ(calls("c_aa"), (std::vector<std::string>{
                                 "c_aa_find_devices_ext(16,16)", "c_aa_open(0)", "c_aa_configure(1,2)",
                                 "c_aa_gpio_direction(1,0x3c)", "c_aa_i2c_bitrate(1,400)", "c_aa_i2c_pullup(1,3)",
                                 "c_aa_gpio_set(1,0x00)", "c_aa_gpio_direction(1,0x00)", "c_aa_target_power(1,0)",
                                 "c_aa_close(1)"}));
    EXPECT_EQ(capturedErr(), "");
}

// A power argument of 1 adds target power on and a 100 ms sleep after the bitrate, and close
// powers the target off again before closing.
TEST_F(HalTest, CheetahOpenSequenceWithPowerAndClose) {
    hal_cheetah* ch = hal_cheetah_open(1000, 0, 1, 0);
    ASSERT_NE(ch, nullptr);
    hal_cheetah_close(ch);
    std::free(ch);
    EXPECT_EQ(calls("c_ch"), (std::vector<std::string>{
                                 "c_ch_find_devices_ext(16,16)", "c_ch_open(0)", "c_ch_spi_configure(1,0,0,0,0)",
                                 "c_ch_spi_bitrate(1,1000)", "c_ch_target_power(1,1)", "c_ch_sleep_ms(100)",
                                 "c_ch_target_power(1,0)", "c_ch_close(1)"}));
}

// One SPI mode and the exact configure call it must produce.
struct ModeCase {
    int mode;
    const char* configure;
};

class SpiMode : public HalTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(SpiMode, GivesPolarityAndPhase) {
    hal_cheetah* ch = hal_cheetah_open(1000, GetParam().mode, 0, 0);
    ASSERT_NE(ch, nullptr);
    EXPECT_EQ(calls("c_ch_spi_configure"), std::vector<std::string>{GetParam().configure});
    hal_cheetah_close(ch);
    std::free(ch);
}

// Bit 1 of the mode becomes the second configure argument and bit 0 the third: mode 2 gives (1,0)
// and mode 3 gives (1,1).
INSTANTIATE_TEST_SUITE_P(Modes, SpiMode,
                         ::testing::Values(ModeCase{0, "c_ch_spi_configure(1,0,0,0,0)"},
                                           ModeCase{1, "c_ch_spi_configure(1,0,1,0,0)"},
                                           ModeCase{2, "c_ch_spi_configure(1,1,0,0,0)"},
                                           ModeCase{3, "c_ch_spi_configure(1,1,1,0,0)"}));

// The last open argument picks a device by UID. UIDs 99 and 98 match nothing and report "not
// found", and the three reports must appear in this order with nothing else.
TEST_F(HalTest, UidSelectionAndBusyPorts) {
    EXPECT_EQ(hal_cheetah_open(1000, 0, 0, 99), nullptr);
    EXPECT_EQ(hal_aardvark_open(0x55, 400, 0, 98), nullptr);
    hal_cheetah* ch = hal_cheetah_open(1000, 0, 0, 1);
    ASSERT_NE(ch, nullptr);
    EXPECT_EQ(hal_cheetah_open(1000, 0, 0, 0), nullptr);  // this process has it open: bit 15
    hal_cheetah_close(ch);
    std::free(ch);
    EXPECT_EQ(capturedErr(), err("Cheetah device with UID 99 not found") + err("Aardvark device with UID 98 not found") +
                                 err("Cheetah device is not free"));
}

// After the reset no adapter exists, so both opens report "No ... connected". Then a Cheetah is
// added whose open is made to fail, and the -7 report follows. Only presence is checked, not
// order.
TEST_F(HalTest, NoDeviceAndOpenFailure) {
    tpsim::reset();
    EXPECT_EQ(hal_cheetah_open(1000, 0, 0, 0), nullptr);
    EXPECT_EQ(hal_aardvark_open(0x55, 400, 0, 0), nullptr);
    tpsim::addDevice(tpsim::Kind::Cheetah, 0, 1);
    tpsim::setOpenFails(tpsim::Kind::Cheetah, 0, true);
    EXPECT_EQ(hal_cheetah_open(1000, 0, 0, 0), nullptr);
    const std::string e = capturedErr();
    EXPECT_NE(e.find(err("No Cheetah device connected")), std::string::npos) << e;
    EXPECT_NE(e.find(err("No Aardvark device connected")), std::string::npos) << e;
    EXPECT_NE(e.find("[QEL_MSG_LEVEL_ERROR] Fail to open Cheetah device (error = -7 '"), std::string::npos) << e;
}

// The pull-up call is made to return 0, which open treats as a failure. The handle is then closed
// exactly once, so the second open finds the port free and succeeds.
TEST_F(HalTest, FailureAfterOpenClosesTheHandleSoARetryFindsTheDeviceFree) {
    tpsim::injectResult("c_aa_i2c_pullup", 0);
    EXPECT_EQ(hal_aardvark_open(0x55, 400, 0, 0), nullptr);
    EXPECT_EQ(calls("c_aa_close").size(), 1u);
    hal_aardvark* aa = hal_aardvark_open(0x55, 400, 0, 0);
    ASSERT_NE(aa, nullptr);
    hal_aardvark_close(aa);
    std::free(aa);
    EXPECT_NE(capturedErr().find("[QEL_MSG_LEVEL_ERROR] Fail to enable I2C pull for Aardvark device (error 0 '"), std::string::npos);
}

// Starting from a shadow of 0x20, raising the wake line adds 0x10 to give 0x30, and lowering it
// returns to 0x20. The other bit is kept and the hub is not put in reset.
TEST_F(HalTest, GpioShadowKeepsTheOtherBits) {
    hal_aardvark* aa = hal_aardvark_open(0x55, 400, 0, 0);
    ASSERT_NE(aa, nullptr);
    ASSERT_EQ(hal_aardvark_gpio_set(aa, 0x20), 0);
    tpsim::clearCallLog();
    EXPECT_EQ(DeviceChre_set_wake_line(aa, 1), 0);
    EXPECT_EQ(aa->shadow, 0x30);
    EXPECT_EQ(DeviceChre_set_wake_line(aa, 0), 0);
    EXPECT_EQ(aa->shadow, 0x20);
    EXPECT_EQ(calls("c_aa_gpio_set"), (std::vector<std::string>{"c_aa_gpio_set(1,0x30)", "c_aa_gpio_set(1,0x20)"}));
    EXPECT_FALSE(hub->inReset());
    // The failed write reports 48, which is 0x30, the shadow 0x20 with 0x10 added. The shadow
    // stays 0x20 because it only changes when the write succeeds.
    tpsim::injectResult("c_aa_gpio_set", -6);
    EXPECT_EQ(hal_aardvark_gpio_set(aa, 0x10), -1);
    EXPECT_EQ(aa->shadow, 0x20);
    EXPECT_NE(capturedErr().find("[QEL_MSG_LEVEL_ERROR] aa_gpio_set(48) failed with error = -6 '"), std::string::npos)
        << capturedErr();
    hal_aardvark_close(aa);
    std::free(aa);
}

// Every batch starts with a queue clear. Selecting queues output enable before slave select and
// shifts zero bytes, the transfer shifts its 3 bytes, and deselecting queues the two in reverse
// order.
TEST_F(HalTest, SelectAndTransferCallSequences) {
    hal_cheetah* ch = hal_cheetah_open(1000, 0, 0, 0);
    ASSERT_NE(ch, nullptr);
    tpsim::clearCallLog();
    const uint8_t tx[3] = {0xFF, 0xFF, 0xFF};
    uint8_t rx[3];
    EXPECT_EQ(hal_cheetah_select(ch, 1), 0);
    EXPECT_EQ(hal_cheetah_transfer(ch, tx, rx, 3), 3);
    EXPECT_EQ(hal_cheetah_select(ch, 0), 0);
    EXPECT_EQ(calls(), (std::vector<std::string>{
                           "c_ch_spi_queue_clear(1)", "c_ch_spi_queue_oe(1,1)", "c_ch_spi_queue_ss(1,1)",
                           "c_ch_spi_batch_shift(1,0)", "c_ch_spi_queue_clear(1)", "c_ch_spi_queue_array(1,3,{ff ff ff})",
                           "c_ch_spi_batch_shift(1,3)", "c_ch_spi_queue_clear(1)", "c_ch_spi_queue_ss(1,0)",
                           "c_ch_spi_queue_oe(1,0)", "c_ch_spi_batch_shift(1,0)"}));
    hal_cheetah_close(ch);
    std::free(ch);
}

// With the adapter gone, select fails at its first call, the queue clear, and returns -1 with the
// library's -6 error text.
TEST_F(HalTest, UnpluggedCheetahFailsSelectWithTheQueueError) {
    hal_cheetah* ch = hal_cheetah_open(1000, 0, 0, 0);
    ASSERT_NE(ch, nullptr);
    tpsim::unplug(tpsim::Kind::Cheetah, 0);
    EXPECT_EQ(hal_cheetah_select(ch, 1), -1);
    EXPECT_NE(capturedErr().find("[QEL_MSG_LEVEL_ERROR] ch_spi_queue_clear failed with error = -6 '"),
              std::string::npos)
        << capturedErr();
    std::free(ch);
}

// The adapter's report is one line, whole, while another thread writes to standard error (the
// prompt on the main thread while the poller's calls fail).
TEST_F(HalTest, ReportsStayWholeLinesBesideAnotherWriter) {
    // The main thread makes 2000 failing selects while the prompt thread keeps writing to standard
    // error. The thread stops once done is set or after 100000 writes.
    hal_cheetah* ch = hal_cheetah_open(1000, 0, 0, 0);
    ASSERT_NE(ch, nullptr);
    tpsim::unplug(tpsim::Kind::Cheetah, 0);
    constexpr int kReports = 2000;
    std::atomic<bool> done{false};
    std::thread prompt([&] {
        for (int i = 0; i < 100000 && !done.load(); ++i) std::fputs("quorix> ", stderr);
    });
    for (int i = 0; i < kReports; ++i) hal_cheetah_select(ch, 1);
    done = true;
    prompt.join();
    // Each report must be found whole exactly 2000 times, so no prompt text may split a report
    // line.
    const std::string line = err("ch_spi_queue_clear failed with error = -6 'communication error')");
    EXPECT_EQ(qeltest::countOccurrences(capturedErr(), line), static_cast<size_t>(kReports));
    std::free(ch);
}

// The queue call is made to return 2 for a 3-byte array. Transfer then fails with -1, and the
// report names the 3 bytes it tried to push.
TEST_F(HalTest, ShortQueueIsReported) {
    hal_cheetah* ch = hal_cheetah_open(1000, 0, 0, 0);
    ASSERT_NE(ch, nullptr);
    tpsim::injectResult("c_ch_spi_queue_array", 2);
    const uint8_t tx[3] = {1, 2, 3};
    uint8_t rx[3];
    EXPECT_EQ(hal_cheetah_transfer(ch, tx, rx, 3), -1);
    EXPECT_NE(capturedErr().find("[QEL_MSG_LEVEL_ERROR] Cannot push 3 bytes to Cheetah queue (error = 2 '"), std::string::npos)
        << capturedErr();
    hal_cheetah_close(ch);
    std::free(ch);
}

}  // namespace
}  // namespace chretest
