#pragma once
// The state shared by the viewer's two threads, and the render thread's work: the reading thread
// stores the latest values, the render thread owns the window and draws them about 25 times a second.
#include "viewer/kubivo_input.h"
#include "viewer/kubivo_options.h"

#include <Poco/Event.h>
#include <Poco/Mutex.h>
#include <Poco/Runnable.h>

namespace kubivo {

class KubivoRefresh : public Poco::Runnable, public SampleSink {
public:
    explicit KubivoRefresh(const Options& options);
    ~KubivoRefresh() override;

    // Render thread: creates the window (on failure: "Cannot create window", process exit code 1),
    // then draws a frame every 40 ms until requestStop. An exception ends the process as one that
    // escapes the main thread does ("Exception!", exit code 1).
    void run() override;

    void setQuaternion(float w, float x, float y, float z) override;
    void setAngles(float yaw, float pitch, float roll) override;

    // Called once the input has ended; the render thread leaves its loop.
    void requestStop();

    static constexpr long kFramePauseMs = 40;

private:
    void render();

    struct Values {
        float w = 1.0f, x = 0.0f, y = 0.0f, z = 0.0f;
        float yaw = 0.0f, pitch = 0.0f, roll = 0.0f;
    };

    Options options_;
    Values values_;
    Poco::FastMutex mutex_;  // guards values_
    Poco::Event stop_{Poco::Event::EVENT_MANUALRESET};
};

}  // namespace kubivo
