/*
 * Builds the transport record once, on first call, as a function-local static and returns the same
 * reference to every caller.
 */
#include "adapters/core/device_transports.h"

#include "adapters/totalphase/hub_bus.h"
#include "adapters/uart/uart_streams.h"

const DeviceTransports& hostDeviceTransports() {
    static const DeviceTransports transports = {makeBoardLink, makeDirectPort, &cheetahSpiLink(),
                                                &aardvarkGpioLines()};
    return transports;
}
