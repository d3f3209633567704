// Images and flash of the hub against HubSim: flash loads with and without force and verify,
// the DMA block, the erase and DMA time-outs, SRAM and motion-processor loads, the flash dump.
#include <algorithm>

#include "device/errors.h"
#include "device/platform.h"
#include "shub_fixture.h"
#include "targets/shub/device_qmt15xxx.h"

namespace shubtest {
namespace {

using Bytes = std::vector<uint8_t>;

// Deterministic filler. The i >> 8 term makes each 256-byte block differ: seed 3 gives 3 at i=0
// but 4 at i=256. Two seeds differ by the same amount at every index, so images built from seeds 3
// and 9 never agree on a single byte.
Bytes pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + seed + (i >> 8));
    return b;
}

class ShubLoad : public HubFixture {
protected:
    // Flash compares start with a window read at address 0.
    size_t flashReadsFromZero() const {
        size_t n = 0;
        for (const auto& r : chip_->memReads()) n += r.first == 0 ? 1 : 0;
        return n;
    }
    // Integer division truncates, so 4999.9 ms reads as 4999.
    uint64_t elapsedMs(uint64_t sinceUs) const { return (simUs() - sinceUs) / 1000; }
};

// rc is the expected return, erases the expected mass-erase count, compares the expected number of
// reads from address 0, and level the log level of message.
struct FlashCase {
    const char* name;
    bool preloadSame;  // flash already holds the image
    uint8_t force, verify;
    bool dmaCorrupt;
    int rc;
    uint32_t erases;
    size_t compares;
    const char* message;  // level and text that must be logged ("" none)
    int level;
};

class ShubFlashLoad : public ShubLoad, public ::testing::WithParamInterface<FlashCase> {};

TEST_P(ShubFlashLoad, ComparesErasesProgramsAndVerifiesAsAsked) {
    const FlashCase& c = GetParam();
    hubsim::Knobs k;
    k.dmaCorrupt = c.dmaCorrupt;
    start(false, 4096, 4096, k);
    const Bytes image = pattern(40000, 3);
    if (c.preloadSame) {
        chip().setMemory(0, image);
    } else {
        chip().setMemory(0, pattern(40000, 9));
    }
    // The expected compares follow from the flags. Different flash without force gives 2, one to
    // decide and one to verify. Force skips the first compare, and verify 0 skips the second.
    EXPECT_EQ(qel_qmt15xxx_load_flash(&st_, image.data(), static_cast<uint32_t>(image.size()), c.verify, c.force), c.rc);
    EXPECT_EQ(chip().massErases(), c.erases);
    EXPECT_EQ(flashReadsFromZero(), c.compares);
    if (c.rc == 0) {
        // Only the image length is compared; the byte just past it is checked separately below.
        EXPECT_TRUE(std::equal(image.begin(), image.end(), chip().flash().begin()));
        // The bytes past the image are erased, not left over from before.
        if (c.erases > 0) {
            // Byte 40000 must read 0xFF. Without the erase it would still hold the seed-9 preload.
            EXPECT_EQ(chip().flash()[image.size()], 0xFF);
        }
    }
    if (*c.message != 0) {
        EXPECT_TRUE(said(c.level, c.message));
    }
    // Each inhibit taken during the load must be released, whatever the outcome.
    EXPECT_EQ(st_.lp_inhibit_count, 0);
    EXPECT_EQ(chip().reg(0, 252) & 0x10, 0) << "read window left open";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShubFlashLoad,
    ::testing::Values(
        FlashCase{"IdenticalWithoutForce", true, 0, 1, false, 0, 0, 1,
                  "Provided image identical to device's FLASH memory. Ending load process.", 3},
        FlashCase{"DifferentWithoutForce", false, 0, 1, false, 0, 1, 2, "Flash complete.", 4},
        FlashCase{"IdenticalWithForce", true, 1, 1, false, 0, 1, 1, "Flash complete.", 4},
        FlashCase{"ForceWithoutVerify", false, 1, 0, false, 0, 1, 0, "Flash complete.", 4},
        FlashCase{"CorruptDmaFailsVerification", false, 1, 1, true, -1, 1, 1, "Image verification failed", 1}),
    [](const auto& info) { return std::string(info.param.name); });

// 65537 is one byte over 64 KiB. The empty bus log proves the size is checked before any transfer,
// for both force values and for flash_image called directly.
TEST_F(ShubLoad, ImageOverSixtyFourKibIsRefusedBeforeAnyAccess) {
    start();
    const Bytes image(65537, 0x11);
    for (uint8_t force : {0, 1}) {
        SCOPED_TRACE(int(force));
        EXPECT_EQ(qel_qmt15xxx_load_flash(&st_, image.data(), 65537u, 1, force), QEL_ERROR_WRONG_SIZE);
    }
    EXPECT_TRUE(chip().busLog().empty());
    EXPECT_EQ(qel_qmt15xxx_flash_image(&st_, image.data(), 65537u), QEL_ERROR_WRONG_SIZE);
    EXPECT_TRUE(chip().busLog().empty());
}

TEST_F(ShubLoad, FullSizeImageFitsTheFlash) {
    // SPI with 64 KiB transfer limits, so the exact maximum of 65536 bytes is accepted.
    start(true, 65536, 65536);
    const Bytes image = pattern(65536, 5);
    ASSERT_EQ(qel_qmt15xxx_load_flash(&st_, image.data(), 65536u, 1, 0), 0);
    EXPECT_EQ(chip().flash(), image);
}

TEST_F(ShubLoad, DmaBlockIsWrittenWithTheStartByteLast) {
    start();
    chip().setMemory(0x20000000, pattern(0x1234, 1));
    ASSERT_EQ(qel_qmt15xxx_dma_transfer(&st_, 1, 0x20000000, 0, 0x1234), 0);
    // The source 0x20000000 and destination 0 go first as little-endian words, then the length
    // 0x1234, then two control writes, with the start byte at 0x4000202A last of all.
    const std::vector<std::pair<uint32_t, Bytes>> expected = {
        {0x40002020, {0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0x00}},
        {0x4000202C, {0x34, 0x12, 0x00, 0x00}},
        {0x40002028, {0x02, 0x80}},
        {0x4000202B, {0x27}},
        {0x4000202A, {0x06}},
    };
    EXPECT_EQ(chip().memWrites(), expected);
    // 4660 is 0x1234 in decimal.
    EXPECT_EQ(chip().flashEvents(), std::vector<std::string>{"dma 1 4660"});
}

TEST_F(ShubLoad, DmaThatNeverCompletesTimesOutAfterFiveSeconds) {
    hubsim::Knobs k;
    k.dmaStuck = true;
    start(false, 4096, 4096, k);
    const uint64_t t0 = simUs();
    EXPECT_EQ(qel_qmt15xxx_dma_transfer(&st_, 1, 0x20000000, 0, 16), QEL_ERROR_TIMEOUT);
    // The driver's polling sleeps must add up to exactly 5000 ms of simulated time.
    EXPECT_EQ(elapsedMs(t0), 5000u);
}

TEST_F(ShubLoad, EraseThatNeverEndsTimesOutWithLpEnRestored) {
    hubsim::Knobs k;
    k.eraseStuck = true;
    start(false, 4096, 4096, k);
    chip().setReg(0, 6, 0x04);  // LP_EN on
    const uint64_t t0 = simUs();
    EXPECT_EQ(qel_qmt15xxx_flash_erase(&st_, 255), QEL_ERROR_TIMEOUT);
    EXPECT_EQ(elapsedMs(t0), 10000u);
    EXPECT_TRUE(said(5, "Timeout while waiting for MASS ERASE to complete"));
    // The LP_EN bit set before the erase must be back on after the time-out.
    EXPECT_EQ(chip().reg(0, 6) & 0x04, 0x04);
    EXPECT_EQ(st_.lp_inhibit_count, 0);
    // And through a whole load: the failure is the load's result.
    EXPECT_EQ(qel_qmt15xxx_load_flash(&st_, pattern(64, 1).data(), 64, 1, 1), QEL_ERROR_TIMEOUT);
    // The load's log line carries the same error code that the load returns.
    EXPECT_TRUE(said(3, "Error -4 while flashing image."));
    EXPECT_EQ(st_.lp_inhibit_count, 0);
}

TEST_F(ShubLoad, CompareReadFailureIsReturnedWithItsMessage) {
    start();
    const Bytes image = pattern(100, 2);
    chip().failTransfers(3, 1);
    EXPECT_EQ(qel_qmt15xxx_compare_flash(&st_, image.data(), 100), QEL_ERROR_TRANSPORT);
    // said needs an exact match, so the logged text must end at "offset".
    EXPECT_TRUE(said(1, "Error -3 reading 100 bytes from FLASH at offset"));
    chip().failTransfers(0, 1);
    EXPECT_EQ(qel_qmt15xxx_compare_mem(&st_, 0x20000010, image.data(), 100), QEL_ERROR_TRANSPORT);
    // 536870928 is 0x20000010 in decimal, the address given to compare_mem.
    EXPECT_TRUE(said(1, "Error -3 reading 100 bytes from memory address 536870928"));
    EXPECT_EQ(st_.lp_inhibit_count, 0);
}

TEST_F(ShubLoad, SramImageIsWrittenVerifiedAndTheHubReset) {
    start();
    const Bytes image = pattern(3000, 4);
    ASSERT_EQ(qel_qmt15xxx_load_sram(&st_, image.data(), 3000, 1), 0);
    EXPECT_EQ(chip().memory(0x20000000, 3000), image);
    EXPECT_TRUE(said(4, "Extended FW binary successfully loaded into RAM @ address 0x20000000 ..."));
    // With verify set, checking the 3000-byte image takes a single read.
    EXPECT_EQ(chip().memReads().size(), 1u) << "one compare read";
    EXPECT_EQ(chip().softResets(), 4u);  // before and after, each write of register 6 reaching the chip twice
}

TEST_F(ShubLoad, FlashDumpIsOneReadInsideTheWindowAfterTheWait) {
    start(true, 65536, 65536);
    const Bytes flash = pattern(65536, 8);
    chip().setMemory(0, flash);
    Bytes out(65536, 0);
    const uint64_t t0 = simUs();
    ASSERT_EQ(qel_qmt15xxx_dump_flash(&st_, out.data()), 0);
    EXPECT_EQ(out, flash);
    EXPECT_EQ(chip().memReads(), (std::vector<std::pair<uint32_t, uint32_t>>{{0, 65536}}));
    // The dump waits 100 ms of simulated time and then reads all 65536 bytes in one transfer at
    // address 0.
    EXPECT_EQ(elapsedMs(t0), 100u);
    EXPECT_EQ(chip().reg(0, 252) & 0x10, 0);
    // Without the window the hub answers zeros: the window is what makes the dump right.
    std::fill(out.begin(), out.end(), 0xAA);
    ASSERT_EQ(qel_qmt15xxx_flash_read(&st_, 0, out.data(), 16, 0), 0);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 16), Bytes(16, 0));
}

// ---- motion-processor images ----

struct ZpuCase {
    const char* name;
    int what;          // 2 ZPU3, 3 ZPU4
    uint32_t address;  // answered to the load request
    bool wrongImage;   // the hub expects other bytes than those given
    int rc;
    bool written;
    const char* message;
};

class ShubZpuBase : public ShubLoad {
protected:
    // Builds the full device object over the same serial wrapper and buffer as start, with a
    // listener that has no callbacks. It boots the driver inside dev_ the same way boot() does.
    void make(hubsim::Knobs k, uint32_t variant = QEL_QMT15XXX_VARIANT_QMT15205) {
        start(false, 4096, 4096, k);
        listener_ = DeviceListener{nullptr, nullptr};
        if (variant == QEL_QMT15XXX_VARIANT_QMT15205) {
            // Any variant other than QEL_QMT15XXX_VARIANT_QMT15205 selects the kDeviceQmt1521x
            // descriptor.
            DeviceQmt15xxx_init(&dev_, &kDeviceQmt15205, &serif_->hal(), &listener_, buffer_.data(), 65536, 0);
        } else {
            DeviceQmt15xxx_init(&dev_, &kDeviceQmt1521x, &serif_->hal(), &listener_, buffer_.data(), 65536, 0);
        }
        ASSERT_EQ(qel_qmt15xxx_start_m0(&dev_.drv, 0), 0);
        ASSERT_EQ(qel_qmt15xxx_config_fifos(&dev_.drv), 0);
        chip().clearLog();
        captured().clear();
    }
    bool saidPrefix(int level, const std::string& prefix) const {
        for (const auto& m : captured()) {
            if (m.level == level && m.text.rfind(prefix, 0) == 0) return true;
        }
        return false;
    }
    int loadRequestWho() const {
        for (const auto& cmd : chip_->commands()) {
            // Returns the first payload byte of the first code 16 command, or -1 if none was sent.
            if (cmd.code == 16) return cmd.payload[0];
        }
        return -1;
    }
    int load(int what, const Bytes& image) {
        // Goes through the device routine table, passing the two flag bytes 1 and 0.
        return device_call(&dev_.device, &DeviceRoutines::load, what, image.data(), static_cast<uint32_t>(image.size()),
                           uint8_t{1}, uint8_t{0});
    }
    DeviceQmt15xxx dev_{};
    DeviceListener listener_{};
};

class ShubZpuLoad : public ShubZpuBase, public ::testing::WithParamInterface<ZpuCase> {};

TEST_P(ShubZpuLoad, AddressAndIntegrityCheck) {
    const ZpuCase& c = GetParam();
    const Bytes image = pattern(700, 6);
    hubsim::Knobs k;
    k.zpuAddress = c.address;
    // A high address bit means the hub already holds an image. The model is given the same bytes,
    // so the check passes with no write; wrongImage gives it other bytes so the CRC differs.
    if (c.wrongImage || (c.address & 0x80000000u)) k.zpuImage = c.wrongImage ? pattern(700, 7) : image;
    make(k);
    EXPECT_EQ(load(c.what, image), c.rc);
    bool wrote = false;
    // The address is matched with bit 31 cleared. Only writes over 32 bytes count, so short writes
    // to the same address are not taken as the image.
    for (const auto& w : chip().memWrites()) wrote |= w.first == (c.address & 0x7FFFFFFFu) && w.second.size() > 32;
    EXPECT_EQ(wrote, c.written);
    if (c.written) {
        EXPECT_EQ(chip().memory(c.address, 700), image);
    }
    if (*c.message != 0) {
        EXPECT_TRUE(saidPrefix(1, c.message)) << c.message;
    }
    // The integrity check runs whenever an address came back.
    size_t checks = 0;
    // A code 16 command whose second payload byte is 3 counts as one integrity check.
    for (const auto& cmd : chip().commands()) checks += cmd.code == 16 && cmd.payload[1] == 3 ? 1 : 0;
    EXPECT_EQ(checks, c.address != 0 ? 1u : 0u);
    // The first load request names 1 for what 2 and 2 for what 3.
    EXPECT_EQ(loadRequestWho(), c.what == 2 ? 1 : 2);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShubZpuLoad,
    ::testing::Values(ZpuCase{"Zpu4PlainAddress", 3, 0x20008000, false, 0, true, ""},
                      ZpuCase{"Zpu3PlainAddress", 2, 0x20004000, false, 0, true, ""},
                      ZpuCase{"HubHoldsTheImage", 3, 0xA0008000, false, 0, false, ""},
                      ZpuCase{"RefusedAddress", 3, 0, false, -1, false, "Cannot load 700 to memory"},
                      ZpuCase{"CrcMismatch", 3, 0x20008000, true, -1, true, "CRC check does not match (got 0x"}),
    [](const auto& info) { return std::string(info.param.name); });

struct CheckWait {
    int what;
    uint64_t ms;
};

class ShubZpuCheckWait : public ShubZpuBase {};

TEST_F(ShubZpuCheckWait, UnansweredIntegrityCheckWaitsTwoSecondsForZpu4AndOneForZpu3) {
    for (const CheckWait c : {CheckWait{3, 2000}, CheckWait{2, 1000}}) {
        SCOPED_TRACE(c.what);
        hubsim::Knobs k;
        k.dropAnswerNumber = 2;  // the answer of the integrity check
        make(k);
        const uint64_t t0 = simUs();
        EXPECT_EQ(load(c.what, pattern(64, 1)), QEL_ERROR_TIMEOUT);
        // The load request's own exchange takes a few 2 ms polls; the rest is the check's wait.
        EXPECT_GE(elapsedMs(t0), c.ms);
        // The 20 ms margin allows for the load request's own 2 ms polls.
        EXPECT_LT(elapsedMs(t0), c.ms + 20);
    }
}

struct GyroCase {
    const char* name;
    uint32_t variant;
    int what;
    // no_lp is set on the driver before the load, and noLpAfter is what it must hold afterwards.
    int ping40;  // -1: the default answer
    uint8_t noLpBefore;
    uint8_t noLpAfter;
    bool pinged;
};

class ShubHighRateGyro : public ShubZpuBase, public ::testing::WithParamInterface<GyroCase> {};

TEST_P(ShubHighRateGyro, PingAfterZpu4LoadDecidesLowPower) {
    const GyroCase& c = GetParam();
    hubsim::Knobs k;
    if (c.ping40 >= 0) k.pingAnswers[40] = static_cast<uint8_t>(c.ping40);
    make(k, c.variant);
    // The ping cases flip the preset value; without a ping, no_lp must stay at its preset 1.
    dev_.drv.no_lp = c.noLpBefore;
    ASSERT_EQ(load(c.what, pattern(64, 1)), 0);
    EXPECT_EQ(dev_.drv.no_lp, c.noLpAfter);
    bool pinged = false;
    // Only a code 14 command to sensor 40 counts as the ping.
    for (const auto& cmd : chip().commands()) pinged |= cmd.code == 14 && cmd.sensor == 40;
    EXPECT_EQ(pinged, c.pinged);
    if (c.pinged) {
        EXPECT_TRUE(said(3, c.noLpAfter ? "High rate gyro is available. Do not set the chip to low power mode."
                                        : "High rate gyro is not available."));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ShubHighRateGyro,
                         ::testing::Values(GyroCase{"Present", 1, 3, 1, 0, 1, true},
                                           GyroCase{"Absent", 1, 3, 0, 1, 0, true},
                                           GyroCase{"NotAfterZpu3", 1, 2, 0, 1, 1, false},
                                           GyroCase{"NotOnQmt1521x", 0, 3, 0, 1, 1, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace shubtest
