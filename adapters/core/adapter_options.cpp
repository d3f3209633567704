/*
 * Each reader parses one sub-option value with Poco's NumberParser and writes the field only when
 * parsing succeeds, returning whether it wrote.
 */
#include "adapters/core/adapter_options.h"

#include <Poco/NumberParser.h>

bool readOptionDecimalLow16(const AdapterOptions& options, const std::string& key, int& field) {
    int value = 0;
    if (!Poco::NumberParser::tryParse(getOptionValue(options, key), value)) {
        return false;
    }
    // Values outside 16 bits wrap instead of failing: 70000 becomes 4464 and -1 becomes 65535.
    field = static_cast<int>(static_cast<unsigned>(value) & 0xFFFFu);
    return true;
}

bool readOptionHexLow8(const AdapterOptions& options, const std::string& key, int& field) {
    unsigned value = 0;
    if (!Poco::NumberParser::tryParseHex(getOptionValue(options, key), value)) {
        return false;
    }
    // Only the low byte is kept, so hex 1A3 gives 0xA3.
    field = static_cast<int>(value & 0xFFu);
    return true;
}

bool readOptionDecimalU32(const AdapterOptions& options, const std::string& key, uint32_t& field) {
    unsigned value = 0;
    if (!Poco::NumberParser::tryParseUnsigned(getOptionValue(options, key), value)) {
        return false;
    }
    // Values above 32 bits fail to parse and leave the field unchanged.
    field = static_cast<uint32_t>(value);
    return true;
}
