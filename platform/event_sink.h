#pragma once
// The descriptor behind an event output (standard output, a file, a named pipe), written so that
// the writer never waits on the reader: a pipe or terminal that cannot take a whole event now
// loses that event, which is counted, and the count is reported on standard error once the
// output takes events again (or when the output is closed). A failed write (no room on the
// device, an I/O error, a reader that has gone) is reported once, with the reason and the
// output's name, and the output takes nothing more. A regular file that failed part way through a
// record is cut back to where that record began, so that it ends with the last whole record; on
// a pipe, FIFO or terminal the part already taken stays with the reader.
//
// Event lines reach it through a stream (openEventStream) that is flushed once per event, so that
// each flush is one record, written whole or not at all, or are handed to it whole, an event at a
// time (eventStreamSink).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

class EventSink {
public:
    // fd is written to; closed by the destructor when owned. name is how messages call the
    // output. A descriptor that is neither a regular file nor a block device is written without
    // waiting: a pipe or FIFO through a non-blocking open file of its own where one can be made
    // (without changing the descriptor other programs share), anything else after checking that
    // it can take data at once.
    EventSink(int fd, const std::string& name, bool ownsFd);
    // Reports what was dropped and not reported yet; closes the descriptor when owned.
    ~EventSink();

    EventSink(const EventSink&) = delete;
    EventSink& operator=(const EventSink&) = delete;

    // Writes one record whole, later completes a record that was written in part, or drops the
    // record (counted) when the output cannot take it now. Nothing once the output has failed.
    void write(const char* data, std::size_t size);

    bool failed() const { return failed_; }
    // Records dropped since the last report.
    uint64_t dropped() const { return dropped_; }
    const std::string& name() const { return name_; }

private:
    // True when the rest of a record written in part has now gone out.
    bool completePending();
    // Writes from data as much as the output takes now; the number of bytes, or -1 on failure
    // (reported).
    long writeNow(const char* data, std::size_t size);
    void fail(int error);
    // Removes from a regular file the part of the current record written so far, and leaves the
    // file offset at the cut, so that later writes to the same open file leave no hole.
    void cutPartialRecord();
    void reportDropped();

    int fd_;
    bool owned_;
    bool waitFree_;  // regular file or block device: plain writes
    bool checkFirst_;  // a descriptor shared with others, in blocking mode: poll before writing
    bool cutsBack_ = false;  // regular file: a record written in part can be taken back
    std::size_t recordOut_ = 0;  // bytes of the current record written so far
    std::string name_;
    std::string pending_;  // the unwritten rest of the last record
    uint64_t dropped_ = 0;
    bool failed_ = false;
};

// A stream whose writes go to a new EventSink over fd (see EventSink), fully buffered with room
// for a whole event, so that each fflush hands one record to the sink. fclose closes the sink
// (and fd when owned). Null when the stream cannot be made (fd is then closed when owned).
FILE* openEventStream(int fd, const std::string& name, bool ownsFd);

// Opens path for an event output ("log on", "disp >") without ever waiting: a regular file is
// created when missing and emptied when present, as "w" would; an existing FIFO is opened only
// when it has a reader; a character device (a terminal, /dev/null) is opened as it is, without
// waiting for a line's carrier and without becoming the controlling terminal, and is written
// like standard output. Anything else (a FIFO without reader, a block device, a socket, a
// directory, a path that cannot be created) gives -1 and is left untouched.
int openEventFile(const std::string& path);

// A new EventSink over a close-on-exec duplicate of fd (the sink owns the duplicate; fd stays the
// caller's, who may close it at once), or null when no duplicate can be made.
std::unique_ptr<EventSink> makeEventSinkCopy(int fd, const std::string& name);

// openEventStream over a close-on-exec duplicate of file's descriptor (the stream owns the
// duplicate; file stays the caller's), or null when no duplicate can be made.
FILE* openEventStreamCopy(FILE* file, const std::string& name);

// openEventStream over standard output (the descriptor is not owned), or null.
FILE* openStandardEventStream();

// The sink behind a stream made by openEventStream (valid until the stream is closed), or null
// for any other stream. A writer may hand a whole record to it directly, in place of writing the
// record to the stream and flushing it, when nothing waits in the stream.
EventSink* eventStreamSink(FILE* stream);
