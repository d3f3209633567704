// The locked event output stream.
#include "console/event_output.h"

#include <Poco/Exception.h>

#include <atomic>
#include <stdio_ext.h>

#include "platform/event_sink.h"

namespace {
std::atomic<EventOutput*> g_output{nullptr};
}

FILE* EventOutput::openStandard() {
    FILE* stream = openStandardEventStream();
    return stream != nullptr ? stream : stdout;
}

EventOutput::EventOutput()
    : standard_(openStandard()), file_(standard_), sink_(eventStreamSink(file_)) {
    g_output.store(this);
}

EventOutput::~EventOutput() {
    EventOutput* self = this;
    g_output.compare_exchange_strong(self, nullptr);
    if (standard_ != stdout) std::fclose(standard_);
}

EventOutput* EventOutput::instance() {
    return g_output.load();
}

EventOutput::ScopedLock::ScopedLock(EventOutput& output) : output_(output) {
    output_.mutex_.lock();
    // Console text written to stdout before goes out before the lines of this scope.
    if (output_.file_ == output_.standard_) std::fflush(stdout);
    output_.writeBacklog();
}

void EventOutput::writeBacklog() {
    if (backlog_ != nullptr) backlog_->writeTo(file_);
}

void EventOutput::setBacklog(Backlog* backlog) {
    std::lock_guard<FairRecursiveMutex> lock(mutex_);
    backlog_ = backlog;
}

EventOutput::ScopedLock::~ScopedLock() {
    // Only the holder of the lock writes to an event stream, so one with nothing waiting in it
    // has nothing to flush.
    if (output_.sink_ == nullptr || __fpending(output_.file_) != 0) std::fflush(output_.file_);
    output_.mutex_.unlock();
}

void EventOutput::writeRecord(const char* data, std::size_t size) {
    // Straight to the sink, as a flush of the stream would hand it over, unless text of this
    // scope waits in the stream: then behind that text, in the same record.
    if (sink_ != nullptr && __fpending(file_) == 0) {
        sink_->write(data, size);
    } else {
        std::fwrite(data, 1, size, file_);
    }
}

void EventOutput::setFile(FILE* file) {
    if (file == nullptr) throw Poco::NullPointerException("event output needs a file");
    std::lock_guard<FairRecursiveMutex> lock(mutex_);
    if (file == stdout && file_ == standard_) {
        std::fflush(file_);
        return;
    }
    if (file == stdout) {
        std::fflush(standard_);
        if (standard_ != stdout) std::fclose(standard_);
        standard_ = openStandard();
        file = standard_;
    }
    file_ = file;
    sink_ = eventStreamSink(file_);
    std::fflush(file_);
}

ConsoleText::ConsoleText() : output_(EventOutput::instance()) {
    if (output_) {
        output_->mutex_.lock();
        // Waiting event-output text goes out before this console text.
        output_->writeBacklog();
        std::fflush(output_->file_);
    }
}

ConsoleText::~ConsoleText() {
    std::fflush(stdout);
    if (output_) {
        std::fflush(output_->file_);
        output_->mutex_.unlock();
    }
}
