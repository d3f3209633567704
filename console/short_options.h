#pragma once
// Short option names that begin with another short name ("a2" and "a", "fr" and "f").
//
// POCO's option parser matches a short option by prefix, so "-a2 x" matches both "a" and "a2" and
// is refused as ambiguous. This pass, run over the command line before the parser, settles such a
// match on the longest short name and writes that argument in its long form ("-a2 x" becomes
// "--adapter2 x", "-frimg.bin" becomes "--fw_ram=img.bin"). Every other argument is left as it is.
#include <string>
#include <vector>

namespace Poco {
namespace Util {
class OptionSet;
}
}  // namespace Poco

// args[0] is the program. Arguments that are the value of the option before them, and everything
// after "--", are never rewritten. An argument that matches no option (or that the parser would
// reject for another reason) ends the pass: the rest is left to the parser, which reports it.
std::vector<std::string> resolveShortOptionPrefixes(const Poco::Util::OptionSet& options,
                                                    const std::vector<std::string>& args);
