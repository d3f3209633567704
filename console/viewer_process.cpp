#include "console/viewer_process.h"

ViewerProcess::ViewerProcess(const std::string& path, const std::vector<std::string>& args) {
    const Poco::Process::Args processArgs(args.begin(), args.end());
    process_.reset(new Poco::ProcessHandle(
        Poco::Process::launch(path, processArgs, &pipe_, nullptr, nullptr)));
    pid_ = static_cast<long>(process_->id());
    stream_.reset(new Poco::PipeOutputStream(pipe_));
}

ViewerProcess::~ViewerProcess() {
    stop();
}

bool ViewerProcess::write(const std::string& text) {
    if (!stream_ || !stream_->good()) {
        return false;
    }
    // A failed write to the pipe (no reader any more) puts the stream in the bad state.
    *stream_ << text;
    stream_->flush();
    return stream_->good();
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
    stream_.reset();
    pipe_.close();
}
