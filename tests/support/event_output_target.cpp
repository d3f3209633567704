/*
 * Builds each kind of path an event output can be pointed at inside a test folder, and reads back
 * what reached it. The constructor makes the target and snapshots its stat in made_, where st_mode
 * 0 stands for no path. unchanged() compares the path against that snapshot. received() reads from
 * the FIFO reader or the terminal master the object keeps open, or else reads the file.
 */
#include "support/event_output_target.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace qeltest {

const std::vector<OutputTargetCase>& outputTargetCases() {
    // Built once on the first call and shared by every caller.
    static const std::vector<OutputTargetCase> cases = {
        {"a new regular file", OutputTarget::kNewFile, true},
        {"a regular file with text", OutputTarget::kFileWithText, true},
        {"a FIFO with a reader", OutputTarget::kFifoWithReader, true},
        {"a pseudo-terminal", OutputTarget::kTerminal, true},
        {"/dev/null", OutputTarget::kDevNull, true},
        {"a FIFO without reader", OutputTarget::kFifoWithoutReader, false},
        {"a directory", OutputTarget::kDirectory, false},
        {"a socket", OutputTarget::kSocket, false},
    };
    return cases;
}

OutputTargetPath::OutputTargetPath(OutputTarget target, const TempDir& dir) : target_(target) {
    switch (target) {
    case OutputTarget::kNewFile:
        path_ = dir.file("new.txt");
        break;
    case OutputTarget::kFileWithText:
        path_ = dir.file("old.txt");
        writeFile(path_, "earlier text\n");
        break;
    case OutputTarget::kFifoWithReader:
    case OutputTarget::kFifoWithoutReader:
        path_ = dir.file("fifo");
        if (::mkfifo(path_.c_str(), 0600) != 0) {
            path_.clear();
        } else if (target == OutputTarget::kFifoWithReader) {
            // Opening the read end non-blocking lets open return with no writer yet, and keeps
            // received() from waiting when nothing is pending.
            readFd_ = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            if (readFd_ == -1) path_.clear();
        }
        break;
    case OutputTarget::kTerminal:
        pty_ = std::make_unique<qelsim::PtyPair>();
        path_ = pty_->slavePath();
        break;
    case OutputTarget::kDevNull:
        path_ = "/dev/null";
        break;
    case OutputTarget::kDirectory:
        path_ = dir.path();
        break;
    case OutputTarget::kSocket: {
        path_ = dir.file("sock");
        socket_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The zeroed address keeps its last byte, so a path longer than sun_path is cut but stays
        // terminated.
        std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
        if (socket_ == -1 ||
            ::bind(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            path_.clear();
        }
        break;
    }
    }
    // st_mode 0 records that nothing was made, and unchanged() then expects stat to fail.
    if (path_.empty() || ::stat(path_.c_str(), &made_) != 0) made_.st_mode = 0;
}

OutputTargetPath::~OutputTargetPath() {
    if (readFd_ != -1) ::close(readFd_);
    if (socket_ != -1) ::close(socket_);
}

std::string OutputTargetPath::received() {
    const int fd = pty_ ? pty_->master() : readFd_;
    // With no descriptor held, the file is read afresh each time. Otherwise bytes can be read only
    // once, so they accumulate in got_ across calls.
    if (fd == -1) return readFile(path_);
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) got_.append(buf, static_cast<size_t>(n));
    return got_;
}

bool OutputTargetPath::unchanged() const {
    struct stat now;
    if (::stat(path_.c_str(), &now) != 0) return made_.st_mode == 0;
    return (now.st_mode & S_IFMT) == (made_.st_mode & S_IFMT) &&
           (!S_ISREG(now.st_mode) || now.st_size == made_.st_size);
}

}  // namespace qeltest
