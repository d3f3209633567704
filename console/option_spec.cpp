/*
 * Splits sub-option values with Poco::StringTokenizer in two levels, first at commas and then at
 * equals signs. parseOptionSpec folds the resulting pairs into a map.
 */
#include "console/option_spec.h"

#include <Poco/Exception.h>
#include <Poco/StringTokenizer.h>

namespace {

constexpr int kTrimAndDropEmpty =
    Poco::StringTokenizer::TOK_TRIM | Poco::StringTokenizer::TOK_IGNORE_EMPTY;

}  // namespace

void splitOptionSpec(const std::string& value, std::vector<std::string>& words, OptionPairs& pairs) {
    words.clear();
    pairs.clear();
    Poco::StringTokenizer pieces(value, ",", kTrimAndDropEmpty);
    for (const std::string& piece : pieces) {
        Poco::StringTokenizer tokens(piece, "=", kTrimAndDropEmpty);
        // Every token is dropped once trimmed, as in a piece such as "=" or " = ".
        if (tokens.count() == 0)
            throw Poco::RangeException("Sub-option without key nor value", "'" + piece + "'");
        // A piece such as "x=1=2" yields the pair (x, 1), and its third token is ignored.
        if (tokens.count() == 1)
            words.push_back(tokens[0]);
        else
            pairs.emplace_back(tokens[0], tokens[1]);
    }
}

void parseOptionSpec(const std::string& value, std::vector<std::string>& words, OptionMap& options) {
    options.clear();
    OptionPairs pairs;
    splitOptionSpec(value, words, pairs);
    // "a=1,a=2" leaves a mapped to 2.
    for (const auto& pair : pairs) options[pair.first] = pair.second;
}
