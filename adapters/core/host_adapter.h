#pragma once
// One USB or serial bridge from the PC to a sensor chip, as the class layer sees it: register
// reads and writes on an I2C or SPI bus (or a byte stream for the UART family), and the exception
// family every adapter throws.
#include <cstdint>
#include <exception>
#include <string>

class HostAdapter {
public:
    // Bus kinds answered by serifType().
    enum BusKind : int {
        BUS_NONE = 0,
        BUS_I2C = 1,
        BUS_SPI = 2,
        BUS_UART = 3,  // byte stream
    };

    // Base of the family: also thrown as is when a bridge was opened but could not be configured.
    struct Except : std::exception {
        const char* what() const noexcept override { return "HostAdapter: unspecified error"; }
    };
    // No matching bridge is present.
    struct NotFoundExcept : Except {
        const char* what() const noexcept override { return "HostAdapter: not found"; }
    };
    // The bridge is present but cannot be opened or configured.
    struct OpenExcept : Except {
        const char* what() const noexcept override { return "HostAdapter: open error"; }
    };
    // A register or byte transfer failed.
    struct TransportExcept : Except {
        const char* what() const noexcept override { return "HostAdapter: transport error"; }
    };
    // Port settings could not be applied after opening.
    struct ConfigExcept : Except {
        const char* what() const noexcept override { return "HostAdapter: config error"; }
    };

    HostAdapter() = default;
    HostAdapter(const HostAdapter&) = delete;
    HostAdapter& operator=(const HostAdapter&) = delete;
    virtual ~HostAdapter() = default;

    // A BusKind value.
    virtual int serifType() const = 0;
    // Finds and opens the bridge; throws an Except subclass on failure.
    virtual void open() = 0;
    // Releases the bridge; never throws; harmless when not open.
    virtual void close() = 0;
    // Reads len bytes starting at chip register reg; throws TransportExcept on failure.
    // len must not exceed maxReadSize().
    virtual void readReg(uint8_t reg, uint8_t* buf, uint32_t len) = 0;
    // Writes len bytes starting at chip register reg; throws TransportExcept on failure.
    // len must not exceed maxWriteSize().
    virtual void writeReg(uint8_t reg, const uint8_t* buf, uint32_t len) = 0;
    // Largest len readReg accepts (0 for adapters without register access).
    virtual uint32_t maxReadSize() const = 0;
    // Largest len writeReg accepts.
    virtual uint32_t maxWriteSize() const = 0;
    // Applies one named setting before open; true when the key was taken.
    virtual bool setOption(const std::string& key, const std::string& value);
};
