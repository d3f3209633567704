#pragma once
// Class layer of the packet-protocol sensor hubs: the client that owns a hub device object and
// its 64 KiB work buffer, brings the hub up (two attempts, with its images), shuts it down, and
// forwards the debugger hook and the hub's firmware trace.
#include <memory>
#include <string>

#include "device/device_client.h"
#include "targets/shub/device_qmt15xxx.h"
#include "targets/target_registry.h"

class DeviceLogger;
class HostAdapterClient;

// What differs between the hub rows of the registry: one constant record per row, handed to the
// one client class (and to the text hub's client, which builds on it).
struct ShubBuild {
    const char* name;                    // the row's own name
    const DeviceQmt15xxxBuild* device;   // the hub device's build
    bool text_device;                    // the text-protocol device drives the chip (DeviceClientQuesselKSD):
                                         // the flash image only, no firmware trace
    bool zpu3_image;                     // the "zpu3" image is loaded at set-up
    bool i2c_slave_port;                 // the "i2cslave" client reaches the hub's I2C-slave port
    // Configuration keys: "fsr", "bw" (accelerometer 1, 32; gyroscope 4, 16, 33), "CUSTOM" (below
    // 64 bytes), "temp", and on sensor 38 "prop", "intg", "deri", "rpid"; false for a value or
    // sensor the key does not take. Otherwise "CUSTOM" (at most 63 bytes) alone, as configuration
    // type 0, read back as the raw bytes.
    bool typed_config_keys;
    // The hub's watchdog check: a hub that does not answer was reset and raises "Watchdog polling
    // fail". Otherwise the default (nothing).
    bool watchdog;
    // The self_test routine: after a test of the embedded IMU (sensors 1, 4, 32, 33) the hub is set
    // up again, whatever the result. 0: true; -1 and positive results: false; other failures raise
    // "Device setting command fail". Otherwise the default self test.
    bool hub_self_test;
};

extern const ShubBuild kShubQmt1521x;
extern const ShubBuild kShubQmt15205;
extern const ShubBuild kShubQuesselKsd;

class DeviceClientQmt15xxx : public DeviceClient {
public:
    static constexpr uint32_t kWorkBufferSize = 65536;

    // The hub device of the build on the TargetSpec's adapter (the "i2cslave" client too where the
    // build takes it) with its image paths, force and verify; M0 in debug mode when m0Debug is
    // not 0. No bus traffic.
    DeviceClientQmt15xxx(const ShubBuild& build, const TargetSpec& spec, uint8_t m0Debug);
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
    // As the build's watchdog and hub_self_test fields say.
    void pollWatchdog() override;
    bool selfTest(int sensor) override;
    // As the build's typed_config_keys field says; keys the build does not take go to the
    // default keys.
    bool setSensorConfig(int sensor, const std::string& key, const std::string& value) override;
    bool getSensorConfig(int sensor, const std::string& key, std::string& out) override;

    // The receiver of the hub's trace bytes (not owned; null: trace off) and the trace level.
    void setDeviceLogger(DeviceLogger* logger, uint8_t level);

    // A QVARM PID parameter ("prop", "intg", "deri", "rpid"): the value (std::stof; a value that
    // is no number throws the conversion's exception) times 1000000, truncated toward zero, as a
    // 4-byte integer to sensor 38. False for another key, and for NaN, an infinity or a product
    // outside the int32 range.
    bool setSensorConfigQVARMPIDParameter(const std::string& key, const std::string& value);

    uint8_t force = 0;
    uint8_t verify = 1;

    const ShubBuild& build() const { return build_; }
    DeviceQmt15xxx& hub() { return hubDevice_; }

    // Each byte of the value as two lowercase hexadecimal digits and a blank (the CUSTOM log lines).
    static std::string customToHexString(const std::string& value);

protected:
    // Loads the image file and hands it to the device's load routine (a second try when the
    // first does not give 0); nothing for an empty path. A file that holds no image bytes is
    // refused ("Invalid file format: Image file '<path>' holds no data") before the device is used.
    void loadImage(const std::string& path, int what, uint8_t verifyImage, uint8_t forceImage);

    const ShubBuild& build_;
    DeviceQmt15xxx hubDevice_{};
    std::unique_ptr<uint8_t[]> workBuffer_;

private:
    static void debuggerHookCallback(void* client);
    static void deviceLoggerCallback(void* client, uint8_t byte);

    bool setTypedConfig(int sensor, const std::string& key, const std::string& value);
    bool getTypedConfig(int sensor, const std::string& key, std::string& out);
    bool setCustomConfig(int sensor, const std::string& key, const std::string& value);
    bool getCustomConfig(int sensor, const std::string& key, std::string& out);

    std::string flashImagePath_;
    std::string sramImagePath_;
    std::string zpu3ImagePath_;
    std::string zpu4ImagePath_;
    DeviceLogger* deviceLogger_ = nullptr;
};
