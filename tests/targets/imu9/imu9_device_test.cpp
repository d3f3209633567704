// Routines of the 9-axis device object: ping, payloads through the event printer, cleanup,
// reset, raw registers and the poll's answer.
#include <cstring>

#include "console/event_data_printer.h"
#include "device/sensor_types.h"
#include "imu9_fixture.h"
#include "sim/imu9/imu9_packet.h"

namespace {

using imu9sim::Packet;
using imu9test::Imu9Fixture;

// Adds nothing to Imu9Fixture. Tests that need the chip programmed call setUp() themselves, so the
// ping and raw-register tests run on a chip the driver has not set up.
class Imu9DeviceTest : public Imu9Fixture {};

// Pings every id from 0 to 69. An id in the offered set must answer 0 and any other must answer
// QEL_ERROR_INVALID_ARGUMENTS. The whole sweep must leave the chip's transfer log empty.
TEST_F(Imu9DeviceTest, PingAcceptsTheSensorsOfTheBuild) {
    for (int sensor = 0; sensor < 70; ++sensor) {
        // The ids the default build offers; adding or removing an output in that build changes
        // this set.
        const bool offered = sensor == 1 || sensor == 4 || sensor == 9 || sensor == 10 || sensor == 15 ||
                             sensor == 16 || sensor == 17 || sensor == 18 || sensor == 19 || sensor == 22 ||
                             sensor == 25 || sensor == 26 || sensor == 28 || sensor == 32 || sensor == 33;
        EXPECT_EQ(call(&DeviceRoutines::ping_sensor, sensor), offered ? 0 : QEL_ERROR_INVALID_ARGUMENTS) << sensor;
    }
    // 0x80000001 cast to int is negative, so this checks an id below the range as well as the ones
    // above it.
    EXPECT_EQ(call(&DeviceRoutines::ping_sensor, static_cast<int>(0x80000001u)), QEL_ERROR_INVALID_ARGUMENTS);
    EXPECT_TRUE(chip.log().empty());
}

// For each index below QEL_IMU9_INDEX_UNKNOWN, mapping to a type and back must give the same
// index, so no two indices may share one sensor type.
TEST_F(Imu9DeviceTest, SensorTypeAndIndexAreInverse) {
    for (int index = 0; index < QEL_IMU9_INDEX_UNKNOWN; ++index) {
        EXPECT_EQ(DeviceImu9_sensor_index(DeviceImu9_sensor_type(index)), index);
    }
    // The unknown index has its own type, 70. A type with no slot, 5 here, maps to the unknown
    // index rather than to a real one.
    EXPECT_EQ(DeviceImu9_sensor_type(QEL_IMU9_INDEX_UNKNOWN), 70);
    EXPECT_EQ(DeviceImu9_sensor_index(5), QEL_IMU9_INDEX_UNKNOWN);
}

// One call of DeviceImu9_on_data. index is the driver's sensor index and values are the raw 32-bit
// words it hands over. floatAccuracy chooses whether accuracy is passed as a float or as an int32,
// and text is what the event printer must produce.
struct PayloadCase {
    int index;
    std::vector<uint32_t> values;  // bit patterns
    bool floatAccuracy;
    float accuracy;
    const char* text;
};

// Copies a float's bytes into a uint32_t, so float samples share one word vector with integer
// ones; memcpy avoids the undefined behaviour of a pointer cast.
uint32_t bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

class Imu9PayloadTest : public Imu9Fixture, public ::testing::WithParamInterface<PayloadCase> {};

// Feeds one sample straight to DeviceImu9_on_data, bypassing the FIFO. It then checks the event's
// type, status and timestamp, and the text EventDataPrinter::formatDefault makes of the payload.
TEST_P(Imu9PayloadTest, SampleBecomesTheEventThePrinterReads) {
    const PayloadCase& c = GetParam();
    const int32_t byteAccuracy = static_cast<int32_t>(c.accuracy);
    // on_data reads the accuracy through an untyped pointer. The row decides whether that pointer
    // sees a float, or an int32 holding the same value truncated.
    const void* accuracy = c.floatAccuracy ? static_cast<const void*>(&c.accuracy)
                                           : static_cast<const void*>(&byteAccuracy);
    // The two timestamp words are the low and the high halves: 0x89ABCDEF low and 0x1 high give
    // 0x189ABCDEF, as checked below.
    DeviceImu9_on_data(&dev, c.index, 0x89ABCDEF, 0x1, c.values.data(), accuracy);
    ASSERT_EQ(events.size(), 1u);
    const SensorEvent& e = events[0];
    // The expected type goes through the same index-to-type mapping the driver uses.
    EXPECT_EQ(e.sensor, static_cast<uint32_t>(DeviceImu9_sensor_type(c.index)));
    EXPECT_EQ(e.status, SENSOR_EVENT_DATA);
    EXPECT_EQ(e.timestamp, 0x189ABCDEFull);
    char text[EventDataPrinter::kDefaultTextSize];
    EventDataPrinter::formatDefault(e, text, sizeof text);
    EXPECT_STREQ(text, c.text);
}

// The index decides how the words are read. Index 2 passes -16 as the word 0xFFFFFFF0 and prints
// it signed. Index 8 prints only its first word. bits(0) and bits(-1) convert the ints to floats
// first, so they print as 0.000000 and -1.000000.
INSTANTIATE_TEST_SUITE_P(
    Rows, Imu9PayloadTest,
    ::testing::Values(
        PayloadCase{0, {bits(1.0f), bits(-2.5f), bits(0.25f)}, false, 3, "1.000000 -2.500000 0.250000 3"},
        PayloadCase{1, {bits(0.5f), bits(0), bits(-1)}, false, 2, "0.500000 0.000000 -1.000000 2"},
        PayloadCase{16, {bits(0), bits(0), bits(1.0f)}, false, 1, "0.000000 0.000000 1.000000 1"},
        PayloadCase{2, {8192, static_cast<uint32_t>(-16), 0}, false, 0, "8192 -16 0"},
        PayloadCase{3, {1, 2, 3}, false, 0, "1 2 3"},
        PayloadCase{9, {bits(1.0f), bits(0), bits(0), bits(0)}, false, 0,
                    "1.000000 0.000000 0.000000 0.000000 0.000000 0"},
        PayloadCase{5, {bits(1), bits(2), bits(3), bits(0.5f), bits(0.25f), bits(0)}, false, 3,
                    "1.000000 2.000000 3.000000 0.500000 0.250000 0.000000 3"},
        // The one-shot events carry int32 1, whatever the driver hands over: a zero (significant
        // motion, step detector, B2S), no value (tilt), the pick-up word.
        PayloadCase{13, {0}, false, 0, "1"}, PayloadCase{7, {0}, false, 0, "1"},
        PayloadCase{15, {}, false, 0, "1"}, PayloadCase{14, {0x0102}, false, 0, "1"},
        PayloadCase{19, {0}, false, 0, "1"}, PayloadCase{8, {1234, 0}, false, 0, "1234"},
        PayloadCase{6, {static_cast<uint32_t>(-1)}, false, 0, "-1 - END   'IN_VEHICLE'"}),
    [](const ::testing::TestParamInfo<PayloadCase>& info) { return "Index" + std::to_string(info.param.index); });

// For index 10 the accuracy arrives as a float. It is stored as the fifth float of the payload,
// bytes 16 to 19, after the four quaternion floats.
TEST_F(Imu9DeviceTest, RotationVectorCarriesItsAccuracyAsTheFifthFloat) {
    const uint32_t q[4] = {bits(0.5f), bits(0.5f), bits(0.5f), bits(0.5f)};
    const float accuracy = 0.125f;
    DeviceImu9_on_data(&dev, 10, 0, 0, q, &accuracy);
    ASSERT_EQ(events.size(), 1u);
    float stored = 0;
    // memcpy reads the float without assuming the event's data buffer is aligned for float.
    std::memcpy(&stored, events[0].data + 16, sizeof stored);
    EXPECT_EQ(stored, 0.125f);
    // Index 10 maps to sensor type 11.
    EXPECT_EQ(events[0].sensor, 11u);
}

// An index with no sensor type gives no event, only the logged message naming the id.
TEST_F(Imu9DeviceTest, UnknownIndexIsLoggedAndDropped) {
    const uint32_t v = 0;
    DeviceImu9_on_data(&dev, QEL_IMU9_INDEX_UNKNOWN, 0, 0, &v, nullptr);
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(hasMessage("2 Unexpected sensor id 70. Data Ignored.")) << joinedMessages();
}

// Cleanup disables each enabled sensor, soft-resets the chip, waits at least 100 ms of virtual
// time and leaves the chip asleep. A second cleanup on that chip must still answer 0.
TEST_F(Imu9DeviceTest, CleanupDisablesEverySensorAndResetsTheChip) {
    setUp();
    ASSERT_EQ(call(&DeviceRoutines::enable_sensor, 1, uint8_t{1}), 0);
    ASSERT_EQ(call(&DeviceRoutines::enable_sensor, 18, uint8_t{1}), 0);
    // Virtual clock before cleanup, to measure the wait that follows the reset.
    const uint64_t before = chip.now();
    ASSERT_EQ(call(&DeviceRoutines::cleanup), 0);
    EXPECT_EQ(state()->enabled[0], 0u);
    EXPECT_EQ(state()->enabled[1], 0u);
    EXPECT_EQ(chip.state().resets, 1u);
    // The last write logged for id 6 carries 0x80, the bit the next reset test looks for as the
    // soft reset.
    EXPECT_EQ(transfersOf(6, true).back().bytes[0], 0x80);
    // chip.now() counts microseconds, so 100000 is the 100 ms named in the message.
    EXPECT_GE(chip.now() - before, 100000u) << "100 ms after the reset";
    EXPECT_TRUE(chip.asleep());
    // A second cleanup (the client's destructor) on the reset chip wakes it first.
    ASSERT_EQ(call(&DeviceRoutines::cleanup), 0);
}

// Reset answers 0 when the set-up succeeds. With a WHOAMI of 0xFF the set-up aborts, reset answers
// QEL_ERROR_UNSPECIFIED, and both the set-up's and the reset's messages are logged.
TEST_F(Imu9DeviceTest, ResetReportsTheCombinedResult) {
    setUp();
    EXPECT_EQ(call(&DeviceRoutines::reset), 0);
    EXPECT_TRUE(hasMessage("4 Reseting device...")) << joinedMessages();
    // Cleared so the checks below see only the second reset's messages.
    messages().clear();
    chip.setWhoami(0xFF);
    EXPECT_EQ(call(&DeviceRoutines::reset), QEL_ERROR_UNSPECIFIED);
    EXPECT_TRUE(hasMessage("1 Unexpected WHOAMI value 0xff. Aborting setup.")) << joinedMessages();
    EXPECT_TRUE(hasMessage("1 Qmt45279 reset returned -1")) << joinedMessages();
}

// Reset must finish the whole clean-up before the set-up starts. The last soft-reset write has to
// come before the first read of register 0, the identity read that the raw-register test shows
// returning the WHOAMI.
TEST_F(Imu9DeviceTest, ResetCleansUpFirstThenSetsTheChipUpAgain) {
    setUp();
    ASSERT_EQ(call(&DeviceRoutines::enable_sensor, 1, uint8_t{1}), 0);
    chip.clearLog();
    ASSERT_EQ(call(&DeviceRoutines::reset), 0);
    const auto& log = chip.log();
    // Both start at log.size(), meaning not found. The loop moves lastSoftReset to every later
    // match but sets firstWhoami only once.
    size_t lastSoftReset = log.size();
    size_t firstWhoami = log.size();
    for (size_t i = 0; i < log.size(); ++i) {
        const auto& t = log[i];
        if (t.write && t.id() == 6 && (t.bytes.at(0) & 0x80) != 0) lastSoftReset = i;
        if (!t.write && t.reg == 0 && firstWhoami == log.size()) firstWhoami = i;
    }
    ASSERT_LT(lastSoftReset, log.size()) << "the clean-up's soft reset";
    ASSERT_LT(firstWhoami, log.size()) << "the set-up's identity read";
    // Order, not just presence: the clean-up's last soft reset precedes the set-up's first
    // identity read.
    EXPECT_LT(lastSoftReset, firstWhoami);
    EXPECT_EQ(chip.state().programValid, 1) << "the chip ends set up, its image loaded";
    // Reset does not re-enable what the clean-up disabled.
    EXPECT_EQ(state()->enabled[0], 0u) << "the sensors the clean-up disabled stay off";
}

// failTransfer(1) fails the next transfer, the WHOAMI read, so the set-up stops there with
// QEL_ERROR_TRANSPORT.
TEST_F(Imu9DeviceTest, WhoamiReadFailureEndsTheSetUp) {
    chip.failTransfer(1);
    EXPECT_EQ(call(&DeviceRoutines::setup), QEL_ERROR_TRANSPORT);
    EXPECT_TRUE(hasMessage("1 Error -3 when reading WHOAMI value")) << joinedMessages();
}

// Raw access takes at most 16 bytes per call, in one transfer each. Over I2C address 0x175 is
// refused; over SPI 0x80 is refused and 0x7F accepted. A refused call touches no bus.
TEST_F(Imu9DeviceTest, RawRegistersAreOneTransferWithTheirLimits) {
    // 17 bytes, one more than the largest size the calls below accept.
    uint8_t data[17] = {};
    EXPECT_EQ(call(&DeviceRoutines::read_mems_register, 1, uint16_t{0}, data, uint16_t{1}), 0);
    EXPECT_EQ(data[0], imu9sim::Imu9Chip::kDefaultWhoami);
    EXPECT_EQ(chip.log().size(), 1u);
    EXPECT_EQ(call(&DeviceRoutines::read_mems_register, 1, uint16_t{0}, data, uint16_t{17}), QEL_ERROR_WRONG_SIZE);
    EXPECT_EQ(call(&DeviceRoutines::write_mems_register, 1, uint16_t{3}, static_cast<const uint8_t*>(data),
                   uint16_t{17}),
              QEL_ERROR_WRONG_SIZE);
    EXPECT_EQ(call(&DeviceRoutines::read_mems_register, 1, uint16_t{0x175}, data, uint16_t{1}),
              QEL_ERROR_INVALID_ARGUMENTS);
    // Still one transfer: size and address checks run before any bus access.
    EXPECT_EQ(chip.log().size(), 1u);
    chip.failTransfer(1);
    EXPECT_EQ(call(&DeviceRoutines::read_mems_register, 1, uint16_t{3}, data, uint16_t{1}), QEL_ERROR_TRANSPORT);

    // Re-initialised over SPI. clearLog() makes the count below cover this interface's transfers
    // only.
    init(SERIF_TYPE_SPI);
    chip.clearLog();
    EXPECT_EQ(call(&DeviceRoutines::write_mems_register, 1, uint16_t{0x80}, static_cast<const uint8_t*>(data),
                   uint16_t{1}),
              QEL_ERROR_INVALID_ARGUMENTS);
    EXPECT_EQ(call(&DeviceRoutines::write_mems_register, 1, uint16_t{0x7F}, static_cast<const uint8_t*>(data),
                   uint16_t{1}),
              0);
    // Only the accepted write reached the bus.
    EXPECT_EQ(chip.log().size(), 1u);
}

// A status read that fails on a poll or a few is a glitch the poll rides through; one that keeps
// failing is a chip that is gone, and the poll answers the failure so that the caller stops
// polling it. On every build.
struct PollFailureCase {
    // Suffix of the test name.
    const char* name;
    // The driver build table passed to init.
    const DeviceImu9Build* build;
    // Chip model variant matching that build.
    imu9sim::Imu9Chip::Build chipBuild;
    // Sensor enabled so a queued packet yields events.
    int sensor;
};

class Imu9PollFailureTest : public Imu9Fixture, public ::testing::WithParamInterface<PollFailureCase> {
protected:
    // The next poll's two status reads fail.
    void failNextStatusRead() {
        // One failure each for ids 24 and 25, the next poll's two status reads; later polls read
        // them normally.
        chip.failAccess(0, 24, 1);
        chip.failAccess(0, 25, 1);
    }
    // Counts accelerometer events since events was last cleared.
    size_t accelEvents() const {
        size_t n = 0;
        for (const auto& e : events) n += e.sensor == SENSOR_ACCELEROMETER ? 1 : 0;
        return n;
    }
};

TEST_P(Imu9PollFailureTest, FailedStatusReadsAreAGlitchUntilTheyKeepFailing) {
    const PollFailureCase& c = GetParam();
    // The chip model's variant must match the driver build before init and setUp run.
    chip.setBuild(c.chipBuild);
    init(SERIF_TYPE_I2C, *c.build);
    setUp();
    ASSERT_EQ(call(&DeviceRoutines::enable_sensor, c.sensor, uint8_t{1}), 0);
    // Zeroed skip counters, so the first sample after enabling is delivered.
    std::memset(state()->skip, 0, sizeof state()->skip);
    Packet p;
    p.accel = std::array<int16_t, 3>{{0, 0, 8192}};

    // Fewer failed polls in a row than the limit, twice: a good read in between starts the count again.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // The packet stays queued through the failed polls and is delivered by the good one.
        chip.pushPacket(p);
        // QEL_IMU9_STATUS_FAILURE_LIMIT − 1 failures in a row, one short of the limit; each of
        // these polls must still answer 0.
        for (int i = 1; i < QEL_IMU9_STATUS_FAILURE_LIMIT; ++i) {
            failNextStatusRead();
            chip.clearLog();
            EXPECT_EQ(call(&DeviceRoutines::poll), 0) << "failed poll " << i;
            // With no status read, the poll must not read the FIFO count (id 112).
            EXPECT_TRUE(transfersOf(112, false).empty()) << "no FIFO read on a status not read";
        }
        events.clear();
        // A good read restarts the failure count, so the second round's failures again stay below
        // the limit.
        EXPECT_EQ(call(&DeviceRoutines::poll), 0);
        EXPECT_EQ(accelEvents(), 1u) << "the stream goes on";
    }

    // A status that keeps failing: the poll that reaches the limit answers the failure, and so
    // does every poll after it while the chip stays unreadable.
    chip.failRegister(0, 24);
    // failRegister keeps both status ids failing until clearFaults, unlike the one-shot
    // failAccess.
    chip.failRegister(0, 25);
    for (int i = 1; i < QEL_IMU9_STATUS_FAILURE_LIMIT; ++i) EXPECT_EQ(call(&DeviceRoutines::poll), 0) << i;
    chip.clearLog();
    // The poll that reaches the limit answers QEL_ERROR_TRANSPORT, and so does the next one.
    EXPECT_EQ(call(&DeviceRoutines::poll), QEL_ERROR_TRANSPORT);
    EXPECT_EQ(call(&DeviceRoutines::poll), QEL_ERROR_TRANSPORT);
    // While the chip stays unreadable, each poll touches only the two status ids.
    for (const auto& t : chip.log()) EXPECT_TRUE(t.id() == 24 || t.id() == 25) << "nothing but the status reads: " << t.id();
    chip.clearFaults();
    chip.pushPacket(p);
    events.clear();
    EXPECT_EQ(call(&DeviceRoutines::poll), 0) << "a chip that answers again polls as before";
    EXPECT_EQ(accelEvents(), 1u);
}

// The three builds, each enabling sensor 1.
INSTANTIATE_TEST_SUITE_P(
    Builds, Imu9PollFailureTest,
    ::testing::Values(PollFailureCase{"Qmt45279", &DeviceImu9_qmt45279, imu9sim::Imu9Chip::Build::Qmt45279, 1},
                      PollFailureCase{"Qmt45379", &DeviceImu9_qmt45379, imu9sim::Imu9Chip::Build::Qmt45379, 1},
                      PollFailureCase{"Qmt45273", &DeviceImu9_qmt45273, imu9sim::Imu9Chip::Build::Qmt45273, 1}),
    [](const ::testing::TestParamInfo<PollFailureCase>& info) { return std::string(info.param.name); });

// Once setUp has run, load with the fixture's image answers 0 and adds no transfer to the chip's
// log.
TEST_F(Imu9DeviceTest, LoadAfterTheSetUpWritesNothing) {
    setUp();
    EXPECT_EQ(call(&DeviceRoutines::load, 2, static_cast<const uint8_t*>(image.data()),
                   static_cast<uint32_t>(image.size()), uint8_t{1}, uint8_t{0}),
              0);
    EXPECT_TRUE(chip.log().empty());
}

}  // namespace
