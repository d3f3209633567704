#include "console/viewer_process.h"

#include <Poco/Exception.h>

ViewerProcess::ViewerProcess(const std::string& path, const std::vector<std::string>& args,
                             const std::string& name) {
    const Poco::Process::Args processArgs(args.begin(), args.end());
    Poco::Pipe pipe;
    process_.reset(new Poco::ProcessHandle(
        Poco::Process::launch(path, processArgs, &pipe, nullptr, nullptr)));
    pid_ = static_cast<long>(process_->id());
    // The write end, as an output of its own that never waits for the viewer; the pipe's own
    // descriptor is closed when pipe goes.
    input_ = makeEventSinkCopy(pipe.writeHandle(), name.empty() ? path : name);
    if (!input_) {
        endProcess();
        throw Poco::IOException("Cannot open the input of " + path);
    }
}

ViewerProcess::~ViewerProcess() {
    stop();
}

bool ViewerProcess::write(const std::string& text) {
    if (!input_ || input_->failed()) {
        return false;
    }
    input_->write(text.data(), text.size());
    return !input_->failed();
}

bool ViewerProcess::hasEnded() {
    if (reaped_) {
        return true;
    }
    try {
        if (process_->tryWait() == -1) {
            return false;
        }
    } catch (...) {
        // The child cannot be waited for any more: it is gone already.
    }
    reaped_ = true;
    return true;
}

void ViewerProcess::stop() {
    // The process first: a viewer is killed, it does not see the end of its input. Closing the
    // input then reports what it dropped (its lines are shorter than what a pipe takes in one
    // piece, so none is ever left written in part).
    endProcess();
    input_.reset();
}

void ViewerProcess::endProcess() {
    if (process_ && !reaped_) {
        // A process that was not reaped still exists (maybe as a zombie), so its id cannot have
        // been reused: killing it hits the viewer and nothing else.
        try {
            Poco::Process::kill(*process_);
        } catch (...) {
        }
        try {
            process_->wait();
        } catch (...) {
        }
        reaped_ = true;
    }
}
