#pragma once
// Where the viewer's windows go: the top-level window of the client size asked for, the GL drawing
// area at its top and, when the angle line is shown, the text area along its bottom.
namespace kubivo {

// The window system takes sizes of 1 .. 32767 pixels.
constexpr int kMaxWindowSide = 32767;

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
};

struct WindowLayout {
    Rect main;
    Rect gl;
    bool hasText = false;  // no text area when its height is 0
    Rect text;
};

// Every width and height of the result is between 1 and kMaxWindowSide; the GL area is the client
// height less the text height (at least 1).
WindowLayout layoutWindows(int width, int height, int textHeight);

}  // namespace kubivo
