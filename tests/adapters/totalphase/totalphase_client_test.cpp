// The Total Phase adapter clients as the rest of the program sees them: made by the factory with
// their sub-options, opened through HostAdapterClient, and used by a driver through SerifHal.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "adapters/totalphase/aardvark_adapter.h"
#include "adapters/totalphase/cheetah_adapter.h"
#include "adapters/core/host_adapter_factory.h"
#include "sim/chip/register_file_chip.h"
#include "totalphase_fixture.h"

namespace {

using tpsim::Kind;

// The client tests reuse the fixture's simulation reset and message capture.
class ClientTest : public tptest::TotalPhaseFixture {};

// The factory returns a raw pointer, and the unique_ptr here takes ownership of it. An unknown
// name gives null.
std::unique_ptr<HostAdapterClient> make(const std::string& name, const AdapterOptions& options = {}) {
    // The options default to empty, which leaves every adapter setting at its default.
    return std::unique_ptr<HostAdapterClient>(createHostAdapterClient(name, options));
}

TEST_F(ClientTest, FactoryNamesTheClientsAndTouchesNoBus) {
    auto aardvark = make("aardvarki2c");
    ASSERT_NE(aardvark, nullptr);
    EXPECT_STREQ(aardvark->name(), "Aardvark");
    EXPECT_NE(dynamic_cast<AardvarkI2cAdapter*>(aardvark->adapter()), nullptr);
    auto cheetah = make("cheetah");
    ASSERT_NE(cheetah, nullptr);
    EXPECT_STREQ(cheetah->name(), "Cheetah");
    EXPECT_NE(dynamic_cast<CheetahAdapter*>(cheetah->adapter()), nullptr);
    // Making a client sets its adapter as the current host adapter, so the latest client's adapter
    // wins.
    EXPECT_EQ(getCurrentHostAdapter(), cheetah->adapter());
    // Factory names are case-sensitive, and "aardvark" on its own is not a known name.
    EXPECT_EQ(make("Cheetah"), nullptr);
    EXPECT_EQ(make("aardvark"), nullptr);
    // Creating clients makes no library call. Devices are reached only when a client is opened.
    EXPECT_TRUE(tpsim::callLog().empty());
}

TEST_F(ClientTest, AardvarkSubOptions) {
    struct Case {
        AdapterOptions options;
        int bitrate;
        int address;
        int slaveMode;
    };
    // A speed of 100000 keeps only its low 16 bits: 100000 − 65536 = 34464. The address is
    // hexadecimal and keeps its low 8 bits, so "1FF" becomes 0xFF. Values that are not numbers
    // leave the defaults of 400 and 0x6B. uid and port are not Aardvark options and change
    // nothing.
    const Case cases[] = {
        {{}, 400, 0x6B, 0},
        {{{"speed", "100"}}, 100, 0x6B, 0},
        {{{"speed", "100000"}}, 34464, 0x6B, 0},  // low 16 bits
        {{{"speed", "fast"}}, 400, 0x6B, 0},
        {{{"addr", "68"}}, 400, 0x68, 0},  // hexadecimal
        {{{"addr", "1FF"}}, 400, 0xFF, 0},  // low 8 bits
        {{{"addr", "zz"}}, 400, 0x6B, 0},
        {{{"slavemode", "1"}}, 400, 0x6B, 1},
        {{{"slavemode", "100"}}, 400, 0x6B, 0},  // low 8 bits: master
        {{{"uid", "5"}, {"port", "x"}}, 400, 0x6B, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.options));
        auto client = make("aardvarki2c", c.options);
        ASSERT_NE(client, nullptr);
        auto& aardvark = static_cast<AardvarkI2cAdapter&>(*client->adapter());
        EXPECT_EQ(aardvark.bitrateKhz(), c.bitrate);
        EXPECT_EQ(aardvark.address(), c.address);
        EXPECT_EQ(aardvark.slaveMode(), c.slaveMode);
        // A client from the ordinary factory never allows slave mode, whatever the options say.
        EXPECT_FALSE(aardvark.slaveModeAllowed());
    }
}

TEST_F(ClientTest, CheetahSubOptions) {
    struct Case {
        AdapterOptions options;
        int speed;
        uint32_t uid;
    };
    // A speed of 70000 keeps its low 16 bits, which gives 4464. A UID takes the full unsigned
    // 32-bit range. "abc" leaves the UID at 0, and "addr" is ignored by the Cheetah.
    const Case cases[] = {
        {{}, 4000, 0},
        {{{"speed", "8000"}}, 8000, 0},
        {{{"speed", "70000"}}, 70000 & 0xFFFF, 0},
        {{{"uid", "70000"}}, 4000, 70000},
        {{{"uid", "4294967295"}}, 4000, 4294967295u},
        {{{"uid", "abc"}}, 4000, 0},
        {{{"addr", "68"}}, 4000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.options));
        auto client = make("cheetah", c.options);
        ASSERT_NE(client, nullptr);
        auto& cheetah = static_cast<CheetahAdapter&>(*client->adapter());
        EXPECT_EQ(cheetah.speedKhz(), c.speed);
        EXPECT_EQ(cheetah.uid(), c.uid);
    }
}

TEST_F(ClientTest, OnlyTheI2cSlaveFactoryMakesASlaveCapableAardvark) {
    const AdapterOptions options{{"slavemode", "1"}, {"addr", "28"}};
    // The slave factory takes the same name and options as the ordinary factory but makes an
    // Aardvark that acts as a slave at 0x28.
    std::unique_ptr<HostAdapterClient> slave(createI2cSlaveAdapterClient("aardvarki2c", options));
    ASSERT_NE(slave, nullptr);
    EXPECT_STREQ(slave->name(), "Aardvark");
    auto& aardvark = static_cast<AardvarkI2cAdapter&>(*slave->adapter());
    EXPECT_TRUE(aardvark.actsAsSlave());
    EXPECT_EQ(aardvark.address(), 0x28);

    std::unique_ptr<HostAdapterClient> master(createHostAdapterClient("aardvarki2c", options));
    // The same options through the ordinary factory give an Aardvark that does not act as a slave.
    EXPECT_FALSE(static_cast<AardvarkI2cAdapter&>(*master->adapter()).actsAsSlave());

    // Given "cheetah", the slave factory still makes an ordinary Cheetah client. An unknown name
    // gives null.
    std::unique_ptr<HostAdapterClient> other(createI2cSlaveAdapterClient("cheetah", {}));
    ASSERT_NE(other, nullptr);
    EXPECT_STREQ(other->name(), "Cheetah");
    EXPECT_EQ(std::unique_ptr<HostAdapterClient>(createI2cSlaveAdapterClient("nope", {})), nullptr);
}

TEST_F(ClientTest, OpenFailuresBecomeTheClientExceptions) {
    struct Case {
        const char* adapter;
        const char* name;
        std::function<void()> arrange;
        std::string what;
    };
    // The Cheetah reports a missing device as a find failure, while a busy device or a refused
    // bitrate is an open failure. Two Aardvarks make the find fail, while an Aardvark with a
    // refused bitrate fails communication.
    const Case cases[] = {
        {"cheetah", "no device", [] {}, "Cannot find the device"},
        {"cheetah", "busy", [] { tpsim::addDevice(Kind::Cheetah, 0, 1, true); }, "Cannot open the device"},
        {"cheetah", "wrong bit rate",
         [] {
             tpsim::addDevice(Kind::Cheetah, 0, 1);
             tpsim::setMaxBitrate(Kind::Cheetah, 0, 3999);
         },
         "Cannot open the device"},
        {"aardvarki2c", "two devices",
         [] {
             tpsim::addDevice(Kind::Aardvark, 0, 1);
             tpsim::addDevice(Kind::Aardvark, 1, 2);
         },
         "Cannot find the device"},
        {"aardvarki2c", "wrong bit rate",
         [] {
             tpsim::addDevice(Kind::Aardvark, 0, 1);
             tpsim::setMaxBitrate(Kind::Aardvark, 0, 100);
         },
         "Cannot communicate with the device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.adapter) + ": " + c.name);
        // The simulation is emptied for each case, because the fixture resets only once per test.
        tpsim::reset();
        c.arrange();
        auto client = make(c.adapter);
        try {
            client->open();
            ADD_FAILURE() << "opened";
        } catch (const std::exception& e) {
            // The client turns each adapter exception into a standard exception carrying one of
            // the three fixed texts.
            EXPECT_EQ(std::string(e.what()), c.what);
        }
        // A failed open leaves the client not opened.
        EXPECT_FALSE(client->opened());
    }
}

// A driver's view: SerifHal functions on the client's adapter, against a register file.
struct BusCase {
    // The factory name of the client under test.
    const char* adapter;
    // The type the SerifHal must report. The test attaches an I2C chip for 1 and an SPI chip for
    // 2.
    uint32_t serifType;
    // The largest read and write the SerifHal must report for that adapter.
    uint32_t maxSize;
};

class SerifRoundTripTest : public ClientTest, public ::testing::WithParamInterface<BusCase> {};

TEST_P(SerifRoundTripTest, WritesAndReadsBackRegisters) {
    const BusCase& c = GetParam();
    auto chip = std::make_shared<qelsim::RegisterFileChip>();
    if (c.serifType == 1) {
        tpsim::addDevice(Kind::Aardvark, 0, 1);
        // 0x6B is the Aardvark's default address, so the client reaches this chip without any
        // address option.
        tpsim::attachI2cChip(0, 0x6B, chip);
    } else {
        tpsim::addDevice(Kind::Cheetah, 0, 1);
        tpsim::attachSpiChip(0, chip);
    }
    auto client = make(c.adapter);
    client->open();
    const SerifHal& serif = client->serif;
    EXPECT_EQ(serif.serif_type, c.serifType);
    EXPECT_EQ(serif.max_read_size, c.maxSize);
    EXPECT_EQ(serif.max_write_size, c.maxSize);

    const uint8_t written[4] = {0xDE, 0xAD, 0xBE, 0xEF};
    // The SerifHal functions return 0 on success and take the context the client filled in.
    EXPECT_EQ(serif.write_reg(serif.context, 0x30, written, 4), 0);
    // The second byte landed in the next register, as a register-file write does.
    EXPECT_EQ(chip->get(0x31), 0xAD);
    uint8_t read[4] = {};
    EXPECT_EQ(serif.read_reg(serif.context, 0x30, read, 4), 0);
    EXPECT_EQ(std::vector<uint8_t>(read, read + 4), std::vector<uint8_t>(written, written + 4));

    // A failure reaches the driver as -1, never as an exception.
    tpsim::unplug(c.serifType == 1 ? Kind::Aardvark : Kind::Cheetah, 0);
    // Once the device is unplugged, the adapter's transport exception is turned into -1 for both
    // functions.
    EXPECT_EQ(serif.read_reg(serif.context, 0x30, read, 4), -1);
    EXPECT_EQ(serif.write_reg(serif.context, 0x30, written, 4), -1);
}

INSTANTIATE_TEST_SUITE_P(Buses, SerifRoundTripTest,
                         ::testing::Values(BusCase{"aardvarki2c", 1, 4096}, BusCase{"cheetah", 2, 65536}),
                         [](const ::testing::TestParamInfo<BusCase>& info) { return std::string(info.param.adapter); });

}  // namespace
