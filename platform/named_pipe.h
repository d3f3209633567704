#pragma once
// A named pipe for streaming event lines to another program. On Linux it is a POSIX FIFO and
// its name is a filesystem path (absolute or relative). No lock: the owner serialises use.
#include <cstdio>
#include <string>

class NamedPipe {
public:
    NamedPipe() = default;
    ~NamedPipe();  // closes when open

    NamedPipe(const NamedPipe&) = delete;
    NamedPipe& operator=(const NamedPipe&) = delete;

    // Without create: opens the existing FIFO at name for writing (write) or reading. Writing
    // needs a reader; a missing path, a path that is not a FIFO (never truncated or written) or
    // a FIFO without reader fail with std::runtime_error "Cannot open pipe '<name>'".
    // With create: makes a new FIFO at name (mode 0600; an existing path fails with
    // "Cannot create named pipe '<name>'") as the server end; with connect the call waits until
    // the other end has opened it. The FIFO made here is removed again on close.
    // A pipe that is already open is closed first.
    void open(const std::string& name, bool write, bool create, bool connect);

    // A new stream over a duplicate of the descriptor ("wb" when opened for writing, else "rb");
    // the caller closes it with fclose, independently of close(). Null when the pipe is closed
    // or no stream can be made.
    FILE* file();

    void close();
    bool isOpen() const { return fd_ != -1; }

private:
    int fd_ = -1;        // -1: closed
    bool write_ = false; // direction given to open
    std::string created_;  // path of the FIFO this object made, removed on close
};
