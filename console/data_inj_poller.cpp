// Data injection runs: file lines to numbered records to the device FIFO.
#include "console/data_inj_poller.h"

#include <Poco/Exception.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <istream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "device/device_client.h"
#include "device/qel_msg.h"

namespace {

int64_t steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// POCO keeps the detail of an error in its display text; what() holds only its name.
std::string errorText(const std::exception& error) {
    if (const auto* pocoError = dynamic_cast<const Poco::Exception*>(&error)) {
        return pocoError->displayText();
    }
    return error.what();
}

// Fill level below which a cycle waits: the device's free space must be above 70 % of the FIFO
// size before a batch is built.
bool enoughRoom(uint16_t freeBytes, uint16_t fifoSize) {
    return freeBytes > static_cast<uint32_t>(fifoSize) * 70 / 100;
}

std::unique_ptr<std::istream> openForReading(const std::string& path) {
    auto file = std::make_unique<std::ifstream>(path, std::ios::in | std::ios::binary);
    if (!file->is_open()) return nullptr;
    return file;
}

// The system's reason for a read error ("Is a directory"), where the error carries an error
// number (the file buffer's do); empty otherwise.
std::string readErrorReason(const std::exception& error) {
    const auto* systemError = dynamic_cast<const std::system_error*>(&error);
    if (systemError == nullptr) return {};
    const std::error_code& code = systemError->code();
    if (code.category() != std::generic_category() && code.category() != std::system_category()) return {};
    return code.message();
}

enum class LineRead { Line, End, TooLong, Failed };

// Reads the next line as std::getline does (the line feed taken, not kept; End at the end of input
// with nothing read), but gives up with TooLong once more than maxBytes characters came without a
// line feed, so that a file without line ends never fills memory. An error of the stream's buffer
// (the file buffer throws one when a read fails) sets badbit, as std::getline does, and gives
// Failed with the error's reason in `reason` where it is known; the part of a line read before it
// is dropped.
LineRead readLineWithin(std::istream& in, std::string& line, std::size_t maxBytes, std::string& reason) {
    using Traits = std::istream::traits_type;
    line.clear();
    const std::istream::sentry ready(in, true);
    if (!ready) return LineRead::End;
    std::streambuf* buffer = in.rdbuf();
    for (;;) {
        Traits::int_type c;
        try {
            c = buffer->sbumpc();
        } catch (const std::exception& error) {
            reason = readErrorReason(error);
            in.setstate(std::ios::badbit);
            return LineRead::Failed;
        }
        if (Traits::eq_int_type(c, Traits::eof())) {
            in.setstate(line.empty() ? std::ios::eofbit | std::ios::failbit : std::ios::eofbit);
            return line.empty() ? LineRead::End : LineRead::Line;
        }
        if (Traits::to_char_type(c) == '\n') return LineRead::Line;
        if (line.size() == maxBytes) return LineRead::TooLong;
        line.push_back(Traits::to_char_type(c));
    }
}

}  // namespace

DataInjPoller::DataInjPoller(DeviceClient* device)
    : DevicePoller(device), opener_(openForReading), clock_(steadyMs) {
    setPeriod(kPeriodMs);
}

DataInjPoller::~DataInjPoller() {
    stop();
    file_.reset();
}

void DataInjPoller::setFilePath(const std::string& path) {
    filePath_ = path;
}

bool DataInjPoller::setDescriptor(const std::string& text) {
    return descriptor_.parse(text);
}

void DataInjPoller::setClock(Clock clock) {
    clock_ = clock ? std::move(clock) : Clock(steadyMs);
}

void DataInjPoller::setOpener(Opener opener) {
    opener_ = opener ? std::move(opener) : Opener(openForReading);
}

std::size_t DataInjPoller::recordBytes() const {
    std::size_t bits = 0;
    std::size_t valueEnd = 0;
    for (const DescriptorField& field : descriptor_.fields()) {
        bits += static_cast<std::size_t>(field.width);
        if (!field.skip) valueEnd = bits;
    }
    return (valueEnd + 7) / 8;
}

void DataInjPoller::start() {
    if (isRunning()) throw std::runtime_error("A data injection is already running");
    // The thread of a previous run may still be ending: it is joined before anything changes.
    stop();
    beginRun();
    try {
        DevicePoller::start();
    } catch (...) {
        runActive_ = false;
        file_.reset();
        throw;
    }
}

void DataInjPoller::beginRun() {
    qel_msg(QEL_MSG_LEVEL_DEBUG, "Opening file %s", filePath_.c_str());
    file_ = opener_(filePath_);
    if (!file_) throw std::runtime_error("Cannot open file '" + filePath_ + "'");
    // Records of a counter byte alone would reach the device as if they were data.
    if (descriptor_.valueCount() == 0) {
        file_.reset();
        throw std::runtime_error(
            "Data injection refused: the record descriptor has no value field (set one with "
            "\"datainj filedescriptor=...\")");
    }
    atEnd_ = false;
    lineNumber_ = 0;
    readError_.clear();
    counter_ = 0;
    lastFree_ = -1;
    uint16_t size = 0;
    try {
        device()->reset();
        device()->getFifoSize(&size);
    } catch (...) {
        file_.reset();
        throw;
    }
    fifoSize_ = size;
    // Either would leave the run waiting for room that never comes.
    if (fifoSize_ == 0) {
        file_.reset();
        throw std::runtime_error(
            "Data injection refused: the device has no FIFO for injected data (FIFO size 0)");
    }
    const std::size_t record = 1 + recordBytes();
    if (record > fifoSize_) {
        file_.reset();
        throw std::runtime_error("Data injection refused: a record of " + std::to_string(record) +
                                 " bytes (counter included) does not fit the device FIFO of " +
                                 std::to_string(fifoSize_) + " bytes");
    }
    done_.reset();
    runError_.clear();
    runActive_ = true;
    lastProgressMs_ = clock_();
}

void DataInjPoller::waitDone() {
    done_.wait();
}

void DataInjPoller::poll() {
    if (!runActive_) return;
    bool progress = false;
    try {
        cycle(progress);
    } catch (const std::exception& error) {
        reportError(error);
    }
    if (!runActive_) return;
    const int64_t now = clock_();
    if (progress) {
        lastProgressMs_ = now;
    } else if (now - lastProgressMs_ >= stallTimeoutMs_) {
        finishRun("Data injection timed out: no progress for " + std::to_string(now - lastProgressMs_) +
                  " ms (" + std::to_string(std::max<int32_t>(lastFree_, 0)) + " of " +
                  std::to_string(fifoSize_) + " FIFO bytes free)");
    }
}

// One cycle: when enough of the FIFO is free, packs as many lines as fit into one batch and
// injects it; once the file is read and the FIFO is empty again, the run ends.
void DataInjPoller::cycle(bool& progress) {
    uint16_t freeBytes = 0;
    device()->getFifoSize(&freeBytes);
    // The device draining its FIFO is progress; the FIFO filling up after an injection is not.
    if (lastFree_ >= 0 && freeBytes > lastFree_) progress = true;
    lastFree_ = freeBytes;
    if (!enoughRoom(freeBytes, fifoSize_)) return;

    const std::size_t record = recordBytes();
    std::vector<uint8_t> buffer(freeBytes, 0);
    std::size_t pos = 0;
    std::string line;
    std::string reason;
    while (!atEnd_ && buffer.size() - pos >= 1 + record) {
        const LineRead read = readLineWithin(*file_, line, kMaxLineBytes, reason);
        if (read == LineRead::TooLong) {
            atEnd_ = true;
            readError_ = "Cannot read file '" + filePath_ + "': line " + std::to_string(lineNumber_ + 1) +
                         " is longer than " + std::to_string(kMaxLineBytes) +
                         " bytes, the most an injection file line may hold";
            break;
        }
        if (read == LineRead::Failed) {
            atEnd_ = true;
            readError_ = "Cannot read file '" + filePath_ + "'" + (reason.empty() ? "" : ": " + reason);
            break;
        }
        if (read == LineRead::End) {
            atEnd_ = true;
            break;
        }
        ++lineNumber_;
        progress = true;
        if (file_->eof()) atEnd_ = true;  // a last line without line end
        // Files written on Windows end their lines with CR LF.
        if (!line.empty() && line.back() == '\r') line.pop_back();

        uint8_t* slot = buffer.data() + pos;
        const std::size_t room = buffer.size() - pos;
        std::size_t used = 0;
        bool readable = true;
        try {
            used = descriptor_.encode(line, slot + 1, room - 1);
        } catch (const std::exception& error) {
            reportError(error);
            readable = false;
        }
        if (readable && used == record) {
            slot[0] = counter_++;
            pos += 1 + record;
        } else {
            // Dropped: the next line takes its place and its number; no bit of it may remain.
            std::fill(slot, slot + std::min(room, 1 + used), uint8_t{0});
        }
    }

    if (pos > 0) device()->injectData(buffer.data(), static_cast<int>(pos));
    // What was read before the file failed is in; nothing more will come of it.
    if (!readError_.empty()) {
        finishRun(readError_);
        return;
    }
    if (pos == 0 && atEnd_ && freeBytes >= fifoSize_) finishRun("");
}

void DataInjPoller::reportError(const std::exception& error) {
    if (DeviceErrorHandler* handler = errorHandler()) {
        handler->onError(device(), error);
    } else {
        qel_msg(QEL_MSG_LEVEL_ERROR, "Data injection error: %s", errorText(error).c_str());
    }
}

void DataInjPoller::finishRun(const std::string& error) {
    requestStop();
    file_.reset();
    runError_ = error;
    runActive_ = false;
    done_.set();
}
