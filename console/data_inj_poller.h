#pragma once
// Data injection: feeds the lines of a text file, each packed by a payload descriptor into a
// numbered record, into the input FIFO of a device that accepts injected data. A run reads the
// file in batches whenever enough of the device FIFO is free, and ends once the whole file has
// been read and the device has drained its FIFO.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <string>

#include <Poco/Event.h>

#include "console/data_descriptor.h"
#include "console/device_poller.h"

class DataInjPoller : public DevicePoller {
public:
    static constexpr int64_t kPeriodMs = 100;
    // A run that makes no progress (no line read from the file, no growth of the device's free
    // FIFO space) for this long ends with a time-out error.
    static constexpr int64_t kDefaultStallTimeoutMs = 10000;
    // Longest line an injection file may hold, line end not counted. A recorded line holds a few
    // values of some tens of characters each (hundreds of bytes at most, extra columns included);
    // the bound leaves thousands of times that, while a file that is no line-structured text (a
    // device such as /dev/zero) ends the run after this much, read in one cycle.
    static constexpr std::size_t kMaxLineBytes = 1024 * 1024;

    // Monotonic time in milliseconds.
    using Clock = std::function<int64_t()>;
    // Opens the file of a run for reading; null when it cannot be opened.
    using Opener = std::function<std::unique_ptr<std::istream>(const std::string& path)>;

    // Polls every 100 ms once started; nothing runs yet.
    explicit DataInjPoller(DeviceClient* device);
    // Stops a running injection and closes its file.
    ~DataInjPoller() override;

    void setFilePath(const std::string& path);
    // Parses the descriptor of one record; on failure the previous one stays. Returns the result.
    bool setDescriptor(const std::string& text);
    const std::string& filePath() const { return filePath_; }

    // Bytes of one record after its counter byte: the fields up to the last value field, skip
    // fields between them included, in whole bytes.
    std::size_t recordBytes() const;

    // Starts an injection run: opens the file, resets the device, reads the device's free FIFO
    // space as its size, then starts polling. Throws, with nothing started, when the file cannot
    // be opened, no descriptor with a value field has been set, the device has no FIFO (size 0)
    // or a record cannot fit the empty FIFO.
    void start();
    // Waits until the run has ended; the run's error (empty after success) is then in runError().
    // A line longer than kMaxLineBytes ends the run with an error naming the file and the line,
    // and an error reading the file ends it at once with "Cannot read file '<path>'" and the
    // system's reason where it is known (": Is a directory"); either once the records read before
    // it have been injected.
    void waitDone();
    const std::string& runError() const { return runError_; }

    // One injection cycle, on the poller's thread.
    void poll() override;

    // Prepares a run as start() does without starting the thread, so that cycles can be driven by
    // calling poll() directly.
    void beginRun();
    // True from beginRun until the run has ended.
    bool runActive() const { return runActive_; }

    void setStallTimeout(int64_t milliseconds) { stallTimeoutMs_ = milliseconds; }
    void setClock(Clock clock);
    // Null restores the default: the path opened read-only, in binary mode.
    void setOpener(Opener opener);

private:
    void cycle(bool& progress);
    void reportError(const std::exception& error);
    void finishRun(const std::string& error);

    Poco::Event done_{Poco::Event::EVENT_AUTORESET};
    std::string filePath_;
    Opener opener_;
    std::unique_ptr<std::istream> file_;  // open during a run
    bool atEnd_ = false;        // the whole file has been read
    std::size_t lineNumber_ = 0;  // lines read from the file in this run
    std::string readError_;     // why the file cannot be read further; ends the run
    uint8_t counter_ = 0;       // number of the next record
    uint16_t fifoSize_ = 0;     // free FIFO space at the start of the run
    int32_t lastFree_ = -1;     // free space seen by the previous cycle (-1: none yet)
    DataDescriptor descriptor_;
    bool runActive_ = false;
    std::string runError_;
    int64_t stallTimeoutMs_ = kDefaultStallTimeoutMs;
    int64_t lastProgressMs_ = 0;
    Clock clock_;
};
