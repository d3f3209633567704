#pragma once
// What the viewer tests read back from the X server: windows by title, their geometry and names,
// and pictures of the screen.
#include <cstdint>
#include <string>
#include <vector>

namespace kubivotest {

struct Pixel {
    int r = 0, g = 0, b = 0;
};

struct Image {
    int width = 0;
    int height = 0;
    std::vector<Pixel> pixels;  // row by row from the top
    const Pixel& at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
    Image crop(int x, int y, int w, int h) const;  // the part of the rectangle inside the picture
};

struct Geometry {
    int x = 0, y = 0;  // relative to the parent (for a top-level window: the screen)
    int width = 0, height = 0;
    bool viewable = false;
};

// A connection of the test's own to the server.
class XScreen {
public:
    explicit XScreen(const std::string& display);
    ~XScreen();
    XScreen(const XScreen&) = delete;
    XScreen& operator=(const XScreen&) = delete;

    bool connected() const { return display_ != nullptr; }

    // Top-level window whose WM_NAME is the title; 0 when there is none.
    unsigned long findWindow(const std::string& title);
    std::vector<unsigned long> children(unsigned long window);
    Geometry geometry(unsigned long window);
    std::string wmName(unsigned long window);
    std::string netWmName(unsigned long window);

    // Picture of the screen where the window is (children included).
    Image grab(unsigned long window);

    // Asks the window to close, as a window manager does (WM_DELETE_WINDOW).
    void requestClose(unsigned long window);
    void resize(unsigned long window, int width, int height);

    // The ink (dark pixels) of the text as the server draws it in the font "fixed", as rows of '#'
    // and '.', cropped to its bounding box.
    std::vector<std::string> textInk(const std::string& text);

private:
    void* display_ = nullptr;  // Display*
};

// Ink (pixels darker than mid-grey) of the image as rows of '#' and '.', cropped to its bounding box;
// empty when there is none. The box's left and right columns go to left/right when given.
std::vector<std::string> inkOf(const Image& image, int* left = nullptr, int* right = nullptr);

// Writes the image as an 8-bit RGB PNG file.
bool writePng(const std::string& path, const Image& image);

}  // namespace kubivotest
