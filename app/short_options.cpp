#include "app/short_options.h"

#include <Poco/Exception.h>
#include <Poco/Util/Option.h>
#include <Poco/Util/OptionSet.h>

namespace {

using Poco::Util::Option;
using Poco::Util::OptionSet;

// The option a short argument text ("a2x" of "-a2x") selects: the longest short name it begins
// with. Null when none matches.
const Option* longestShortMatch(const OptionSet& options, const std::string& text) {
    const Option* best = nullptr;
    for (const Option& option : options) {
        if (option.matchesShort(text) &&
            (best == nullptr || option.shortName().size() > best->shortName().size())) {
            best = &option;
        }
    }
    return best;
}

int countShortMatches(const OptionSet& options, const std::string& text) {
    int n = 0;
    for (const Option& option : options) {
        if (option.matchesShort(text)) {
            ++n;
        }
    }
    return n;
}

}  // namespace

std::vector<std::string> resolveShortOptionPrefixes(const OptionSet& options,
                                                    const std::vector<std::string>& args) {
    std::vector<std::string> out(args.begin(), args.end());
    for (size_t i = 1; i < out.size(); ++i) {
        const std::string& arg = out[i];
        if (arg == "--" || arg.size() < 2 || arg[0] != '-') {
            if (arg == "--") {
                break;  // the rest are not options
            }
            continue;  // not an option: the parser leaves it alone too
        }
        if (arg[1] == '-') {
            // Long form: its value is attached after "=" or ":", or is the next argument.
            const std::string text = arg.substr(2);
            const std::string name = text.substr(0, text.find_first_of(":="));
            const Option* option = nullptr;
            try {
                option = &options.getOption(name, false);
            } catch (const Poco::Exception&) {
                break;  // unknown or ambiguous: the parser reports it
            }
            if (option->argumentRequired() && text.find_first_of(":=") == std::string::npos) {
                ++i;  // skip the value
            }
            continue;
        }
        const std::string text = arg.substr(1);
        const Option* option = longestShortMatch(options, text);
        if (option == nullptr) {
            break;
        }
        const std::string value = text.substr(option->shortName().size());
        if (countShortMatches(options, text) > 1) {
            out[i] = "--" + option->fullName() + (value.empty() ? "" : "=" + value);
        }
        if (option->argumentRequired() && value.empty()) {
            ++i;  // skip the value
        }
    }
    return out;
}
