/*
 * Option lookups: a missing key yields a reference to one static empty string, which outlives the
 * call, and isOptionTrue accepts a fixed set of spellings.
 */
#include "device/option_map.h"

const std::string& getOptionValue(const OptionMap& options, const std::string& key) {
    static const std::string empty;
    const auto it = options.find(key);
    return it == options.end() ? empty : it->second;
}

bool isOptionTrue(const OptionMap& options, const std::string& key) {
    const std::string& v = getOptionValue(options, key);
    return v == "y" || v == "yes" || v == "1" || v == "en" || v == "enable";
}
