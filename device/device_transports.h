#pragma once
// The transports a driver family may ask the host for, beside the adapter clients of the command
// line: byte streams for the serial-firmware boards, a raw SPI link and GPIO lines for a device
// that drives its bus itself. The adapters fill one record (adapters/core/device_transports.h);
// the program hands it to the builders in TargetSpec, so that a family reaches its device through
// this contract and never names an adapter.
#include <memory>
#include <string>

#include "device/byte_stream.h"
#include "device/spi_gpio_hal.h"

struct DeviceTransports {
    // A firmware board's link on the serial port named by the target option "port": the FT232R
    // with that serial number (empty: the single free FT232R), else a serial port, at 2000000
    // baud. Nothing is opened yet. Port failures throw the adapter's exceptions.
    std::unique_ptr<ByteStream> (*boardLink)(const std::string& port);
    // A serial port the client opens directly at 2000000 baud; an empty port is the first USB
    // serial board, looked up when the stream is opened. name leads the stream's messages. A
    // failed read answers a negative count and a short write 0; nothing throws.
    std::unique_ptr<ByteStream> (*directPort)(const std::string& port, const char* name);
    const SpiLinkHal* spiLink;
    const GpioLinesHal* gpioLines;
};
