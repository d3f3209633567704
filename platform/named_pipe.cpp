// Named pipes as POSIX FIFOs.
#include "platform/named_pipe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace {

bool isFifo(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode);
}

// open(2), again when a signal interrupts it.
int openPath(const std::string& path, int flags) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags);
    } while (fd == -1 && errno == EINTR);
    return fd;
}

// Clears O_NONBLOCK on a descriptor opened with it; closes it and gives -1 when that fails.
int makeBlocking(int fd) {
    const int fl = fcntl(fd, F_GETFL);
    if (fl == -1 || fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) == -1) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Opens an existing FIFO without blocking; -1 when the path is missing, is something else than
// a FIFO, or (for writing) has no reader. The descriptor is made blocking again.
int openExistingFifo(const std::string& path, bool write) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) {
        return -1;  // never open (let alone truncate) anything that is not a FIFO
    }
    const int fd = openPath(path, (write ? O_WRONLY : O_RDONLY) | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd == -1) {
        return -1;  // ENXIO: no reader on the other end
    }
    if (!isFifo(fd)) {  // replaced between the check and the open
        ::close(fd);
        return -1;
    }
    return makeBlocking(fd);
}

// Opens the FIFO this object has just made. With connect, waits until the other end opens it;
// without, returns at once (the write end is then opened read-write so that it needs no reader).
int openCreatedFifo(const std::string& path, bool write, bool connect) {
    if (connect) {
        return openPath(path, (write ? O_WRONLY : O_RDONLY) | O_CLOEXEC | O_NOCTTY);
    }
    if (write) {
        return openPath(path, O_RDWR | O_CLOEXEC | O_NOCTTY);
    }
    const int fd = openPath(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    return fd == -1 ? -1 : makeBlocking(fd);
}

}  // namespace

NamedPipe::~NamedPipe() {
    close();
}

void NamedPipe::open(const std::string& name, bool write, bool create, bool connect) {
    close();
    write_ = write;
    if (create) {
        if (mkfifo(name.c_str(), 0600) != 0) {
            throw std::runtime_error("Cannot create named pipe '" + name + "'");
        }
        created_ = name;
        fd_ = openCreatedFifo(name, write, connect);
        if (fd_ == -1) {
            unlink(name.c_str());
            created_.clear();
            throw std::runtime_error("Cannot create named pipe '" + name + "'");
        }
        return;
    }
    fd_ = openExistingFifo(name, write);
    if (fd_ == -1) {
        throw std::runtime_error("Cannot open pipe '" + name + "'");
    }
}

FILE* NamedPipe::file() {
    if (fd_ == -1) {
        return nullptr;
    }
    const int copy = fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (copy == -1) {
        return nullptr;
    }
    FILE* stream = fdopen(copy, write_ ? "wb" : "rb");
    if (stream == nullptr) {
        ::close(copy);
    }
    return stream;
}

void NamedPipe::close() {
    if (fd_ != -1) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!created_.empty()) {
        unlink(created_.c_str());
        created_.clear();
    }
}
