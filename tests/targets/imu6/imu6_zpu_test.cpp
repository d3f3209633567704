// The motion-processor image of qmt450xx and qmt45253 against the chip model's processor memory:
// pieces and banks, verification, program start, save and restore, the liveness check, and the
// loaded flag.
#include <gtest/gtest.h>

#include <algorithm>

#include "device/errors.h"
#include "imu6_fixture.h"
#include "targets/imu6/imu6_zpu_check.h"
#include "targets/imu6/qel_imu6.h"

using namespace imu6test;
using Trace = std::vector<std::string>;

namespace {

// Pattern i*7+3 modulo 256, so a byte written to the wrong offset shows up in the memory
// comparison.
std::vector<uint8_t> image(uint32_t size) {
    std::vector<uint8_t> bytes(size);
    for (uint32_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    return bytes;
}

int load(Imu6Bench& b, const std::vector<uint8_t>& img) {
    return device_call(dev(b), &DeviceRoutines::load, 0, img.data(), static_cast<uint32_t>(img.size()), uint8_t{1},
                       uint8_t{0});
}

class ZpuTest : public ::testing::TestWithParam<const Imu6Build*> {
protected:
    // Seeds the check word with 1234 before set-up. It then drops set-up's transfers and log
    // lines, so each test sees only its loads.
    std::unique_ptr<Imu6Bench> setUp(imu6sim::ChipSettings settings = {}) {
        auto b = std::make_unique<Imu6Bench>(*GetParam(), SERIF_TYPE_I2C, settings);
        qel_imu6_set_check_seed(&b->driver(), 1234);
        EXPECT_EQ(0, device_call(dev(*b), &DeviceRoutines::setup));
        b->take();
        logged().clear();
        return b;
    }

    VirtualClock clock_;
    LogCapture log_;
};

bool loaded(Imu6Bench& b) { return (b.driver().chip_flags & IMU6_CF_IMAGE_LOADED) != 0; }

// 1000 bytes are 62 pieces of 16 plus one of 8. The bank sequence 1,2,3,4,0,1,2,3,4 shows register
// 109 is written only when a piece crosses into another bank.
TEST_P(ZpuTest, AThousandBytesGoOutInSixtyThreePiecesWithTheBankWrittenOnlyOnChange) {
    auto b = setUp();
    const auto img = image(1000);
    EXPECT_EQ(0, load(*b, img));
    EXPECT_EQ("3 Attempting to load 1000 bytes into ZPU3...", logged().at(0));
    EXPECT_TRUE(loaded(*b));
    EXPECT_EQ(img, b->chip().memory(imu6_zpu::kImageAddress, 1000));
    const Trace t = b->take();
    std::vector<std::string> banks, writes, reads;
    for (const std::string& x : t) {
        if (x.rfind("W109=", 0) == 0) banks.push_back(x);
        if (x.rfind("W111=", 0) == 0) writes.push_back(x);
        if (x.rfind("R111", 0) == 0) reads.push_back(x);
    }
    const Trace expectedBanks = {"W109=01", "W109=02", "W109=03", "W109=04", "W109=00", "W109=01", "W109=02",
                                 "W109=03", "W109=04"};
    // qmt45253 also writes and reads the check word and its answer in bank 4.
    EXPECT_EQ(expectedBanks, banks);
    // Builds with the liveness check write the check word and read its answer through register 111
    // once more each.
    const size_t extra = GetParam()->zpu_liveness ? 1 : 0;
    EXPECT_EQ(63u + extra, writes.size());
    EXPECT_EQ(63u + extra, reads.size());
    // A 16-byte piece prints as "W111=" plus 16 bytes of "XX " minus the last space: 5 + 48 - 1 =
    // 52 = 4 + 16*3. Only the first 63 writes are counted so that the check word's write is
    // excluded.
    EXPECT_EQ(62, std::count_if(writes.begin(), writes.begin() + 63,
                                [](const std::string& w) { return w.size() == 4 + 16 * 3; }))
        << "62 pieces of 16 bytes and one of 8";
    // 0x04B0 is 1200, sent high byte first.
    EXPECT_NE(t.end(), std::find(t.begin(), t.end(), "W112=04 B0")) << "program start 1200, big-endian";
    EXPECT_TRUE(b->chip().violations().empty()) << b->chip().violations()[0];
}

TEST_P(ZpuTest, ASecondLoadSendsNothingAndAResetMakesItWriteAgain) {
    auto b = setUp();
    const auto img = image(100);
    ASSERT_EQ(0, load(*b, img));
    b->take();
    // The loaded flag short-circuits any later load, whatever its image, until a reset clears it.
    EXPECT_EQ(0, load(*b, image(200))) << "already loaded, even another image";
    EXPECT_TRUE(b->take().empty());
    ASSERT_EQ(0, device_call(dev(*b), &DeviceRoutines::reset));
    EXPECT_FALSE(loaded(*b));
    b->take();
    EXPECT_EQ(0, load(*b, img));
    const Trace t = b->take();
    // 100 bytes are 6 pieces of 16 plus one of 4: 7 writes, after removing the check-word write.
    EXPECT_EQ(7, std::count_if(t.begin(), t.end(), [](const std::string& x) { return x.rfind("W111=", 0) == 0; }) -
                     (GetParam()->zpu_liveness ? 1 : 0));
}

struct FaultCase {
    const char* name;
    bool corrupt;  // else the read-back fails
};

TEST_P(ZpuTest, AFailedVerificationIsNeverLoadedAndTheNextLoadWritesAgain) {
    // The corrupt case keeps its flipped byte on the retry, so the retry fails again. The
    // read-back case stops failing reads, so the retry succeeds.
    for (const FaultCase& c : {FaultCase{"FlippedByte", true}, FaultCase{"FailedReadBack", false}}) {
        SCOPED_TRACE(c.name);
        imu6sim::ChipSettings settings;
        // Flips the byte 500 bytes into the image, so the read-back differs from what was written.
        if (c.corrupt) settings.corruptAddress = imu6_zpu::kImageAddress + 500;
        auto b = setUp(settings);
        if (!c.corrupt) b->chip().failReadsOf(111);
        const auto img = image(1000);
        EXPECT_EQ(-1, load(*b, img)) << "the verification's answer";
        EXPECT_FALSE(loaded(*b));
        // -1 turns read failures off again before the retry.
        b->chip().failReadsOf(-1);
        b->take();
        const int again = load(*b, img);
        const Trace t = b->take();
        // At least 63 writes means the whole image went out again, not only the bad piece.
        EXPECT_LE(63, std::count_if(t.begin(), t.end(), [](const std::string& x) { return x.rfind("W111=", 0) == 0; }))
            << "written again";
        EXPECT_EQ(c.corrupt ? -1 : 0, again);
    }
}

TEST_P(ZpuTest, AnImageBeyondTheMemoryIsRefusedBeforeAnyWrite) {
    auto b = setUp();
    // Room left from the image address to the end of this build's processor memory. One byte more
    // is rejected before any transfer.
    const uint32_t room = GetParam()->zpu_memory - imu6_zpu::kImageAddress;
    EXPECT_EQ(QEL_ERROR_WRONG_SIZE, load(*b, image(room + 1)));
    EXPECT_TRUE(b->take().empty());
    EXPECT_FALSE(loaded(*b));
    // A null image is refused with a different code, also without a transfer.
    EXPECT_EQ(QEL_ERROR_UNSPECIFIED, device_call(dev(*b), &DeviceRoutines::load, 0, nullptr, 10u, uint8_t{1}, uint8_t{0}));
    EXPECT_TRUE(b->take().empty());
}

TEST_P(ZpuTest, TheNextAwakeWriteAfterALoadWakesTheChip) {
    auto b = setUp();
    // The load is expected to leave the chip as asleep as it found it.
    ASSERT_TRUE(b->chip().asleep());
    ASSERT_EQ(0, load(*b, image(64)));
    EXPECT_TRUE(b->chip().asleep()) << "restored";
    b->take();
    EXPECT_EQ(0, qel_imu6_write_u8(&b->driver(), 27, 0x10));
    const Trace t = b->take();
    ASSERT_EQ(3u, t.size());
    // The first write after the load is a register 107 write preceding the requested register 27
    // write.
    EXPECT_EQ("W107=", t[0].substr(0, 5));
    EXPECT_EQ("W27=10", t[1]);
    EXPECT_TRUE(b->chip().violations().empty()) << b->chip().violations()[0];
}

INSTANTIATE_TEST_SUITE_P(Builds, ZpuTest, ::testing::Values(&kImu6Qmt450xx, &kImu6Qmt45253), buildName);

// ---- liveness (qmt45253) ----

class LivenessTest : public ZpuTest {};

// The value of the register's save read: the read of `reg` after the soft reset's last poll.
uint8_t savedValue(const std::vector<imu6sim::Transfer>& trace, uint8_t reg) {
    // The soft reset is the last write of 0x80 to register 107. Later reads of 107 that still
    // return 0x80 are its polls and are skipped, so the first other read of the register is the
    // saved value.
    size_t start = 0;
    for (size_t i = 0; i < trace.size(); ++i) {
        if (trace[i].write && trace[i].reg == 107 && trace[i].bytes[0] == 0x80) start = i;
    }
    for (size_t i = start; i < trace.size(); ++i) {
        if (!trace[i].write && trace[i].reg == reg && (reg != 107 || trace[i].bytes[0] != 0x80)) {
            return trace[i].bytes[0];
        }
    }
    ADD_FAILURE() << "no save read of " << int{reg};
    return 0;
}

TEST_P(LivenessTest, ALiveProgramAnswersTheCheckWord) {
    auto b = setUp();
    EXPECT_EQ(0, load(*b, image(1000)));
    EXPECT_TRUE(loaded(*b));
    EXPECT_EQ(1u, b->chip().programRuns());
    // Replays the generator from setUp's seed 1234 to predict the word written at the check
    // address, high byte first.
    uint32_t state = 1234;
    const uint32_t word = imu6_zpu::imu6_zpu_check_word(imu6_zpu::imu6_zpu_draw(state));
    const auto at = b->chip().memory(imu6_zpu::kCheckWordAddress, 4);
    EXPECT_EQ((std::vector<uint8_t>{uint8_t(word >> 24), uint8_t(word >> 16), uint8_t(word >> 8), uint8_t(word)}), at);
    // Bit 7 of register 106 is clear after the check, so the program is not left running.
    EXPECT_EQ(0, b->chip().reg(106) & 0x80) << "stopped again";
}

TEST_P(LivenessTest, ADeadProgramSetsBitZeroAndTheRegistersComeBack) {
    imu6sim::ChipSettings settings;
    settings.programDead = true;
    auto b = setUp(settings);
    const int rc = load(*b, image(1000));
    // Bit 0 of the return code marks the failed liveness check.
    EXPECT_EQ(1, rc & 1);
    EXPECT_FALSE(loaded(*b));
    const auto trace = b->chip().trace();
    // Registers 106, 25, 107 and 108 must return to the values read before the soft reset.
    for (uint8_t reg : {uint8_t{106}, uint8_t{25}, uint8_t{107}, uint8_t{108}}) {
        SCOPED_TRACE(int{reg});
        EXPECT_EQ(savedValue(trace, reg), b->chip().reg(reg)) << "back as saved";
    }
    b->take();
    load(*b, image(1000));
    // The loaded flag stays clear, so the next load sends transfers again.
    EXPECT_FALSE(b->take().empty()) << "a failed check is tried again";
}

TEST_P(LivenessTest, TheCheckWordFollowsTheSeed) {
    // Includes a seed with all bits set. The seed is changed after set-up but before the load, and
    // the load uses the new one.
    for (uint32_t seed : {1u, 99u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(seed);
        auto b = setUp();
        qel_imu6_set_check_seed(&b->driver(), seed);
        ASSERT_EQ(0, load(*b, image(40)));
        uint32_t state = seed;
        const uint16_t r = imu6_zpu::imu6_zpu_draw(state);
        // The draw is at most 15 bits and fills the first two bytes of the check word, high byte
        // first.
        EXPECT_LE(r, 0x7FFF);
        const auto at = b->chip().memory(imu6_zpu::kCheckWordAddress, 2);
        EXPECT_EQ(r, (at[0] << 8 | at[1]));
    }
}

INSTANTIATE_TEST_SUITE_P(Builds, LivenessTest, ::testing::Values(&kImu6Qmt45253), buildName);

TEST(ZpuRoutines, OnlyTheBuildsWithAMemoryHaveTheLoadSlot) {
    for (const Imu6Build* build : kImu6Builds) {
        SCOPED_TRACE(build->name);
        Imu6Bench b(*build);
        // Only the two builds with processor memory fill the load slot. The others answer a load
        // call with not-implemented.
        const bool has = build == &kImu6Qmt450xx || build == &kImu6Qmt45253;
        EXPECT_EQ(has, b.device().header.vt->load != nullptr);
        if (!has) {
            const uint8_t one = 1;
            EXPECT_EQ(QEL_ERROR_NOT_IMPLEMENTED,
                      device_call(dev(b), &DeviceRoutines::load, 0, &one, 1u, uint8_t{1}, uint8_t{0}));
        }
    }
}

}  // namespace
