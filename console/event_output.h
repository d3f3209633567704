#pragma once
// The console's event output: one locked stream (standard output, a file or a named pipe)
// through which event lines and probe lines are written whole. One per process, reached through
// instance().
#include <cstdio>
#include <mutex>

class EventOutput {
public:
    // Becomes the process's output (instance()), writing to standard output; the destructor
    // withdraws it.
    EventOutput();
    ~EventOutput();

    EventOutput(const EventOutput&) = delete;
    EventOutput& operator=(const EventOutput&) = delete;

    // The process's output, or null when there is none.
    static EventOutput* instance();

    // Holds the output for a scope (a whole line, or several); on release flushes the current
    // file, then unlocks. The holder may take the lock again (nested scopes).
    class ScopedLock {
    public:
        explicit ScopedLock(EventOutput& output);
        ~ScopedLock();
        ScopedLock(const ScopedLock&) = delete;
        ScopedLock& operator=(const ScopedLock&) = delete;

    private:
        EventOutput& output_;
    };

    // The current file; use it only while holding a ScopedLock.
    FILE* file() const { return file_; }

    // Replaces the current file under the lock and flushes the new one. The output never
    // becomes null: a null file throws Poco::NullPointerException and changes nothing.
    // The caller keeps ownership of the file it hands over.
    void setFile(FILE* file);

private:
    friend class ConsoleText;
    std::recursive_mutex mutex_;
    FILE* file_;
};

// Console text on standard output (a command's answer, the command echo, the device trace):
// holds the event output for its scope, when there is one, so that the text lands between two
// event lines and never inside one; flushes standard output on release. Take it around the
// writing only, not around device calls, so that event delivery is not held up.
class ConsoleText {
public:
    ConsoleText();
    ~ConsoleText();
    ConsoleText(const ConsoleText&) = delete;
    ConsoleText& operator=(const ConsoleText&) = delete;

private:
    EventOutput* output_;
};
