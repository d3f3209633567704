#pragma once
// What the viewer commands ("cube", "skybox") share: one viewer program per sensor, started on
// request and fed one text line per data event of its sensor. A command listens to the event
// dispatcher while it has viewers; "off", the command's destruction or the viewer's own end
// closes a viewer.
#include <Poco/Exception.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/os_mutex_guard.h"
#include "console/command.h"
#include "console/viewer_process.h"
#include "device/sensor_events_listener.h"

class SensorEventsDispatcher;

// The viewer program was not found where the command looks for it. what() is the message.
class ViewerNotFoundException : public Poco::NotFoundException {
public:
    explicit ViewerNotFoundException(const std::string& message)
        : Poco::NotFoundException(message) {}
    const char* what() const noexcept override { return message().c_str(); }
};

// One running viewer.
struct ViewerRecord {
    std::unique_ptr<ViewerProcess> process;
    bool euler = false;            // cube: started with "--euler"
    bool setRefPending = false;    // cube: take the next quaternion as the reference
    bool resetRefPending = false;  // cube: go back to the identity reference at the next one
    float reference[4] = {1.0f, 0.0f, 0.0f, 0.0f};  // cube: w, x, y, z
};

class ViewerCommand : public Command, public SensorEventsListener {
public:
    // Leaves the dispatcher and closes every viewer.
    ~ViewerCommand() override;

    // Data events (status 0) of a sensor with a viewer become a line to that viewer, handed
    // over without waiting for it: a viewer that does not read loses the lines its pipe cannot
    // take, and how many is reported once it reads again or is closed. A viewer whose process
    // has ended, or that no longer takes input, is reaped, reported on standard error and
    // forgotten; the command stays registered at the dispatcher.
    void onSensorEvent(const SensorEvent& event) override;

    // Looks for the viewer program, unless found before: in the current working directory,
    // then in the directory of the home variable when it is set, then in the program directory
    // given at construction when not empty. The first executable regular file is kept.
    bool findViewerExecutable();
    // Starts a viewer for the sensor (nothing when it has one); registers the command at the
    // dispatcher when this is the first viewer. Throws ViewerNotFoundException when there is no
    // viewer program, and what the start of the process throws.
    void startViewer(int sensor);
    // Closes the viewer of the sensor (nothing when it has none); leaves the dispatcher when that
    // was the last viewer.
    void stopViewer(int sensor);
    // Kills the sensor's viewer, waits for it and forgets it; false when it had none.
    bool eraseViewer(int sensor);

    // The viewer program found; empty until found.
    std::string viewerPath();
    // Number of viewers, and the process id of a sensor's viewer (-1 for none).
    std::size_t viewerCount();
    long viewerPid(int sensor);

protected:
    // program: file name of the viewer, or its path relative to each directory searched; homeVariable: the environment variable naming a
    // directory to look in; programDir: the folder of the running program.
    ViewerCommand(const std::string& name, const std::string& shortHelp,
                  const std::string& longHelp, SensorEventsDispatcher* dispatcher,
                  const std::string& programDir, const std::string& program,
                  const std::string& homeVariable);

    // Holds the viewer lock for one scope (recursive).
    class Lock : public OsMutexGuard {
    public:
        explicit Lock(ViewerCommand& command);
    };

    // The record of a sensor, or null; call under the lock.
    ViewerRecord* findRecord(int sensor);

    // Leaves the dispatcher and closes every viewer. The final classes call it first thing in
    // their destructor, so no event reaches a half-destroyed command.
    void closeAll();

    // The arguments of a new viewer of the sensor (the program path not included).
    virtual std::vector<std::string> viewerArguments(int sensor) = 0;
    // Completes the record of a viewer that has just started.
    virtual void initRecord(ViewerRecord& record);
    // Writes the line of a data event (q: the first four payload floats) to the viewer; false
    // when the viewer did not take it.
    virtual bool sendQuaternion(ViewerRecord& record, const float q[4]) = 0;

    // The values, each followed by one blank, then a line end; numbers as a text stream writes
    // a float by default (up to six significant digits).
    static std::string valuesLine(const float* values, std::size_t count);

private:
    // Under the lock: starts a viewer unless the sensor has one (false then).
    bool launchViewer(int sensor);
    // Under the lock: forgets, after reporting, every viewer whose process has ended (at a start).
    void closeEndedViewers();
    void reportEnded(uint32_t sensor);
    // How messages call the viewer of the sensor: "<program> viewer of <sensor type>".
    std::string viewerName(uint32_t sensor) const;

    SensorEventsDispatcher* dispatcher_;
    void* viewerLock_;
    const std::string programDir_;
    const std::string program_;
    const std::string homeVariable_;
    std::string viewerPath_;
    std::map<uint32_t, std::unique_ptr<ViewerRecord>> viewers_;  // by full sensor value
};
