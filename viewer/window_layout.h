#pragma once
// Where the viewer's windows go: the top-level window of the client size asked for, the GL drawing
// area at its top and, when the angle line is shown, the text area along its bottom; and which
// sizes the window system and the GL implementation can hold at all.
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

// Whether the window system can make a client area of the size: a side above kMaxWindowSide cannot
// be made as asked. A side below 1 is not refused: the layout raises it to 1.
bool windowSystemHolds(int width, int height);

// Whether the GL implementation can draw into an area of the size. Mesa's software renderer
// crashes at the first frame of a window whose GL area, its sides rounded up to whole tiles of 64
// pixels at 4 bytes a pixel, takes 4 GiB or more (32705 x 32705 and up; 32704 x 32767 draws): the
// size of its colour buffer evidently wraps in 32 bits. No GL or GLX query reports this bound: the
// viewport, renderbuffer and pbuffer limits they give are far lower and do not bind a window (20000
// pixels wide draws), so every GL area is kept below it, whatever the implementation, counting the
// largest pixel of the visuals the viewer asks for (4 bytes).
bool rendererHolds(const Rect& area);

// Every width and height of the result is between 1 and kMaxWindowSide; the GL area is the client
// height less the text height (at least 1).
WindowLayout layoutWindows(int width, int height, int textHeight);

}  // namespace kubivo
