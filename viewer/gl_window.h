#pragma once
// The viewer's window on the window system: a top-level window holding the GL drawing area and,
// below it, an optional one-line text area (see window_layout.h). The only file that talks to the
// window system is its implementation.
#include <memory>
#include <string>

namespace kubivo {

struct GlWindowSpec {
    std::string title;
    int width = 0;       // client area
    int height = 0;
    int textHeight = 0;  // 0: no text area
};

// What handling one window-system event changed.
struct WindowEvent {
    bool resized = false;  // the GL area got the size below
    int glWidth = 0;
    int glHeight = 0;
};

class GlWindow {
public:
    // Creates and shows the windows and makes their GL context current on the calling thread, which
    // then owns them. On failure it tears down what was made, prints what failed on standard error
    // (nothing when no display can be reached, or when the window system or the GL implementation
    // cannot hold the size: see window_layout.h) and returns null.
    static std::unique_ptr<GlWindow> create(const GlWindowSpec& spec);
    ~GlWindow();

    GlWindow(const GlWindow&) = delete;
    GlWindow& operator=(const GlWindow&) = delete;

    int glWidth() const;
    int glHeight() const;

    // Takes at most one pending event off the queue and handles it. A new client size moves the
    // GL and text areas, unless the renderer cannot draw into a GL area that large; a request to
    // close the window is taken off the queue and ignored, since the viewer lives as long as its
    // input. Also keeps the screen saver from starting.
    WindowEvent handleOneEvent();

    // Shows the text centred in the text area (nothing without one).
    void setText(const std::string& text);

    void swapBuffers();

private:
    struct Impl;
    explicit GlWindow(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace kubivo
