/*
 * Maps an adapter name to a function that creates its client and applies that adapter's
 * sub-options. createHostAdapterClient scans the table in order and returns a client allocated
 * with new, or nullptr for an unknown name. Each creator reads the adapter's current settings,
 * lets the option readers overwrite those whose value parses, and writes all of them back, so
 * absent or malformed options keep the defaults.
 */
#include "adapters/core/host_adapter_factory.h"

#include "adapters/totalphase/aardvark_adapter.h"
#include "adapters/totalphase/cheetah_adapter.h"
#include "adapters/ftdi/ft4222_adapter.h"
#include "adapters/core/host_adapter_client.h"
#include "adapters/bridge/uart_spi_bridge.h"

namespace {

using ClientCreator = HostAdapterClient* (*)(const AdapterOptions& options);

struct AdapterKind {
    const char* name;
    ClientCreator create;
};

HostAdapterClient* createDummyClient(const AdapterOptions& /*options*/) {
    return new HostAdapterClientDummy();
}

// An Aardvark client; only the one of the i2cslave option may act as I2C slave.
HostAdapterClient* makeAardvarkClient(const AdapterOptions& options, bool i2cSlave) {
    // The flag is fixed at construction; only createI2cSlaveAdapterClient passes true.
    auto* client = new HostAdapterClientAardvark(i2cSlave);
    AardvarkI2cAdapter& aardvark = client->aardvark();
    int bitrate = aardvark.bitrateKhz();
    int address = aardvark.address();
    int slaveMode = aardvark.slaveMode();
    // speed=400 sets 400 kHz; a value that does not parse leaves the adapter's default.
    readOptionDecimalLow16(options, "speed", bitrate);
    readOptionHexLow8(options, "addr", address);
    readOptionHexLow8(options, "slavemode", slaveMode);
    aardvark.setBitrateKhz(bitrate);
    aardvark.setAddress(address);
    aardvark.setSlaveMode(slaveMode);
    return client;
}

HostAdapterClient* createAardvarkClient(const AdapterOptions& options) { return makeAardvarkClient(options, false); }

HostAdapterClient* createCheetahClient(const AdapterOptions& options) {
    auto* client = new HostAdapterClientCheetah();
    CheetahAdapter& cheetah = client->cheetah();
    int speed = cheetah.speedKhz();
    uint32_t uid = cheetah.uid();
    readOptionDecimalLow16(options, "speed", speed);
    // The uid is read over all 32 bits, unlike speed, which keeps only 16.
    readOptionDecimalU32(options, "uid", uid);
    cheetah.setSpeedKhz(speed);
    cheetah.setUid(uid);
    return client;
}

HostAdapterClient* createUartSpiBridgeClient(const AdapterOptions& options) {
    auto* client = new HostAdapterClientUartSpiBridge();
    const std::string& port = getOptionValue(options, "port");
    // Only a non-empty port is applied, so an absent one leaves the choice to the USB serial
    // lookup at open.
    if (!port.empty()) client->bridge().setPort(port);
    return client;
}

HostAdapterClient* createFt4222SpiClient(const AdapterOptions& options) {
    auto* client = new HostAdapterClientFt4222Spi();
    int speed = client->ft4222().speedKhz();
    // Both "ft4222spi" and "ftdispi" reach this creator, so they accept the same options.
    readOptionDecimalLow16(options, "speed", speed);
    client->ft4222().setSpeedKhz(speed);
    return client;
}

// One row a name; several names may create the same client.
const AdapterKind adapterKinds[] = {
    {"dummy", createDummyClient},
    {"aardvarki2c", createAardvarkClient},
    {"cheetah", createCheetahClient},
    {"spibridge", createUartSpiBridgeClient},
    {"arduino", createUartSpiBridgeClient},
    {"nucleo", createUartSpiBridgeClient},
    {"ft4222spi", createFt4222SpiClient},
    {"ftdispi", createFt4222SpiClient},
};

}  // namespace

// Exact, case-sensitive comparison; the first matching row wins.
HostAdapterClient* createHostAdapterClient(const std::string& name, const AdapterOptions& options) {
    for (const AdapterKind& kind : adapterKinds) {
        if (name == kind.name) {
            return kind.create(options);
        }
    }
    return nullptr;
}

// Only "aardvarki2c" differs here, getting the client that may act as I2C slave; every other name
// is created as by createHostAdapterClient.
HostAdapterClient* createI2cSlaveAdapterClient(const std::string& name, const AdapterOptions& options) {
    if (name == "aardvarki2c") {
        return makeAardvarkClient(options, true);
    }
    return createHostAdapterClient(name, options);
}
