#pragma once
// A built binary running as a child that a test talks to while it runs: lines written to its
// standard input one at a time, its standard output and error collected as they come, so that a
// test can wait (with a deadline) for what it needs before it sends the next line.
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/run_binary.h"

namespace qeltest {

// Where the standard output of a LiveRun child goes: collected by the LiveRun (the default), or
// the file at stdoutPath opened for writing (a device such as /dev/full included). A slow reader
// (a terminal that scrolls) takes at most 4 KiB of standard output a millisecond.
struct LiveOutput {
    std::string stdoutPath;
    bool slowReader = false;
};

class LiveRun {
public:
    using Output = LiveOutput;


    // Starts path with args; env, unsetEnv and workDir of options are used (stdinText and
    // timeout are not: the test feeds the input and gives each wait its own deadline).
    LiveRun(const std::string& path, const std::vector<std::string>& args,
            const RunOptions& options = {}, const Output& output = {});
    // Kills the child (its process group) when it still runs and reaps it.
    ~LiveRun();

    LiveRun(const LiveRun&) = delete;
    LiveRun& operator=(const LiveRun&) = delete;

    // Writes the line and a line end to the child's standard input; false when the child does not
    // take it within the deadline.
    bool send(const std::string& line,
              std::chrono::milliseconds deadline = std::chrono::milliseconds(5000));
    void closeInput();
    // Stops reading the child's standard output and closes the reading end, as a reader that
    // goes away does.
    void closeOutputReader();

    std::string out() const;
    std::string err() const;
    // Occurrences of text in standard output / standard error so far.
    std::size_t countOut(const std::string& text) const;
    std::size_t countErr(const std::string& text) const;

    // Waits until standard error holds text at least times times.
    bool waitForErr(const std::string& text, std::size_t times, std::chrono::milliseconds deadline);
    bool waitForOut(const std::string& text, std::size_t times, std::chrono::milliseconds deadline);

    // Waits for the child to end; true when it did within the deadline (exitCode and signal are
    // then set). What the child wrote before it ended has then been read too (unless another
    // process still holds its pipes: then what came within a short wait).
    bool waitExit(std::chrono::milliseconds deadline);
    int exitCode() const { return exitCode_; }
    int signal() const { return signal_; }

    // Exit state and both streams, for failure messages (standard output cut to maxOut).
    std::string describe(std::size_t maxOut = 4000) const;

private:
    void readLoop();

    int pid_ = -1;
    int inFd_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    int wakeFd_[2] = {-1, -1};  // tells the reader to drop the standard output pipe, or to end
    bool outputClosed_ = false;
    bool slowReader_ = false;
    bool exited_ = false;
    bool drained_ = false;  // the reader met the end of every stream it reads
    int exitCode_ = -1;
    int signal_ = 0;
    mutable std::mutex mutex_;
    std::string out_;
    std::string err_;
    std::thread reader_;
};

// A loopback UDP port that was open a moment ago and has no listener now (-1 when none could be
// opened): what a sender to "nobody" is given.
int closedUdpPort();

// Occurrences of text in haystack (not overlapping).
std::size_t countOccurrences(const std::string& haystack, const std::string& text);

}  // namespace qeltest
