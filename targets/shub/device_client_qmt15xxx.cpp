/*
 * Client of the packet-protocol sensor hubs. It owns a DeviceQmt15xxx hub object and its work
 * buffer, and drives the hub through the device's routine table with device_call. The three
 * ShubBuild records choose the per-row behaviour: which image paths are kept, and whether the
 * I2C-slave port, the watchdog check and the hub self test are used. setup identifies the chip,
 * then resets it and loads the flash and SRAM images before the device set-up, with one retry, and
 * then loads the ZPU images. selfTest runs setup again after IMU tests. Static callbacks route
 * trace bytes and the debugger hook from the device back into this object.
 */
#include "targets/shub/device_client_qmt15xxx.h"

#include "adapters/core/host_adapter_client.h"
#include "device/device_logger.h"
#include "device/device_locker.h"
#include "device/errors.h"
#include "device/image_buffer.h"
#include "device/qel_msg.h"
#include "device/sensor_types.h"

namespace {

// Identification bytes that no working hub answers.
bool unusableWhoami(uint8_t who) { return who == 0x00 || who == 0x90 || who == 0xFF; }

}  // namespace

// Fields follow ShubBuild order: name, device build, text_device, zpu3_image, i2c_slave_port,
// typed_config_keys, watchdog, hub_self_test.
const ShubBuild kShubQmt1521x = {"qmt15215", &kDeviceQmt1521x, false, true, false, false, false, false};
const ShubBuild kShubQmt15205 = {"qmt15205", &kDeviceQmt15205, false, false, true, true, true, true};
// Uses the qmt15205 device build but is marked as a text device, so its client keeps only the
// flash image path.
const ShubBuild kShubQuesselKsd = {"quesselksd", &kDeviceQmt15205, true, false, false, true, true, true};

// A text device drops the SRAM and ZPU4 paths, and a build without zpu3_image drops the ZPU3 path.
// Those empty paths later make loadImage return without touching the device.
DeviceClientQmt15xxx::DeviceClientQmt15xxx(const ShubBuild& build, const TargetSpec& spec, uint8_t m0Debug)
    : DeviceClient(spec.adapter, &hubDevice_.device),
      force(spec.force ? 1 : 0),
      verify(spec.verify ? 1 : 0),
      build_(build),
      workBuffer_(new uint8_t[kWorkBufferSize]()),
      flashImagePath_(spec.fwPath),
      sramImagePath_(build.text_device ? std::string() : spec.fwRamPath),
      zpu3ImagePath_(build.zpu3_image ? spec.zpu3Path : std::string()),
      zpu4ImagePath_(build.text_device ? std::string() : spec.zpu4Path) {
    // The hub object is set up on the primary adapter's serial interface with the zero-filled work
    // buffer, and reports to this client's listener.
    DeviceQmt15xxx_init(&hubDevice_, build.device, &spec.adapter->serif, &listener, workBuffer_.get(),
                        kWorkBufferSize, m0Debug);
    // The secondary interface is attached only when the build declares the I2C-slave port and the
    // spec supplies that adapter; otherwise it is silently left out.
    if (build.i2c_slave_port && spec.i2cslave != nullptr) {
        DeviceQmt15xxx_set_secondary_serif(&hubDevice_, &spec.i2cslave->serif);
    }
}

DeviceClientQmt15xxx::~DeviceClientQmt15xxx() {
    // Taken under the lock, so the cleanup cannot interleave with another locked call on the same
    // device.
    DeviceLockGuard guard(locker);
    device_call(device, &DeviceRoutines::cleanup);
}

void DeviceClientQmt15xxx::setup() {
    // On the first pass, a failed reset or a failed device set-up goes round again. On the second
    // pass the same failure is handed to checkRc.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const bool last = attempt == 1;
        const uint8_t who = readWhoami();
        // A bad identification is not retried: it goes straight to checkRc with a hardware error
        // code.
        if (unusableWhoami(who)) {
            qel_msg(QEL_MSG_LEVEL_ERROR, "Unexpected WHOAMI value: 0x%x. Aborting setup.", who);
            checkRc(QEL_ERROR_HARDWARE, "Device Identification fail - QMT15xxx chip ID not recognized");
        }
        qel_msg(QEL_MSG_LEVEL_INFO, "WHOAMI value: 0x%x", who);
        int rc = device_call(device, &DeviceRoutines::reset);
        if (rc < 0) {
            if (last) checkRc(rc, "");
            continue;
        }
        // The flash image uses the command line's verify and force flags. The SRAM image is always
        // verified and never forced. Both loads happen again on a second attempt.
        loadImage(flashImagePath_, 0, verify, force);
        loadImage(sramImagePath_, 1, 1, 0);
        rc = device_call(device, &DeviceRoutines::setup);
        if (rc >= 0) break;
        if (last) checkRc(rc, "Starting QMT15xxx device fail");
    }
    // The ZPU images are loaded once, outside the retry loop, after the device set-up.
    loadImage(zpu3ImagePath_, 2, 1, 0);
    loadImage(zpu4ImagePath_, 3, 1, 0);
}

void DeviceClientQmt15xxx::cleanup() {
    DeviceLockGuard guard(locker);
    device_call(device, &DeviceRoutines::cleanup);
}

// These indices differ from loadImage's "what" numbers: here 0 is ZPU3, 1 is ZPU4 and 2 is flash.
// Any other value stores nothing.
void DeviceClientQmt15xxx::setImagePath(int which, const std::string& path) {
    cleanup();
    switch (which) {
    case 0: zpu3ImagePath_ = path; break;
    case 1: zpu4ImagePath_ = path; break;
    case 2: flashImagePath_ = path; break;
    default: break;
    }
    // Reached whatever the index was, so the caller sees this error even though the path was
    // stored.
    checkRc(QEL_ERROR_UNKNOWN_IMAGE_TYPE, "Device instance fail");
}

void DeviceClientQmt15xxx::setDebuggerHook(DeviceDebuggerHook* hook) {
    // The base records the hook first. The hub object then gets the static trampoline with this
    // client as its user pointer, so boot_steps ends up in callDebuggerHook.
    DeviceClient::setDebuggerHook(hook);
    DeviceLockGuard guard(locker);
    DeviceQmt15xxx_set_debugger_hook(&hubDevice_, &DeviceClientQmt15xxx::debuggerHookCallback, this);
}

void DeviceClientQmt15xxx::dumpFlash(uint8_t* buffer) {
    DeviceLockGuard guard(locker);
    qel_msg(QEL_MSG_LEVEL_VERBOSE, "Dump Flash...");
    checkRc(DeviceQmt15xxx_dump_flash(&hubDevice_, buffer), "Dump Flash fail - flash data not available");
}

void DeviceClientQmt15xxx::setDeviceLogger(DeviceLogger* logger, uint8_t level) {
    DeviceLockGuard guard(locker);
    deviceLogger_ = logger;
    // A null logger installs no sink, and DeviceQmt15xxx_set_trace then forces the level to 0,
    // which stops poll from reading trace bytes.
    DeviceQmt15xxx_set_trace(&hubDevice_, level, logger != nullptr ? &DeviceClientQmt15xxx::deviceLoggerCallback : nullptr,
                             this);
}

void DeviceClientQmt15xxx::loadImage(const std::string& path, int what, uint8_t verifyImage, uint8_t forceImage) {
    if (path.empty()) return;
    ImageBuffer image;
    image.load(path);
    // A hub started on zero bytes has nothing to run: such an image never reaches the device.
    if (image.size == 0) {
        checkRc(QEL_ERROR_INVALID_FILE_FORMAT, ("Image file '" + path + "' holds no data").c_str());
    }
    // what selects the image slot as setup passes it: 0 flash, 1 SRAM, 2 ZPU3, 3 ZPU4.
    int rc = device_call(device, &DeviceRoutines::load, what, static_cast<const uint8_t*>(image.data), image.size,
                         verifyImage, forceImage);
    // One retry with the same arguments; only the second result reaches checkRc.
    if (rc != 0) {
        rc = device_call(device, &DeviceRoutines::load, what, static_cast<const uint8_t*>(image.data), image.size,
                         verifyImage, forceImage);
    }
    checkRc(rc, "Device loading fail");
}

void DeviceClientQmt15xxx::debuggerHookCallback(void* client) {
    static_cast<DeviceClientQmt15xxx*>(client)->callDebuggerHook();
}

void DeviceClientQmt15xxx::deviceLoggerCallback(void* client, uint8_t byte) {
    // deviceLogger_ is read on every byte, so a logger removed by setDeviceLogger receives nothing
    // more even if a call is still in flight.
    DeviceLogger* logger = static_cast<DeviceClientQmt15xxx*>(client)->deviceLogger_;
    if (logger != nullptr) logger->putc(static_cast<char>(byte));
}

void DeviceClientQmt15xxx::pollWatchdog() {
    // A build without the watchdog check falls back to the base class's behaviour, without taking
    // the lock.
    if (!build_.watchdog) {
        DeviceClient::pollWatchdog();
        return;
    }
    DeviceLockGuard guard(locker);
    checkRc(DeviceQmt15xxx_check_watchdog(&hubDevice_), "Watchdog polling fail");
}

bool DeviceClientQmt15xxx::selfTest(int sensor) {
    if (!build_.hub_self_test) return DeviceClient::selfTest(sensor);
    DeviceLockGuard guard(locker);
    const int rc = device_call(device, &DeviceRoutines::self_test, sensor);
    // The IMU test stops the hub's M0: the hub is brought up again whatever the test gave.
    if (sensor == SENSOR_ACCELEROMETER || sensor == SENSOR_GYROSCOPE || sensor == SENSOR_RAW_ACCELEROMETER ||
        sensor == SENSOR_RAW_GYROSCOPE) {
        // setup takes no lock itself, and runs here while this function still holds the guard.
        setup();
    }
    // For example, rc 0 gives true, and QEL_ERROR_UNSPECIFIED or 3 gives false. Any other negative
    // code is passed to checkRc.
    if (rc == 0) return true;
    if (rc == QEL_ERROR_UNSPECIFIED || rc > 0) return false;
    checkRc(rc, "Device setting command fail");
    return false;
}
