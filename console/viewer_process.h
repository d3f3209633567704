#pragma once
// A viewer program running as a child process that reads text lines on its standard input.
#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>

#include <memory>
#include <string>
#include <vector>

class ViewerProcess {
public:
    // Starts the program at path with a pipe from this process as its standard input; standard
    // output and error are this process's. No shell is involved: each argument reaches the
    // program as one word, exactly as given. Throws what Poco::Process::launch throws.
    ViewerProcess(const std::string& path, const std::vector<std::string>& args);
    // Ends the process (see stop).
    ~ViewerProcess();

    ViewerProcess(const ViewerProcess&) = delete;
    ViewerProcess& operator=(const ViewerProcess&) = delete;

    // Writes the text and flushes it. False when the viewer does not take it: it has ended or
    // closed its standard input (needs SIGPIPE ignored, see app/broken_pipe.h).
    bool write(const std::string& text);

    // True once the process has ended; an ended process is reaped here, so it leaves no zombie.
    bool hasEnded();

    // Kills the process unless it has already been reaped, waits for it and closes the pipe.
    // Never throws; later calls do nothing.
    void stop();

    // Process id of the child.
    long pid() const { return pid_; }

private:
    Poco::Pipe pipe_;
    std::unique_ptr<Poco::PipeOutputStream> stream_;
    std::unique_ptr<Poco::ProcessHandle> process_;
    long pid_ = -1;
    bool reaped_ = false;
};
