#pragma once
// Runs a built binary as a child process and collects what it did: standard output, standard
// error, exit code or terminating signal. Used by the end-to-end tests.
#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace qeltest {

struct RunOptions {
    std::string stdinText;                     // written to the child's standard input, then closed
    std::map<std::string, std::string> env;    // added to (or replacing in) the inherited environment
    std::vector<std::string> unsetEnv;         // removed from the inherited environment
    std::string workDir;                       // empty: the current directory
    std::chrono::milliseconds timeout{20000};  // the child is killed (SIGKILL) after this
    // Largest file the child may write, in bytes (RLIMIT_FSIZE, with SIGXFSZ ignored so that a
    // write past it fails with EFBIG, as on a full disk); 0: the inherited limit.
    unsigned long long fileSizeLimit = 0;
    // The child starts a session of its own, so it has no controlling terminal: what would ask the
    // user on the terminal (the debugger prompt) reads standard input instead, even when the
    // tests run from one.
    bool noTerminal = false;
};

struct RunResult {
    std::string out;
    std::string err;
    int exitCode = -1;   // exit status when the child exited, else -1
    int signal = 0;      // terminating signal, else 0
    bool timedOut = false;
    long maxRssKb = 0;   // the child's peak resident set size (its own, not its children's), KiB
};

// Path of a built program (quorix, pellix, kubivo, ...) in the build's bin folder.
std::string binPath(const std::string& program);

// The environment a child of a test gets: the inherited one without the names in unset, with the
// entries of add added (replacing inherited ones). runBinary gives its child this environment.
std::map<std::string, std::string> childEnvironment(const std::map<std::string, std::string>& add,
                                                    const std::vector<std::string>& unset);

// Starts path with args as a child in a process group of its own, with the environment and
// working folder of options and the three descriptors as its standard streams; the child's pid.
int startChild(const std::string& path, const std::vector<std::string>& args, const RunOptions& options,
               int stdinFd, int stdoutFd, int stderrFd);

RunResult runBinary(const std::string& path, const std::vector<std::string>& args,
                    const RunOptions& options = {});

// A fresh private temporary directory, removed (with its content) when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);

}  // namespace qeltest
