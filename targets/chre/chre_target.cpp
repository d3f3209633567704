/*
 * Builds the CHRE family's client from the SPI link and GPIO lines found in the target spec's
 * transports.
 */
#include "targets/chre/chre_target.h"

#include "device/device_transports.h"
#include "targets/chre/device_client_chre.h"

std::unique_ptr<DeviceClient> buildChreTarget(const TargetSpec& spec) {
    const DeviceTransports& transports = transportsOf(spec);
    return std::make_unique<DeviceClientChre>(*transports.spiLink, *transports.gpioLines);
}
