/*
 * Ignores SIGPIPE process-wide, so a write to a closed pipe returns EPIPE instead.
 */
#include "platform/broken_pipe.h"

#include <csignal>

void ignoreBrokenPipeSignal() {
    std::signal(SIGPIPE, SIG_IGN);
}
