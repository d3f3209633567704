/*
 * Connects the reading thread and the render thread through one set of values guarded by a mutex.
 * The sink setters overwrite that set, and the render loop copies it once per frame. A
 * manual-reset event tells the loop to stop.
 */
#include "viewer/kubivo_refresh.h"

#include "viewer/gl_window.h"
#include "viewer/kubivo_die.h"
#include "viewer/kubivo_scene.h"

#include <cstdio>
#include <cstdlib>

namespace kubivo {

KubivoRefresh::KubivoRefresh(const Options& options) : options_(options) {}

KubivoRefresh::~KubivoRefresh() = default;

void KubivoRefresh::setQuaternion(float w, float x, float y, float z) {
    // Holding the lock means the render thread never copies a half-written quaternion.
    Poco::FastMutex::ScopedLock lock(mutex_);
    values_.w = w;
    values_.x = x;
    values_.y = y;
    values_.z = z;
}

void KubivoRefresh::setAngles(float yaw, float pitch, float roll) {
    Poco::FastMutex::ScopedLock lock(mutex_);
    values_.yaw = yaw;
    values_.pitch = pitch;
    values_.roll = roll;
}

void KubivoRefresh::requestStop() { stop_.set(); }

namespace {

// Ends the process from the render thread: the reading thread may be blocked on the input.
[[noreturn]] void endProcess(const char* message) {
    std::fputs(message, stderr);
    std::fflush(stderr);
    // _Exit skips destructors and atexit handlers, so stderr is flushed by hand before it runs.
    std::_Exit(1);
}

}  // namespace

void KubivoRefresh::run() {
    try {
        render();
    } catch (...) {
        endProcess("Exception!\n");
    }
}

void KubivoRefresh::render() {
    GlWindowSpec spec{truncateTitle(options_.title), options_.width, options_.height, options_.textHeight()};
    std::unique_ptr<GlWindow> window = GlWindow::create(spec);
    auto scene = std::make_unique<DieScene>();
    // If the window is null, short-circuiting means no textures are loaded without a context.
    if (!window || !scene->loadFaceTextures()) {
        // The scene goes first, so its textures are deleted while the window's GL context still
        // exists.
        scene.reset();
        window.reset();
        endProcess("Cannot create window\n");
    }
    scene->initGl(options_.bg, window->glWidth(), window->glHeight());
    // do-while draws at least one frame, even when stop was requested before the loop began.
    do {
        Values v;
        {
            Poco::FastMutex::ScopedLock lock(mutex_);
            // A snapshot under the lock lets the slow GL work run without blocking the reader.
            v = values_;
        }
        WindowEvent event = window->handleOneEvent();
        if (event.resized) scene->resizeScene(event.glWidth, event.glHeight);
        scene->drawFrame(dieRotation(v.w, v.x, v.y, v.z));
        if (options_.euler) window->setText(angleText(v.yaw, v.pitch, v.roll));
        window->swapBuffers();
    } while (!stop_.tryWait(kFramePauseMs));
    scene.reset();  // its textures go while the GL context is still current
    window.reset();
}

}  // namespace kubivo
