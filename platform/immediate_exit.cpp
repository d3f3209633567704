/*
 * Loops over write(2) so that a partial write still sends the rest. An interrupted write is
 * retried; any other failure abandons the message and exits anyway.
 */
#include "platform/immediate_exit.h"

#include <cerrno>
#include <unistd.h>

void exitImmediately(const std::string& message, int code) {
    const char* p = message.data();
    size_t left = message.size();
    while (left > 0) {
        const ssize_t n = ::write(STDERR_FILENO, p, left);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    ::_exit(code);
}
