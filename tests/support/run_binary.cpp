/*
 * Starts a built program as a child with the environment and working folder the options give,
 * feeds it standard input and collects its output through three pipes, then reaps it for its exit
 * status, signal and peak memory. runBinary makes the pipes and calls startChild, which forks,
 * puts the pipe ends in place as the child's standard streams and execs. The parent then serves
 * all three pipes from one poll loop under a single deadline, and kills the child's process group
 * if the deadline passes. TempDir, readFile and writeFile give tests scratch files to exchange
 * with a child.
 */
#include "support/run_binary.h"
#include "support/build_paths.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

extern char** environ;

namespace qeltest {

std::string binPath(const std::string& program) { return std::string(QEL_BIN_DIR) + "/" + program; }

// Each inherited entry is split at its first '=', so a value may itself contain '='; entries with
// no '=' are dropped. Removals run before additions, so a name that is both in unset and in add
// ends up with add's value.
std::map<std::string, std::string> childEnvironment(const std::map<std::string, std::string>& add,
                                                    const std::vector<std::string>& unset) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string kv(*e);
        auto eq = kv.find('=');
        if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const auto& name : unset) env.erase(name);
    for (const auto& [k, v] : add) env[k] = v;
    return env;
}

namespace {

std::vector<std::string> buildEnvironment(const RunOptions& o) {
    std::vector<std::string> out;
    for (const auto& [k, v] : childEnvironment(o.env, o.unsetEnv)) out.push_back(k + "=" + v);
    return out;
}

void setNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

// The argument and environment arrays are built before fork, so the child only passes them to
// execve; argv[0] is path itself.
int startChild(const std::string& path, const std::vector<std::string>& args, const RunOptions& options,
               int stdinFd, int stdoutFd, int stderrFd) {
    std::vector<std::string> envStrings = buildEnvironment(options);
    std::vector<char*> envp;
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argStrings{path};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : argStrings) argv.push_back(s.data());
    argv.push_back(nullptr);

    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // Either way the child leads a process group of its own, which a time-out kills whole.
        if (options.noTerminal) {
            ::setsid();
        } else {
            ::setpgid(0, 0);
        }
        ::dup2(stdinFd, STDIN_FILENO);
        ::dup2(stdoutFd, STDOUT_FILENO);
        ::dup2(stderrFd, STDERR_FILENO);
        ::signal(SIGPIPE, SIG_DFL);
        // Only the soft limit changes and the hard limit stays as read, so asking for more than
        // the hard limit makes setrlimit fail. Exit codes 125, 126 and 127 tell a failed limit, a
        // failed chdir and a failed exec apart in exitCode.
        if (options.fileSizeLimit != 0) {
            ::signal(SIGXFSZ, SIG_IGN);
            rlimit limit{};
            if (::getrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(125);
            limit.rlim_cur = static_cast<rlim_t>(options.fileSizeLimit);
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(125);
        }
        if (!options.workDir.empty() && ::chdir(options.workDir.c_str()) != 0) _exit(126);
        ::execve(path.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    return pid;
}

RunResult runBinary(const std::string& path, const std::vector<std::string>& args, const RunOptions& options) {
    int inPipe[2], outPipe[2], errPipe[2];
    // O_CLOEXEC keeps every pipe end out of the executed program; the copies dup2 makes as
    // standard streams do not carry the flag, so only those three survive exec.
    if (::pipe2(inPipe, O_CLOEXEC) || ::pipe2(outPipe, O_CLOEXEC) || ::pipe2(errPipe, O_CLOEXEC))
        throw std::runtime_error("pipe failed");
    // The parent closes its copies of the child's ends at once; otherwise reads on the output
    // pipes would never see end of file.
    const pid_t pid = startChild(path, args, options, inPipe[0], outPipe[1], errPipe[1]);
    ::close(inPipe[0]);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    // Non-blocking ends let one poll loop serve all three pipes, so a long stdinText cannot stall
    // while the child waits for its output to be read.
    setNonBlocking(inPipe[1]);
    setNonBlocking(outPipe[0]);
    setNonBlocking(errPipe[0]);

    RunResult r;
    size_t written = 0;
    int inFd = inPipe[1];
    // With no input text the child sees end of file at once instead of waiting on a read.
    if (options.stdinText.empty()) {
        ::close(inFd);
        inFd = -1;
    }
    int outFd = outPipe[0], errFd = errPipe[0];
    auto deadline = std::chrono::steady_clock::now() + options.timeout;
    // Ignore SIGPIPE while feeding a child that may exit before reading everything.
    struct sigaction ign {}, old {};
    ign.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ign, &old);

    // Only the two output pipes keep the loop going; an input pipe that is still open does not.
    while (outFd >= 0 || errFd >= 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            r.timedOut = true;
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
            break;
        }
        pollfd fds[3];
        int n = 0;
        if (inFd >= 0) fds[n++] = {inFd, POLLOUT, 0};
        if (outFd >= 0) fds[n++] = {outFd, POLLIN, 0};
        if (errFd >= 0) fds[n++] = {errFd, POLLIN, 0};
        // The wait is capped at 200 ms so that the deadline is checked often: with 5 s left, poll
        // waits 200 ms; with 80 ms left, it waits 80.
        int rc = ::poll(fds, static_cast<nfds_t>(n), static_cast<int>(std::min<long long>(left.count(), 200)));
        if (rc < 0 && errno != EINTR) break;
        for (int i = 0; i < n; ++i) {
            // revents also reports POLLHUP and POLLERR, so a pipe the child closed reaches the
            // read that returns 0 and closes it.
            if (!fds[i].revents) continue;
            if (fds[i].fd == inFd) {
                ssize_t w = ::write(inFd, options.stdinText.data() + written, options.stdinText.size() - written);
                if (w > 0) written += static_cast<size_t>(w);
                // Any write error other than EAGAIN, such as EPIPE once the child has closed its
                // input, counts the whole text as written, so the pipe is closed and the write is
                // not retried.
                if (w < 0 && errno != EAGAIN) written = options.stdinText.size();
                if (written >= options.stdinText.size()) {
                    ::close(inFd);
                    inFd = -1;
                }
                continue;
            }
            char buf[8192];
            ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
            std::string& sink = fds[i].fd == outFd ? r.out : r.err;
            if (got > 0) {
                sink.append(buf, static_cast<size_t>(got));
            } else if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
                ::close(fds[i].fd);
                (fds[i].fd == outFd ? outFd : errFd) = -1;
            }
        }
    }
    // This closes whatever is still open after a time-out or a poll error.
    if (inFd >= 0) ::close(inFd);
    if (outFd >= 0) ::close(outFd);
    if (errFd >= 0) ::close(errFd);

    int status = 0;
    struct rusage usage {};
    while (true) {
        // After a kill, wait4 blocks. Otherwise it checks every 2 ms with WNOHANG, so a child that
        // closed its outputs but keeps running is still killed at the deadline.
        pid_t w = ::wait4(pid, &status, r.timedOut ? 0 : WNOHANG, &usage);
        if (w == pid) break;
        if (w < 0 && errno != EINTR) break;
        if (std::chrono::steady_clock::now() > deadline && !r.timedOut) {
            r.timedOut = true;
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
        }
        ::usleep(2000);
    }
    ::sigaction(SIGPIPE, &old, nullptr);
    if (WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
    // ru_maxrss covers only the reaped child itself, in KiB on Linux.
    r.maxRssKb = usage.ru_maxrss;
    return r;
}

TempDir::TempDir() {
    char name[] = "/tmp/qel-test-XXXXXX";
    if (!::mkdtemp(name)) throw std::runtime_error("mkdtemp failed");
    path_ = name;
}

// The error_code overload keeps a failed removal from throwing out of the destructor.
TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

// A missing or unreadable file gives an empty string, not an error.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

}  // namespace qeltest
