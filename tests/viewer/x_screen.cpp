/*
 * Reads back what an X server shows, over a connection of the test's own. XScreen opens the
 * display, lists top-level windows, reads their names and geometry, grabs screen pixels into an
 * Image, and sends close and resize requests. Server pixels are unpacked with the default visual's
 * channel masks. inkOf turns an Image into rows of '#' and '.', so a grabbed text area can be
 * compared with textInk, which draws the same string in the server's "fixed" font into an
 * off-screen pixmap. writePng saves an Image as a PNG file.
 */
#include "x_screen.h"

#include <Poco/Checksum.h>
#include <Poco/DeflatingStream.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace kubivotest {

namespace {

// The header stores the connection as void*, with no Xlib types; this turns it back into the
// Display* it holds.
Display* dpy(void* d) { return static_cast<Display*>(d); }

// Installed process-wide by XScreen. Returning 0 drops every protocol error, so a request on a
// vanished window fails through its return value instead of reaching Xlib's default handler, which
// would end the process.
int ignoreXError(Display*, XErrorEvent*) { return 0; }

// Counts the zero bits below a channel mask: 0xFF0000 gives 16 and 0x00FF00 gives 8; a zero mask
// gives 0.
int shiftOf(unsigned long mask) {
    int shift = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

// Unpacks each server pixel into r, g and b by masking and shifting with the default visual's
// masks, so with 8-bit masks each channel lands in 0..255; pixels are stored row-major, as
// Image::at indexes them.
Image toImage(Display* d, XImage* xi) {
    Image image;
    image.width = xi->width;
    image.height = xi->height;
    image.pixels.resize(static_cast<std::size_t>(xi->width) * xi->height);
    Visual* visual = DefaultVisual(d, DefaultScreen(d));
    int rs = shiftOf(visual->red_mask), gs = shiftOf(visual->green_mask), bs = shiftOf(visual->blue_mask);
    for (int y = 0; y < xi->height; ++y) {
        for (int x = 0; x < xi->width; ++x) {
            unsigned long p = XGetPixel(xi, x, y);
            Pixel& px = image.pixels[static_cast<std::size_t>(y) * xi->width + x];
            px.r = static_cast<int>((p & visual->red_mask) >> rs);
            px.g = static_cast<int>((p & visual->green_mask) >> gs);
            px.b = static_cast<int>((p & visual->blue_mask) >> bs);
        }
    }
    return image;
}

// Reads up to 1024 32-bit units (4096 bytes) of the property without deleting it and keeps only
// 8-bit data, so a missing property, a failed read or another format all yield an empty string;
// longer values are cut at that limit.
std::string property(Display* d, Window w, Atom name) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    std::string value;
    if (XGetWindowProperty(d, w, name, 0, 1024, False, AnyPropertyType, &type, &format, &count, &after, &data) ==
            Success &&
        data) {
        if (format == 8) value.assign(reinterpret_cast<char*>(data), count);
        // Xlib allocated the data, so it is released with XFree even when its format is not kept.
        XFree(data);
    }
    return value;
}

// Appends v big-endian, as PNG needs: 800 becomes the bytes 00 00 03 20.
void putU32(std::string& out, std::uint32_t v) {
    out.push_back(static_cast<char>(v >> 24));
    out.push_back(static_cast<char>(v >> 16));
    out.push_back(static_cast<char>(v >> 8));
    out.push_back(static_cast<char>(v));
}

// Writes one PNG chunk: the data length (type and CRC not counted), the four-byte type, the data,
// then a CRC-32 computed over type and data together.
void putChunk(std::ostream& out, const char* type, const std::string& data) {
    std::string chunk;
    putU32(chunk, static_cast<std::uint32_t>(data.size()));
    std::string body = std::string(type, 4) + data;
    Poco::Checksum crc(Poco::Checksum::TYPE_CRC32);
    crc.update(body.data(), static_cast<unsigned>(body.size()));
    chunk += body;
    putU32(chunk, crc.checksum());
    out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
}

}  // namespace

// Intersects the rectangle with the picture and copies the rows inside; crop(-5, 10, 20, 5) on a
// 100x100 image gives left 0 and right 15, so a 15x5 result. A rectangle wholly outside gives
// width or height 0 and no pixels.
Image Image::crop(int x, int y, int w, int h) const {
    // Clipped to the picture.
    int left = std::max(x, 0), top = std::max(y, 0);
    int right = std::min(x + w, width), bottom = std::min(y + h, height);
    Image out;
    out.width = std::max(right - left, 0);
    out.height = std::max(bottom - top, 0);
    for (int row = top; row < bottom; ++row)
        for (int col = left; col < right; ++col) out.pixels.push_back(at(col, row));
    return out;
}

// Other members use the connection without checking it, so connected() is where a caller learns
// whether the open succeeded.
XScreen::XScreen(const std::string& display) {
    display_ = XOpenDisplay(display.c_str());
    if (display_) XSetErrorHandler(ignoreXError);  // windows may vanish while the test looks at them
}

XScreen::~XScreen() {
    if (display_) XCloseDisplay(dpy(display_));
}

// Searches only direct children of the root, in XQueryTree order (bottom of the stacking order
// first), and matches WM_NAME exactly.
unsigned long XScreen::findWindow(const std::string& title) {
    Display* d = dpy(display_);
    for (unsigned long w : children(DefaultRootWindow(d)))
        if (wmName(w) == title) return w;
    return 0;
}

// Returns the children in XQueryTree order, or an empty vector when the query fails, e.g. for a
// window that no longer exists.
std::vector<unsigned long> XScreen::children(unsigned long window) {
    Display* d = dpy(display_);
    Window root, parent, *kids = nullptr;
    unsigned int count = 0;
    std::vector<unsigned long> out;
    if (XQueryTree(d, window, &root, &parent, &kids, &count)) {
        out.assign(kids, kids + count);
        if (kids) XFree(kids);
    }
    return out;
}

// When the query fails, the default Geometry comes back: all zeros and not viewable. viewable is
// true only for IsViewable, i.e. mapped with every ancestor mapped.
Geometry XScreen::geometry(unsigned long window) {
    XWindowAttributes a{};
    Geometry g;
    if (XGetWindowAttributes(dpy(display_), window, &a)) {
        g = {a.x, a.y, a.width, a.height, a.map_state == IsViewable};
    }
    return g;
}

std::string XScreen::wmName(unsigned long window) { return property(dpy(display_), window, XA_WM_NAME); }

std::string XScreen::netWmName(unsigned long window) {
    return property(dpy(display_), window, XInternAtom(dpy(display_), "_NET_WM_NAME", False));
}

// Reads from the root at the window's origin translated to root coordinates, so whatever shows
// there is captured, children and overlapping windows included. A zero-width or vanished window,
// or a refused image, gives an empty Image.
Image XScreen::grab(unsigned long window) {
    Display* d = dpy(display_);
    Geometry g = geometry(window);
    Window root = DefaultRootWindow(d), child;
    int x = 0, y = 0;
    if (g.width <= 0 || !XTranslateCoordinates(d, window, root, 0, 0, &x, &y, &child)) return {};
    XImage* xi = XGetImage(d, root, x, y, static_cast<unsigned>(g.width), static_cast<unsigned>(g.height), AllPlanes,
                           ZPixmap);
    if (!xi) return {};
    Image image = toImage(d, xi);
    XDestroyImage(xi);
    return image;
}

// Builds the ClientMessage a window manager sends: type WM_PROTOCOLS, first long the
// WM_DELETE_WINDOW atom, second a timestamp. With an empty event mask, XSendEvent delivers it to
// the client that created the window, and XSync waits until the server has it.
void XScreen::requestClose(unsigned long window) {
    Display* d = dpy(display_);
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, window, False, NoEventMask, &e);
    XSync(d, False);
}

// XSync returns only after the server has processed the resize, so later queries are ordered after
// it.
void XScreen::resize(unsigned long window, int width, int height) {
    XResizeWindow(dpy(display_), window, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XSync(dpy(display_), False);
}

// Draws the text in font "fixed", black on white, into an off-screen pixmap of the default depth,
// then reduces it to its ink so it can be compared with inkOf of a grab wherever the text was
// placed.
std::vector<std::string> XScreen::textInk(const std::string& text) {
    Display* d = dpy(display_);
    int screen = DefaultScreen(d);
    Window root = RootWindow(d, screen);
    GC gc = XCreateGC(d, root, 0, nullptr);
    XFontStruct* font = XLoadQueryFont(d, "fixed");
    // Without "fixed", the GC keeps the server's default font.
    if (font) XSetFont(d, gc, font->fid);
    // 8 pixels per character plus 40, with the string drawn at x 10 and its baseline at y 25;
    // "Angles" gives an 88x40 pixmap.
    const int width = 8 * static_cast<int>(text.size()) + 40, height = 40;
    Pixmap pixmap = XCreatePixmap(d, root, static_cast<unsigned>(width), static_cast<unsigned>(height),
                                  static_cast<unsigned>(DefaultDepth(d, screen)));
    XSetForeground(d, gc, WhitePixel(d, screen));
    XFillRectangle(d, pixmap, gc, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XSetForeground(d, gc, BlackPixel(d, screen));
    XDrawString(d, pixmap, gc, 10, 25, text.c_str(), static_cast<int>(text.size()));
    XImage* xi = XGetImage(d, pixmap, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes,
                           ZPixmap);
    std::vector<std::string> ink;
    if (xi) {
        ink = inkOf(toImage(d, xi));
        XDestroyImage(xi);
    }
    XFreePixmap(d, pixmap);
    if (font) XFreeFont(d, font);
    XFreeGC(d, gc);
    return ink;
}

// A pixel is ink when r+g+b is below 384, i.e. its mean is under 128. With no ink, left stays
// width and right -1 (top height, bottom -1), so no rows are built and the vector is empty, while
// *inkLeft and *inkRight still receive width and -1.
std::vector<std::string> inkOf(const Image& image, int* inkLeft, int* inkRight) {
    auto dark = [&](int x, int y) {
        const Pixel& p = image.at(x, y);
        return p.r + p.g + p.b < 3 * 128;
    };
    int left = image.width, right = -1, top = image.height, bottom = -1;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            if (dark(x, y)) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    if (inkLeft) *inkLeft = left;
    if (inkRight) *inkRight = right;
    std::vector<std::string> rows;
    for (int y = top; y <= bottom; ++y) {
        std::string row;
        for (int x = left; x <= right; ++x) row.push_back(dark(x, y) ? '#' : '.');
        rows.push_back(row);
    }
    return rows;
}

bool writePng(const std::string& path, const Image& image) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    // The fixed eight-byte PNG signature comes first.
    out.write("\x89PNG\r\n\x1a\n", 8);
    std::string header;
    // IHDR data is 13 bytes: width and height big-endian, then the five single-byte fields below.
    putU32(header, static_cast<std::uint32_t>(image.width));
    putU32(header, static_cast<std::uint32_t>(image.height));
    header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, no filter, no interlace
    putChunk(out, "IHDR", header);
    std::ostringstream compressed;
    {
        // zlib format (header and Adler-32 trailer), as IDAT requires; the inner scope ends the
        // stream before compressed.str() is read.
        Poco::DeflatingOutputStream deflate(compressed, Poco::DeflatingStreamBuf::STREAM_ZLIB);
        for (int y = 0; y < image.height; ++y) {
            deflate.put('\0');  // filter type: none
            for (int x = 0; x < image.width; ++x) {
                const Pixel& p = image.at(x, y);
                deflate.put(static_cast<char>(p.r)).put(static_cast<char>(p.g)).put(static_cast<char>(p.b));
            }
        }
        // close() writes the final deflate block and trailer into compressed; without it the IDAT
        // data would be cut short.
        deflate.close();
    }
    putChunk(out, "IDAT", compressed.str());
    putChunk(out, "IEND", "");
    // False when the open or any write failed, in which case the file may be partly written.
    return static_cast<bool>(out);
}

}  // namespace kubivotest
