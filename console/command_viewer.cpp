/*
 * Runs one external viewer process per sensor and feeds it a text line for each data event of that
 * sensor. Commands call startViewer and stopViewer on the main thread, and the dispatcher's
 * delivery thread calls onSensorEvent; both sides share the viewer map and the cached program path
 * under one recursive mutex. The command is added to the dispatcher when its first viewer starts,
 * and removed when the last viewer is stopped or when closeAll runs. Dispatcher calls are always
 * made outside the viewer lock, because a delivery holds the dispatcher's lock while it takes the
 * viewer lock.
 */
#include "console/command_viewer.h"

#include <Poco/Environment.h>
#include <Poco/File.h>
#include <Poco/Path.h>

#include <cstdio>
#include <cstring>
#include <locale>
#include <sstream>
#include <stdexcept>

#include "platform/broken_pipe.h"
#include "console/sensor_events_dispatcher.h"
#include "platform/os.h"
#include "device/sensor_types.h"

ViewerCommand::Lock::Lock(ViewerCommand& command)
    : OsMutexGuard(command.viewerLock_, "Cannot lock the viewer list") {}

ViewerCommand::ViewerCommand(const std::string& name, const std::string& shortHelp,
                             const std::string& longHelp, SensorEventsDispatcher* dispatcher,
                             const std::string& programDir, const std::string& program,
                             const std::string& homeVariable)
    : Command(name, shortHelp, longHelp),
      dispatcher_(dispatcher),
      viewerLock_(nullptr),
      programDir_(programDir),
      program_(program),
      homeVariable_(homeVariable) {
    if (dispatcher_ == nullptr) {
        throw Poco::NullPointerException(name + " needs a dispatcher");
    }
    // A non-zero result or a null handle both count as failure; the dispatcher pointer is checked
    // first, so a null one throws before any mutex is made.
    if (os_mutex_create(&viewerLock_) != 0 || viewerLock_ == nullptr) {
        throw std::runtime_error("Cannot create mutex");
    }
    // A viewer that goes away must make the next write fail, not end this process.
    ignoreBrokenPipeSignal();
}

ViewerCommand::~ViewerCommand() {
    // closeAll takes the mutex, so it must run before the mutex is destroyed.
    closeAll();
    os_mutex_destroy(viewerLock_);
}

void ViewerCommand::closeAll() {
    // The dispatcher first, outside the viewer lock: a delivery in progress finishes first.
    dispatcher_->removeListener(this);
    Lock lock(*this);
    viewers_.clear();  // each record's process is killed and reaped as it goes
}

void ViewerCommand::initRecord(ViewerRecord&) {}

bool ViewerCommand::findViewerExecutable() {
    Lock lock(*this);
    // The path is cached: once found, the directories are not searched again for the command's
    // lifetime.
    if (!viewerPath_.empty()) {
        return true;
    }
    std::vector<Poco::Path> directories;
    directories.push_back(Poco::Path::forDirectory(Poco::Path::current()));
    if (Poco::Environment::has(homeVariable_)) {
        directories.push_back(Poco::Path::forDirectory(Poco::Environment::get(homeVariable_)));
    }
    if (!programDir_.empty()) {
        directories.push_back(Poco::Path::forDirectory(programDir_));
    }
    for (Poco::Path candidate : directories) {
        candidate.resolve(Poco::Path(program_));  // a file name, or a relative path
        candidate.makeAbsolute();
        const std::string path = candidate.toString();
        try {
            Poco::File file(path);
            // A directory of that name, or a file without execute permission, is skipped and the
            // search moves to the next directory.
            if (file.exists() && file.isFile() && file.canExecute()) {
                viewerPath_ = path;
                return true;
            }
        } catch (const Poco::Exception&) {
            // Not readable: not a candidate.
        }
    }
    return false;
}

bool ViewerCommand::launchViewer(int sensor) {
    if (!findViewerExecutable()) {
        throw ViewerNotFoundException(program_ + " executable not found!");
    }
    // A negative sensor value wraps to a large key; findRecord and eraseViewer cast the same way,
    // so lookups stay consistent.
    const uint32_t key = static_cast<uint32_t>(sensor);
    if (viewers_.count(key) != 0) {
        return false;
    }
    // If starting the process throws, the unique_ptr frees the record and nothing is added to the
    // map.
    std::unique_ptr<ViewerRecord> record(new ViewerRecord);
    record->process.reset(new ViewerProcess(viewerPath_, viewerArguments(sensor),
                                            viewerName(static_cast<uint32_t>(sensor))));
    initRecord(*record);
    viewers_.emplace(key, std::move(record));
    return true;
}

void ViewerCommand::startViewer(int sensor) {
    bool first = false;
    {
        Lock lock(*this);
        closeEndedViewers();
        // first is true only when a new viewer was launched and it is now the only one, for
        // example after closeEndedViewers emptied the map.
        first = launchViewer(sensor) && viewers_.size() == 1;
    }
    // After the viewer lock: the delivery thread takes the dispatcher's lock, then ours.
    if (first) {
        dispatcher_->addListener(this);
    }
}

void ViewerCommand::stopViewer(int sensor) {
    bool last = false;
    {
        Lock lock(*this);
        // last is false when the sensor had no viewer, so stopping an unknown sensor never leaves
        // the dispatcher.
        last = eraseViewer(sensor) && viewers_.empty();
    }
    if (last) {
        dispatcher_->removeListener(this);
    }
}

bool ViewerCommand::eraseViewer(int sensor) {
    // The lock is recursive, so stopViewer and onSensorEvent can call this while they already hold
    // it.
    Lock lock(*this);
    auto it = viewers_.find(static_cast<uint32_t>(sensor));
    if (it == viewers_.end()) {
        return false;
    }
    // The process is stopped explicitly before its record is destroyed.
    it->second->process->stop();
    viewers_.erase(it);
    return true;
}

ViewerRecord* ViewerCommand::findRecord(int sensor) {
    auto it = viewers_.find(static_cast<uint32_t>(sensor));
    return it == viewers_.end() ? nullptr : it->second.get();
}

std::string ViewerCommand::viewerName(uint32_t sensor) const {
    return program_ + " viewer of " + qel_sensor_type_name(sensor);
}

void ViewerCommand::reportEnded(uint32_t sensor) {
    std::fprintf(stderr, "%s has ended\n", viewerName(sensor).c_str());
    std::fflush(stderr);
}

void ViewerCommand::closeEndedViewers() {
    for (auto it = viewers_.begin(); it != viewers_.end();) {
        if (it->second->process->hasEnded()) {
            const uint32_t sensor = it->first;
            // erase returns the next iterator, which keeps the loop valid while entries are
            // removed.
            it = viewers_.erase(it);
            reportEnded(sensor);
        } else {
            ++it;
        }
    }
}

void ViewerCommand::onSensorEvent(const SensorEvent& event) {
    // Non-data events return before the lock is taken, so they never wait on the viewer list.
    if (event.status != SENSOR_EVENT_DATA) {
        return;
    }
    Lock lock(*this);
    ViewerRecord* record = findRecord(static_cast<int>(event.sensor));
    if (record == nullptr) {
        return;
    }
    // Only this event's viewer is looked at: the others are checked at their own events.
    bool sent = false;
    if (!record->process->hasEnded()) {
        float q[4];
        // memcpy copies the first 16 payload bytes into aligned floats instead of reading the
        // payload through a cast pointer.
        std::memcpy(q, event.data, sizeof q);
        try {
            sent = sendQuaternion(*record, q);
        } catch (...) {
            sent = false;
        }
    }
    if (!sent) {
        // Ended, or no longer reads: close it, so it is never written to again.
        eraseViewer(static_cast<int>(event.sensor));
        reportEnded(event.sensor);
    }
}

std::string ViewerCommand::valuesLine(const float* values, std::size_t count) {
    // One stream per thread, set up once: a line is written for every data event.
    thread_local std::ostringstream line = [] {
        std::ostringstream stream;
        // The classic locale keeps '.' as the decimal separator, whatever the process locale is.
        stream.imbue(std::locale::classic());
        return stream;
    }();
    // Both the text and the error state are reset, because the stream is reused for every line;
    // for example {1, 0.5, 0, -2} gives "1 0.5 0 -2 " followed by a line end.
    line.str(std::string());
    line.clear();
    for (std::size_t i = 0; i < count; ++i) {
        line << values[i] << ' ';
    }
    line << '\n';
    return line.str();
}

std::string ViewerCommand::viewerPath() {
    Lock lock(*this);
    return viewerPath_;
}

std::size_t ViewerCommand::viewerCount() {
    Lock lock(*this);
    return viewers_.size();
}

long ViewerCommand::viewerPid(int sensor) {
    Lock lock(*this);
    ViewerRecord* record = findRecord(sensor);
    // -1 stands for no viewer; the lookup and the pid read both happen under the lock.
    return record == nullptr ? -1 : record->process->pid();
}
