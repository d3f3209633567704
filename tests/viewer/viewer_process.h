#pragma once
// A kubivo child process whose standard input stays open, so a test can feed it line by line while
// looking at its window. Standard output and error go to files read back at the end.
#include "support/run_binary.h"

#include <chrono>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace kubivotest {

class ViewerProcess {
public:
    // The child inherits the environment, with env added and the names in unset removed.
    ViewerProcess(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                  const std::vector<std::string>& unset = {});
    ~ViewerProcess();  // kills the child if it still runs
    ViewerProcess(const ViewerProcess&) = delete;
    ViewerProcess& operator=(const ViewerProcess&) = delete;

    bool started() const { return pid_ > 0; }
    bool running();
    // Writes the text and a line end to the child's standard input.
    bool writeLine(const std::string& line);
    void closeInput();
    // Waits for the child to exit; its exit code, or -1 when it was killed or did not exit in time.
    int waitExit(std::chrono::milliseconds timeout);

    std::string out() const;
    std::string err() const;

private:
    pid_t pid_ = -1;
    int input_ = -1;
    int status_ = -1;
    bool exited_ = false;
    qeltest::TempDir dir_;  // holds the output files, removed with the object
    std::string outPath_, errPath_;
};

}  // namespace kubivotest
