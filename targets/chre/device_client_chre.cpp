#include "targets/chre/device_client_chre.h"

#include "device/qel_msg.h"

DeviceClientChre::DeviceClientChre() : DeviceClient(nullptr, nullptr) {
    DeviceChre_init(&chre_, &listener);
    device = &chre_.device;
}

DeviceClientChre::~DeviceClientChre() { DeviceChre_cleanup(&chre_); }

void DeviceClientChre::setup() {
    checkRc(DeviceChre_setup(&chre_), "Cannot setup CHRE device. Is device connected ?");
    char text[CHRE_VERSION_TEXT_SIZE] = {};
    checkRc(DeviceChre_get_version(&chre_, text, sizeof text), "Cannot retrieve CHRE device version");
    version_ = text;
    qel_msg(QEL_MSG_LEVEL_INFO, "CHRE fw version: %s", version_.c_str());
}

void DeviceClientChre::cleanup() { DeviceChre_cleanup(&chre_); }

void DeviceClientChre::setImagePath(int, const std::string&) {
    checkRc(QEL_ERROR_UNKNOWN_IMAGE_TYPE, "Device instance fail");
}

bool DeviceClientChre::setSensorConfig(int, const std::string&, const std::string&) { return false; }

bool DeviceClientChre::getSensorConfig(int, const std::string&, std::string&) { return false; }
