// The viewer's window on X11, with GLX for the GL context.
#include "viewer/gl_window.h"

#include "viewer/window_layout.h"

#include <GL/glx.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>

namespace kubivo {

namespace {

// Protocol errors arrive asynchronously; each step of the creation clears this, makes its request,
// waits for the server with XSync and looks here. Only the thread that owns the window uses Xlib.
int lastXError = 0;

// Replaces Xlib's default handler, which would end the process, with one that keeps the last error
// code for synced() to check.
int recordXError(Display*, XErrorEvent* event) {
    lastXError = event->error_code;
    return 0;
}

// The flush puts each message out before any later output or exit.
void report(const char* message) {
    std::fputs(message, stderr);
    std::fflush(stderr);
}

constexpr unsigned long kTextBackground = 0xF0F0F0;  // light grey, as a static text control

}  // namespace

// Holds every X and GLX resource of the window; create() fills it step by step and teardown()
// releases whatever was made, so a failed step leaves nothing allocated.
struct GlWindow::Impl {
    Display* display = nullptr;
    Window main = 0;
    Window gl = 0;
    Window text = 0;
    XVisualInfo* visual = nullptr;
    Colormap colormap = 0;
    GLXContext context = nullptr;
    // Set only after glXMakeCurrent succeeded, so teardown unbinds only then.
    bool current = false;
    GC gc = nullptr;
    XFontStruct* font = nullptr;
    bool fontLoaded = false;  // loaded by name (else only queried from the GC's default font)
    // Pixel of the text area's grey in the default colormap, or white when the grey could not be
    // allocated.
    unsigned long textBackground = 0;
    // Registered through WM_PROTOCOLS so a window manager sends a close request; handleOneEvent
    // drops that message.
    Atom deleteWindow = 0;
    // Kept from the spec so a resize can rerun layoutWindows with the same text height.
    int textHeight = 0;
    WindowLayout layout;
    std::string textLine = "Angles";

    // XSync returns once the server has answered every earlier request, so their errors have
    // passed through recordXError; the caller clears lastXError before the requests it wants
    // checked.
    bool synced() {
        XSync(display, False);
        return lastXError == 0;
    }

    // Waits for the server to make the window; false (and no window to release) when it refused.
    bool made(Window& window) {
        // XCreateWindow hands back an id before the server has tried; a refused id is zeroed so
        // teardown never destroys a window that was not made.
        if (window && synced()) return true;
        window = 0;
        return false;
    }

    // The id is zeroed before the check, so a failure is reported once and never retried.
    void destroyWindow(Window& window, const char* failure) {
        if (!window) return;
        lastXError = 0;
        XDestroyWindow(display, window);
        window = 0;
        if (!synced()) report(failure);
    }

    // Releases everything made so far, in reverse order, reporting what fails.
    void teardown() {
        // Also ends a failed create(), and can run twice: display is null afterwards.
        if (!display) return;
        // The context is unbound before it and the GL window are destroyed.
        if (current && !glXMakeCurrent(display, None, nullptr)) report("Release Of DC And RC Failed.\n");
        current = false;
        if (context) {
            lastXError = 0;
            glXDestroyContext(display, context);
            context = nullptr;
            if (!synced()) report("Release Rendering Context Failed.\n");
        }
        // A font from XQueryFont was not loaded here, so only its info is freed and the GC's
        // default font stays.
        if (font) {
            if (fontLoaded)
                XFreeFont(display, font);
            else
                XFreeFontInfo(nullptr, font, 1);
            font = nullptr;
        }
        if (gc) {
            XFreeGC(display, gc);
            gc = nullptr;
        }
        // Children go before the main window, and the GL window before its colormap.
        destroyWindow(gl, "Could Not Release hGLWnd.\n");
        destroyWindow(text, "Could Not Release hTxtWnd.\n");
        destroyWindow(main, "Could Not Release hMWnd.\n");
        if (colormap) XFreeColormap(display, colormap);
        colormap = 0;
        if (visual) XFree(visual);
        visual = nullptr;
        XCloseDisplay(display);
        display = nullptr;
    }

    // Tears down first, so the failing step's message follows any release failures.
    bool fail(const char* message) {
        teardown();
        report(message);
        return false;
    }

    // XStoreName sets WM_NAME and the same bytes go into _NET_WM_NAME typed UTF8_STRING, so either
    // property reads back the title.
    void setTitle(const std::string& title) {
        XStoreName(display, main, title.c_str());
        Atom netWmName = XInternAtom(display, "_NET_WM_NAME", False);
        Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
        XChangeProperty(display, main, netWmName, utf8, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
    }

    bool createMainWindow(const std::string& title) {
        int screen = DefaultScreen(display);
        XSetWindowAttributes attrs{};
        // With no background, the server does not clear the window on expose or resize.
        attrs.background_pixmap = None;
        // ConfigureNotify for this window is how handleOneEvent follows resizes.
        attrs.event_mask = StructureNotifyMask;
        lastXError = 0;
        main = XCreateWindow(display, RootWindow(display, screen), layout.main.x, layout.main.y,
                             static_cast<unsigned>(layout.main.width), static_cast<unsigned>(layout.main.height), 0,
                             CopyFromParent, InputOutput, CopyFromParent, CWBackPixmap | CWEventMask, &attrs);
        if (!made(main)) return false;
        setTitle(title);
        deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
        XSetWMProtocols(display, main, &deleteWindow, 1);
        // Errors from the title and protocol requests also fail this step.
        return synced();
    }

    // A window whose visual differs from its parent's needs a colormap of that visual and an
    // explicit border pixel, or the server answers BadMatch; hence the chosen visual, depth and
    // colormap here.
    bool createGlArea() {
        XSetWindowAttributes attrs{};
        attrs.background_pixmap = None;
        attrs.border_pixel = 0;
        attrs.colormap = colormap;
        lastXError = 0;
        gl = XCreateWindow(display, main, layout.gl.x, layout.gl.y, static_cast<unsigned>(layout.gl.width),
                           static_cast<unsigned>(layout.gl.height), 0, visual->depth, InputOutput, visual->visual,
                           CWBackPixmap | CWBorderPixel | CWColormap, &attrs);
        return made(gl);
    }

    bool createTextArea() {
        int screen = DefaultScreen(display);
        XColor grey{};
        // 8-bit channels scale to XColor's 16 bits by 257: 0xF0 (240) becomes 61680, and 0xFF
        // would give 65535.
        grey.red = static_cast<unsigned short>(((kTextBackground >> 16) & 0xFF) * 257);
        grey.green = static_cast<unsigned short>(((kTextBackground >> 8) & 0xFF) * 257);
        grey.blue = static_cast<unsigned short>((kTextBackground & 0xFF) * 257);
        textBackground = XAllocColor(display, DefaultColormap(display, screen), &grey) ? grey.pixel
                                                                                      : WhitePixel(display, screen);
        XSetWindowAttributes attrs{};
        attrs.background_pixel = textBackground;
        lastXError = 0;
        text = XCreateWindow(display, main, layout.text.x, layout.text.y, static_cast<unsigned>(layout.text.width),
                             static_cast<unsigned>(layout.text.height), 0, CopyFromParent, InputOutput,
                             CopyFromParent, CWBackPixel, &attrs);
        if (!made(text)) return false;
        gc = XCreateGC(display, text, 0, nullptr);
        // Without "fixed", the GC's default font is queried instead, so drawText can still measure
        // text.
        font = XLoadQueryFont(display, "fixed");
        fontLoaded = font != nullptr;
        if (font)
            XSetFont(display, gc, font->fid);
        else
            font = XQueryFont(display, XGContextFromGC(gc));
        return synced();
    }

    // Repaints the whole area: background, a one-pixel black frame, then the line centred by font
    // metrics; a 200x20 area, text 36 wide, ascent 10 and descent 3 gives x 82 and baseline y 13.
    void drawText() {
        if (!text || !gc) return;
        const Rect& r = layout.text;
        int screen = DefaultScreen(display);
        XSetForeground(display, gc, textBackground);
        XFillRectangle(display, text, gc, 0, 0, static_cast<unsigned>(r.width), static_cast<unsigned>(r.height));
        XSetForeground(display, gc, BlackPixel(display, screen));
        // An outline of width w covers w+1 pixels, so w-1 keeps the frame inside the window.
        XDrawRectangle(display, text, gc, 0, 0, static_cast<unsigned>(r.width - 1), static_cast<unsigned>(r.height - 1));
        int length = static_cast<int>(textLine.size());
        int width = font ? XTextWidth(font, textLine.c_str(), length) : 0;
        int ascent = font ? font->ascent : 0, descent = font ? font->descent : 0;
        int x = (r.width - width) / 2;
        int y = (r.height - (ascent + descent)) / 2 + ascent;
        XDrawString(display, text, gc, x, y, textLine.c_str(), length);
        XFlush(display);
    }

    // The main window is left alone because its size has already changed; only the children follow
    // it.
    void applyLayout() {
        XMoveResizeWindow(display, gl, layout.gl.x, layout.gl.y, static_cast<unsigned>(layout.gl.width),
                          static_cast<unsigned>(layout.gl.height));
        if (text)
            XMoveResizeWindow(display, text, layout.text.x, layout.text.y, static_cast<unsigned>(layout.text.width),
                              static_cast<unsigned>(layout.text.height));
    }

    // Every false return has either made nothing or been cleaned up by fail(), so the caller only
    // drops the Impl.
    bool create(const GlWindowSpec& spec) {
        textHeight = spec.textHeight;
        layout = layoutWindows(spec.width, spec.height, spec.textHeight);
        // A size that cannot be held is refused before anything is made: no creation step has failed.
        if (!windowSystemHolds(spec.width, spec.height) || !rendererHolds(layout.gl)) return false;
        // Uses the DISPLAY environment variable; no display means a silent false.
        display = XOpenDisplay(nullptr);
        if (!display) return false;
        // Process-wide; from here each step clears lastXError, makes its request and calls
        // synced().
        XSetErrorHandler(recordXError);

        if (!createMainWindow(spec.title)) return fail("Main Window Creation Error.\n");
        // The GL area's window is made with the visual of the pixel format, so that one is chosen first.
        if (!glXQueryExtension(display, nullptr, nullptr)) return fail("Can't Create A GL Device Context.\n");
        // RGBA, double-buffered, at least one bit per colour and a 16-bit depth buffer.
        int attributes[] = {GLX_RGBA, GLX_DOUBLEBUFFER, GLX_RED_SIZE, 1, GLX_GREEN_SIZE, 1, GLX_BLUE_SIZE, 1,
                            GLX_DEPTH_SIZE, 16, None};
        visual = glXChooseVisual(display, DefaultScreen(display), attributes);
        if (!visual) return fail("Can't Find A Suitable PixelFormat.\n");
        colormap = XCreateColormap(display, RootWindow(display, visual->screen), visual->visual, AllocNone);
        if (!createGlArea()) return fail("GL Window Creation Error.\n");
        if (layout.hasText && !createTextArea()) return fail("Text Window Creation Error.\n");

        // A context can be returned and still fail on the server, which only the sync shows.
        lastXError = 0;
        context = glXCreateContext(display, visual, nullptr, True);
        if (!context || !synced()) return fail("Can't Create A GL Rendering Context.\n");
        if (!glXMakeCurrent(display, gl, context)) return fail("Can't Activate The GL Rendering Context.\n");
        current = true;

        // Children are mapped first, so they appear together with the main window when it is
        // mapped and raised.
        XMapWindow(display, gl);
        if (text) XMapWindow(display, text);
        XMapRaised(display, main);
        drawText();
        XSync(display, False);
        return true;
    }
};

GlWindow::GlWindow(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Impl has no destructor of its own, so releasing happens here.
GlWindow::~GlWindow() { impl_->teardown(); }

std::unique_ptr<GlWindow> GlWindow::create(const GlWindowSpec& spec) {
    auto impl = std::make_unique<Impl>();
    if (!impl->create(spec)) return nullptr;
    return std::unique_ptr<GlWindow>(new GlWindow(std::move(impl)));
}

int GlWindow::glWidth() const { return impl_->layout.gl.width; }
int GlWindow::glHeight() const { return impl_->layout.gl.height; }

WindowEvent GlWindow::handleOneEvent() {
    Impl& w = *impl_;
    WindowEvent result;
    // Reset on every call, so the screen saver stays off while the caller keeps polling.
    XResetScreenSaver(w.display);
    // XPending does not block; with nothing queued the result has resized false.
    if (XPending(w.display) == 0) return result;
    XEvent event;
    XNextEvent(w.display, &event);
    // Moves also send ConfigureNotify, so only a size different from the current layout counts;
    // other windows' events and all other types, close requests included, are dropped.
    if (event.type == ConfigureNotify && event.xconfigure.window == w.main &&
        (event.xconfigure.width != w.layout.main.width || event.xconfigure.height != w.layout.main.height)) {
        WindowLayout next = layoutWindows(event.xconfigure.width, event.xconfigure.height, w.textHeight);
        // The GL area keeps its size (and the text area its place) while the window is larger than the
        // renderer can draw into.
        if (!rendererHolds(next.gl)) return result;
        // The layout changes only once the renderer accepts it, so a refused size is measured
        // against the old layout again on the next ConfigureNotify.
        w.layout = next;
        w.applyLayout();
        w.drawText();
        result.resized = true;
        result.glWidth = w.layout.gl.width;
        result.glHeight = w.layout.gl.height;
    }
    return result;
}

void GlWindow::setText(const std::string& text) {
    impl_->textLine = text;
    impl_->drawText();
}

// Shows the back buffer of the GL area.
void GlWindow::swapBuffers() { glXSwapBuffers(impl_->display, impl_->gl); }

}  // namespace kubivo
