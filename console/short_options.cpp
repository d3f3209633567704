#include "console/short_options.h"

#include <Poco/Exception.h>
#include <Poco/Util/Option.h>
#include <Poco/Util/OptionSet.h>

namespace {

using Poco::Util::Option;
using Poco::Util::OptionSet;

// The option a short argument text ("a2x" of "-a2x") selects: the longest short name it begins
// with; null when none matches. `matches` receives the number of short names it begins with.
const Option* longestShortMatch(const OptionSet& options, const std::string& text, int& matches) {
    const Option* best = nullptr;
    matches = 0;
    for (const Option& option : options) {
        if (!option.matchesShort(text)) {
            continue;
        }
        ++matches;
        if (best == nullptr || option.shortName().size() > best->shortName().size()) {
            best = &option;
        }
    }
    return best;
}

}  // namespace

std::vector<std::string> resolveShortOptionPrefixes(const OptionSet& options,
                                                    const std::vector<std::string>& args) {
    std::vector<std::string> out(args.begin(), args.end());
    for (size_t i = 1; i < out.size(); ++i) {
        const std::string& arg = out[i];
        if (arg == "--") {
            break;  // the rest are not options
        }
        if (arg.size() < 2 || arg[0] != '-') {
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
        int matches = 0;
        const Option* option = longestShortMatch(options, text, matches);
        if (option == nullptr) {
            break;
        }
        const std::string value = text.substr(option->shortName().size());
        if (matches > 1) {
            out[i] = "--" + option->fullName() + (value.empty() ? "" : "=" + value);
        }
        if (option->argumentRequired() && value.empty()) {
            ++i;  // skip the value
        }
    }
    return out;
}
