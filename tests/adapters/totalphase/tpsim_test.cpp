// The simulated Total Phase library itself, reached through our binding: device table, config
// lines, chip-model decoding and the faults later device tests rely on.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "adapters/totalphase/totalphase_binding.h"
#include "sim/chip/register_file_chip.h"
#include "support/run_binary.h"
#include "support/wait_until.h"
#include "totalphase_fixture.h"

namespace {
// The file's own namespace: the using-directive reaches no other test source compiled with it.
namespace tpsim_test {

using namespace totalphase;
using tpsim::Kind;

// The fixture adds helpers that drive the simulated library directly through the binding's
// entries.
class SimTest : public tptest::TotalPhaseFixture {
protected:
    static void apply(const std::string& line) {
        std::string error;
        // The assertion aborts only this helper, so the line and the rejection reason are printed
        // with it.
        ASSERT_TRUE(tpsim::applyConfigLine(line, error)) << line << ": " << error;
    }
    // Opens the Cheetah on port 0 ready for SPI.
    static int openCheetah() {
        // Port 0 must already hold a simulated Cheetah, and a positive result is a handle.
        const int h = c_ch_open(0);
        EXPECT_GT(h, 0);
        // Mode 3 with MSB-first and active-low select is the same configuration the adapter uses.
        // 0 means success.
        EXPECT_EQ(c_ch_spi_configure(h, 1, 1, 0, 0), 0);
        return h;
    }
};

// Records the bus traffic a chip sees.
class RecordingChip : public tpsim::ChipModel {
public:
    // Register access succeeds for all n bytes without touching any data, because this chip only
    // records SPI and GPIO traffic.
    qelsim::ChipXfer readRegs(uint8_t, uint8_t*, uint32_t n) override { return qelsim::ChipXfer::ok(n); }
    qelsim::ChipXfer writeRegs(uint8_t, const uint8_t*, uint32_t n) override {
        return qelsim::ChipXfer::ok(n);
    }
    void spiSelect(bool active) override { events.push_back(active ? "select" : "deselect"); }
    // Each shift records its length and answers each byte as MOSI + 1, so the caller can tell
    // which bytes were shifted and how often.
    qelsim::ChipXfer spiShift(const uint8_t* mosi, uint8_t* miso, uint32_t n) override {
        events.push_back("shift " + std::to_string(n));
        for (uint32_t i = 0; i < n; ++i) {
            miso[i] = static_cast<uint8_t>(mosi[i] + 1);
        }
        return qelsim::ChipXfer::ok(n);
    }
    // Direction and value are recorded as decimal numbers, so 0x3C appears as 60.
    void gpioChanged(uint8_t direction, uint8_t value) override {
        events.push_back("gpio " + std::to_string(direction) + "/" + std::to_string(value));
    }
    // Every call the simulation makes on this chip is recorded here in arrival order.
    std::vector<std::string> events;
};

TEST_F(SimTest, SearchCountsEveryDeviceButFillsOnlyTheRoomGiven) {
    for (uint16_t p = 0; p < 3; ++p) {
        // Three Aardvarks on ports 0 to 2 with UIDs 10 to 12. Only port 1 is busy.
        tpsim::addDevice(Kind::Aardvark, p, 10u + p, p == 1);
    }
    uint16_t port = 0xFFFF;
    // The search returns the total of 3 but writes only the single port it has room for.
    EXPECT_EQ(c_aa_find_devices(1, &port), 3);
    EXPECT_EQ(port, 0);
    uint16_t ports[3] = {};
    uint32_t ids[2] = {};
    // The return stays 3 even though there is room for only two UIDs.
    EXPECT_EQ(c_aa_find_devices_ext(3, ports, 2, ids), 3);
    // A busy device's port is reported with kPortInUse OR-ed in, and its UID alongside.
    EXPECT_EQ(ports[1], 1 | kPortInUse);
    EXPECT_EQ(ids[1], 11u);
    // A device this process opened is reported in use; closing frees it.
    const int h = c_aa_open(2);
    ASSERT_GT(h, 0);
    c_aa_find_devices_ext(3, ports, 2, ids);
    EXPECT_EQ(ports[2], 2 | kPortInUse);
    // A device this process already holds cannot be opened a second time.
    EXPECT_EQ(c_aa_open(2), tpsim::STATUS_UNABLE_TO_OPEN);
    EXPECT_EQ(c_aa_close(h), 1);
    c_aa_find_devices_ext(3, ports, 2, ids);
    EXPECT_EQ(ports[2], 2);
    // A closed handle is unknown to the simulation afterwards.
    EXPECT_EQ(c_aa_close(h), tpsim::STATUS_INVALID_HANDLE);
}

TEST_F(SimTest, ConfigLinesBuildTheTableChipsAndFaults) {
    // Text after '#' is ignored. A device line gives the port, then the UID, then an optional
    // "busy".
    apply("cheetah 0 77   # a comment");
    // "0x10" is read as hexadecimal, which is why the UID check expects 16.
    apply("cheetah 1 0x10 busy");
    apply("chip cheetah 0 regfile");
    apply("reg cheetah 0 0x10 0xab");
    apply("aardvark 0 5");
    apply("chip aardvark 0 0x68 regfile");
    // A reg line gives the port, the I2C address, the register and its value.
    apply("reg aardvark 0 0x68 0x75 0x12");
    apply("maxbitrate cheetah 0 2000");
    apply("inject c_ch_target_power -6 2");
    // A slave line queues one message of the given hex bytes on an Aardvark's slave side.
    apply("slave 0 01 fe");
    // An empty line is accepted and changes nothing.
    apply("");

    EXPECT_TRUE(tpsim::deviceState(Kind::Cheetah, 1).busy);
    EXPECT_EQ(tpsim::deviceState(Kind::Cheetah, 1).uid, 16u);
    EXPECT_EQ(tpsim::deviceState(Kind::Aardvark, 0).slaveQueued, 1u);
    auto spi = std::dynamic_pointer_cast<qelsim::RegisterFileChip>(tpsim::spiChip(0));
    ASSERT_NE(spi, nullptr);
    EXPECT_EQ(spi->get(0x10), 0xAB);
    auto i2c = std::dynamic_pointer_cast<qelsim::RegisterFileChip>(tpsim::i2cChip(0, 0x68));
    ASSERT_NE(i2c, nullptr);
    EXPECT_EQ(i2c->get(0x75), 0x12);

    const int h = openCheetah();
    // The bitrate cap makes a request for 4000 kHz answer with 2000.
    EXPECT_EQ(c_ch_spi_bitrate(h, 4000), 2000);
    // The injected count of 2 fails exactly two calls, and the real answer then returns.
    EXPECT_EQ(c_ch_target_power(h, 1), -6);
    EXPECT_EQ(c_ch_target_power(h, 1), -6);
    EXPECT_EQ(c_ch_target_power(h, 1), 1);  // the injection is used up
    // Once, after two calls went through: a glitch mid-stream.
    apply("inject c_ch_spi_bitrate -6 1 after 2");
    // "after 2" lets two calls through before the single injected failure.
    EXPECT_EQ(c_ch_spi_bitrate(h, 1000), 1000);
    EXPECT_EQ(c_ch_spi_bitrate(h, 1000), 1000);
    EXPECT_EQ(c_ch_spi_bitrate(h, 1000), -6);
    EXPECT_EQ(c_ch_spi_bitrate(h, 1000), 1000);
    // The first call in each 50 ms, for good: a glitch that keeps coming in time.
    apply("inject c_ch_spi_bitrate -6 every 50 ms");
    const auto start = std::chrono::steady_clock::now();
    // The every-N-ms form fails the first call in each window. The second call in the same window
    // gets the real answer.
    EXPECT_EQ(c_ch_spi_bitrate(h, 1000), -6);
    EXPECT_EQ(c_ch_spi_bitrate(h, 1000), 1000);
    // Waiting for the next failure shows the fault recurs, no sooner than 50 ms after the first.
    EXPECT_TRUE(qeltest::waitUntil([&] { return c_ch_spi_bitrate(h, 1000) == -6; }, std::chrono::milliseconds(5000)));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
}

TEST_F(SimTest, BadConfigLinesAreRefusedWithAReason) {
    // Port 0 is already in the Cheetah table, so the first line below collides with it.
    tpsim::addDevice(Kind::Cheetah, 0, 1);
    const struct {
        const char* line;
        const char* reason;
    } cases[] = {
        {"cheetah 0 2", "port 0 is already in the table"},
        {"scanner 1 2", "unknown line 'scanner'"},
        {"chip cheetah 0 imu9000", "unknown chip model 'imu9000'"},
        {"chip aardvark 3 0x68 regfile", "no simulated Aardvark on port 3"},
        {"openfail printer 0", "unknown device kind 'printer'"},
        {"cheetah 5", "too few words"},
        {"cheetah 5 12ab", "bad number '12ab'"},
        {"reg cheetah 0 1 2", "no register-file chip there"},
        {"slave 0 1g", "bad byte '1g'"},
        {"slave 0 1ff", "bad byte '1ff'"},
        {"unplug cheetah 0 later 3", "expected 'after <calls>'"},
        {"inject c_ch_open -6 1 later 3", "expected 'after <calls>'"},
        {"inject c_ch_open -6 every 0 ms", "every takes 1 ms or more"},
        {"outage cheetah 0 10 each 20", "expected 'every <ms>'"},
        {"sleep sometimes", "expected real or skip"},
    };
    // Each line is refused, and the reason text names what was wrong with it.
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(tpsim::applyConfigLine(c.line, error)) << c.line;
        EXPECT_EQ(error, c.reason) << c.line;
    }

    qeltest::TempDir dir;
    qeltest::writeFile(dir.file("sim.conf"), "aardvark 7 1\n\nbogus\n");
    std::string error;
    // A file's error is prefixed with its path and the line number.
    EXPECT_FALSE(tpsim::applyConfigFile(dir.file("sim.conf"), error));
    EXPECT_EQ(error, dir.file("sim.conf") + ":3: unknown line 'bogus'");
    EXPECT_FALSE(tpsim::applyConfigFile(dir.file("missing.conf"), error));
    EXPECT_EQ(error, "cannot read config file '" + dir.file("missing.conf") + "'");
    const std::string unwritable = dir.file("missing/calls.log");
    // A log file that cannot be created refuses the line.
    EXPECT_FALSE(tpsim::applyConfigLine("log " + unwritable, error));
    EXPECT_EQ(error, "cannot open log file '" + unwritable + "'");
}

TEST_F(SimTest, CallLogCanGoToAFileForChildProcesses) {
    qeltest::TempDir dir;
    // After this line, calls are written to the file instead of the in-memory log.
    apply("log " + dir.file("calls.log"));
    apply("cheetah 0 1");
    uint16_t port = 0;
    c_ch_find_devices_ext(1, &port, 0, nullptr);
    c_ch_open(0);
    // The logged arguments are the two counts only, not the buffers.
    EXPECT_EQ(qeltest::readFile(dir.file("calls.log")), "c_ch_find_devices_ext(1,0)\nc_ch_open(0)\n");
    // Calls logged to a file are not kept in memory as well.
    EXPECT_TRUE(tpsim::callLog().empty());
}

TEST_F(SimTest, CallLogOffKeepsNoCalls) {
    qeltest::TempDir dir;
    apply("log " + dir.file("calls.log"));
    // "log off" closes the earlier file and keeps no calls anywhere.
    apply("log off");
    apply("cheetah 0 1");
    uint16_t port = 0;
    c_ch_find_devices_ext(1, &port, 0, nullptr);
    EXPECT_TRUE(tpsim::callLog().empty());
    EXPECT_EQ(qeltest::readFile(dir.file("calls.log")), "") << "the file of the earlier line is closed unwritten";
}

// The totals a benchmark reads: every entry call counted, the bus transfers among them, the
// time spent inside; written where a "stats" line asks (made when the line is read).
TEST_F(SimTest, TotalsCountEntriesAndTransfersAndAreWrittenToTheStatsFile) {
    qeltest::TempDir dir;
    // The stats file is created, with every total at zero, as soon as the line is read.
    apply("stats " + dir.file("stats.txt"));
    EXPECT_EQ(qeltest::readFile(dir.file("stats.txt")), "calls 0\ntransfers 0\nentry_us 0\n");
    apply("aardvark 0 1");
    apply("chip aardvark 0 0x68 regfile");
    // The log is switched off to show that the totals do not depend on it.
    apply("log off");
    const int h = c_aa_open(0);
    ASSERT_GT(h, 0);
    // Configuring 2 enables the I2C function, and the call answers with that configuration.
    ASSERT_EQ(c_aa_configure(h, 2), 2);
    const uint8_t out[2] = {0x10, 0x55};
    uint8_t in[4] = {};
    uint16_t written = 0;
    uint16_t nread = 0;
    EXPECT_EQ(c_aa_i2c_write_ext(h, 0x68, 0, 2, out, &written), 0);
    EXPECT_EQ(c_aa_i2c_write_read(h, 0x68, 0, 1, out, &written, 1, in, &nread), 0);
    EXPECT_EQ(in[0], 0x55);
    EXPECT_EQ(c_aa_i2c_read_ext(h, 0x68, 0, 4, in, &nread), 0);
    EXPECT_EQ(c_aa_i2c_read_ext(h, 0x22, 0, 4, in, &nread), tpsim::I2C_SLA_NACK) << "a NACKed transfer counts too";
    c_aa_sleep_ms(1);

    const tpsim::Totals t = tpsim::totals();
    // Seven entry calls are counted: open, configure, the write, the write-read, the two reads and
    // the sleep.
    EXPECT_EQ(t.calls, 7u);
    // Only the four I2C transfers count as transfers, the NACKed read among them.
    EXPECT_EQ(t.transfers, 4u);
    EXPECT_GT(t.entryNs, 0u);
    EXPECT_TRUE(tpsim::callLog().empty()) << "counting needs no call log";

    std::string error;
    ASSERT_TRUE(tpsim::writeTotals(dir.file("stats.txt"), error)) << error;
    EXPECT_EQ(qeltest::readFile(dir.file("stats.txt")),
              "calls 7\ntransfers 4\nentry_us " + std::to_string(t.entryNs / 1000) + "\n");

    const std::string unwritable = dir.file("missing/stats.txt");
    EXPECT_FALSE(tpsim::applyConfigLine("stats " + unwritable, error));
    // A stats file that cannot be written refuses the line.
    EXPECT_EQ(error, "cannot write stats file '" + unwritable + "'");
    tpsim::reset();
    // reset also zeroes the totals.
    EXPECT_EQ(tpsim::totals().calls, 0u);
}

TEST_F(SimTest, UnplugAfterACountOfCallsOnTheHandle) {
    apply("cheetah 0 1");
    // The device goes away after two calls have been made on its handle.
    apply("unplug cheetah 0 after 2");
    const int h = openCheetah();  // spi_configure is call 1
    // This is the second call and still succeeds. The third call meets the unplugged device.
    EXPECT_EQ(c_ch_spi_bitrate(h, 100), 100);
    EXPECT_EQ(c_ch_spi_bitrate(h, 100), tpsim::STATUS_COMMUNICATION_ERROR);
    uint16_t port = 0;
    // An unplugged device is missing from searches, not reported as busy.
    EXPECT_EQ(c_ch_find_devices_ext(1, &port, 0, nullptr), 0);  // gone from the searches
    tpsim::plug(Kind::Cheetah, 0);
    // Plugging the device back in does not revive the earlier handle, but a new open works.
    EXPECT_EQ(c_ch_spi_bitrate(h, 100), tpsim::STATUS_INVALID_HANDLE);  // the old handle stays dead
    EXPECT_GT(c_ch_open(0), 0);
}

// A link that drops out for a while: calls on the handle fail, then the same handle works again.
TEST_F(SimTest, OutageFailsTheHandleForItsLengthOnly) {
    apply("cheetah 0 1");
    const int h = openCheetah();
    const auto start = std::chrono::steady_clock::now();
    // The outage starts when the line is applied, so the first call right after it fails.
    apply("outage cheetah 0 50");
    EXPECT_EQ(c_ch_spi_bitrate(h, 100), tpsim::STATUS_COMMUNICATION_ERROR);
    // The same handle works again once the 50 ms have passed, without being reopened.
    EXPECT_TRUE(qeltest::waitUntil([&] { return c_ch_spi_bitrate(h, 100) == 100; }, std::chrono::milliseconds(5000)));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
    // The device still holds the original handle through the outage.
    EXPECT_EQ(tpsim::deviceState(Kind::Cheetah, 0).handle, h);
}

// A link that drops out again and again: 40 ms of every 80, the same handle working in between.
TEST_F(SimTest, RecurringOutageComesBackAtItsPeriod) {
    apply("cheetah 0 1");
    const int h = openCheetah();
    // A down phase of 40 ms repeats every 80 ms, and the handle stays valid between them.
    apply("outage cheetah 0 40 every 80");
    EXPECT_EQ(c_ch_spi_bitrate(h, 100), tpsim::STATUS_COMMUNICATION_ERROR);
    // Two full down-and-up cycles show the outage keeps coming back.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_TRUE(qeltest::waitUntil([&] { return c_ch_spi_bitrate(h, 100) == 100; }, std::chrono::milliseconds(5000)));
        EXPECT_TRUE(qeltest::waitUntil([&] { return c_ch_spi_bitrate(h, 100) == tpsim::STATUS_COMMUNICATION_ERROR; },
                                       std::chrono::milliseconds(5000)));
    }
    EXPECT_EQ(tpsim::deviceState(Kind::Cheetah, 0).handle, h);
}

TEST_F(SimTest, SelectionHeldAcrossShiftsReachesTheChipAsOneFrame) {
    tpsim::addDevice(Kind::Cheetah, 0, 1);
    auto chip = std::make_shared<RecordingChip>();
    tpsim::attachSpiChip(0, chip);
    const int h = openCheetah();
    // Select on, shift nothing (the way the hub link holds the select between transfers).
    c_ch_spi_queue_clear(h);
    c_ch_spi_queue_oe(h, 1);
    c_ch_spi_queue_ss(h, 1);
    // A shift of zero bytes still applies the queued select, which stays raised after the batch.
    EXPECT_EQ(c_ch_spi_batch_shift(h, 0, nullptr), 0);
    EXPECT_TRUE(tpsim::deviceState(Kind::Cheetah, 0).spiSelected);
    // Two transfers inside the selection.
    uint8_t data[3] = {1, 2, 3};
    for (int i = 0; i < 2; ++i) {
        c_ch_spi_queue_clear(h);
        // No select commands are queued here, so these shifts run inside the selection still held.
        c_ch_spi_queue_array(h, 3, data);
        EXPECT_EQ(c_ch_spi_batch_shift(h, 3, data), 3);
    }
    // The shift writes MISO back into data, so 1 became 2 in the first round and 3 in the second.
    EXPECT_EQ(data[0], 3);  // each transfer answered mosi + 1
    c_ch_spi_queue_clear(h);
    c_ch_spi_queue_ss(h, 0);
    c_ch_spi_batch_shift(h, 0, nullptr);
    // The chip sees a single select and a single deselect around both shifts, as one frame.
    EXPECT_EQ(chip->events, (std::vector<std::string>{"select", "shift 3", "shift 3", "deselect"}));
}

TEST_F(SimTest, BytesShiftedWithoutSelectionReadOnes) {
    tpsim::addDevice(Kind::Cheetah, 0, 1);
    auto chip = std::make_shared<qelsim::RegisterFileChip>();
    tpsim::attachSpiChip(0, chip);
    const int h = openCheetah();
    // The first byte would be a read of register 0x10, but no select is queued.
    uint8_t data[2] = {0x90, 0x00};
    c_ch_spi_queue_clear(h);
    c_ch_spi_queue_array(h, 2, data);
    EXPECT_EQ(c_ch_spi_batch_shift(h, 2, data), 2);
    // Without a selection the chip is not driven, so every byte reads 0xFF.
    EXPECT_EQ(data[0], 0xFF);
    EXPECT_EQ(data[1], 0xFF);
    // No register access reached the chip.
    EXPECT_TRUE(chip->accesses().empty());
}

TEST_F(SimTest, RegisterDecodingOnBothBuses) {
    tpsim::addDevice(Kind::Cheetah, 0, 1);
    tpsim::addDevice(Kind::Aardvark, 0, 1);
    auto spi = std::make_shared<qelsim::RegisterFileChip>();
    auto i2c = std::make_shared<qelsim::RegisterFileChip>();
    tpsim::attachSpiChip(0, spi);
    tpsim::attachI2cChip(0, 0x68, i2c);

    // SPI: a frame split over two queued pieces continues at the next register.
    const int ch = openCheetah();
    uint8_t frame[4] = {0x05, 0xA1, 0xA2, 0xA3};
    c_ch_spi_queue_clear(ch);
    c_ch_spi_queue_oe(ch, 1);
    c_ch_spi_queue_ss(ch, 1);
    // The register byte 0x05 and the first data byte go in one piece, and the other two data bytes
    // in the next.
    c_ch_spi_queue_array(ch, 2, frame);
    c_ch_spi_queue_array(ch, 2, frame + 2);
    c_ch_spi_queue_ss(ch, 0);
    EXPECT_EQ(c_ch_spi_batch_shift(ch, 4, frame), 4);
    EXPECT_EQ(spi->get(0x05), 0xA1);
    // The frame continues across the pieces, so 0xA1 to 0xA3 land in registers 0x05 to 0x07.
    EXPECT_EQ(spi->get(0x07), 0xA3);

    // I2C: nothing moves before the I2C function is configured; then pointer writes and reads.
    const int aa = c_aa_open(0);
    uint8_t bytes[3] = {0x40, 0x11, 0x22};
    uint16_t moved = 9;
    // Before configuration the write answers -200 and reports 0 bytes moved.
    EXPECT_EQ(c_aa_i2c_write_ext(aa, 0x68, 0, 3, bytes, &moved), -200);
    EXPECT_EQ(moved, 0);
    // Configuration 4 is refused, and the device keeps -1 as its configuration.
    EXPECT_EQ(c_aa_configure(aa, 4), tpsim::STATUS_CONFIG_ERROR);
    EXPECT_EQ(tpsim::deviceState(Kind::Aardvark, 0).configuration, -1);
    ASSERT_EQ(c_aa_configure(aa, 2), 2);
    // The first byte, 0x40, sets the register pointer. 0x11 and 0x22 land in 0x40 and 0x41, and
    // the pointer moves on to 0x42.
    EXPECT_EQ(c_aa_i2c_write_ext(aa, 0x68, 0, 3, bytes, &moved), 0);
    EXPECT_EQ(moved, 3);
    uint8_t in[2] = {};
    uint16_t got = 0;
    EXPECT_EQ(c_aa_i2c_read_ext(aa, 0x68, 0, 1, in, &got), 0);  // the pointer moved past the write
    // Writing 0x40 again moves the pointer back, so two bytes read give 0x11 and 0x22.
    EXPECT_EQ(c_aa_i2c_write_read(aa, 0x68, 0, 1, bytes, &moved, 2, in, &got), 0);
    EXPECT_EQ(in[0], 0x11);
    EXPECT_EQ(in[1], 0x22);
    // No chip answers at 0x50, so the address is NACKed.
    EXPECT_EQ(c_aa_i2c_write_ext(aa, 0x50, 0, 3, bytes, &moved), tpsim::I2C_SLA_NACK);
}

// A chip model's failed transfer reaches the Aardvark's status and counts: a refused or short
// write is a data NACK after the bytes acknowledged, a chip that stops answering a bus error, and
// a failed read a bus error after the bytes read.
TEST_F(SimTest, ChipFailuresBecomeAardvarkStatuses) {
    using qelsim::ChipXfer;
    // One failure mode applied to a single transfer, with the status and the bytes-moved count the
    // Aardvark must then report.
    struct Case {
        const char* name;
        bool read;
        ChipXfer failure;
        int status;
        uint16_t moved;
    };
    // A write of three bytes counts the pointer byte as moved. A refusal at the first data byte
    // therefore leaves 1, and a write short by one leaves 2. A chip that stops answering turns
    // into a bus error. Every read failure turns into a bus error with the bytes read so far.
    const Case cases[] = {
        {"write refused at the first data byte", false, ChipXfer::nack(0), tpsim::I2C_DATA_NACK, 1},
        {"write short by one", false, ChipXfer::shortBy(1), tpsim::I2C_DATA_NACK, 2},
        {"write without answer", false, ChipXfer::timeout(), tpsim::I2C_BUS_ERROR, 1},
        {"read refused", true, ChipXfer::nack(0), tpsim::I2C_BUS_ERROR, 0},
        {"read short", true, ChipXfer::shortBy(1), tpsim::I2C_BUS_ERROR, 1},
        {"read without answer", true, ChipXfer::timeout(), tpsim::I2C_BUS_ERROR, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty simulation, with a fresh chip and a fresh handle.
        tpsim::reset();
        tpsim::addDevice(Kind::Aardvark, 0, 1);
        auto chip = std::make_shared<qelsim::FailingRegisterFileChip>();
        chip->set(0x20, 0x5A);
        tpsim::attachI2cChip(0, 0x0C, chip);
        const int h = c_aa_open(0);
        ASSERT_EQ(c_aa_configure(h, 2), 2);
        const uint8_t write[3] = {0x20, 0x48, 0x49};
        uint16_t moved = 99;
        if (c.read) {
            // The read cases first set the register pointer to 0x20 with a one-byte write, so the
            // bytes read start there.
            ASSERT_EQ(c_aa_i2c_write_ext(h, 0x0C, 0, 1, write, &moved), 0);  // the pointer: 0x20
            chip->failNext(c.failure);
            uint8_t in[3] = {};
            EXPECT_EQ(c_aa_i2c_read_ext(h, 0x0C, 0, 3, in, &moved), c.status);
            if (c.moved > 0) {
                EXPECT_EQ(in[0], 0x5A);
            }
        } else {
            chip->failNext(c.failure);
            EXPECT_EQ(c_aa_i2c_write_ext(h, 0x0C, 0, 3, write, &moved), c.status);
            // Register 0x20 takes 0x48 only when the count of moved bytes covers that data byte.
            EXPECT_EQ(chip->get(0x20), c.moved >= 2 ? 0x48 : 0x5A);  // only acknowledged bytes land
        }
        // moved is checked in every case, because it was preset to 99.
        EXPECT_EQ(moved, c.moved);
        c_aa_close(h);
    }
}

// On SPI nothing acknowledges: a refused read answers 0xFF from the byte refused on, a short one
// ends the shift after the bytes moved.
TEST_F(SimTest, ChipFailuresOnTheCheetah) {
    using qelsim::ChipXfer;
    tpsim::addDevice(Kind::Cheetah, 0, 1);
    auto chip = std::make_shared<qelsim::FailingRegisterFileChip>();
    // Registers 0 to 3 hold 0x10 to 0x13, so each byte read back shows its register.
    for (uint8_t r = 0; r < 4; ++r) chip->set(r, static_cast<uint8_t>(0x10 + r));
    tpsim::attachSpiChip(0, chip);
    const int h = openCheetah();
    // The lambda shifts one selected frame of four bytes and returns the count the batch shift
    // reports.
    auto shift = [&](uint8_t (&data)[4]) {
        c_ch_spi_queue_clear(h);
        c_ch_spi_queue_oe(h, 1);
        c_ch_spi_queue_ss(h, 1);
        c_ch_spi_queue_array(h, 4, data);
        c_ch_spi_queue_ss(h, 0);
        return c_ch_spi_batch_shift(h, 4, data);
    };
    // 0x80 is register 0 with the read flag set.
    uint8_t refused[4] = {0x80, 0, 0, 0};
    chip->failNext(ChipXfer::nack(1));
    // The refusal does not shorten the shift: all 4 bytes are clocked, and everything from the
    // refused byte on reads 0xFF.
    EXPECT_EQ(shift(refused), 4);
    EXPECT_EQ(refused[1], 0x10);
    EXPECT_EQ(refused[2], 0xFF);
    EXPECT_EQ(refused[3], 0xFF);

    uint8_t cut[4] = {0x80, 0, 0, 0};
    // A transfer short by two, out of the three data bytes, ends the shift early.
    chip->failNext(ChipXfer::shortBy(2));
    EXPECT_EQ(shift(cut), 3);  // the register byte and two data bytes
    EXPECT_EQ(cut[1], 0x10);
    EXPECT_EQ(cut[2], 0x11);
}

// A model of the shared chip interface (the one the bridge board and the FTDI library serve too)
// plugs into the Total Phase library as it is.
TEST_F(SimTest, ChipsOfTheSharedChipInterfacePlugIn) {
    tpsim::addDevice(Kind::Aardvark, 0, 1);
    auto shared = std::make_shared<qelsim::RegisterFileChip>();
    // The reference stays valid after the attach, because the simulation shares ownership of the
    // chip.
    qelsim::RegisterFileChip& registers = *shared;
    tpsim::attachI2cChip(0, 0x0C, shared);
    const int h = c_aa_open(0);
    ASSERT_EQ(c_aa_configure(h, 2), 2);
    const uint8_t write[3] = {0x10, 0x48, 0x49};
    uint16_t moved = 0;
    // 0x10 sets the pointer, so 0x48 and 0x49 land in 0x10 and 0x11.
    EXPECT_EQ(c_aa_i2c_write_ext(h, 0x0C, 0, 3, write, &moved), 0);
    EXPECT_EQ(registers.get(0x11), 0x49);
    uint8_t in[2] = {};
    // Writing 0x10 and then reading gives back the byte in 0x10.
    EXPECT_EQ(c_aa_i2c_write_read(h, 0x0C, 0, 1, write, &moved, 2, in, &moved), 0);
    EXPECT_EQ(in[0], 0x48);
}

TEST_F(SimTest, GpioChangesReachEveryChip) {
    tpsim::addDevice(Kind::Aardvark, 0, 1);
    tpsim::addDevice(Kind::Cheetah, 0, 2);
    auto hub = std::make_shared<RecordingChip>();
    // The recording chip sits on the Cheetah's SPI bus, while the GPIO calls below go to the
    // Aardvark.
    tpsim::attachSpiChip(0, hub);
    const int h = c_aa_open(0);
    EXPECT_EQ(c_aa_gpio_direction(h, 0x3C), 0);
    EXPECT_EQ(c_aa_gpio_set(h, 0x20), 0);
    // Both GPIO changes reach a chip on the other device: the direction 0x3C is logged as 60 and
    // the value 0x20 as 32.
    EXPECT_EQ(hub->events, (std::vector<std::string>{"gpio 60/0", "gpio 60/32"}));
    EXPECT_EQ(tpsim::deviceState(Kind::Aardvark, 0).gpioValue, 0x20);
}

TEST_F(SimTest, ControlFunctionsRefuseDevicesThatAreNotThere) {
    // Control functions throw for a device or slave side that is not in the table.
    EXPECT_THROW(tpsim::unplug(Kind::Cheetah, 4), std::invalid_argument);
    EXPECT_THROW(tpsim::pushSlaveMessage(0, {1}), std::invalid_argument);
    // Asking for the state of a device that does not exist does not throw, and the state reports
    // it missing.
    EXPECT_FALSE(tpsim::deviceState(Kind::Aardvark, 0).exists);
}

}  // namespace tpsim_test
}  // namespace
