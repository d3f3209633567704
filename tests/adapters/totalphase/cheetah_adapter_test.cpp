// CheetahAdapter against the simulated Cheetah library: the calls it makes, what it reads and
// writes, and every way opening, transferring and closing can fail.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "adapters/core/adapter_list.h"
#include "adapters/totalphase/cheetah_adapter.h"
#include "sim/chip/register_file_chip.h"
#include "totalphase_fixture.h"

namespace {

using tpsim::Kind;
using Calls = std::vector<std::string>;

// The exact library calls a successful open() makes, in order. It searches with room for 16 ports
// and 16 UIDs, opens port 0 and sets SPI to polarity 1 and phase 1. It sets 4000 kHz, switches
// target power on and waits 100 ms. The leading 1 in the later calls is the handle that c_ch_open
// hands out on a freshly reset simulation.
const Calls kOpenCalls = {
    "c_ch_find_devices_ext(16,16)", "c_ch_open(0)",         "c_ch_spi_configure(1,1,1,0,0)",
    "c_ch_spi_bitrate(1,4000)",     "c_ch_target_power(1,1)", "c_ch_sleep_ms(100)",
};
// Closing switches the target power off before it closes the handle, and both calls use the same
// handle 1.
const Calls kCheetahCloseCalls = {"c_ch_target_power(1,0)", "c_ch_close(1)"};

// Cheetah tests share one fixture that can place a register-file chip on the Cheetah's SPI bus.
class CheetahTest : public tptest::TotalPhaseFixture {
protected:
    // One free Cheetah on port 0 with a register file behind it.
    void addCheetahWithChip(uint16_t port = 0, uint32_t uid = 77) {
        // The device is added as free, so open() can take it.
        tpsim::addDevice(Kind::Cheetah, port, uid);
        // The chip is built here and kept in chip_, so the test can seed registers before a
        // transfer and read them back after one.
        chip_ = std::make_shared<qelsim::RegisterFileChip>();
        // The chip is attached to the same port as the device, so transfers through that device's
        // handle reach it.
        tpsim::attachSpiChip(port, chip_);
    }
    // The pointer is shared between the test and the simulation. It stays null until
    // addCheetahWithChip runs.
    std::shared_ptr<qelsim::RegisterFileChip> chip_;
};

TEST_F(CheetahTest, OpensWithModeThreeAtTheRequestedSpeedAndPowersTheTarget) {
    addCheetahWithChip();
    {
        CheetahAdapter cheetah;
        cheetah.open();
        EXPECT_GT(cheetah.handle(), 0);
        EXPECT_EQ(tpsim::callLog(), kOpenCalls);
        const tpsim::DeviceState state = tpsim::deviceState(Kind::Cheetah, 0);
        EXPECT_EQ(state.spiPolarity, 1);
        EXPECT_EQ(state.spiPhase, 1);
        EXPECT_EQ(state.spiBitorder, 0);
        EXPECT_EQ(state.spiSsPolarity, 0);
        EXPECT_EQ(state.bitrateKhz, 4000);
        EXPECT_EQ(state.power, 1);
        // The log is cleared while the adapter is still alive, so the log checked after the scope
        // holds nothing but the destructor's calls.
        tpsim::clearCallLog();
    }
    // The destructor closes.
    EXPECT_EQ(tpsim::callLog(), kCheetahCloseCalls);
    // A device handle of 0 in the simulation means no handle is held any longer.
    EXPECT_EQ(tpsim::deviceState(Kind::Cheetah, 0).handle, 0);
    // A successful open writes only the debug speed line to standard error and no error lines.
    EXPECT_EQ(capturedErr(), " [D] Setting SPI speed to 4000 kHz for Cheetah device...\n");
}

TEST_F(CheetahTest, RegisterReadShiftsTheReadFlagAndZerosInOneSelection) {
    addCheetahWithChip();
    chip_->set(0x10, 0xAB);
    chip_->set(0x11, 0xCD);
    CheetahAdapter cheetah;
    cheetah.open();
    tpsim::clearCallLog();

    uint8_t buf[2] = {0, 0};
    // The register byte goes out as 0x90, which is register 0x10 with the 0x80 read flag set. Two
    // zero bytes follow to clock the data in. The shift length is 1 + 2 = 3. The register file
    // hands out 0x10 and then 0x11, so buf becomes {0xAB, 0xCD}.
    cheetah.readReg(0x10, buf, 2);

    EXPECT_EQ(buf[0], 0xAB);
    EXPECT_EQ(buf[1], 0xCD);
    // Output enable and slave select are raised before the bytes and dropped after them in the
    // same queue. The whole read is therefore one selection and one batch shift.
    const Calls expected = {
        "c_ch_spi_queue_clear(1)",           "c_ch_spi_queue_oe(1,1)", "c_ch_spi_queue_ss(1,1)",
        "c_ch_spi_queue_byte(1,1,0x90)",     "c_ch_spi_queue_array(1,2,{00 00})",
        "c_ch_spi_queue_ss(1,0)",            "c_ch_spi_queue_oe(1,0)", "c_ch_spi_batch_shift(1,3)",
    };
    EXPECT_EQ(tpsim::callLog(), expected);
}

TEST_F(CheetahTest, RegisterWriteShiftsRegisterAndDataInOneSelection) {
    addCheetahWithChip();
    CheetahAdapter cheetah;
    cheetah.open();
    tpsim::clearCallLog();

    const uint8_t data[3] = {0x01, 0x02, 0x03};
    // On a write the register byte 0x20 goes out without the read flag, and the three data bytes
    // follow in one array. The shift length is 1 + 3 = 4.
    cheetah.writeReg(0x20, data, 3);

    const Calls expected = {
        "c_ch_spi_queue_clear(1)",       "c_ch_spi_queue_oe(1,1)", "c_ch_spi_queue_ss(1,1)",
        "c_ch_spi_queue_byte(1,1,0x20)", "c_ch_spi_queue_array(1,3,{01 02 03})",
        "c_ch_spi_queue_ss(1,0)",        "c_ch_spi_queue_oe(1,0)", "c_ch_spi_batch_shift(1,4)",
    };
    EXPECT_EQ(tpsim::callLog(), expected);
    // The register file stores the bytes in consecutive registers starting at the one named, so
    // 0x20, 0x21 and 0x22 receive 01, 02 and 03.
    EXPECT_EQ(chip_->get(0x20), 0x01);
    EXPECT_EQ(chip_->get(0x21), 0x02);
    EXPECT_EQ(chip_->get(0x22), 0x03);
}

TEST_F(CheetahTest, OneByteTransfersQueueNoArray) {
    addCheetahWithChip();
    chip_->set(0x05, 0x5A);
    CheetahAdapter cheetah;
    cheetah.open();
    tpsim::clearCallLog();

    uint8_t none = 0xEE;
    // With a length of 0, only the register byte is shifted and nothing is copied back, so the
    // 0xEE canary survives.
    cheetah.readReg(0x05, &none, 0);
    // A null data pointer is accepted when the length is 0.
    cheetah.writeReg(0x05, nullptr, 0);
    EXPECT_EQ(none, 0xEE);
    // Neither the zero-length read nor the zero-length write may queue an array.
    for (const std::string& call : tpsim::callLog()) {
        EXPECT_EQ(call.find("queue_array"), std::string::npos) << call;
    }
    // A write carrying no data bytes leaves the register unchanged.
    EXPECT_EQ(chip_->get(0x05), 0x5A);
}

TEST_F(CheetahTest, LargestTransferIsTakenAndOneMoreIsRefusedWithoutBusTraffic) {
    addCheetahWithChip();
    // Each register r is seeded with r ^ 0x5A, so every byte read back shows which register it
    // came from.
    for (int r = 0; r < 256; ++r) {
        chip_->set(static_cast<uint8_t>(r), static_cast<uint8_t>(r ^ 0x5A));
    }
    CheetahAdapter cheetah;
    cheetah.open();
    EXPECT_EQ(cheetah.maxReadSize(), 65536u);
    EXPECT_EQ(cheetah.maxWriteSize(), 65536u);

    // The buffer is one byte longer than the limit, so the oversized calls below point at memory
    // that really is that large.
    std::vector<uint8_t> big(65537, 0);
    // A read of 65536 bytes wraps through the 256 registers 256 times. big[0] comes from register
    // 0 (0 ^ 0x5A = 0x5A), and big[65535] comes from register 65535 mod 256 = 0xFF.
    cheetah.readReg(0x00, big.data(), 65536);
    EXPECT_EQ(big[0], 0x5A);
    EXPECT_EQ(big[65535], static_cast<uint8_t>(0xFF ^ 0x5A));  // the register file wraps

    tpsim::clearCallLog();
    // recapture discards what open() and the large read printed, so only the refusal messages are
    // compared.
    recapture();
    EXPECT_THROW(cheetah.readReg(0x00, big.data(), 65537), HostAdapter::TransportExcept);
    EXPECT_THROW(cheetah.writeReg(0x00, big.data(), 65537), HostAdapter::TransportExcept);
    // One byte over the limit is refused before any library call, so the call log stays empty for
    // both directions.
    EXPECT_TRUE(tpsim::callLog().empty());
    EXPECT_EQ(capturedErr(), errors({"Cheetah read of 65537 bytes is longer than the 65536 the adapter takes",
                                     "Cheetah write of 65537 bytes is longer than the 65536 the adapter takes"}));
}

// --- open failures ---------------------------------------------------------------------------

struct CheetahOpenFailure {
    // The name becomes the suffix of each generated test's name.
    const char* name;
    // This runs before the adapter is built, to set up the simulated devices and faults for the
    // case.
    std::function<void()> arrange;
    // This UID is handed to setUid before open(). With 0, the adapter takes the first device
    // found, whatever its UID.
    uint32_t uid;
    std::string message;
    bool notFound;        // NotFoundExcept, else OpenExcept
    bool handleReleased;  // a handle was taken and the destructor must give it back
};

class CheetahOpenFailureTest : public CheetahTest, public ::testing::WithParamInterface<CheetahOpenFailure> {};

TEST_P(CheetahOpenFailureTest, ReportsAndThrows) {
    // Each instantiated case runs with a fresh fixture, so the simulation starts empty before
    // arrange runs.
    const CheetahOpenFailure& c = GetParam();
    c.arrange();
    // Messages printed while arranging are dropped, so only open()'s output is compared.
    recapture();
    {
        CheetahAdapter cheetah;
        cheetah.setUid(c.uid);
        if (c.notFound) {
            EXPECT_THROW(cheetah.open(), HostAdapter::NotFoundExcept);
        } else {
            EXPECT_THROW(cheetah.open(), HostAdapter::OpenExcept);
        }
        EXPECT_EQ(capturedErr(), c.message);
        // The log is cleared inside the scope, so afterDestruction holds only the calls the
        // destructor made.
        tpsim::clearCallLog();
    }
    const Calls afterDestruction = tpsim::callLog();
    // The close calls come only when c_ch_open had already succeeded and a later open step failed,
    // as in the configure, bitrate and power cases. Otherwise the destructor makes no library
    // call.
    EXPECT_EQ(afterDestruction, c.handleReleased ? kCheetahCloseCalls : Calls{});
    // Either way, the simulation ends up holding no handle on port 0.
    EXPECT_EQ(tpsim::deviceState(Kind::Cheetah, 0).handle, 0);
}

// The adapter prints this debug line after configuring and before setting the bitrate. The bitrate
// and power failures therefore carry it, while the configure failure does not.
const std::string kSpeedLine = " [D] Setting SPI speed to 4000 kHz for Cheetah device...\n";

// A busy device, even when its UID was asked for, fails with OpenExcept, while a device that
// cannot be found fails with NotFoundExcept. The search messages use "error =" and the later steps
// use "error". A bitrate answer of 3999 differs from the 4000 requested, so open() treats it as a
// failure. A power-on answer of 0 is also treated as a failure.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheetahOpenFailureTest,
    ::testing::Values(
        CheetahOpenFailure{"NoneConnected", [] {}, 0, " [E] No Cheetah device connected\n", true, false},
        CheetahOpenFailure{"SearchFails", [] { tpsim::injectResult("c_ch_find_devices_ext", -6); }, 0,
                    " [E] Cheetah device cannot be found (error = -6 'communication error')\n", true, false},
        CheetahOpenFailure{"UidNotConnected", [] { tpsim::addDevice(Kind::Cheetah, 0, 77); }, 99,
                    " [E] Cheetah device with UID 99 not found\n", true, false},
        CheetahOpenFailure{"Busy", [] { tpsim::addDevice(Kind::Cheetah, 0, 77, true); }, 0,
                    " [E] Cheetah device is not free\n", false, false},
        CheetahOpenFailure{"WantedUidBusy", [] { tpsim::addDevice(Kind::Cheetah, 0, 77, true); }, 77,
                    " [E] Cheetah device is not free\n", false, false},
        CheetahOpenFailure{"OpenFails",
                    [] {
                        // The device is present and free, so the search succeeds, and c_ch_open
                        // itself is made to fail.
                        tpsim::addDevice(Kind::Cheetah, 0, 77);
                        tpsim::setOpenFails(Kind::Cheetah, 0, true);
                    },
                    0, " [E] Fail to open Cheetah device (error = -7 'unable to open device')\n", false, false},
        CheetahOpenFailure{"ConfigureFails",
                    [] {
                        tpsim::addDevice(Kind::Cheetah, 0, 77);
                        // The injection makes the configure call after a successful c_ch_open
                        // fail, so the handle has to be given back.
                        tpsim::injectResult("c_ch_spi_configure", -6);
                    },
                    0, " [E] Fail to configure Cheetah device (error -6 'communication error')\n", false, true},
        CheetahOpenFailure{"WrongBitrate",
                    [] {
                        tpsim::addDevice(Kind::Cheetah, 0, 77);
                        // The simulated device caps the bitrate at 3999 kHz and reports that value
                        // back.
                        tpsim::setMaxBitrate(Kind::Cheetah, 0, 3999);
                    },
                    0,
                    kSpeedLine +
                        " [E] Fail to set Cheetah device SPI clock speed @ 4000 (error 3999 'unknown status')\n",
                    false, true},
        CheetahOpenFailure{"NoTargetPower",
                    [] {
                        tpsim::addDevice(Kind::Cheetah, 0, 77);
                        // The normal power-on answer is replaced by 0.
                        tpsim::injectResult("c_ch_target_power", 0);
                    },
                    0, kSpeedLine + " [E] Fail to enable target power from Cheetah device (error 0 'ok')\n", false,
                    true}),
    [](const ::testing::TestParamInfo<CheetahOpenFailure>& info) { return std::string(info.param.name); });

// Three devices on ports 0, 3 and 5. The one on port 0 is busy, and the UID asked for is a value
// above 16 bits.
TEST_F(CheetahTest, UidPicksItsDeviceAmongSeveral) {
    tpsim::addDevice(Kind::Cheetah, 0, 10, true);
    tpsim::addDevice(Kind::Cheetah, 3, 70000);
    tpsim::addDevice(Kind::Cheetah, 5, 20);
    CheetahAdapter cheetah;
    // 70000 needs more than 16 bits, so UIDs are matched as 32-bit values.
    cheetah.setUid(70000);
    cheetah.open();
    EXPECT_GT(tpsim::deviceState(Kind::Cheetah, 3).handle, 0);
    // The first logged call is the search, so the second one shows which port was opened.
    EXPECT_EQ(tpsim::callLog()[1], "c_ch_open(3)");
}

// With UID 0 the adapter does not move on to the free device on port 1. It fails on the busy first
// device.
TEST_F(CheetahTest, UidZeroTakesTheFirstDeviceEvenWhenAnotherIsFree) {
    tpsim::addDevice(Kind::Cheetah, 0, 10, true);
    tpsim::addDevice(Kind::Cheetah, 1, 20);
    CheetahAdapter cheetah;
    EXPECT_THROW(cheetah.open(), HostAdapter::OpenExcept);
    EXPECT_EQ(capturedErr(), " [E] Cheetah device is not free\n");
}

// The simulation reports a device that this process has opened as in use, so a second adapter
// cannot take it.
TEST_F(CheetahTest, ADeviceThisProcessHoldsIsNotFreeForASecondAdapter) {
    tpsim::addDevice(Kind::Cheetah, 0, 77);
    CheetahAdapter first;
    first.open();
    recapture();
    CheetahAdapter second;
    EXPECT_THROW(second.open(), HostAdapter::OpenExcept);
    EXPECT_EQ(capturedErr(), " [E] Cheetah device is not free\n");
    // The failed second open leaves the first adapter's handle untouched.
    EXPECT_GT(first.handle(), 0);
}

TEST_F(CheetahTest, MissingLibraryIsReportedAsNotFoundWithTheLoaderReason) {
    qeltest::TempDir empty;
    // The folder exists but holds no library, so loading the library fails.
    totalphase::setLibraryDirectory(empty.path());
    CheetahAdapter cheetah;
    EXPECT_THROW(cheetah.open(), HostAdapter::NotFoundExcept);
    const std::string err = capturedErr();
    // rfind with position 0 checks the prefix: status -1, with the loader's own text embedded
    // after the library file name.
    EXPECT_EQ(err.rfind(" [E] Cheetah device cannot be found (error = -1 'cannot load cheetah.so (", 0), 0u) << err;
    EXPECT_NE(err.find("No such file or directory"), std::string::npos) << err;
    // The loader text is closed by the parenthesis, the quote and the line end of the message.
    EXPECT_EQ(err.substr(err.size() - 4), ")')\n");
}

// --- transfer failures -----------------------------------------------------------------------

struct TransferFailure {
    // The name of the library entry whose next result is replaced.
    const char* entry;
    // The value the entry returns in place of its normal answer.
    int result;
    // The error text expected, without the " [E] " prefix and the line end.
    std::string message;
};

class CheetahTransferFailureTest : public CheetahTest, public ::testing::WithParamInterface<TransferFailure> {};

TEST_P(CheetahTransferFailureTest, ReadAndWriteThrowTransportErrors) {
    const TransferFailure& c = GetParam();
    addCheetahWithChip();
    CheetahAdapter cheetah;
    cheetah.open();
    // Two bytes, so each transfer shifts 1 + 2 = 3 bytes. The batch_shift case relies on that
    // count.
    uint8_t buf[2] = {};
    for (bool write : {false, true}) {
        SCOPED_TRACE(write ? "write" : "read");
        recapture();
        // The fault is injected again in each round, so the write meets it just as the read did.
        tpsim::injectResult(c.entry, c.result);
        if (write) {
            EXPECT_THROW(cheetah.writeReg(0x10, buf, 2), HostAdapter::TransportExcept);
        } else {
            EXPECT_THROW(cheetah.readReg(0x10, buf, 2), HostAdapter::TransportExcept);
        }
        EXPECT_EQ(capturedErr(), " [E] " + c.message + "\n");
    }
}

// The byte push counts as failed whenever it does not report 1 byte, even with a result of 0 'ok'.
// The batch shift fails when it does not return the 3 bytes queued.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheetahTransferFailureTest,
    ::testing::Values(
        TransferFailure{"c_ch_spi_queue_clear", -9, "ch_spi_queue_clear failed with error = -9 'invalid device handle')"},
        TransferFailure{"c_ch_spi_queue_oe", -6, "ch_spi_queue_oe failed with error = -6 'communication error')"},
        TransferFailure{"c_ch_spi_queue_ss", -6, "ch_spi_queue_ss failed with error = -6 'communication error')"},
        TransferFailure{"c_ch_spi_queue_byte", 0, "Cannot push 1 bytes to Cheetah queue (error = 0 'ok')"},
        TransferFailure{"c_ch_spi_queue_array", -6,
                        "Cannot push 2 bytes to Cheetah queue (error = -6 'communication error')"},
        TransferFailure{"c_ch_spi_batch_shift", 2, "Error shifting Cheetah queue. Returned 2 (expected 3)"}),
    [](const ::testing::TestParamInfo<TransferFailure>& info) { return std::string(info.param.entry); });

TEST_F(CheetahTest, ShortShiftIsATransportError) {
    addCheetahWithChip();
    CheetahAdapter cheetah;
    cheetah.open();
    recapture();
    // Instead of an injected result, the simulated device itself moves only 2 of the 3 bytes. The
    // message is the same as for an injected 2.
    tpsim::shortNext(Kind::Cheetah, 0, 2);
    uint8_t buf[2] = {};
    EXPECT_THROW(cheetah.readReg(0x10, buf, 2), HostAdapter::TransportExcept);
    EXPECT_EQ(capturedErr(), errors({"Error shifting Cheetah queue. Returned 2 (expected 3)"}));
}

TEST_F(CheetahTest, UnplugMidRunFailsTransfersAndCloseStillReleases) {
    addCheetahWithChip();
    auto cheetah = std::make_unique<CheetahAdapter>();
    cheetah->open();
    // The adapter keeps its handle, but the simulation now fails calls on it with a communication
    // error.
    tpsim::unplug(Kind::Cheetah, 0);
    recapture();
    uint8_t buf[1] = {};
    EXPECT_THROW(cheetah->readReg(0x10, buf, 1), HostAdapter::TransportExcept);
    // The first step of the transfer, clearing the queue, is the one that fails.
    EXPECT_EQ(capturedErr(), errors({"ch_spi_queue_clear failed with error = -6 'communication error')"}));
    recapture();
    // Destroying the adapter still tries to release the device, and only the power-off failure is
    // reported.
    cheetah.reset();
    EXPECT_EQ(capturedErr(), errors({"Fail to disable target power for Cheetah device (error -6 'communication error')"}));
}

TEST_F(CheetahTest, FailedCloseStepsAreLoggedAndTheHandleIsDropped) {
    addCheetahWithChip();
    CheetahAdapter cheetah;
    cheetah.open();
    recapture();
    tpsim::clearCallLog();
    // An answer of 1 to the power-off request counts as a failure.
    tpsim::injectResult("c_ch_target_power", 1);
    tpsim::injectResult("c_ch_close", -8);
    cheetah.close();
    // A failed power-off does not stop the close: both steps run and both are reported.
    EXPECT_EQ(capturedErr(), errors({"Fail to disable target power for Cheetah device (error 1 'unknown status')",
                                     "Fail to close Cheetah device (error -8 'unable to close device')"}));
    EXPECT_EQ(tpsim::callLog(), kCheetahCloseCalls);
    // The handle is dropped even though the library reported a failure.
    EXPECT_EQ(cheetah.handle(), 0);
    tpsim::clearCallLog();
    // A second close on an already closed adapter makes no library call.
    cheetah.close();  // harmless when closed
    EXPECT_TRUE(tpsim::callLog().empty());
}

// --- options ---------------------------------------------------------------------------------

TEST(CheetahOptions, SetOptionTakesSpeedKeysAndUid) {
    // Each case is one key and value, whether setOption takes them, and the speed and UID that
    // result on a fresh adapter.
    struct Case {
        const char* key;
        const char* value;
        bool taken;
        int speed;
        uint32_t uid;
    };
    // "clock", "speed" and "clock_speed" all set the speed in kHz, and "uid" takes the full 32-bit
    // range. Keys are matched case-sensitively. A value that is not a number is refused and leaves
    // the defaults of 4000 kHz and UID 0. "addr" is not a Cheetah option.
    const Case cases[] = {
        {"clock", "1000", true, 1000, 0},
        {"speed", "8000", true, 8000, 0},
        {"clock_speed", "125", true, 125, 0},
        {"uid", "4000000000", true, 4000, 4000000000u},
        {"speed", "fast", false, 4000, 0},
        {"uid", "x1", false, 4000, 0},
        {"Speed", "100", false, 4000, 0},
        {"addr", "0x68", false, 4000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        CheetahAdapter cheetah;
        // setOption returns whether it took the key and value.
        EXPECT_EQ(cheetah.setOption(c.key, c.value), c.taken);
        EXPECT_EQ(cheetah.speedKhz(), c.speed);
        EXPECT_EQ(cheetah.uid(), c.uid);
    }
}

// --- listing ---------------------------------------------------------------------------------

TEST_F(CheetahTest, ListShowsPortWithoutTheBusyBitUidAndState) {
    // One simulated device: its port, its UID and whether it is busy.
    struct Device {
        uint16_t port;
        uint32_t uid;
        bool busy;
    };
    // A named arrangement of devices and the lines the listing must append for it.
    struct Case {
        const char* name;
        std::vector<Device> devices;
        std::vector<std::string> lines;
    };
    // Each line is "port,UID,state". A busy port is printed without its in-use bit, so port 0
    // still reads "0". A UID of 4294967295 is printed unsigned.
    const Case cases[] = {
        {"none", {}, {}},
        {"one free", {{1, 5, false}}, {"1,5,FREE"}},
        {"busy on port 0", {{0, 77, true}}, {"0,77,BUSY"}},
        {"large uid", {{2, 4294967295u, false}}, {"2,4294967295,FREE"}},
        {"two", {{0, 77, true}, {1, 5, false}}, {"0,77,BUSY", "1,5,FREE"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture resets only once per test, so every case clears the table itself.
        tpsim::reset();
        for (const Device& d : c.devices) {
            tpsim::addDevice(Kind::Cheetah, d.port, d.uid, d.busy);
        }
        std::vector<std::string> lines;
        listCheetahAdapters(lines);
        EXPECT_EQ(lines, c.lines);
    }
}

TEST_F(CheetahTest, ListStopsAtSixteenAndIsEmptyWhenTheSearchFails) {
    // 18 devices are added, two more than the 16 the listing searches for.
    for (uint16_t p = 0; p < 18; ++p) {
        tpsim::addDevice(Kind::Cheetah, p, 100u + p);
    }
    std::vector<std::string> lines;
    listCheetahAdapters(lines);
    // Only the 16 entries that fit the search's room are listed.
    ASSERT_EQ(lines.size(), 16u);
    // The last line is port 15, whose UID is 100 + 15 = 115.
    EXPECT_EQ(lines.back(), "15,115,FREE");

    lines.clear();
    // With the search failing, nothing is appended, and no error line is added either.
    tpsim::injectResult("c_ch_find_devices_ext", -6);
    listCheetahAdapters(lines);
    EXPECT_TRUE(lines.empty());
    lines.push_back("kept");
    listCheetahAdapters(lines);  // appends, never clears
    EXPECT_EQ(lines.size(), 17u);
}

TEST_F(CheetahTest, ListAdaptersPrintsTheHeaderAndOneLineACheetah) {
    std::ostringstream none;
    // With no device, the header and warning are followed by a line saying that none is connected.
    listAdapters(none);
    EXPECT_EQ(none.str(),
              "Connected host adapters:\n"
              " (warning: only Cheetah adapters are listed for the time being)\n"
              "No host adapter connected.\n");

    // Port 1 is added first. The listing keeps the order in which the search returns the devices,
    // not port order.
    tpsim::addDevice(Kind::Cheetah, 1, 5);
    tpsim::addDevice(Kind::Cheetah, 0, 77, true);
    std::ostringstream two;
    listAdapters(two);
    EXPECT_EQ(two.str(),
              "Connected host adapters:\n"
              " (warning: only Cheetah adapters are listed for the time being)\n"
              " * Cheetah adapters: <port,UID,state>\n"
              "  * Cheetah: 1,5,FREE\n"
              "  * Cheetah: 0,77,BUSY\n");
}

}  // namespace
