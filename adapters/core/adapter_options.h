#pragma once
// Sub-options of an adapter option ("name,key=value,..."), already split into key/value pairs by
// the caller, and the readers the adapter factory uses to write them into a new adapter's fields.
// A reader changes the field only when the key is present and its value parses; otherwise the
// adapter keeps its default.
#include <cstdint>
#include <string>

#include "device/option_map.h"

// The sub-options of an adapter option; getOptionValue reads one.
using AdapterOptions = OptionMap;

// Decimal value, kept as its low 16 bits (speeds in kHz). True when the field was written.
bool readOptionDecimalLow16(const AdapterOptions& options, const std::string& key, int& field);

// Hexadecimal value, kept as its low 8 bits (I2C addresses, slave mode). True when written.
bool readOptionHexLow8(const AdapterOptions& options, const std::string& key, int& field);

// Decimal value over all 32 bits, 0 to 4294967295 (unique ids). True when written.
bool readOptionDecimalU32(const AdapterOptions& options, const std::string& key, uint32_t& field);
