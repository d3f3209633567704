// Event outputs that never wait on their reader.
#include "platform/event_sink.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/broken_pipe.h"

namespace {

// A new non-blocking open file of the pipe or FIFO behind fd, or -1. Setting O_NONBLOCK on fd
// itself would change the open file it shares with other programs (a shell's pipe).
int reopenNonBlocking(int fd) {
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    return ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
}

// A regular file or a block device: a write there is never held up by a reader.
bool isWaitFree(const struct stat& st) {
    return S_ISREG(st.st_mode) || S_ISBLK(st.st_mode);
}

}  // namespace

EventSink::EventSink(int fd, const std::string& name, bool ownsFd)
    : fd_(fd), owned_(ownsFd), waitFree_(false), checkFirst_(false), name_(name) {
    // A reader that goes away must give this writer an error to report, not end the process.
    ignoreBrokenPipeSignal();
    struct stat st;
    if (::fstat(fd_, &st) != 0) {
        checkFirst_ = true;
        return;
    }
    if (isWaitFree(st)) {
        waitFree_ = true;
        cutsBack_ = S_ISREG(st.st_mode);
        return;
    }
    const int flags = ::fcntl(fd_, F_GETFL);
    if (flags != -1 && (flags & O_NONBLOCK) != 0) {
        return;
    }
    if (owned_ && flags != -1 && ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK) == 0) {
        return;
    }
    if (S_ISFIFO(st.st_mode)) {
        const int own = reopenNonBlocking(fd_);
        if (own != -1) {
            if (owned_) ::close(fd_);
            fd_ = own;
            owned_ = true;
            return;
        }
    }
    checkFirst_ = true;
}

EventSink::~EventSink() {
    if (!failed_ && !pending_.empty() && !completePending()) {
        ++dropped_;  // a record cut short: its reader gets a partial line
    }
    reportDropped();
    if (owned_) ::close(fd_);
}

void EventSink::write(const char* data, std::size_t size) {
    if (failed_ || size == 0) return;
    if (!pending_.empty() && !completePending()) {
        if (!failed_) ++dropped_;
        return;
    }
    recordOut_ = 0;
    const long written = writeNow(data, size);
    if (written < 0) return;
    if (written == 0) {
        ++dropped_;
        return;
    }
    reportDropped();
    if (static_cast<std::size_t>(written) < size) {
        pending_.assign(data + written, size - static_cast<std::size_t>(written));
    }
}

bool EventSink::completePending() {
    const long written = writeNow(pending_.data(), pending_.size());
    if (written < 0) return false;
    pending_.erase(0, static_cast<std::size_t>(written));
    return pending_.empty();
}

long EventSink::writeNow(const char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        std::size_t chunk = size - done;
        if (checkFirst_) {
            // A write of at most PIPE_BUF bytes to a pipe that reports room does not block.
            pollfd p{fd_, POLLOUT, 0};
            if (::poll(&p, 1, 0) != 1 || (p.revents & POLLOUT) == 0) {
                if (p.revents & (POLLERR | POLLHUP)) {
                    fail(EPIPE);
                    return -1;
                }
                break;
            }
            if (chunk > PIPE_BUF) chunk = PIPE_BUF;
        }
        const ssize_t w = ::write(fd_, data + done, chunk);
        if (w > 0) {
            done += static_cast<std::size_t>(w);
            recordOut_ += static_cast<std::size_t>(w);
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        fail(w < 0 ? errno : EIO);
        return -1;
    }
    return static_cast<long>(done);
}

void EventSink::fail(int error) {
    failed_ = true;
    pending_.clear();
    cutPartialRecord();
    reportDropped();
    std::fprintf(stderr, "Cannot write events to '%s': %s. No more events are written there.\n",
                 name_.c_str(), std::strerror(error));
    std::fflush(stderr);
}

void EventSink::cutPartialRecord() {
    if (!cutsBack_ || recordOut_ == 0) return;
    // The offset after the part written, less that part, is where the record began, whether the
    // file is written at its own offset or appended to (O_APPEND leaves the offset at the end the
    // write made). The offset is set back too: the descriptor may be shared (standard output),
    // and text written there later must follow the last whole record, not a hole.
    const off_t end = ::lseek(fd_, 0, SEEK_CUR);
    if (end < 0 || static_cast<unsigned long long>(end) < recordOut_) return;
    const off_t start = end - static_cast<off_t>(recordOut_);
    if (::ftruncate(fd_, start) == 0) ::lseek(fd_, start, SEEK_SET);
    recordOut_ = 0;
}

void EventSink::reportDropped() {
    if (dropped_ == 0) return;
    std::fprintf(stderr, "%llu events dropped: '%s' did not take them\n",
                 static_cast<unsigned long long>(dropped_), name_.c_str());
    std::fflush(stderr);
    dropped_ = 0;
}

namespace {

// Room for the longest record a stream is flushed with (an EVENT line and its STATS line, or a
// probe line), so that stdio hands each record over in one piece.
constexpr std::size_t kStreamBuffer = 64 * 1024;

struct StreamCookie {
    EventSink sink;
    FILE* stream = nullptr;
    char buffer[kStreamBuffer];
    StreamCookie(int fd, const std::string& name, bool ownsFd) : sink(fd, name, ownsFd) {}
};

// The sink of every open event stream, by stream. Never destroyed: a stream may be closed while
// the process ends.
struct OpenStreams {
    std::mutex mutex;
    std::map<FILE*, EventSink*> sinks;
};

OpenStreams& openStreams() {
    static OpenStreams* const streams = new OpenStreams;
    return *streams;
}

ssize_t cookieWrite(void* cookie, const char* data, size_t size) {
    static_cast<StreamCookie*>(cookie)->sink.write(data, size);
    return static_cast<ssize_t>(size);  // taken, written or counted as dropped
}

int cookieClose(void* cookie) {
    StreamCookie* c = static_cast<StreamCookie*>(cookie);
    {
        OpenStreams& streams = openStreams();
        std::lock_guard<std::mutex> lock(streams.mutex);
        streams.sinks.erase(c->stream);
    }
    delete c;
    return 0;
}

}  // namespace

FILE* openEventStream(int fd, const std::string& name, bool ownsFd) {
    StreamCookie* cookie = new StreamCookie(fd, name, ownsFd);
    cookie_io_functions_t functions{};
    functions.write = cookieWrite;
    functions.close = cookieClose;
    FILE* stream = fopencookie(cookie, "w", functions);
    if (stream == nullptr) {
        delete cookie;
        return nullptr;
    }
    std::setvbuf(stream, cookie->buffer, _IOFBF, sizeof cookie->buffer);
    cookie->stream = stream;
    OpenStreams& streams = openStreams();
    std::lock_guard<std::mutex> lock(streams.mutex);
    streams.sinks[stream] = &cookie->sink;
    return stream;
}

int openEventFile(const std::string& path) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
    } while (fd == -1 && errno == EINTR);
    if (fd == -1) return -1;  // ENXIO: a FIFO without reader
    // O_NONBLOCK kept the open from waiting (a FIFO's reader, a serial line's carrier) and stays
    // on the descriptor, so the sink writes a FIFO or device without waiting; O_NOCTTY keeps a
    // terminal from becoming the controlling terminal.
    struct stat st;
    const bool fits = ::fstat(fd, &st) == 0 &&
                      (S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode));
    if (!fits || (S_ISREG(st.st_mode) && ::ftruncate(fd, 0) != 0)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

namespace {

// A close-on-exec duplicate of fd, or -1.
int duplicateCloseOnExec(int fd) { return fd != -1 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1; }

}  // namespace

std::unique_ptr<EventSink> makeEventSinkCopy(int fd, const std::string& name) {
    const int copy = duplicateCloseOnExec(fd);
    if (copy == -1) return nullptr;
    return std::unique_ptr<EventSink>(new EventSink(copy, name, true));
}

FILE* openEventStreamCopy(FILE* file, const std::string& name) {
    const int copy = duplicateCloseOnExec(file != nullptr ? fileno(file) : -1);
    return copy != -1 ? openEventStream(copy, name, true) : nullptr;
}

FILE* openStandardEventStream() { return openEventStream(STDOUT_FILENO, "standard output", false); }

EventSink* eventStreamSink(FILE* stream) {
    OpenStreams& streams = openStreams();
    std::lock_guard<std::mutex> lock(streams.mutex);
    const auto it = streams.sinks.find(stream);
    return it != streams.sinks.end() ? it->second : nullptr;
}
