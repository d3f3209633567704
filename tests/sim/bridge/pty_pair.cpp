/*
 * Wraps openpty for the simulated serial port. The constructor opens a raw pair, marks both ends
 * close-on-exec, makes the master non-blocking and keeps the slave's path. baud and settings read
 * the slave's termios through the master, stopOutput suspends the slave's output with tcflow, and
 * closeMaster shuts the board's end.
 */
#include "sim/bridge/pty_pair.h"

#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace qelsim {

namespace {

struct SpeedName {
    speed_t code;
    int baud;
};

// These are the only speeds baud() can name; any other speed code reports 0.
constexpr SpeedName kSpeeds[] = {
    {B9600, 9600},       {B19200, 19200},     {B38400, 38400},     {B57600, 57600},
    {B115200, 115200},   {B230400, 230400},   {B460800, 460800},   {B921600, 921600},
    {B1000000, 1000000}, {B1500000, 1500000}, {B2000000, 2000000}, {B3000000, 3000000},
};

}  // namespace

PtyPair::PtyPair() {
    char name[128];
    struct termios raw{};  // cfmakeraw leaves most control flags as they were
    cfmakeraw(&raw);
    // CLOCAL ignores the modem control lines and CREAD enables the receiver.
    raw.c_cflag |= CLOCAL | CREAD;
    if (openpty(&master_, &slave_, name, &raw, nullptr) != 0) {
        throw std::runtime_error("openpty failed");
    }
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    // The master is non-blocking, so the board's reads return at once when the program has sent
    // nothing.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    fcntl(slave_, F_SETFD, FD_CLOEXEC);
    slavePath_ = name;
}

PtyPair::~PtyPair() {
    closeMaster();
    if (slave_ >= 0) ::close(slave_);
}

bool PtyPair::settings(struct termios* out) const {
    if (master_ < 0) return false;
    return tcgetattr(master_, out) == 0;
}

int PtyPair::baud() const {
    struct termios tio;
    if (!settings(&tio)) return 0;
    const speed_t code = cfgetospeed(&tio);
    for (const SpeedName& s : kSpeeds) {
        if (s.code == code) return s.baud;
    }
    return 0;
}

void PtyPair::stopOutput(bool stop) {
    if (slave_ >= 0) tcflow(slave_, stop ? TCOOFF : TCOON);
}

bool PtyPair::waitForSlaveInput(int n, int timeoutMs) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int pending = 0;
        // FIONREAD on the slave counts the bytes the program could read now; it is polled every
        // millisecond until the deadline passes.
        if (slave_ >= 0 && ioctl(slave_, FIONREAD, &pending) == 0 && pending >= n) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void PtyPair::closeMaster() {
    if (master_ >= 0) {
        ::close(master_);
        // Setting -1 makes closeMaster safe to repeat, and it keeps settings and the destructor
        // from using the closed descriptor.
        master_ = -1;
    }
}

}  // namespace qelsim
