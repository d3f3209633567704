#include "adapters/core/adapter_options.h"

#include <Poco/NumberParser.h>

const std::string& adapterOptionValue(const AdapterOptions& options, const std::string& key) {
    static const std::string empty;
    const auto it = options.find(key);
    return it == options.end() ? empty : it->second;
}

bool readOptionDecimalLow16(const AdapterOptions& options, const std::string& key, int& field) {
    int value = 0;
    if (!Poco::NumberParser::tryParse(adapterOptionValue(options, key), value)) {
        return false;
    }
    field = static_cast<int>(static_cast<unsigned>(value) & 0xFFFFu);
    return true;
}

bool readOptionHexLow8(const AdapterOptions& options, const std::string& key, int& field) {
    unsigned value = 0;
    if (!Poco::NumberParser::tryParseHex(adapterOptionValue(options, key), value)) {
        return false;
    }
    field = static_cast<int>(value & 0xFFu);
    return true;
}

bool readOptionDecimalU32(const AdapterOptions& options, const std::string& key, uint32_t& field) {
    unsigned value = 0;
    if (!Poco::NumberParser::tryParseUnsigned(adapterOptionValue(options, key), value)) {
        return false;
    }
    field = static_cast<uint32_t>(value);
    return true;
}
