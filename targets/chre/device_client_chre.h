#pragma once
// Device client of the target "chre": the CHRE hub device, which opens its own SPI link and
// control lines at set-up through the tables it is given (the host's: a Cheetah and an Aardvark);
// the client gets no adapter client. Set-up reports the hub's versions.
#include <string>

#include "device/device_client.h"
#include "targets/chre/device_chre.h"

class DeviceClientChre : public DeviceClient {
public:
    // spi, gpio: the hub's bus (not owned; they outlive the client).
    DeviceClientChre(const SpiLinkHal& spi, const GpioLinesHal& gpio);
    ~DeviceClientChre() override;

    // Throws "Cannot setup CHRE device. Is device connected ?" or "Cannot retrieve CHRE device
    // version"; logs "CHRE fw version: <text>" at the info level.
    void setup() override;
    void cleanup() override;
    // The hub takes no image this way: always fails ("Device instance fail").
    void setImagePath(int which, const std::string& path) override;
    // "nappload=<file>" uploads a nanoapp image ("Cannot load NanoApp"); "napplist" lists the
    // loaded apps, one line each ("Cannot retrieve NanoApp list"). The sensor is not used; any
    // other key answers false.
    bool setSensorConfig(int sensor, const std::string& key, const std::string& value) override;
    bool getSensorConfig(int sensor, const std::string& key, std::string& out) override;

    const std::string& versionText() const { return version_; }

private:
    static constexpr int kMaxListedApps = 32;

    DeviceChre chre_;
    std::string version_;
};
