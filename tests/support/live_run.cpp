/*
 * Runs a child over three pipes, with a reader thread that collects its standard output and error
 * under mutex_ while the test writes lines and waits for text. A wake pipe steers the reader: 'o'
 * makes it drop standard output before closeOutputReader() closes that pipe, and 'e' ends it from
 * the destructor. waitExit() reaps the child, then waits for drained_, so text collected after a
 * successful wait is normally complete.
 */
#include "support/live_run.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "support/wait_until.h"

namespace qeltest {

int closedUdpPort() {
    // Binding to port 0 lets the kernel pick a free loopback port, read back with getsockname.
    // Closing the socket then leaves that port with no listener.
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = -1;
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
        port = ntohs(a.sin_port);
    }
    ::close(s);
    return port;
}

std::size_t countOccurrences(const std::string& haystack, const std::string& text) {
    // An empty text would match at the same place forever, so it counts as 0.
    if (text.empty()) return 0;
    std::size_t n = 0;
    for (std::size_t at = haystack.find(text); at != std::string::npos;
         at = haystack.find(text, at + text.size())) {
        ++n;
    }
    return n;
}

LiveRun::LiveRun(const std::string& path, const std::vector<std::string>& args,
                 const RunOptions& options, const Output& output) {
    // A test process that writes to a child that has gone must get an error, not a signal.
    ::signal(SIGPIPE, SIG_IGN);
    int inPipe[2], outPipe[2], errPipe[2];
    if (::pipe2(inPipe, O_CLOEXEC) || ::pipe2(outPipe, O_CLOEXEC) || ::pipe2(errPipe, O_CLOEXEC) ||
        ::pipe2(wakeFd_, O_CLOEXEC)) {
        throw std::runtime_error("pipe failed");
    }
    int fileOut = -1;
    if (!output.stdoutPath.empty()) {
        fileOut = ::open(output.stdoutPath.c_str(), O_WRONLY | O_CLOEXEC);
        if (fileOut == -1) throw std::runtime_error("cannot open " + output.stdoutPath);
    }

    // Once the child is started, the parent closes the child's ends of the pipes, so the reader
    // sees end of file when the child's copies close.
    pid_ = startChild(path, args, options, inPipe[0], fileOut != -1 ? fileOut : outPipe[1],
                      errPipe[1]);
    ::close(inPipe[0]);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    // With a file as standard output, the unused pipe's read end is closed at once and outFd_
    // stays -1, so the reader never polls it.
    if (fileOut != -1) {
        ::close(fileOut);
        ::close(outPipe[0]);
        outputClosed_ = true;
    } else {
        outFd_ = outPipe[0];
    }
    slowReader_ = output.slowReader;
    // The write end is made non-blocking just below, so a full pipe makes send() poll again
    // instead of blocking past its deadline.
    inFd_ = inPipe[1];
    errFd_ = errPipe[0];
    ::fcntl(inFd_, F_SETFL, ::fcntl(inFd_, F_GETFL) | O_NONBLOCK);
    reader_ = std::thread([this] { readLoop(); });
}

LiveRun::~LiveRun() {
    // Killing -pid_ reaches a process group whose id is the child's pid, and killing pid_ reaches
    // the child itself in either case. The wait then reaps it.
    if (!exited_ && pid_ > 0) {
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
        waitExit(std::chrono::milliseconds(10000));
    }
    closeInput();
    // 'e' makes the reader return at once, even while a stream is still open.
    const char end = 'e';
    (void)!::write(wakeFd_[1], &end, 1);
    if (reader_.joinable()) reader_.join();
    for (int fd : {outFd_, errFd_, wakeFd_[0], wakeFd_[1]}) {
        if (fd != -1) ::close(fd);
    }
}

void LiveRun::readLoop() {
    bool readOut = outFd_ != -1;
    bool readErr = true;
    while (readOut || readErr) {
        pollfd fds[3];
        nfds_t n = 0;
        // The wake pipe is always polled, so the reader can be stopped while the child's streams
        // stay open.
        fds[n++] = {wakeFd_[0], POLLIN, 0};
        if (readOut) fds[n++] = {outFd_, POLLIN, 0};
        if (readErr) fds[n++] = {errFd_, POLLIN, 0};
        if (::poll(fds, n, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        for (nfds_t i = 0; i < n; ++i) {
            if (fds[i].revents == 0) continue;
            char buf[16384];
            if (fds[i].fd == wakeFd_[0]) {
                char what = 0;
                // Any byte other than 'e', or a failed read, is taken as 'o'.
                if (::read(wakeFd_[0], &what, 1) == 1 && what == 'e') return;
                std::lock_guard<std::mutex> lock(mutex_);
                readOut = false;  // 'o': the test closes the output reader
                continue;
            }
            // A slow reader takes at most 4096 bytes of standard output and then sleeps 1 ms, so a
            // child that writes faster fills the pipe and blocks.
            const bool slow = slowReader_ && fds[i].fd == outFd_;
            const ssize_t got = ::read(fds[i].fd, buf, slow ? 4096 : sizeof buf);
            if (slow) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (got > 0) {
                std::lock_guard<std::mutex> lock(mutex_);
                (fds[i].fd == outFd_ ? out_ : err_).append(buf, static_cast<std::size_t>(got));
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                (fds[i].fd == outFd_ ? readOut : readErr) = false;
            }
        }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // This is set only when the loop ends because no stream is left to read. A return on 'e' or on
    // a poll failure leaves it false, and waitExit() then stops after its 2 s wait.
    drained_ = true;
}

bool LiveRun::send(const std::string& line, std::chrono::milliseconds deadline) {
    if (inFd_ == -1) return false;
    const std::string text = line + "\n";
    std::size_t written = 0;
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (written < text.size()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{inFd_, POLLOUT, 0};
        // A poll timeout or interruption loops back to the deadline check, which ends the send.
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        const ssize_t w = ::write(inFd_, text.data() + written, text.size() - written);
        if (w > 0) {
            written += static_cast<std::size_t>(w);
        } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
            return false;
        }
    }
    return true;
}

void LiveRun::closeInput() {
    if (inFd_ != -1) {
        ::close(inFd_);
        inFd_ = -1;
    }
}

void LiveRun::closeOutputReader() {
    if (outputClosed_) return;
    // The wait below holds until the reader has taken the byte off the wake pipe, so outFd_ has
    // left its poll set. The pipe is closed whether or not the wait succeeds.
    const char what = 'o';
    (void)!::write(wakeFd_[1], &what, 1);
    // The reader stops polling the pipe before it is closed here.
    waitUntil(
        [&] {
            pollfd p{wakeFd_[0], POLLIN, 0};
            return ::poll(&p, 1, 0) == 0;
        },
        std::chrono::milliseconds(5000));
    std::lock_guard<std::mutex> lock(mutex_);
    ::close(outFd_);
    outFd_ = -1;
    outputClosed_ = true;
}

std::string LiveRun::out() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return out_;
}

std::string LiveRun::err() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return err_;
}

std::size_t LiveRun::countOut(const std::string& text) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return countOccurrences(out_, text);
}

std::size_t LiveRun::countErr(const std::string& text) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return countOccurrences(err_, text);
}

bool LiveRun::waitForErr(const std::string& text, std::size_t times,
                         std::chrono::milliseconds deadline) {
    return waitUntil([&] { return countErr(text) >= times; }, deadline);
}

bool LiveRun::waitForOut(const std::string& text, std::size_t times,
                         std::chrono::milliseconds deadline) {
    return waitUntil([&] { return countOut(text) >= times; }, deadline);
}

bool LiveRun::waitExit(std::chrono::milliseconds deadline) {
    if (exited_) return true;
    int status = 0;
    const bool ended = waitUntil(
        [&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, deadline,
        std::chrono::milliseconds(2));
    if (!ended) return false;
    exited_ = true;
    // For a reaped child exactly one of these holds, and the other field keeps its default: exit
    // code -1 or signal 0.
    if (WIFEXITED(status)) exitCode_ = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) signal_ = WTERMSIG(status);
    // The child's last words may still be in its pipes: a loaded machine runs the reader late.
    waitUntil(
        [&] {
            std::lock_guard<std::mutex> lock(mutex_);
            return drained_;
        },
        std::chrono::milliseconds(2000));
    return true;
}

std::string LiveRun::describe(std::size_t maxOut) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::string(exited_ ? "" : "(still running) ") + "exit " + std::to_string(exitCode_) +
           " signal " + std::to_string(signal_) + "\n--- out:\n" + out_.substr(0, maxOut) +
           "\n--- err:\n" + err_.substr(0, 8000);
}

}  // namespace qeltest
