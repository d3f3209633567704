// AardvarkI2cAdapter against the simulated Aardvark library: master transfers, the I2C-slave
// receive path, and every way opening, transferring and closing can fail.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "adapters/totalphase/aardvark_adapter.h"
#include "sim/chip/register_file_chip.h"
#include "totalphase_fixture.h"

namespace {

using tpsim::Kind;
using Calls = std::vector<std::string>;

// The exact call sequence a master open makes on the one simulated Aardvark: find, open port 0,
// configure 2, bitrate 400, pullup 3, target power 3, GPIO direction and value 0x30, then a 100 ms
// sleep. Tests compare whole logs, so any reordered, missing or extra call fails them.
const Calls kMasterOpenCalls = {
    "c_aa_find_devices(1)",         "c_aa_open(0)",           "c_aa_configure(1,2)",
    "c_aa_i2c_bitrate(1,400)",      "c_aa_i2c_pullup(1,3)",   "c_aa_target_power(1,3)",
    "c_aa_gpio_direction(1,0x30)",  "c_aa_gpio_set(1,0x30)",  "c_aa_sleep_ms(100)",
};
// Close undoes the open in reverse order: GPIO value, then GPIO direction, then target power go to
// 0, and handle 1 is closed last. All four calls are expected even when earlier ones fail.
const Calls kCloseCalls = {"c_aa_gpio_set(1,0x00)", "c_aa_gpio_direction(1,0x00)", "c_aa_target_power(1,0)",
                           "c_aa_close(1)"};

const std::string kAlphabet = "{41 42 43 44 45 46 47 48 49 4a 4b 4c 4d 4e 4f 50 51 52 53 54 55 56 57 58 59 5a}";

// Fixture that puts a simulated Aardvark on port 0 with a register-file chip behind it. The
// default chip address 0x6B matches the adapter's default address, so most tests reach the chip
// without calling setAddress.
class AardvarkTest : public tptest::TotalPhaseFixture {
protected:
    void addAardvarkWithChip(uint8_t address = 0x6B) {
        tpsim::addDevice(Kind::Aardvark, 0, 2237001234u);
        chip_ = std::make_shared<qelsim::RegisterFileChip>();
        tpsim::attachI2cChip(0, address, chip_);
    }
    // Kept so tests can preset registers and inspect writes and accesses after the adapter has
    // run.
    std::shared_ptr<qelsim::RegisterFileChip> chip_;
};

// The inner scope makes the adapter's destructor perform the close. Clearing the log before the
// scope ends leaves only the close calls in it, and the device state afterwards must show handle,
// GPIO and power at 0 with nothing on stderr.
TEST_F(AardvarkTest, MasterOpenConfiguresI2cPowerAndGpioAndCloseUndoesIt) {
    addAardvarkWithChip();
    {
        AardvarkI2cAdapter aardvark;
        aardvark.open();
        EXPECT_EQ(tpsim::callLog(), kMasterOpenCalls);
        const tpsim::DeviceState state = tpsim::deviceState(Kind::Aardvark, 0);
        EXPECT_EQ(state.configuration, 2);
        EXPECT_EQ(state.bitrateKhz, 400);
        EXPECT_EQ(state.pullup, 3);
        EXPECT_EQ(state.power, 3);
        EXPECT_EQ(state.gpioDirection, 0x30);
        EXPECT_EQ(state.gpioValue, 0x30);
        EXPECT_FALSE(state.slaveEnabled);
        tpsim::clearCallLog();
    }
    EXPECT_EQ(tpsim::callLog(), kCloseCalls);
    const tpsim::DeviceState state = tpsim::deviceState(Kind::Aardvark, 0);
    EXPECT_EQ(state.handle, 0);
    EXPECT_EQ(state.gpioValue, 0);
    EXPECT_EQ(state.power, 0);
    EXPECT_EQ(capturedErr(), "");
}

TEST_F(AardvarkTest, WriteIsOneI2cWriteOfRegisterAndData) {
    addAardvarkWithChip();
    AardvarkI2cAdapter aardvark;
    aardvark.open();
    tpsim::clearCallLog();

    const uint8_t data[4] = {0xD0, 0xD1, 0xD2, 0xD3};
    // Expected as a single transfer of 5 bytes, the register 0x20 followed by the data. The chip
    // then holds the data at registers 0x20 through 0x23.
    aardvark.writeReg(0x20, data, 4);

    EXPECT_EQ(tpsim::callLog(), Calls{"c_aa_i2c_write_ext(1,0x6b,0,5,{20 d0 d1 d2 d3})"});
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(chip_->get(static_cast<uint8_t>(0x20 + i)), data[i]);
    }
}

TEST_F(AardvarkTest, ReadIsOneWriteReadWithRepeatedStart) {
    addAardvarkWithChip(0x68);
    chip_->set(0x3B, 0x12);
    chip_->set(0x3C, 0x34);
    AardvarkI2cAdapter aardvark;
    // The address must be set before open for the transfers to target the chip at 0x68.
    aardvark.setAddress(0x68);
    aardvark.open();
    tpsim::clearCallLog();

    uint8_t buf[2] = {};
    // Expected as one write_read with a repeated start: 1 register byte out, 2 bytes back. The
    // chip returns them from 0x3B and 0x3C.
    aardvark.readReg(0x3B, buf, 2);

    EXPECT_EQ(tpsim::callLog(), Calls{"c_aa_i2c_write_read(1,0x68,0,1,{3b},2)"});
    EXPECT_EQ(buf[0], 0x12);
    EXPECT_EQ(buf[1], 0x34);
}

TEST_F(AardvarkTest, LengthsAreCheckedAgainstTheWriteBuffer) {
    addAardvarkWithChip();
    AardvarkI2cAdapter aardvark;
    aardvark.open();
    EXPECT_EQ(aardvark.maxReadSize(), 4096u);
    EXPECT_EQ(aardvark.maxWriteSize(), 4096u);

    // The buffer holds 4097 bytes so that the over-limit calls below still point at valid memory.
    std::vector<uint8_t> data(4097, 0x77);
    // Exactly 4096 bytes passes in each direction, so the limit is inclusive.
    aardvark.writeReg(0x00, data.data(), 4096);
    EXPECT_EQ(chip_->get(0xFF), 0x77);
    aardvark.readReg(0x00, data.data(), 4096);

    tpsim::clearCallLog();
    recapture();
    // One byte over the limit throws TransportExcept before any library call is made (the log
    // stays empty), and each rejection logs its own line.
    EXPECT_THROW(aardvark.writeReg(0x00, data.data(), 4097), HostAdapter::TransportExcept);
    EXPECT_THROW(aardvark.readReg(0x00, data.data(), 4097), HostAdapter::TransportExcept);
    EXPECT_TRUE(tpsim::callLog().empty());
    EXPECT_EQ(capturedErr(), errors({"Aardvark write of 4097 bytes is longer than the 4096 the adapter takes",
                                     "Aardvark read of 4097 bytes is longer than the 4096 the adapter takes"}));
}

// --- open failures ---------------------------------------------------------------------------

enum class Thrown { NotFound, Open, Base };

// One open-failure case. arrange sets up the simulator before open, message is the single error
// line expected, and thrown names the exception class that must escape. handleReleased is true
// exactly in the cases where c_aa_open succeeded, so the destructor must run the close sequence.
struct OpenFailure {
    const char* name;
    std::function<void()> arrange;
    std::string message;
    Thrown thrown;
    bool handleReleased;
};

class AardvarkOpenFailureTest : public AardvarkTest, public ::testing::WithParamInterface<OpenFailure> {};

// The specific exception clauses come before HostAdapter::Except. Any other HostAdapter exception
// must carry the generic "unspecified error" text, while the logged line holds the detail.
TEST_P(AardvarkOpenFailureTest, ReportsAndThrows) {
    const OpenFailure& c = GetParam();
    c.arrange();
    {
        AardvarkI2cAdapter aardvark;
        try {
            aardvark.open();
            ADD_FAILURE() << "open succeeded";
        } catch (const HostAdapter::NotFoundExcept&) {
            EXPECT_EQ(c.thrown, Thrown::NotFound);
        } catch (const HostAdapter::OpenExcept&) {
            EXPECT_EQ(c.thrown, Thrown::Open);
        } catch (const HostAdapter::Except& e) {
            EXPECT_EQ(c.thrown, Thrown::Base);
            EXPECT_STREQ(e.what(), "HostAdapter: unspecified error");
        }
        EXPECT_EQ(capturedErr(), " [E] " + c.message + "\n");
        // Clearing the log inside the scope leaves only what the destructor calls for the check
        // after it.
        tpsim::clearCallLog();
    }
    EXPECT_EQ(tpsim::callLog(), c.handleReleased ? kCloseCalls : Calls{});
}

void oneAardvark() { tpsim::addDevice(Kind::Aardvark, 0, 1); }

INSTANTIATE_TEST_SUITE_P(
    Cases, AardvarkOpenFailureTest,
    ::testing::Values(
        OpenFailure{"NoneConnected", [] {}, "No Aardvark device connected", Thrown::NotFound, false},
        OpenFailure{"SearchFails", [] { tpsim::injectResult("c_aa_find_devices", -2); },
                    "Aardvark device cannot be found (error = -2 'unable to load USB driver')", Thrown::NotFound,
                    false},
        OpenFailure{"TwoConnected",
                    [] {
                        // Two connected devices are reported as NotFound with the count 2 in the
                        // message.
                        tpsim::addDevice(Kind::Aardvark, 0, 1);
                        tpsim::addDevice(Kind::Aardvark, 1, 2);
                    },
                    "More than one Aardvark device connected (2)", Thrown::NotFound, false},
        OpenFailure{"Busy", [] { tpsim::addDevice(Kind::Aardvark, 0, 1, true); },
                    "Connected Aardvark device is not free", Thrown::Open, false},
        OpenFailure{"OpenFails",
                    [] {
                        oneAardvark();
                        tpsim::setOpenFails(Kind::Aardvark, 0, true);
                    },
                    "Fail to open Aardvark device (error = -7 'unable to open device')", Thrown::Open, false},
        OpenFailure{"ConfigError",
                    [] {
                        oneAardvark();
                        // Any configure answer other than the requested 2 fails open. The error
                        // code is printed with the library's status text, or 'unknown status' when
                        // the code has none.
                        tpsim::injectResult("c_aa_configure", -10);
                    },
                    "Fail to configure Aardvark device (error -10 'configuration error')", Thrown::Base, true},
        // Any answer but the configuration asked for is a failure, not only -10.
        OpenFailure{"ConfigCommunicationError",
                    [] {
                        oneAardvark();
                        tpsim::injectResult("c_aa_configure", -6);
                    },
                    "Fail to configure Aardvark device (error -6 'communication error')", Thrown::Base, true},
        OpenFailure{"ConfigOtherMode",
                    [] {
                        oneAardvark();
                        tpsim::injectResult("c_aa_configure", 3);
                    },
                    "Fail to configure Aardvark device (error 3 'unknown status')", Thrown::Base, true},
        OpenFailure{"WrongBitrate",
                    [] {
                        oneAardvark();
                        // With the bitrate capped at 100, c_aa_i2c_bitrate answers 100 instead of
                        // 400. The returned rate is what the message prints as the error.
                        tpsim::setMaxBitrate(Kind::Aardvark, 0, 100);
                    },
                    "Fail to set  Aardvark device I2C clock speed @ 400 (error 100 'unknown status')", Thrown::Base,
                    true},
        OpenFailure{"NoPullups",
                    [] {
                        oneAardvark();
                        // A pullup answer of 0 counts as failure even though 0 prints as 'ok'.
                        tpsim::injectResult("c_aa_i2c_pullup", 0);
                    },
                    "Fail to enable I2C pull for Aardvark device (error 0 'ok')", Thrown::Base, true},
        OpenFailure{"NoTargetPower",
                    [] {
                        oneAardvark();
                        tpsim::injectResult("c_aa_target_power", -6);
                    },
                    "Fail to enable target power (error -6 'communication error')", Thrown::Base, true},
        OpenFailure{"NoGpioDirection",
                    [] {
                        oneAardvark();
                        tpsim::injectResult("c_aa_gpio_direction", -6);
                    },
                    "Fail to configure gpio for Aardvark device (error -6 'communication error')", Thrown::Base,
                    true},
        OpenFailure{"NoGpioSet",
                    [] {
                        oneAardvark();
                        tpsim::injectResult("c_aa_gpio_set", -9);
                    },
                    "Fail to set gpio for Aardvark device (error -9 'invalid device handle')", Thrown::Base, true}),
    [](const ::testing::TestParamInfo<OpenFailure>& info) { return std::string(info.param.name); });

// An empty library directory makes the Aardvark library fail to load. Open reports this as
// NotFound with error -1 and the loader's reason. Only the message prefix is compared, through
// rfind at position 0, because the loader's own text is not fixed.
TEST_F(AardvarkTest, MissingLibraryIsReportedAsNotFoundWithTheLoaderReason) {
    qeltest::TempDir empty;
    totalphase::setLibraryDirectory(empty.path());
    AardvarkI2cAdapter aardvark;
    EXPECT_THROW(aardvark.open(), HostAdapter::NotFoundExcept);
    const std::string err = capturedErr();
    EXPECT_EQ(err.rfind(" [E] Aardvark device cannot be found (error = -1 'cannot load aardvark.so (", 0), 0u) << err;
}

// --- transfer failures -----------------------------------------------------------------------

TEST_F(AardvarkTest, FailedTransfersLogStatusAndCountsAndThrow) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        bool write;
        std::vector<std::string> messages;
    };
    // A failed transfer logs the status and then the byte counts. A NACKed read reports both the
    // 1-byte register write and the 4-byte read. A short read, whose status sits in the high byte
    // (256), reports only the read.
    const Case cases[] = {
        {"write NACKed", [] { tpsim::nackNext(0); }, true,
         {"Fail to perform I2C request (error = 3):", "Wrote 0 byte(s) instead of 5"}},
        {"read NACKed", [] { tpsim::nackNext(0); }, false,
         {"Fail to perform I2C request (error = 3):", "Wrote 0 byte(s) instead of 1", "Read 0 byte(s) instead of 4"}},
        {"short write", [] { tpsim::shortNext(Kind::Aardvark, 0, 2); }, true,
         {"Fail to perform I2C request (error = 4):", "Wrote 2 byte(s) instead of 5"}},
        // The write of the register goes through; the read stops early (read status in the high byte).
        {"short read", [] { tpsim::shortNext(Kind::Aardvark, 0, 1, 2); }, false,
         {"Fail to perform I2C request (error = 256):", "Read 1 byte(s) instead of 4"}},
        {"unplugged", [] { tpsim::unplug(Kind::Aardvark, 0); }, true,
         {"Fail to perform I2C request (error = -6):", "Wrote 0 byte(s) instead of 5"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a reset simulator and a fresh adapter so an injected fault cannot
        // leak into the next one. recapture after open keeps only the transfer's own errors.
        tpsim::reset();
        addAardvarkWithChip();
        AardvarkI2cAdapter aardvark;
        aardvark.open();
        recapture();
        c.arrange();
        uint8_t buf[4] = {1, 2, 3, 4};
        if (c.write) {
            EXPECT_THROW(aardvark.writeReg(0x10, buf, 4), HostAdapter::TransportExcept);
        } else {
            EXPECT_THROW(aardvark.readReg(0x10, buf, 4), HostAdapter::TransportExcept);
        }
        EXPECT_EQ(capturedErr(), errors(c.messages));
    }
}

TEST_F(AardvarkTest, ChipAtAnotherAddressIsNotReached) {
    addAardvarkWithChip(0x68);
    // The chip sits at 0x68, so a read at the default 0x6B must throw and the chip must record no
    // access at all.
    AardvarkI2cAdapter aardvark;  // default address 0x6B
    aardvark.open();
    recapture();
    uint8_t buf[1] = {};
    EXPECT_THROW(aardvark.readReg(0x00, buf, 1), HostAdapter::TransportExcept);
    EXPECT_EQ(chip_->accesses().size(), 0u);
}

TEST_F(AardvarkTest, FailedCloseStepsAreLoggedAndEveryStepRuns) {
    addAardvarkWithChip();
    AardvarkI2cAdapter aardvark;
    aardvark.open();
    recapture();
    tpsim::clearCallLog();
    tpsim::injectResult("c_aa_gpio_set", -6);
    tpsim::injectResult("c_aa_gpio_direction", -6);
    // A target power answer of 3 instead of 0 counts as a failed step.
    tpsim::injectResult("c_aa_target_power", 3);
    tpsim::injectResult("c_aa_close", -8);
    // Every close step fails, yet all four still run in order, each failure is logged, and the
    // handle ends at 0.
    aardvark.close();
    EXPECT_EQ(tpsim::callLog(), kCloseCalls);
    EXPECT_EQ(capturedErr(), errors({"Fail to set gpio for Aardvark device (error -6 'communication error')",
                                     "Fail to configure gpio for Aardvark device (error -6 'communication error')",
                                     "Fail to disable target power for Aardvark device (error 3 'unknown status')",
                                     "Fail to close Aardvark device (error -8 'unable to close device')"}));
    EXPECT_EQ(aardvark.handle(), 0);
}

// --- I2C slave -------------------------------------------------------------------------------

class AardvarkSlaveTest : public AardvarkTest {
protected:
    // Opens the i2cslave variant (constructor true) with slave mode 1. The call log and captured
    // stderr are then cleared so each test sees only its own reads. TearDown resets slave_ first
    // so its close runs before the fixture's own teardown.
    void SetUp() override {
        AardvarkTest::SetUp();
        tpsim::addDevice(Kind::Aardvark, 0, 1);
        slave_ = std::make_unique<AardvarkI2cAdapter>(true);
        slave_->setSlaveMode(1);
        slave_->open();
        tpsim::clearCallLog();
        recapture();
    }
    void TearDown() override {
        slave_.reset();
        AardvarkTest::TearDown();
    }
    std::unique_ptr<AardvarkI2cAdapter> slave_;
};

// In the slave role, open skips the pullups, GPIO and sleep. It switches target power to 0, sets
// the A to Z response, and enables the slave at the address set, 0x28.
TEST_F(AardvarkTest, SlaveOpenSwitchesPowerOffAndEnablesTheSlaveAtItsAddress) {
    tpsim::addDevice(Kind::Aardvark, 0, 1);
    AardvarkI2cAdapter slave(true);
    slave.setSlaveMode(1);
    slave.setAddress(0x28);
    slave.open();
    const Calls expected = {
        "c_aa_find_devices(1)",    "c_aa_open(0)",
        "c_aa_configure(1,2)",     "c_aa_i2c_bitrate(1,400)",
        "c_aa_target_power(1,0)",  "c_aa_i2c_slave_set_response(1,26," + kAlphabet + ")",
        "c_aa_i2c_slave_enable(1,0x28,0,0)",
    };
    EXPECT_EQ(tpsim::callLog(), expected);
    const tpsim::DeviceState state = tpsim::deviceState(Kind::Aardvark, 0);
    EXPECT_TRUE(state.slaveEnabled);
    EXPECT_EQ(state.slaveAddress, 0x28);
    EXPECT_EQ(std::string(state.slaveResponse.begin(), state.slaveResponse.end()), "ABCDEFGHIJKLMNOPQRSTUVWXYZ");
}

TEST_F(AardvarkSlaveTest, NothingWaitingGivesCountZeroWithoutReading) {
    uint8_t buf[16];
    std::memset(buf, 0xEE, sizeof buf);
    // An empty poll writes only the count byte 0 into buf[0] and makes no slave read; buf[1] keeps
    // its fill value.
    slave_->readReg(0x42, buf, 15);
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(buf[1], 0xEE);
    EXPECT_EQ(tpsim::callLog(), Calls{"c_aa_async_poll(1,0)"});
    EXPECT_EQ(capturedErr(), "");
}

// Each readReg returns one queued message. buf[0] holds its length and the bytes follow, so the
// buffer needs len+1 bytes. The slave read asks for len (15). The second call gets the second
// message, and the third finds the queue empty and gives count 0.
TEST_F(AardvarkSlaveTest, ReceivedMessageComesWithItsCountFirst) {
    const std::vector<uint8_t> message = {0x5A, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 0xA5};
    tpsim::pushSlaveMessage(0, message);
    tpsim::pushSlaveMessage(0, {0x77, 0x88});
    uint8_t buf[16] = {};
    slave_->readReg(0x00, buf, 15);
    EXPECT_EQ(buf[0], 15);
    EXPECT_EQ(std::vector<uint8_t>(buf + 1, buf + 16), message);
    EXPECT_EQ(tpsim::callLog(), (Calls{"c_aa_async_poll(1,0)", "c_aa_i2c_slave_read(1,15)"}));

    slave_->readReg(0x00, buf, 15);
    EXPECT_EQ(buf[0], 2);
    EXPECT_EQ(buf[1], 0x77);
    EXPECT_EQ(buf[2], 0x88);
    slave_->readReg(0x00, buf, 15);
    EXPECT_EQ(buf[0], 0);
}

TEST_F(AardvarkSlaveTest, FailedReceiveIsCountZeroAndALogLineNeverAGarbageCount) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string message;
    };
    // Failed receives never throw. buf[0] becomes 0 and one line is logged. A 20-byte message
    // exceeds the 15 asked for (-107). A result of 16 is above the request and is not taken as a
    // count. An unplugged device fails at the poll.
    const Case cases[] = {
        // A message longer than asked for: the library drops the rest and answers -107.
        {"too long", [] { tpsim::pushSlaveMessage(0, std::vector<uint8_t>(20, 0x11)); },
         "Aardvark slave read failed (error -107 'I2C slave dropped excess bytes'): nothing received"},
        {"count above the request",
         [] {
             tpsim::pushSlaveMessage(0, {1});
             tpsim::injectResult("c_aa_i2c_slave_read", 16);
         },
         "Aardvark slave read failed (error 16 'unknown status'): nothing received"},
        {"unplugged", [] { tpsim::unplug(Kind::Aardvark, 0); },
         "Aardvark slave poll failed (error -6 'communication error')"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recapture();
        c.arrange();
        uint8_t buf[16];
        std::memset(buf, 0xEE, sizeof buf);
        EXPECT_NO_THROW(slave_->readReg(0x00, buf, 15));
        EXPECT_EQ(buf[0], 0);
        EXPECT_EQ(capturedErr(), errors({c.message}));
    }
}

// The count is a single byte, so a 1000-byte request asks the library for only 255. Those bytes
// land at buf[1] through buf[255], and buf[256] stays 0.
TEST_F(AardvarkSlaveTest, LongReadsAskForNoMoreThanTheCountByteCanTell) {
    tpsim::pushSlaveMessage(0, std::vector<uint8_t>(255, 0x33));
    std::vector<uint8_t> buf(1001, 0);
    slave_->readReg(0x00, buf.data(), 1000);
    EXPECT_EQ(buf[0], 255);
    EXPECT_EQ(buf[255], 0x33);
    EXPECT_EQ(buf[256], 0);
    EXPECT_EQ(tpsim::callLog().back(), "c_aa_i2c_slave_read(1,255)");
}

// Slave mode takes effect only in the adapter built with true. Here it logs a warning and opens
// with exactly the master calls.
TEST_F(AardvarkTest, SlaveModeOutsideTheI2cSlaveAdapterWorksAsMaster) {
    addAardvarkWithChip();
    chip_->set(0x10, 0x99);
    AardvarkI2cAdapter aardvark;  // not the i2cslave adapter
    aardvark.setSlaveMode(1);
    aardvark.open();
    EXPECT_FALSE(aardvark.actsAsSlave());
    EXPECT_EQ(tpsim::callLog(), kMasterOpenCalls);
    EXPECT_EQ(capturedErr(),
              " [W] Aardvark slave mode is only used for the i2cslave adapter: working as I2C master\n");
    // A register read fills exactly len bytes with register data (no count byte in front).
    auto buf = std::make_unique<uint8_t[]>(1);
    aardvark.readReg(0x10, buf.get(), 1);
    EXPECT_EQ(buf[0], 0x99);
}

// Built as the i2cslave adapter but with slave mode left at 0, it opens as a master.
TEST_F(AardvarkTest, I2cSlaveAdapterWithoutSlaveModeIsAMaster) {
    addAardvarkWithChip();
    AardvarkI2cAdapter aardvark(true);
    aardvark.open();
    EXPECT_FALSE(aardvark.actsAsSlave());
    EXPECT_EQ(tpsim::callLog(), kMasterOpenCalls);
}

// --- options ---------------------------------------------------------------------------------

TEST(AardvarkOptions, SetOptionTakesSpeedAddressAndSlaveMode) {
    // clock, speed and clock_speed each set the bitrate in kHz. addr accepts 0x hex, decimal, or
    // octal with a leading 0 (015 gives 13). Malformed values and unknown keys return false and
    // leave the defaults of 400, 0x6B and 0.
    struct Case {
        const char* key;
        const char* value;
        bool taken;
        int bitrate;
        int address;
        int slaveMode;
    };
    const Case cases[] = {
        {"clock", "100", true, 100, 0x6B, 0},
        {"speed", "1000", true, 1000, 0x6B, 0},
        {"clock_speed", "50", true, 50, 0x6B, 0},
        {"addr", "0x68", true, 400, 0x68, 0},
        {"addr", "104", true, 400, 104, 0},
        {"addr", "015", true, 400, 13, 0},  // leading 0: octal
        {"slavemode", "1", true, 400, 0x6B, 1},
        {"addr", "0x", false, 400, 0x6B, 0},
        {"addr", "68h", false, 400, 0x6B, 0},
        {"addr", "", false, 400, 0x6B, 0},
        {"speed", "fast", false, 400, 0x6B, 0},
        {"uid", "5", false, 400, 0x6B, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        AardvarkI2cAdapter aardvark;
        EXPECT_EQ(aardvark.setOption(c.key, c.value), c.taken);
        EXPECT_EQ(aardvark.bitrateKhz(), c.bitrate);
        EXPECT_EQ(aardvark.address(), c.address);
        EXPECT_EQ(aardvark.slaveMode(), c.slaveMode);
    }
}

}  // namespace
