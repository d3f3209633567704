#pragma once
// The grammar of option values that carry sub-options: "name[,opt[=val][,...]]".
// Pieces are separated by ","; a piece is either a bare word or a "key=value" pair.
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "device/option_map.h"

using OptionPairs = std::vector<std::pair<std::string, std::string>>;

// Empties both outputs, then splits `value` at "," into pieces (trimmed, empty ones dropped) and
// each piece at "=" into tokens (trimmed, empty ones dropped). A piece of one token is a bare word
// appended to `words`; a piece of two or more gives the pair (first, second token), further tokens
// being ignored. A piece made of "=" and blanks only throws Poco::RangeException.
void splitOptionSpec(const std::string& value, std::vector<std::string>& words, OptionPairs& pairs);

// Empties `options`, splits `value` with splitOptionSpec and stores its pairs in order (a later
// pair replaces an earlier one of the same key).
void parseOptionSpec(const std::string& value, std::vector<std::string>& words, OptionMap& options);
