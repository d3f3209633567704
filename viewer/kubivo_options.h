#pragma once
// Command line of the die viewer: window title and size, background colour, Euler text line.
#include <string>
#include <vector>

namespace kubivo {

// Height in pixels of the angle text line under the die when it is shown.
constexpr int kEulerTextHeight = 30;
// The window title is cut to this many characters.
constexpr std::size_t kMaxTitleChars = 63;

struct Options {
    std::string title = "kubivo";
    int width = 640;   // client area in pixels
    int height = 480;
    float bg[3] = {0.0f, 0.0f, 0.0f};
    bool euler = false;

    int textHeight() const { return euler ? kEulerTextHeight : 0; }
};

// What the command line asks for: run the viewer, or print a text and leave.
enum class Action { Run, Version, Help };

struct ParsedCommandLine {
    Action action = Action::Run;
    Options options;
};

// Arguments without the program name. Each is compared by prefix with the known options in a fixed
// order; one matching none is ignored. "--version" and "--help" end the parsing at once.
ParsedCommandLine parseCommandLine(const std::vector<std::string>& args);

// "--bg=" value: up to three numbers separated by ',' (a missing comma ends the list) become the red,
// green and blue components in that order; components not given keep their value.
void parseBackground(const std::string& text, float rgb[3]);

// "--width=" / "--height=" value: a decimal integer (leading digits, 0 when there are none), held to
// the range of int.
int parseDecimal(const std::string& text);

// The title as shown: at most kMaxTitleChars characters of UTF-8 text, never cut inside a character.
std::string truncateTitle(const std::string& title);

std::string versionText();
std::string usageText();

}  // namespace kubivo
