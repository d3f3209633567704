/*
 * Runs Xvfb as a child process for the tests. start finds the program on PATH, forks and execs it
 * with a pipe's write end named by -displayfd, then reads back the display number it writes and
 * keeps it as ":N". stop, also run by the destructor, terminates and reaps the child, falling back
 * to SIGKILL. A failed start leaves its reason in error() and stops any child it launched.
 */
#include "support/wait_until.h"
#include "xvfb_server.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kubivotest {

namespace {

// Returns the first executable match on PATH, or an empty string. An empty PATH entry means the
// current directory, and an unset PATH falls back to /usr/bin:/bin.
std::string findOnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

}  // namespace

bool XvfbServer::installed() { return !findOnPath("Xvfb").empty(); }

XvfbServer::~XvfbServer() { stop(); }

bool XvfbServer::start(const std::vector<std::string>& extraArgs) {
    std::string program = findOnPath("Xvfb");
    if (program.empty()) {
        error_ = "Xvfb is not installed";
        return false;
    }
    int fds[2];
    // O_CLOEXEC keeps both ends out of any exec; the child then clears the flag on the write end
    // alone, so Xvfb inherits only the descriptor named by -displayfd.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        error_ = "pipe failed";
        return false;
    }
    // -noreset: a server that resets when its last client leaves refuses the next test's
    // connection while it starts over.
    std::vector<std::string> args{program, "-displayfd", std::to_string(fds[1]), "-screen", "0", "800x600x24",
                                  "-nolisten", "tcp", "-noreset"};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    // argv points into args and is built before fork, so between fork and exec the child only
    // makes system calls.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ < 0) {
        error_ = "fork failed";
        ::close(fds[0]);
        ::close(fds[1]);
        return false;
    }
    if (pid_ == 0) {
        // The server must not outlive a test that dies.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died before prctl took effect, the child has already been reparented and
        // would never get the signal, so it exits.
        if (::getppid() != parent) _exit(127);
        ::fcntl(fds[1], F_SETFD, 0);
        int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::execv(program.c_str(), argv.data());
        _exit(127);
    }
    ::close(fds[1]);

    // The server writes its display number once it accepts connections.
    std::string number;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (number.find('\n') == std::string::npos) {
        // The poll timeout is recomputed each round from the deadline, so interrupted or partial
        // reads never stretch the 20-second limit.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fds[0], POLLIN, 0};
        int rc = ::poll(&p, 1, static_cast<int>(left.count()));
        if (rc < 0 && errno == EINTR) continue;
        if (rc <= 0) break;
        char buf[32];
        ssize_t got = ::read(fds[0], buf, sizeof buf);
        // read returns 0 once every write end is closed; the parent closed its copy, so an Xvfb
        // that exits early ends the wait at once.
        if (got <= 0) break;
        number.append(buf, static_cast<std::size_t>(got));
    }
    ::close(fds[0]);
    if (number.find('\n') == std::string::npos) {
        error_ = "Xvfb did not report a display number";
        stop();
        return false;
    }
    // For example "1\n" becomes ":1".
    display_ = ":" + number.substr(0, number.find('\n'));
    return true;
}

// Can be called repeatedly, since pid_ is -1 after a reap or when nothing was started. SIGTERM
// gets five seconds, polled every 10 ms, before SIGKILL; both paths reap the child with waitpid,
// so no zombie stays.
void XvfbServer::stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    if (qeltest::waitUntil([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; },
                           std::chrono::seconds(5), std::chrono::milliseconds(10))) {
        pid_ = -1;
        return;
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}

}  // namespace kubivotest
