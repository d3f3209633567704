#pragma once
// The host's transports for the driver families (device/device_transports.h), filled from the
// adapter families: the firmware boards' serial links and direct ports (uart/), the CHRE hub's
// SPI link and control lines (totalphase/). The program hands the record to the builders.
#include "device/device_transports.h"

const DeviceTransports& hostDeviceTransports();
