// The locked event output stream.
#include "console/event_output.h"

#include <Poco/Exception.h>

#include <atomic>

namespace {
std::atomic<EventOutput*> g_output{nullptr};
}

EventOutput::EventOutput() : file_(stdout) {
    g_output.store(this);
}

EventOutput::~EventOutput() {
    EventOutput* self = this;
    g_output.compare_exchange_strong(self, nullptr);
}

EventOutput* EventOutput::instance() {
    return g_output.load();
}

EventOutput::ScopedLock::ScopedLock(EventOutput& output) : output_(output) {
    output_.mutex_.lock();
}

EventOutput::ScopedLock::~ScopedLock() {
    std::fflush(output_.file_);
    output_.mutex_.unlock();
}

void EventOutput::setFile(FILE* file) {
    if (file == nullptr) throw Poco::NullPointerException("event output needs a file");
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    file_ = file;
    std::fflush(file_);
}

ConsoleText::ConsoleText() : output_(EventOutput::instance()) {
    if (output_) output_->mutex_.lock();
}

ConsoleText::~ConsoleText() {
    std::fflush(stdout);
    if (output_) {
        std::fflush(output_->file_);
        output_->mutex_.unlock();
    }
}
