/*
 * Adapts the C CHRE device record to the DeviceClient interface. The constructor fills the
 * embedded DeviceChre and points the base class's device at it. setup opens the hub and caches its
 * version text. The sensor-config keys "nappload" and "napplist" map to a nanoapp upload and an
 * app listing, and every non-zero code from the C layer is passed to checkRc with a message.
 */
#include "targets/chre/device_client_chre.h"

#include <cstdio>
#include <stdexcept>

#include "device/check_rc.h"
#include "device/image_buffer.h"
#include "device/qel_msg.h"

// The base gets no adapter client, and device is pointed at the embedded record only after
// DeviceChre_init has filled it.
DeviceClientChre::DeviceClientChre(const SpiLinkHal& spi, const GpioLinesHal& gpio) : DeviceClient(nullptr, nullptr) {
    DeviceChre_init(&chre_, &listener, &spi, &gpio);
    device = &chre_.device;
}

// The destructor runs the same DeviceChre_cleanup as cleanup(), so a client is closed even if
// cleanup() was never called.
DeviceClientChre::~DeviceClientChre() { DeviceChre_cleanup(&chre_); }

void DeviceClientChre::setup() {
    checkRc(DeviceChre_setup(&chre_), "Cannot setup CHRE device. Is device connected ?");
    // The buffer starts zeroed, so the cached version text is empty rather than undefined if the
    // hub writes nothing.
    char text[CHRE_VERSION_TEXT_SIZE] = {};
    checkRc(DeviceChre_get_version(&chre_, text, sizeof text), "Cannot retrieve CHRE device version");
    version_ = text;
    qel_msg(QEL_MSG_LEVEL_INFO, "CHRE fw version: %s", version_.c_str());
}

void DeviceClientChre::cleanup() { DeviceChre_cleanup(&chre_); }

void DeviceClientChre::setImagePath(int, const std::string&) {
    checkRc(QEL_ERROR_UNKNOWN_IMAGE_TYPE, "Device instance fail");
}

bool DeviceClientChre::setSensorConfig(int, const std::string& key, const std::string& value) {
    if (key != "nappload") return false;
    ImageBuffer image;
    try {
        image.loadUnchecked(value);
    } catch (const std::runtime_error&) {
        // A file that cannot be read gives no bytes: the hub side refuses it as a bad image.
    }
    checkRc(DeviceChre_load_nanoapp(&chre_, image.data, image.size, 0), "Cannot load NanoApp");
    image.release();
    return true;
}

bool DeviceClientChre::getSensorConfig(int, const std::string& key, std::string& out) {
    if (key != "napplist") return false;
    nanohub_app_info apps[kMaxListedApps];
    // The list is fetched into a fixed array of kMaxListedApps entries, so at most that many apps
    // are listed.
    const int count = DeviceChre_list_nanoapps(&chre_, apps, kMaxListedApps);
    if (count < 0) checkRc(count, "Cannot retrieve NanoApp list");
    for (int i = 0; i < count; ++i) {
        char line[96];
        // Each 64-bit app id is printed as two 32-bit hex halves, high half first, so
        // 0x0123456789ABCDEF prints in full as sixteen digits.
        std::snprintf(line, sizeof line, "[%d] .id=0x%08X%08X .ver=%u .size=%u", i,
                      static_cast<unsigned>(apps[i].appId >> 32), static_cast<unsigned>(apps[i].appId & 0xFFFFFFFFu),
                      static_cast<unsigned>(apps[i].version), static_cast<unsigned>(apps[i].size));
        // Lines are joined with a newline only between entries, so the text has no trailing
        // newline, and no apps leave out unchanged.
        if (i > 0) out += "\n";
        out += line;
    }
    return true;
}
