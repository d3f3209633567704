// Stand-in for the viewer programs ("kubivo", "orbimo") in the tests: records how it was started
// and every line it reads on standard input, so a test can check both.
//
// Environment:
//   QEL_STANDIN_LOG          file to append the record to (required; nothing is recorded without)
//   QEL_STANDIN_EXIT_AFTER   exit with code 3 after reading this many lines (0: at once)
//   QEL_STANDIN_CLOSE_AFTER  after this many lines, close standard input and keep running
//
// Record lines, each "<pid> <what> <text>", one write each, so that several stand-ins can share
// the file: "start <argv[0]>", "arg <argument>" per argument, "line <text>" per line read (the
// line end removed), "partial <text>" for a last line without line end, then "eof", "exit 3" or
// "closed".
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

}  // namespace

int main(int argc, char** argv) {
    if (const char* path = std::getenv("QEL_STANDIN_LOG")) {
        logFile = std::fopen(path, "a");
    }
    record("start", argv[0]);
    for (int i = 1; i < argc; ++i) record("arg", argv[i]);

    const long exitAfter = numberFromEnv("QEL_STANDIN_EXIT_AFTER");
    const long closeAfter = numberFromEnv("QEL_STANDIN_CLOSE_AFTER");
    long count = 0;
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
