#pragma once
// A private virtual X server for the viewer tests: Xvfb picks a free display number itself
// (-displayfd) and is stopped when the object goes.
#include <string>
#include <sys/types.h>
#include <vector>

namespace kubivotest {

class XvfbServer {
public:
    // Whether an Xvfb program can be found on PATH.
    static bool installed();

    XvfbServer() = default;
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    // Starts the server with a 24-bit screen of 800 x 600 and the extra arguments; false (with the
    // reason in error()) when it does not come up within a few seconds.
    bool start(const std::vector<std::string>& extraArgs = {});
    void stop();

    const std::string& display() const { return display_; }  // ":N"
    const std::string& error() const { return error_; }

private:
    pid_t pid_ = -1;
    std::string display_;
    std::string error_;
};

}  // namespace kubivotest
