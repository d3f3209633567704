#include "platform/key_wait.h"

#include <cerrno>
#include <fcntl.h>
#include <iostream>
#include <string>
#include <unistd.h>

namespace {

const char* const kControllingTerminal = "/dev/tty";

// Reads from fd up to and including the first line end; stops at the end of input or an error.
void readOneLine(int fd) {
    char c = 0;
    for (;;) {
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0 || c == '\n') {
            return;
        }
    }
}

}  // namespace

void waitForEnterKey() {
    waitForEnterKey(kControllingTerminal);
}

void waitForEnterKey(const char* terminalPath) {
    const int fd = ::open(terminalPath, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd >= 0) {
        readOneLine(fd);
        ::close(fd);
        return;
    }
    // Standard input through the stream the prompt reads, so that no buffered input is lost.
    std::string line;
    std::getline(std::cin, line);
}
