/*
 * Redirects descriptors 1 and 2 into unlinked temporary files while a StdCapture is active, then
 * restores them and reads the bytes back. stop(), which out(), err() and the destructor all call,
 * ends capture only once because active_ guards it.
 */
#include "support/capture.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <unistd.h>

namespace qeltest {

StdCapture::StdCapture() {
    // Flushing first sends text buffered before capture to the real streams, not into the capture
    // file.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    begin(out_, STDOUT_FILENO);
    begin(err_, STDERR_FILENO);
    active_ = true;
}

StdCapture::~StdCapture() { stop(); }

void StdCapture::begin(Stream& s, int fd) {
    char name[] = "/tmp/qel-capture-XXXXXX";
    s.fd = fd;
    s.file = ::mkstemp(name);
    if (s.file < 0) throw std::runtime_error("cannot create capture file");
    ::unlink(name);
    s.saved = ::dup(fd);
    ::dup2(s.file, fd);
}

void StdCapture::end(Stream& s) {
    ::dup2(s.saved, s.fd);
    ::close(s.saved);
    ::lseek(s.file, 0, SEEK_SET);
    char buf[4096];
    ssize_t n;
    while ((n = ::read(s.file, buf, sizeof buf)) > 0) s.text.append(buf, static_cast<size_t>(n));
    ::close(s.file);
}

void StdCapture::stop() {
    if (!active_) return;
    // Text still buffered at this point belongs to the capture, so it is flushed into the files
    // before the descriptors are restored.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    end(out_);
    end(err_);
    active_ = false;
}

const std::string& StdCapture::out() {
    stop();
    return out_.text;
}

const std::string& StdCapture::err() {
    stop();
    return err_.text;
}

}  // namespace qeltest
