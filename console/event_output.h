#pragma once
// The console's event output: one locked stream (standard output, a file or a named pipe)
// through which event lines and probe lines are written whole. One per run, handed to the
// commands that write events; console text (ConsoleText) finds it through instance(), since the
// device logger that writes such text exists before the output does. Standard output is written through an EventSink (platform/event_sink.h): a reader
// that does not keep up loses events, counted and reported, and never holds up the writer.
#include <cstddef>
#include <cstdio>

#include "platform/fair_mutex.h"

class EventSink;

class EventOutput {
public:
    // Becomes the process's output (instance()), writing to standard output; the destructor
    // withdraws it.
    EventOutput();
    ~EventOutput();

    EventOutput(const EventOutput&) = delete;
    EventOutput& operator=(const EventOutput&) = delete;

    // The process's output, or null when there is none: for ConsoleText only.
    static EventOutput* instance();

    // Holds the output for a scope (a whole event, or several lines); on release flushes what
    // the scope left in the current file, then unlocks. The holder may take the lock again (nested scopes). The lock
    // hands over in arrival order.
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
    // Writes an event's whole text to the current file, as one record of its stream (see
    // openEventStream); use it only while holding a ScopedLock. Text the scope wrote to file()
    // before goes first.
    void writeRecord(const char* data, std::size_t size);
    // True while the output is standard output.
    bool isStandardOutput() const { return file_ == standard_; }

    // Text waiting in memory to be written to the output (the probe's lines): whoever takes the
    // output's lock next (a ScopedLock or a ConsoleText) writes it first, so that it keeps its
    // place before the lines written after it.
    class Backlog {
    public:
        // Writes the waiting text to file; called with the output's lock held.
        virtual void writeTo(FILE* file) = 0;

    protected:
        ~Backlog() = default;
    };
    // Sets the backlog (null: none), under the lock: once it returns, the one it replaced is no
    // longer called.
    void setBacklog(Backlog* backlog);

    // Replaces the current file under the lock and flushes the new one. stdout means standard
    // output, set anew when the output was elsewhere (an earlier write failure there is
    // forgotten) and kept as it is when the output is there already (a failure it met stays, so
    // that it is reported once, also when the display goes away at quit). The output never becomes
    // null: a null file throws Poco::NullPointerException and changes nothing. The caller keeps
    // ownership of any other file it hands over, and while it is the output writes to it only
    // through the output.
    void setFile(FILE* file);

private:
    friend class ConsoleText;
    // A new stream over standard output (stdout itself when none can be made).
    static FILE* openStandard();

    // Writes the backlog's text to the current file; with the lock held.
    void writeBacklog();

    FairRecursiveMutex mutex_;
    FILE* standard_;
    FILE* file_;
    EventSink* sink_;  // behind file_ when file_ is an event stream, else null
    Backlog* backlog_ = nullptr;  // guarded by mutex_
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
