#pragma once
// A viewer program running as a child process that reads text lines on its standard input.
#include <Poco/Pipe.h>
#include <Poco/Process.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/event_sink.h"

class ViewerProcess {
public:
    // Starts the program at path with a pipe from this process as its standard input; standard
    // output and error are this process's. No shell is involved: each argument reaches the
    // program as one word, exactly as given. name is how messages about its input call the
    // viewer (the path when empty). Throws what Poco::Process::launch throws, and
    // Poco::IOException when its input cannot be set up (the process is then ended).
    ViewerProcess(const std::string& path, const std::vector<std::string>& args,
                  const std::string& name = std::string());
    // Ends the process (see stop).
    ~ViewerProcess();

    ViewerProcess(const ViewerProcess&) = delete;
    ViewerProcess& operator=(const ViewerProcess&) = delete;

    // Hands the text (one record: one event's line) to the viewer without ever waiting for it.
    // A viewer that does not read loses the records that do not fit in its pipe; they are
    // counted and reported on standard error once it reads again or it is stopped. False when
    // the viewer takes no more input: it has ended or closed its standard input (the failed write
    // is reported once with its reason; needs SIGPIPE ignored, see platform/broken_pipe.h).
    bool write(const std::string& text);

    // True once the process has ended; an ended process is reaped here, so it leaves no zombie.
    bool hasEnded();

    // Kills the process unless it has already been reaped, waits for it, then closes the input
    // (reporting what it dropped). Never throws; later calls do nothing.
    void stop();

    // Process id of the child.
    long pid() const { return pid_; }

private:
    void endProcess();

    std::unique_ptr<EventSink> input_;
    std::unique_ptr<Poco::ProcessHandle> process_;
    long pid_ = -1;
    bool reaped_ = false;
};
