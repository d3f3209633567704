/*
 * Runs kubivo as a child process. Its environment is childEnvironment's result plus the kubivo run
 * settings, its standard input is a pipe the test writes lines into, and its output and errors go
 * to files in the object's directory. running reaps without blocking and remembers the exit.
 * waitExit polls it every 5 ms and kills the child on timeout. The destructor closes the pipe,
 * then kills and reaps a child still alive.
 */
#include "support/wait_until.h"
#include "viewer_process.h"

#include "kubivo_env.h"

#include "support/run_binary.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kubivotest {

ViewerProcess::ViewerProcess(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                             const std::vector<std::string>& unset) {
    outPath_ = dir_.file("out");
    errPath_ = dir_.file("err");

    std::map<std::string, std::string> vars = qeltest::childEnvironment(env, unset);
    addKubivoRunSettings(vars);
    std::vector<std::string> envStrings;
    for (const auto& [k, v] : vars) envStrings.push_back(k + "=" + v);
    std::vector<char*> envp;
    // The pointers point into envStrings and argStrings, which live until execve has run.
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argStrings{qeltest::binPath("kubivo")};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : argStrings) argv.push_back(s.data());
    argv.push_back(nullptr);

    int fds[2];
    // If the pipe fails, no child is started and no files are opened.
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    // O_CLOEXEC keeps these descriptors out of kubivo. dup2 clears that flag on the copies, so
    // only standard input, output and error stay open across execve.
    int outFd = ::open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int errFd = ::open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The death signal set by prctl only covers a parent that dies later; this check catches
        // one that died before prctl ran.
        if (::getppid() != parent) _exit(127);
        ::dup2(fds[0], STDIN_FILENO);
        ::dup2(outFd, STDOUT_FILENO);
        ::dup2(errFd, STDERR_FILENO);
        ::signal(SIGPIPE, SIG_DFL);
        ::execve(argv[0], argv.data(), envp.data());
        // 127 tells the test that exec failed.
        _exit(127);
    }
    ::close(fds[0]);
    ::close(outFd);
    ::close(errFd);
    // The parent keeps only the write end of the pipe.
    input_ = fds[1];
    // When fork fails, the write end is closed, so writeLine returns false.
    if (pid_ < 0) closeInput();
}

ViewerProcess::~ViewerProcess() {
    // Closing the input first gives kubivo end of file before any kill.
    closeInput();
    if (pid_ > 0 && !exited_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status_, 0);
    }
}

bool ViewerProcess::running() {
    if (pid_ <= 0 || exited_) return false;
    // WNOHANG returns 0 while the child lives; once reaped, status_ holds its exit status.
    if (::waitpid(pid_, &status_, WNOHANG) == pid_) exited_ = true;
    return !exited_;
}

bool ViewerProcess::writeLine(const std::string& line) {
    if (input_ < 0) return false;
    // A child that died must fail the test, not kill it with SIGPIPE.
    struct sigaction ignore {}, old {};
    // With SIGPIPE ignored, a write to a dead child fails with EPIPE and ends the loop. The old
    // action is restored afterwards.
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &old);
    std::string text = line + "\n";
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(input_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // Any other error, or a zero write, stops early and the partial line makes the result
        // false.
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::sigaction(SIGPIPE, &old, nullptr);
    return done == text.size();
}

void ViewerProcess::closeInput() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
}

int ViewerProcess::waitExit(std::chrono::milliseconds timeout) {
    if (!qeltest::waitUntil([&] { return !running(); }, timeout, std::chrono::milliseconds(5))) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status_, 0);
        exited_ = true;
        return -1;
    }
    // Reached with no child at all: running was false without any exit being recorded.
    if (!exited_) return -1;
    // Only a normal exit has a code; death by a signal gives -1.
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

// Reads the file as it stands at the time of the call, even while kubivo is still running.
std::string ViewerProcess::out() const { return qeltest::readFile(outPath_); }
std::string ViewerProcess::err() const { return qeltest::readFile(errPath_); }

}  // namespace kubivotest
