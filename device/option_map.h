#pragma once
// Sub-options handed to a device client or an adapter client ("name,key=value,..." after the name,
// split into key/value pairs), and the getters every reader of them uses.
#include <map>
#include <string>

using OptionMap = std::map<std::string, std::string>;

// The value stored for the key (keys are case-sensitive), or an empty string when it is absent.
const std::string& getOptionValue(const OptionMap& options, const std::string& key);

// True exactly when the value of the key is "y", "yes", "1", "en" or "enable" (case-sensitive).
bool isOptionTrue(const OptionMap& options, const std::string& key);
