// Stand-in for the viewer programs ("kubivo", "orbimo") in the tests: records how it was started
// and every line it reads on standard input, so a test can check both.
//
// Environment:
//   QEL_STANDIN_LOG          file to append the record to (required; nothing is recorded without)
//   QEL_STANDIN_EXIT_AFTER   exit with code 3 after reading this many lines (0: at once)
//   QEL_STANDIN_CLOSE_AFTER  after this many lines, close standard input and keep running
//   QEL_STANDIN_STALL_AFTER  after this many lines, stop reading without closing standard input
//                            (its pipe shrunk to one page at the start, so that it fills soon); go on
//                            reading once the file QEL_STANDIN_RESUME_FILE exists, if given
//
// Record lines, each "<pid> <what> <text>", one write each, so that several stand-ins can share
// the file: "start <argv[0]>", "arg <argument>" per argument, "line <text>" per line read (the
// line end removed), "partial <text>" for a last line without line end, then "eof", "exit 3" or
// "closed". A stalled stand-in records "stalled", then "full" once its pipe holds less than a
// line's room, then "resumed".
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

FILE* logFile = nullptr;

void record(const std::string& what, const std::string& text) {
    if (logFile == nullptr) return;
    const std::string line = std::to_string(getpid()) + " " + what + " " + text + "\n";
    std::fwrite(line.data(), 1, line.size(), logFile);
    std::fflush(logFile);
}

long numberFromEnv(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? -1 : std::strtol(value, nullptr, 10);
}

// Stops reading: records "stalled", then "full" once the pipe behind standard input is full to
// within one line; goes on when the resume file (if any) exists. Ends after 30 s at most.
void stall() {
    record("stalled", "");
    const char* resumeFile = std::getenv("QEL_STANDIN_RESUME_FILE");
    const int size = ::fcntl(STDIN_FILENO, F_GETPIPE_SZ);
    bool full = false;
    for (int i = 0; i < 30000; ++i) {
        int waiting = 0;
        if (!full && size > 0 && ::ioctl(STDIN_FILENO, FIONREAD, &waiting) == 0 && waiting > size - 128) {
            full = true;
            record("full", std::to_string(waiting));
        }
        if (resumeFile != nullptr && ::access(resumeFile, F_OK) == 0) {
            record("resumed", "");
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::exit(5);
}

}  // namespace

int main(int argc, char** argv) {
    if (std::getenv("QEL_STANDIN_STALL_AFTER") != nullptr) {
        // The smallest pipe there is (one page), so that a few lines fill it; before the "start"
        // record, so that a test that has seen it knows the pipe is small (a pipe that holds more
        // than a page already cannot be shrunk).
        (void)::fcntl(STDIN_FILENO, F_SETPIPE_SZ, 4096);
    }
    if (const char* path = std::getenv("QEL_STANDIN_LOG")) {
        logFile = std::fopen(path, "a");
    }
    record("start", argv[0]);
    for (int i = 1; i < argc; ++i) record("arg", argv[i]);

    const long exitAfter = numberFromEnv("QEL_STANDIN_EXIT_AFTER");
    const long closeAfter = numberFromEnv("QEL_STANDIN_CLOSE_AFTER");
    const long stallAfter = numberFromEnv("QEL_STANDIN_STALL_AFTER");
    long count = 0;
    bool stalled = false;
    std::string line;
    for (;;) {
        if (count == exitAfter) {
            record("exit", "3");
            return 3;
        }
        if (count == closeAfter) {
            std::fclose(stdin);
            record("closed", "");
            // Still running, but no longer reading: only a kill ends it (or the time limit).
            std::this_thread::sleep_for(std::chrono::seconds(30));
            return 4;
        }
        if (count == stallAfter && !stalled) {
            stall();
            stalled = true;
        }
        const int c = std::fgetc(stdin);
        if (c == EOF) break;
        if (c == '\n') {
            record("line", line);
            line.clear();
            ++count;
        } else {
            line += static_cast<char>(c);
        }
    }
    if (!line.empty()) record("partial", line);
    record("eof", "");
    return 0;
}
