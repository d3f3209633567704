#pragma once
// Captures what in-process code writes to standard output and standard error (both the C stdio
// streams and the C++ iostreams, at the file-descriptor level).
#include <gtest/gtest.h>

#include <string>

namespace qeltest {

class StdCapture {
public:
    StdCapture();   // starts capturing
    ~StdCapture();  // restores the streams if still capturing

    StdCapture(const StdCapture&) = delete;
    StdCapture& operator=(const StdCapture&) = delete;

    // Stops capturing (idempotent) and returns what was written.
    void stop();
    const std::string& out();
    const std::string& err();

private:
    struct Stream {
        int fd = -1;       // the descriptor captured (1 or 2)
        int saved = -1;    // its original, restored by stop()
        int file = -1;     // temporary file that receives the bytes
        std::string text;
    };
    static void begin(Stream& s, int fd);
    static void end(Stream& s);
    Stream out_, err_;
    bool active_ = false;
};

// Fixture: every test starts capturing; capturedOut()/capturedErr() stop and return the text.
class CaptureFixture : public ::testing::Test {
protected:
    void SetUp() override { capture_ = std::make_unique<StdCapture>(); }
    void TearDown() override { capture_.reset(); }
    const std::string& capturedOut() { return capture_->out(); }
    const std::string& capturedErr() { return capture_->err(); }
    // Restart with empty buffers (for several steps in one test).
    void recapture() { capture_.reset(); capture_ = std::make_unique<StdCapture>(); }

private:
    std::unique_ptr<StdCapture> capture_;
};

}  // namespace qeltest
