// Serial ports over Linux termios. The descriptor is non-blocking; every wait is a poll() bounded
// by the handle's time-outs.
#include "platform/com_port.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include <cinttypes>
#include <cstdlib>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

// The read counts of kComPortReadStatsVariable.
struct ComPortReadStats {
    std::string file;  // empty: not asked for, nothing written
    uint64_t calls = 0;
    uint64_t empty = 0;
    uint64_t failed = 0;
    uint64_t bytes = 0;
    uint64_t minimum = 0;
    uint64_t drainBytes = 0;  // bytes of the drain going on
    uint64_t drainSize = 0;   // the size asked for by its first read
    std::chrono::steady_clock::time_point opened;
};

struct ComPort {
    int fd;
    CommTimeouts timeouts;
    std::string path;
    ComPortReadStats stats;
};

namespace {

using Clock = std::chrono::steady_clock;

// Waits reported by the drain after a write are bounded even when the write had no time-out.
constexpr int64_t kDrainLimitMs = 1000;

struct BaudEntry {
    int baud;
    speed_t code;
};

constexpr BaudEntry kBaudRates[] = {
    {50, B50},         {75, B75},         {110, B110},       {134, B134},
    {150, B150},       {200, B200},       {300, B300},       {600, B600},
    {1200, B1200},     {1800, B1800},     {2400, B2400},     {4800, B4800},
    {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},
    {115200, B115200}, {230400, B230400}, {460800, B460800}, {500000, B500000},
    {576000, B576000}, {921600, B921600}, {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

bool baudCode(int baud, speed_t* code) {
    for (const BaudEntry& e : kBaudRates) {
        if (e.baud == baud) {
            *code = e.code;
            return true;
        }
    }
    return false;
}

int64_t msSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Waits for the events on fd for at most timeoutMs (negative: no limit).
// 1 when ready (or hung up / in error: the next read or write tells), 0 on time-out, -1 on failure.
int waitFor(int fd, short events, int64_t timeoutMs) {
    struct pollfd p;
    p.fd = fd;
    p.events = events;
    p.revents = 0;
    const Clock::time_point start = Clock::now();
    for (;;) {
        int wait = -1;
        if (timeoutMs >= 0) {
            const int64_t left = timeoutMs - msSince(start);
            wait = left > 0 ? static_cast<int>(left > 0x7fffffff ? 0x7fffffff : left) : 0;
        }
        const int rc = poll(&p, 1, wait);
        if (rc > 0) return 1;
        if (rc == 0) return 0;
        if (errno != EINTR) return -1;
    }
}

// Reads what is waiting without blocking: count (0 when nothing), or -1 on failure.
int readAvailable(int fd, uint8_t* buf, int n) {
    for (;;) {
        const ssize_t rc = ::read(fd, buf, static_cast<size_t>(n));
        if (rc > 0) return static_cast<int>(rc);
        if (rc == 0) return -1;  // hung up: the device is gone
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        return -1;
    }
}

// Waits (bounded) until the output queue of the tty is empty.
void drainOutput(int fd, int64_t limitMs) {
    const Clock::time_point start = Clock::now();
    for (;;) {
        int queued = 0;
        if (ioctl(fd, TIOCOUTQ, &queued) != 0 || queued <= 0) return;
        if (msSince(start) >= limitMs) return;
        usleep(1000);
    }
}

void endDrain(ComPortReadStats& s) {
    if (s.drainBytes > 0) {
        s.minimum += (s.drainBytes + s.drainSize - 1) / s.drainSize;
        s.drainBytes = 0;
    }
}

void countRead(ComPortReadStats& s, int asked, int got) {
    ++s.calls;
    if (got <= 0) {
        ++(got == 0 ? s.empty : s.failed);
        endDrain(s);
        return;
    }
    s.bytes += static_cast<uint64_t>(got);
    if (s.drainBytes == 0) s.drainSize = static_cast<uint64_t>(asked);
    s.drainBytes += static_cast<uint64_t>(got);
    if (got < asked) endDrain(s);  // the port is empty now: the drain is over
}

// Appends the handle's line to the file named by kComPortReadStatsVariable at open.
void writeReadStats(const ComPort& port) {
    ComPortReadStats s = port.stats;
    if (s.file.empty()) return;
    endDrain(s);
    char line[512];
    const int n = std::snprintf(
        line, sizeof line,
        "comport_read %s calls=%" PRIu64 " empty=%" PRIu64 " failed=%" PRIu64 " bytes=%" PRIu64 " minimum=%" PRIu64
        " open_ms=%" PRId64 "\n",
        port.path.c_str(), s.calls, s.empty, s.failed, s.bytes, s.minimum, msSince(s.opened));
    const int fd = ::open(s.file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    if (n > 0) {
        const ssize_t ignored = ::write(fd, line, static_cast<size_t>(n) < sizeof line ? n : sizeof line - 1);
        (void)ignored;
    }
    ::close(fd);
}

// comport_read's work under the handle's time-outs.
int readUnderTimeouts(comport_handle handle, uint8_t* bytes, int n);

}  // namespace

std::string comport_device_path(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    return "/dev/" + name;
}

comport_handle comport_open(const char* name, int baud, uint8_t parity, uint8_t flowMode) {
    if (name == nullptr) return COMPORT_INVALID_HANDLE;
    const std::string path = comport_device_path(name);
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return COMPORT_INVALID_HANDLE;

    // No sharing: a second open of the same port, by us or by another program, fails.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return COMPORT_INVALID_HANDLE;
    }
    ioctl(fd, TIOCEXCL);  // also keeps later plain opens out; not every tty supports it

    struct termios tio;
    speed_t speed;
    bool ok = tcgetattr(fd, &tio) == 0 && baudCode(baud, &speed) && parity <= COMPORT_PARITY_SPACE;
    if (ok) {
        const tcflag_t softFlow = tio.c_iflag & (IXON | IXOFF | IXANY);
        cfmakeraw(&tio);
        tio.c_iflag |= softFlow;  // raw mode must not change the flow settings
        tio.c_cflag |= CLOCAL | CREAD;
        tio.c_cflag &= ~(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR);
        tio.c_cflag |= CS8;
        switch (parity) {
        case COMPORT_PARITY_ODD: tio.c_cflag |= PARENB | PARODD; break;
        case COMPORT_PARITY_EVEN: tio.c_cflag |= PARENB; break;
        case COMPORT_PARITY_MARK: tio.c_cflag |= PARENB | CMSPAR | PARODD; break;
        case COMPORT_PARITY_SPACE: tio.c_cflag |= PARENB | CMSPAR; break;
        default: break;
        }
        if (flowMode == COMPORT_FLOW_RTS_CTS) {
            tio.c_iflag &= ~(IXON | IXOFF | IXANY);
            tio.c_cflag |= CRTSCTS;
        } else {
            tio.c_cflag &= ~CRTSCTS;  // a port left in hardware flow by its last user
        }
        // One byte minimum: a read of nothing then fails with EAGAIN, and 0 means hung up.
        tio.c_cc[VMIN] = 1;
        tio.c_cc[VTIME] = 0;
        ok = cfsetispeed(&tio, speed) == 0 && cfsetospeed(&tio, speed) == 0 &&
             tcsetattr(fd, TCSANOW, &tio) == 0;
    }
    if (!ok) {
        ::close(fd);
        return COMPORT_INVALID_HANDLE;
    }

    ComPort* port = new ComPort;
    port->fd = fd;
    port->timeouts = CommTimeouts{1000, 10, 1000, 10, 1000};
    port->path = path;
    if (const char* statsFile = std::getenv(kComPortReadStatsVariable)) {
        port->stats.file = statsFile;
        port->stats.opened = Clock::now();
    }

    tcflush(fd, TCIOFLUSH);
    int dtr = TIOCM_DTR;
    ioctl(fd, TIOCMBIS, &dtr);  // ptys and some adapters have no modem lines
    return port;
}

int comport_close(comport_handle handle) {
    if (handle == COMPORT_INVALID_HANDLE) return -1;
    ioctl(handle->fd, TIOCNXCL);  // the exclusive mode outlives us while others hold the tty
    writeReadStats(*handle);
    const int rc = ::close(handle->fd);
    delete handle;
    return rc == 0 ? 0 : -1;
}

int comport_write(comport_handle handle, const void* buf, int n) {
    if (handle == COMPORT_INVALID_HANDLE || n < 0 || (buf == nullptr && n > 0)) return -1;
    const uint8_t* bytes = static_cast<const uint8_t*>(buf);
    const CommTimeouts& t = handle->timeouts;
    const int64_t limit = static_cast<int64_t>(t.writeMultiplier) * n + t.writeConstant;
    const bool limited = limit > 0;
    const Clock::time_point start = Clock::now();

    int done = 0;
    bool failed = false;
    while (done < n) {
        const ssize_t rc = ::write(handle->fd, bytes + done, static_cast<size_t>(n - done));
        if (rc > 0) {
            done += static_cast<int>(rc);
            continue;
        }
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            failed = true;
            break;
        }
        int64_t wait = -1;
        if (limited) {
            wait = limit - msSince(start);
            if (wait <= 0) break;
        }
        const int w = waitFor(handle->fd, POLLOUT, wait);
        if (w == 0) break;
        if (w < 0) {
            failed = true;
            break;
        }
    }
    if (failed && done == 0) return -1;
    int64_t drainLimit = limited ? limit - msSince(start) : kDrainLimitMs;
    if (drainLimit > 0) drainOutput(handle->fd, drainLimit);
    return done;
}

int comport_read(comport_handle handle, void* buf, int n) {
    if (handle == COMPORT_INVALID_HANDLE || n < 0 || (buf == nullptr && n > 0)) return -1;
    if (n == 0) return 0;
    const int got = readUnderTimeouts(handle, static_cast<uint8_t*>(buf), n);
    countRead(handle->stats, n, got);
    return got;
}

namespace {

int readUnderTimeouts(comport_handle handle, uint8_t* bytes, int n) {
    const CommTimeouts& t = handle->timeouts;
    const int fd = handle->fd;

    if (t.readInterval == COMPORT_MAXDWORD && t.readMultiplier == 0 && t.readConstant == 0) {
        return readAvailable(fd, bytes, n);
    }
    if (t.readInterval == COMPORT_MAXDWORD && t.readMultiplier == COMPORT_MAXDWORD &&
        t.readConstant > 0 && t.readConstant < COMPORT_MAXDWORD) {
        const int got = readAvailable(fd, bytes, n);
        if (got != 0) return got;
        const int w = waitFor(fd, POLLIN, t.readConstant);
        if (w <= 0) return w;
        return readAvailable(fd, bytes, n);
    }

    const int64_t total = static_cast<int64_t>(t.readMultiplier) * n + t.readConstant;
    const bool totalLimited = total > 0;
    const bool intervalLimited = t.readInterval > 0;
    const Clock::time_point start = Clock::now();
    Clock::time_point lastByte = start;
    int done = 0;
    while (done < n) {
        const int got = readAvailable(fd, bytes + done, n - done);
        if (got < 0) return done > 0 ? done : -1;  // report the failure on the next call
        if (got > 0) {
            done += got;
            lastByte = Clock::now();
            continue;
        }
        int64_t wait = -1;
        if (totalLimited) wait = total - msSince(start);
        if (intervalLimited && done > 0) {
            const int64_t gap = static_cast<int64_t>(t.readInterval) - msSince(lastByte);
            wait = wait < 0 ? gap : (gap < wait ? gap : wait);
        }
        if ((totalLimited || (intervalLimited && done > 0)) && wait <= 0) break;
        const int w = waitFor(fd, POLLIN, wait);
        if (w == 0) break;
        if (w < 0) return done > 0 ? done : -1;
    }
    return done;
}

}  // namespace

int comport_purge(comport_handle handle) {
    if (handle == COMPORT_INVALID_HANDLE) return -1;
    return tcflush(handle->fd, TCIOFLUSH) == 0 ? 0 : -1;
}

int comport_get_timeouts(comport_handle handle, CommTimeouts* out) {
    if (handle == COMPORT_INVALID_HANDLE || out == nullptr) return -1;
    *out = handle->timeouts;
    return 0;
}

int comport_set_timeouts(comport_handle handle, const CommTimeouts* timeouts) {
    if (handle == COMPORT_INVALID_HANDLE || timeouts == nullptr) return -1;
    handle->timeouts = *timeouts;
    return 0;
}

const char* comport_flow_control_name(int mode) {
    switch (mode) {
    case COMPORT_FLOW_NONE: return "None";
    case COMPORT_FLOW_XON_XOFF: return "Xon_Xoff";
    case COMPORT_FLOW_RTS_CTS: return "RTS_CTS";
    default: return "";
    }
}

char* comport_hex_dump(const uint8_t* data, uint32_t len, int perLine, char* dst, int dstSize) {
    if (dst == nullptr || dstSize <= 0) return dst;
    dst[0] = '\0';
    if (data == nullptr) return dst;
    size_t used = 0;
    const size_t room = static_cast<size_t>(dstSize) - 1;  // keep one byte for the terminator
    auto append = [&](const char* text) {
        for (; *text != '\0' && used < room; ++text) dst[used++] = *text;
        dst[used] = '\0';
    };
    const uint32_t line = perLine > 0 ? static_cast<uint32_t>(perLine) : len;
    char piece[8];
    for (uint32_t i = 0; i < len; ++i) {
        std::snprintf(piece, sizeof piece, "0x%02x ", data[i]);
        append(piece);
        if ((i + 1) % line == 0) append("\n");
    }
    if (len > 0 && len % line != 0) append("\n");
    return dst;
}
