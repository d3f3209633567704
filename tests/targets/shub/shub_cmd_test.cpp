// The command exchange and the command functions, round trips through HubSim's firmware.
#include <cmath>
#include <limits>

#include "shub_fixture.h"
#include "device/platform.h"

namespace shubtest {
namespace {

using Bytes = std::vector<uint8_t>;

// Each test runs twice, once per bus: GetParam() is true for SPI and false for I2C, as the
// instantiation's names show. HubFixture::SetUp must run before start(), and boot() follows so
// that every test begins with the simulated hub already booted.
class ShubCmd : public HubFixture, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        HubFixture::SetUp();
        start(GetParam());
        boot();
    }
};

// The suffix buffer holds up to 8 characters plus the terminator, the longest suffix the unpacker
// fills (see UnpacksTheFifteenAnswerBytes). The firmware info command is code 11, and its answer
// is logged at level 5 with a 16-byte payload.
TEST_P(ShubCmd, FirmwareInfoRoundTrip) {
    uint8_t major = 0, minor = 0, patch = 0;
    char suffix[9] = {};
    uint32_t crc = 0;
    ASSERT_EQ(qel_qmt15xxx_get_fw_info(&st_, &major, &minor, &patch, suffix, &crc), 0);
    EXPECT_EQ(major, 5);
    EXPECT_EQ(minor, 0);
    EXPECT_EQ(patch, 0);
    EXPECT_STREQ(suffix, "-sim");
    EXPECT_EQ(crc, 0xC0FFEE01u);
    EXPECT_TRUE(said(5, "Receive response (id=0, command=11, payload=16)"));
}

// The clock rate comes back in nanoseconds per hub tick (30518, a little over 30.5 us).
TEST_P(ShubCmd, ClockRateAndPing) {
    uint32_t ns = 0;
    ASSERT_EQ(qel_qmt15xxx_get_clock_rate(&st_, &ns), 0);
    EXPECT_EQ(ns, 30518u);
    uint8_t present = 0;
    ASSERT_EQ(qel_qmt15xxx_ping_sensor(&st_, 0, &present), 0);
    EXPECT_EQ(present, 1);
    // The knob makes HubSim answer 0 for the wake-up sensor 0x81. The call still returns 0, so an
    // absent sensor is reported through present and not through the return code.
    chip().knobs().pingAnswers[0x81] = 0;
    ASSERT_EQ(qel_qmt15xxx_ping_sensor(&st_, 0x81, &present), 0);
    EXPECT_EQ(present, 0);
}

TEST_P(ShubCmd, CommandIsWrittenAndSignalledTwice) {
    // Period command code 5 for sensor 0x83; 20000 = 0x4E20 goes out little-endian as 20 4E 00 00.
    ASSERT_EQ(qel_qmt15xxx_set_sensor_period(&st_, 0x83, 20000), 0);
    ASSERT_EQ(chip().commands().size(), 1u);
    EXPECT_EQ(chip().commands()[0].sensor, 0x83);
    EXPECT_EQ(chip().commands()[0].code, 5);
    EXPECT_EQ(Bytes(chip().commands()[0].payload.begin(), chip().commands()[0].payload.begin() + 4),
              (Bytes{0x20, 0x4E, 0, 0}));
    // Register 38 of bank 1 is written twice for one command, which is the "signalled twice" of
    // the test name.
    EXPECT_EQ(chip().writeCount(1, 38), 2u);
    EXPECT_EQ(chip().reg(0, 6) & 0x04, 0x04);  // LP_EN on again after the command
}

// Every value here is an exact multiple of 1/65536 (1.5 -> 98304, -2.25 -> -147456, 100 ->
// 6553600), so the Q16 round trip must give the floats back bit for bit.
TEST_P(ShubCmd, BiasRoundTripThroughQ16) {
    const float bias[3] = {1.5f, -2.25f, 100.0f};
    ASSERT_EQ(qel_qmt15xxx_set_sensor_bias(&st_, 2, bias), 0);
    float back[3] = {};
    ASSERT_EQ(qel_qmt15xxx_get_sensor_bias(&st_, 2, back), 0);
    EXPECT_EQ(back[0], 1.5f);
    EXPECT_EQ(back[1], -2.25f);
    EXPECT_EQ(back[2], 100.0f);
}

// Both refusals return -11 before anything reaches the hub. NaN has no fixed-point value, and
// 40000 is above the Q16 limit of just under 32768.
TEST_P(ShubCmd, UnrepresentableBiasIsRefusedWithoutSending) {
    const float bias[3] = {1.0f, std::numeric_limits<float>::quiet_NaN(), 0.0f};
    EXPECT_EQ(qel_qmt15xxx_set_sensor_bias(&st_, 2, bias), -11);
    const float big[3] = {40000.0f, 0.0f, 0.0f};
    EXPECT_EQ(qel_qmt15xxx_set_sensor_bias(&st_, 2, big), -11);
    // The empty command log proves that neither refused call sent a partial command.
    EXPECT_TRUE(chip().commands().empty());
}

// The nine matrix entries go as nine little-endian Q30 words (36 bytes). 1.0 becomes 0x40000000 at
// bytes 4..7 (entry 1), and -1.0 becomes 0xC0000000 at bytes 12..15 (entry 3).
TEST_P(ShubCmd, MountingMatrixGoesAsQ30InFourPackets) {
    const float m[9] = {0, 1, 0, -1, 0, 0, 0, 0, 1};
    ASSERT_EQ(qel_qmt15xxx_set_mounting_matrix(&st_, 1, m), 0);
    ASSERT_EQ(chip().commands().size(), 1u);
    const Bytes& p = chip().commands()[0].payload;
    ASSERT_EQ(p.size(), 36u);
    EXPECT_EQ(Bytes(p.begin() + 4, p.begin() + 8), (Bytes{0, 0, 0, 0x40}));
    EXPECT_EQ(Bytes(p.begin() + 12, p.begin() + 16), (Bytes{0, 0, 0, 0xC0}));
}

TEST_P(ShubCmd, ConfigurationRoundTripAndBufferBound) {
    const Bytes data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    // Stores 10 bytes of configuration type 6 for sensor 1, so the reads below can be checked
    // against them.
    ASSERT_EQ(qel_qmt15xxx_set_sensor_config(&st_, 1, 6, data.data(), 10), 0);
    uint8_t out[16] = {};
    // The return value is the number of bytes copied: all 10, since the buffer allows 16.
    EXPECT_EQ(qel_qmt15xxx_get_sensor_config(&st_, 1, 6, out, 16), 10);
    EXPECT_EQ(Bytes(out, out + 10), data);
    uint8_t small[5] = {};
    // The 0xEE sentinel shows the byte just past the 4 requested is never written.
    std::memset(small, 0xEE, sizeof(small));
    // The hub answers with at most the length asked; the copy never exceeds the buffer.
    EXPECT_EQ(qel_qmt15xxx_get_sensor_config(&st_, 1, 6, small, 4), 4);
    EXPECT_EQ(Bytes(small, small + 5), (Bytes{1, 2, 3, 4, 0xEE}));
    // The same request with room for only 1 byte is refused with -5.
    EXPECT_EQ(qel_qmt15xxx_get_sensor_config(&st_, 1, 6, small, 1), -5);
}

TEST_P(ShubCmd, SensorRegisterRoundTripAndShortAnswer) {
    const Bytes data = {0xA1, 0xA2, 0xA3};
    ASSERT_EQ(qel_qmt15xxx_write_sensor_reg(&st_, 4, 0x1234, data.data(), 3), 0);
    // The register write payload starts with a 0 byte, then the address 0x1234 little-endian (34
    // 12), then the length 3, followed by the data.
    EXPECT_EQ(Bytes(chip().commands()[0].payload.begin(), chip().commands()[0].payload.begin() + 4),
              (Bytes{0, 0x34, 0x12, 3}));
    uint8_t out[8] = {};
    ASSERT_EQ(qel_qmt15xxx_read_sensor_reg(&st_, 4, 0x1234, out, 3), 0);
    EXPECT_EQ(Bytes(out, out + 3), data);
    // Only 3 bytes were written, so asking for 5 gets a short answer, which is refused with -5.
    EXPECT_EQ(qel_qmt15xxx_read_sensor_reg(&st_, 4, 0x1234, out, 5), -5);
    uint8_t big[61] = {};
    // 61 bytes is one more than the 60 accepted elsewhere, and write, read and set_sensor_config
    // all refuse it with -5.
    EXPECT_EQ(qel_qmt15xxx_write_sensor_reg(&st_, 4, 1, big, 61), -5);
    EXPECT_EQ(qel_qmt15xxx_read_sensor_reg(&st_, 4, 1, big, 61), -5);
    EXPECT_EQ(qel_qmt15xxx_set_sensor_config(&st_, 4, 1, big, 61), -5);
}

TEST_P(ShubCmd, SilentHubTimesOutAfterOneSecondOfPolls) {
    // With the knob set to 1 the hub stops answering, so the ping can only end by timeout.
    chip().knobs().dropAnswers = 1;
    const uint64_t t0 = simUs();
    uint8_t present = 0;
    EXPECT_EQ(qel_qmt15xxx_ping_sensor(&st_, 1, &present), -4);
    const uint64_t waited = simUs() - t0;
    // The timeout is counted on the simulated clock: at least 1 s and less than 10 ms beyond it.
    EXPECT_GE(waited, 1000000u);
    EXPECT_LT(waited, 1010000u);
    int statusReads = 0;
    for (const auto& e : chip().busLog()) statusReads += (!e.write && e.reg == 25) ? 1 : 0;
    // 500 reads of status register 25 within that second means one status poll about every 2 ms.
    EXPECT_EQ(statusReads, 500);
}

TEST_P(ShubCmd, AnswerForAnotherSensorIsUnexpected) {
    // HubSim answers as sensor 7 whatever sensor was asked. The driver rejects the answer with -12
    // and logs both the sensor and the command it compared (14, the ping).
    chip().knobs().answerOtherSensor = 7;
    uint8_t present = 0;
    EXPECT_EQ(qel_qmt15xxx_ping_sensor(&st_, 3, &present), -12);
    EXPECT_TRUE(said(1, "Unexpected response for command"));
    EXPECT_TRUE(said(5, "sensor 7 != 3"));
    EXPECT_TRUE(said(5, "command 14 != 14"));
}

TEST_P(ShubCmd, LateAnswerSatisfiesTheNextWaitForTheSameQuestion) {
    uint8_t present = 0;
    chip().knobs().dropAnswers = 0;
    // send_command returns as soon as the ping is sent, without reading the answer. The following
    // ping_sensor to the same sensor 3 must still end with present = 1.
    ASSERT_EQ(qel_qmt15xxx_send_command(&st_, 3, QEL_QMT15XXX_CMD_PING, nullptr, 0), 0);
    ASSERT_EQ(qel_qmt15xxx_ping_sensor(&st_, 3, &present), 0);
    EXPECT_EQ(present, 1);
}

TEST_P(ShubCmd, LongGetDataAnswerKeeps64Bytes) {
    uint32_t ticks = 0;
    uint8_t payload[64];
    uint16_t length = 0;
    const uint64_t asked = simUs();
    // Sensor 27 answers with more than 64 bytes. The driver keeps 64 and logs how many it dropped
    // (2). ticks is the request time converted to hub ticks: us * 1000 / 30518, for example 1 s ->
    // 1e9 / 30518 = 32767.
    ASSERT_EQ(qel_qmt15xxx_get_sensor_data(&st_, 27, &ticks, payload, &length), 0);
    EXPECT_EQ(length, 64);
    EXPECT_TRUE(said(2, "Response from command longer than expected. Dropping 2 bytes"));
    EXPECT_EQ(ticks, static_cast<uint32_t>(asked * 1000 / 30518));
}

TEST_P(ShubCmd, GetDataOfAPlainSensor) {
    uint32_t ticks = 0;
    uint8_t payload[64];
    uint16_t length = 0;
    // A plain sensor's answer is 6 bytes long. Getting data goes through the command answer only
    // and produces no FIFO events.
    ASSERT_EQ(qel_qmt15xxx_get_sensor_data(&st_, 1, &ticks, payload, &length), 0);
    EXPECT_EQ(length, 6);
    EXPECT_TRUE(events_.empty());
}

TEST_P(ShubCmd, FullCommandFifoTimesOutAfterOneSecond) {
    // With FIFO 0 never drained by HubSim, commands pile up until there is no room left.
    chip().knobs().drainFifo0 = false;
    uint8_t data[60] = {};
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(qel_qmt15xxx_write_sensor_reg(&st_, 1, 0, data, 60), 0);  // 7 packets each
    }
    const uint64_t t0 = simUs();
    // The ninth 60-byte write cannot be queued and fails with -4 after at least one second. The
    // log's 64-byte payload is the 60 data bytes plus the 4-byte header seen in
    // SensorRegisterRoundTripAndShortAnswer.
    EXPECT_EQ(qel_qmt15xxx_write_sensor_reg(&st_, 1, 0, data, 60), -4);
    EXPECT_GE(simUs() - t0, 1000000u);
    EXPECT_TRUE(said(1, "Error -4 while sending command '17' (payload: 64 bytes)"));
    // LP_EN is set again even though the command failed.
    EXPECT_EQ(chip().reg(0, 6) & 0x04, 0x04);
}

TEST_P(ShubCmd, EnabledSensorStreamsWithHubTicksAndFlushMarks) {
    ASSERT_EQ(qel_qmt15xxx_set_sensor_period(&st_, 1, 10000), 0);  // firmware 5.x: microseconds
    const uint64_t enabledAt = simUs();  // the hub runs the command before the second signal
    ASSERT_EQ(qel_qmt15xxx_enable_sensor(&st_, 1, 1), 0);
    simUs() += 50000;
    uint8_t status = 0;
    ASSERT_EQ(qel_qmt15xxx_get_status(&st_, 1, &status), 0);
    EXPECT_EQ(status & 0x02, 0x02);
    // 50 ms at a 10 ms period gives 5 samples. The first sample's ticks are the enable time plus
    // one period, converted at 30518 ns per tick.
    ASSERT_EQ(qel_qmt15xxx_process_fifos(&st_, status), 0);
    ASSERT_EQ(events_.size(), 5u);
    EXPECT_EQ(events_[0].ticks, static_cast<uint32_t>((enabledAt + 10000) * 1000 / 30518));
    EXPECT_EQ(events_[0].status, 0);
    ASSERT_EQ(qel_qmt15xxx_flush_sensor(&st_, 1), 0);
    ASSERT_EQ(qel_qmt15xxx_enable_sensor(&st_, 1, 0), 0);
    ASSERT_EQ(qel_qmt15xxx_fifo_poll(&st_, 1), 0);
    ASSERT_GE(events_.size(), 6u);
    // After flush and disable, the last event drained from FIFO 1 has status 2, the flush mark.
    EXPECT_EQ(events_.back().status, 2);
}

TEST_P(ShubCmd, LoadCommandAnswersWhoAndWhat) {
    chip().knobs().zpuAddress = 0x20004000;
    ASSERT_EQ(qel_qmt15xxx_send_load_command(&st_, 1, 1, 4096), 0);
    // The answer to the load command carries the load address as a little-endian word at bytes
    // 4..7 of the response buffer.
    EXPECT_EQ(qel_read_u32_le(st_.resp + 4), 0x20004000u);
}

TEST_P(ShubCmd, CodeWithoutPacketCountIsAnArgumentError) {
    // Code 21 has no known packet count, so the command is refused with -11 before anything is
    // sent.
    EXPECT_EQ(qel_qmt15xxx_send_command(&st_, 0, 21, nullptr, 0), -11);
}

INSTANTIATE_TEST_SUITE_P(Bus, ShubCmd, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "spi" : "i2c"); });

// INT64_MIN marks a refusal. The field is wider than int32 so that INT32_MIN can still be an
// expected result (q30_minus_two).
struct FixedCase {
    const char* name;
    float value;
    int q;
    int64_t expected;  // INT64_MIN: refused
};

class ShubFixed : public ::testing::TestWithParam<FixedCase> {};

TEST_P(ShubFixed, RoundsHalvesAwayFromZeroAndRefusesWhatDoesNotFit) {
    const FixedCase& c = GetParam();
    float in[9] = {};
    int32_t out[9] = {};
    in[0] = c.value;
    // Only in[0] varies; the other entries stay 0. floats_to_q16 reports 12 bytes (3 values) and
    // floats_to_q30 reports 36 (9 values).
    const int rc = c.q == 16 ? qel_qmt15xxx_floats_to_q16(in, out) : qel_qmt15xxx_floats_to_q30(in, out);
    if (c.expected == INT64_MIN) {
        EXPECT_EQ(rc, -11);
    } else {
        EXPECT_EQ(rc, c.q == 16 ? 12 : 36);
        EXPECT_EQ(out[0], c.expected);
    }
}

// Worked values: 0.5/65536 * 65536 = 0.5 rounds to 1, and -0.5 rounds to -1, both away from zero.
// 0.49 rounds to 0. 32768 * 65536 = 2^31 does not fit in int32. In Q30, -2.0 is exactly -2^31 and
// fits, while 2.0 is 2^31 and is refused.
INSTANTIATE_TEST_SUITE_P(
    Table, ShubFixed,
    ::testing::Values(FixedCase{"q16_one", 1.0f, 16, 65536}, FixedCase{"q16_half_lsb", 0.5f / 65536, 16, 1},
                      FixedCase{"q16_neg_half_lsb", -0.5f / 65536, 16, -1},
                      FixedCase{"q16_below_half", 0.49f / 65536, 16, 0},
                      FixedCase{"q16_too_big", 32768.0f, 16, INT64_MIN},
                      FixedCase{"q16_nan", std::numeric_limits<float>::quiet_NaN(), 16, INT64_MIN},
                      FixedCase{"q30_one", 1.0f, 30, 1 << 30}, FixedCase{"q30_minus_two", -2.0f, 30, INT32_MIN},
                      FixedCase{"q30_two", 2.0f, 30, INT64_MIN}),
    [](const auto& info) { return std::string(info.param.name); });

// Layout of the 15 bytes: three version bytes, 8 suffix characters (terminated into the 9-byte
// buffer), then the CRC as a little-endian word (78 56 34 12 -> 0x12345678).
TEST(ShubFwInfo, UnpacksTheFifteenAnswerBytes) {
    const uint8_t in[15] = {4, 9, 9, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 0x78, 0x56, 0x34, 0x12};
    uint8_t major = 0, minor = 0, patch = 0;
    char suffix[9];
    uint32_t crc = 0;
    qel_qmt15xxx_unpack_fw_info(in, &major, &minor, &patch, suffix, &crc);
    EXPECT_EQ(major, 4);
    EXPECT_EQ(minor, 9);
    EXPECT_EQ(patch, 9);
    EXPECT_STREQ(suffix, "abcdefgh");
    EXPECT_EQ(crc, 0x12345678u);
}

}  // namespace
}  // namespace shubtest
