#pragma once
// Class layer of the packet-protocol sensor hubs: the clients that own a hub device object and
// its 64 KiB work buffer, bring the hub up (two attempts, with its images), shut it down, and
// forward the debugger hook and the hub's firmware trace.
#include <memory>
#include <string>

#include "device/device_client.h"
#include "targets/shub/device_qmt15xxx.h"

class DeviceLogger;
class HostAdapterClient;

class DeviceClientQmt15xxx : public DeviceClient {
public:
    static constexpr uint32_t kWorkBufferSize = 65536;

    // Cleans the device up under the lock (result ignored).
    ~DeviceClientQmt15xxx() override;

    // Reads the identification (0, 0x90, 0xFF abort), then up to two attempts of reset, flash and
    // SRAM images and the device's set-up; then the ZPU3 and ZPU4 images. Throws on failure.
    void setup() override;
    // The device's cleanup routine; its result is ignored.
    void cleanup() override;
    // Cleans up, stores the path (0 ZPU3, 1 ZPU4, 2 flash) and always fails ("Device instance
    // fail"): an image is only taken at set-up.
    void setImagePath(int which, const std::string& path) override;
    void setDebuggerHook(DeviceDebuggerHook* hook) override;
    // The hub's 64 KiB flash into buffer.
    void dumpFlash(uint8_t* buffer) override;

    // The receiver of the hub's trace bytes (not owned; null: trace off) and the trace level.
    void setDeviceLogger(DeviceLogger* logger, uint8_t level);

    uint8_t force = 0;
    uint8_t verify = 1;

    DeviceQmt15xxx& hub() { return hubDevice_; }

    // Each byte of the value as two lowercase hexadecimal digits and a blank (the CUSTOM log lines).
    static std::string customToHexString(const std::string& value);

protected:
    DeviceClientQmt15xxx(HostAdapterClient* adapter, std::string flash, std::string sram, std::string zpu3,
                         std::string zpu4);

    // Loads the image file and hands it to the device's load routine (a second try when the
    // first does not give 0); nothing for an empty path. A file that holds no image bytes is
    // refused ("Invalid file format: Image file '<path>' holds no data") before the device is used.
    void loadImage(const std::string& path, int what, uint8_t verifyImage, uint8_t forceImage);

    DeviceQmt15xxx hubDevice_{};
    std::unique_ptr<uint8_t[]> workBuffer_;

private:
    static void debuggerHookCallback(void* client);
    static void deviceLoggerCallback(void* client, uint8_t byte);

    std::string flashImagePath_;
    std::string sramImagePath_;
    std::string zpu3ImagePath_;
    std::string zpu4ImagePath_;
    DeviceLogger* deviceLogger_ = nullptr;
};

// Variant 0: targets qmt15215, varnok, qmt15218, qmt15214, qmt1521x.
class DeviceClientQmt1521x : public DeviceClientQmt15xxx {
public:
    DeviceClientQmt1521x(HostAdapterClient* adapter, const std::string& flash, const std::string& sram,
                         const std::string& zpu3, const std::string& zpu4, uint8_t debug);

    // "CUSTOM" (at most 63 bytes) goes to the sensor as configuration type 0; every other key
    // (and a longer CUSTOM) to the default keys.
    bool setSensorConfig(int sensor, const std::string& key, const std::string& value) override;
    // "CUSTOM" only: the bytes the hub answers for configuration type 0.
    bool getSensorConfig(int sensor, const std::string& key, std::string& out) override;
};

// Variant 1: targets qmt15205, sarvik, sarvik+; optionally with the hub's I2C-slave port reached
// through a second adapter.
class DeviceClientQmt15205 : public DeviceClientQmt15xxx {
public:
    DeviceClientQmt15205(HostAdapterClient* adapter, const std::string& flash, const std::string& sram,
                         const std::string& zpu4, uint8_t debug);
    DeviceClientQmt15205(HostAdapterClient* adapter, HostAdapterClient* i2cslave, const std::string& flash,
                         const std::string& sram, const std::string& zpu4, uint8_t debug);

    // The hub's watchdog check; a hub that does not answer was reset and raises "Watchdog
    // polling fail".
    void pollWatchdog() override;
    // The self_test routine; after a test of the embedded IMU (sensors 1, 4, 32, 33) the hub is
    // set up again, whatever the result. 0: true; -1 and positive results: false; other
    // failures raise "Device setting command fail".
    bool selfTest(int sensor) override;

    // The hub's keys: "fsr" and "bw" (accelerometer 1, 32; gyroscope 4, 16, 33), "CUSTOM" (below
    // 64 bytes), "temp", and on sensor 38 "prop", "intg", "deri", "rpid"; any other key goes to the
    // default keys. False for a value or sensor the key does not take.
    bool setSensorConfig(int sensor, const std::string& key, const std::string& value) override;
    // "fsr" and "bw" as decimal text, "CUSTOM" as the raw bytes; false for any other key.
    bool getSensorConfig(int sensor, const std::string& key, std::string& out) override;

    // A QVARM PID parameter ("prop", "intg", "deri", "rpid"): the value (std::stof; a value that
    // is no number throws the conversion's exception) times 1000000, truncated toward zero, as a
    // 4-byte integer to sensor 38. False for another key, and for NaN, an infinity or a product
    // outside the int32 range.
    bool setSensorConfigQVARMPIDParameter(const std::string& key, const std::string& value);
};
