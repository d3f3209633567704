#pragma once
// Register access handed to the chip drivers and sensor-hub devices; filled by the adapter
// clients. The two functions never let an exception out: any adapter failure becomes -1.
#include <cstdint>

// SerifHal::serif_type values.
enum SerifType : uint32_t {
    SERIF_TYPE_OTHER = 0,
    SERIF_TYPE_I2C = 1,
    SERIF_TYPE_SPI = 2,
};

struct SerifHal {
    // Reads length bytes starting at the register; 0 or -1.
    int (*read_reg)(void* context, uint8_t reg, uint8_t* buffer, uint32_t length);
    // Writes length bytes starting at the register; 0 or -1.
    int (*write_reg)(void* context, uint8_t reg, const uint8_t* buffer, uint32_t length);
    uint32_t max_read_size;   // largest read transaction of the adapter
    uint32_t max_write_size;  // largest write transaction
    uint32_t serif_type;      // a SerifType value
    void* context;            // the adapter object, passed back to the two functions
};
