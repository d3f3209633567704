#pragma once
// What an event output ("disp >", "log on") can be pointed at by name: each kind of path, made in
// a test's folder, and what has reached it. Link ${QEL_EVENT_OUTPUT_TARGETS} and qel_sim_bridge.
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "sim/bridge/pty_pair.h"
#include "support/run_binary.h"

namespace qeltest {

enum class OutputTarget {
    kNewFile,
    kFileWithText,
    kFifoWithReader,
    kTerminal,
    kDevNull,
    kFifoWithoutReader,
    kDirectory,
    kSocket,
};

struct OutputTargetCase {
    const char* name;
    OutputTarget target;
    bool opens;  // an event output opens on it
};

// Every kind: a regular file (new, or holding text to be emptied), a FIFO with a reader, a
// pseudo-terminal and /dev/null open; a FIFO without reader, a directory and a socket do not.
const std::vector<OutputTargetCase>& outputTargetCases();

class OutputTargetPath {
public:
    // Makes the target in dir (the text file holds "earlier text\n"); path() is empty when it
    // could not be made.
    OutputTargetPath(OutputTarget target, const TempDir& dir);
    ~OutputTargetPath();
    OutputTargetPath(const OutputTargetPath&) = delete;
    OutputTargetPath& operator=(const OutputTargetPath&) = delete;

    const std::string& path() const { return path_; }
    // False for /dev/null, where what was written cannot be read back.
    bool readable() const { return target_ != OutputTarget::kDevNull; }
    // Everything that has reached the target so far.
    std::string received();
    // The path still has the kind, and a regular file the size, it had when it was made.
    bool unchanged() const;

private:
    OutputTarget target_;
    std::string path_;
    std::unique_ptr<qelsim::PtyPair> pty_;
    int readFd_ = -1;  // the FIFO's reader or the terminal's other side
    int socket_ = -1;
    std::string got_;
    struct stat made_{};
};

}  // namespace qeltest
