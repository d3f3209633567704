/*
 * Turns the viewer's argument list into options, or into a request to print the version or usage
 * text and stop. Each argument is tested against a fixed series of prefixes, and the first prefix
 * that matches decides how it is read. Numeric values come from strtol and strtof, so a malformed
 * value never raises an error; it just yields 0 or leaves the old value. A repeated option
 * overrides the earlier one.
 */
#include "viewer/kubivo_options.h"

#include <climits>
#include <cstdlib>

namespace kubivo {

namespace {

// rfind starting at position 0 can only match at the very start, so this is a prefix test that
// never searches further into the text.
bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

const char* const kVersion = "3.9.17";

}  // namespace

int parseDecimal(const std::string& text) {
    long value = std::strtol(text.c_str(), nullptr, 10);
    // strtol returns a long, which can be wider than int, so e.g. "99999999999" becomes INT_MAX
    // instead of wrapping.
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

void parseBackground(const std::string& text, float rgb[3]) {
    const char* p = text.c_str();
    for (int i = 0; i < 3; ++i) {
        char* end = nullptr;
        float value = std::strtof(p, &end);
        // No digits at p, so this and the later components keep their current values; e.g. "1,x"
        // sets only red.
        if (end == p) return;
        rgb[i] = value;
        // Anything but a comma after a number ends the list, so "0.5 0.2" sets red alone.
        if (*end != ',') return;
        p = end + 1;
    }
}

std::string truncateTitle(const std::string& title) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < title.size(); ++i) {
        // UTF-8 continuation bytes have the form 10xxxxxx; only lead bytes are counted, so the cut
        // falls on the lead byte of character 64 and never splits a character.
        bool continuation = (static_cast<unsigned char>(title[i]) & 0xC0) == 0x80;
        if (!continuation && ++chars > kMaxTitleChars) return title.substr(0, i);
    }
    return title;
}

ParsedCommandLine parseCommandLine(const std::vector<std::string>& args) {
    ParsedCommandLine result;
    Options& o = result.options;
    for (const std::string& arg : args) {
        // Prefix tests run in this order, so "--versionfoo" counts as "--version" and "--eulerx"
        // as "--euler".
        if (startsWith(arg, "--title=")) {
            o.title = arg.substr(8);
        } else if (startsWith(arg, "--height=")) {
            o.height = parseDecimal(arg.substr(9));
        } else if (startsWith(arg, "--width=")) {
            o.width = parseDecimal(arg.substr(8));
        } else if (startsWith(arg, "--version")) {
            result.action = Action::Version;
            return result;
        } else if (startsWith(arg, "--bg=")) {
            parseBackground(arg.substr(5), o.bg);
        } else if (startsWith(arg, "--euler")) {
            o.euler = true;
        } else if (startsWith(arg, "--help")) {
            result.action = Action::Help;
            return result;
        }
    }
    return result;
}

std::string versionText() { return std::string("tumblo ") + kVersion + "\n"; }

std::string usageText() {
    return "Draws a die turned according to a quaternion value (w, x, y, z) read on standard input.\n"
           "\n"
           "--help         - Displays this message and exits\n"
           "--version      - Print version information and exits\n"
           "--title='...'  - Specified title of the graphic window\n"
           "--height='...' - Specified height in pixel of the graphic window\n"
           "--width='...'  - Specified width in pixel of the graphic window\n"
           "--bg=r,g,b     - Specified background color of the graphic window\n"
           "--euler        - Enable Euler angles' display in the graphic window\n";
}

}  // namespace kubivo
