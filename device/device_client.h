#pragma once
// The class-layer face of one device. Every routine of the device becomes a locked operation:
// take the device lock, log at level 4, call the routine (-2 when its slot is null), and turn a
// negative result into an exception through checkRc, releasing the lock in every case.
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "device/check_rc.h"
#include "device/device.h"
#include "device/device_locker.h"
#include "device/sensor_events_listener.h"

class HostAdapterClient;
class DeviceClient;

// Called when the user asked to attach a debugger during set-up; the application implements it.
class DeviceDebuggerHook {
public:
    virtual ~DeviceDebuggerHook() = default;
    virtual void call(DeviceClient* client) = 0;
};

// Requests of a firmware driven by custom commands: the id goes as the configuration type of a
// set_sensor_config call on sensor 0, the payload (little-endian) as its data.
enum CustomCommandId : int {
    CUSTOM_CMD_SENSOR_ENABLE = 4,     // int32 sensor, u32 period in ms
    CUSTOM_CMD_SENSOR_DISABLE = 5,    // int32 sensor
    CUSTOM_CMD_SET_ODR = 6,           // u32 period in ms
    CUSTOM_CMD_SET_POWER_MODE = 7,    // u32 mode 1..6
    CUSTOM_CMD_GET_FW_INFO = 8,       // u32 0
};

class DeviceClient {
public:
    // Stores both pointers (neither owned); listener becomes {forwardEvent, this}.
    DeviceClient(HostAdapterClient* adapter, Device* device);
    virtual ~DeviceClient() = default;

    DeviceClient(const DeviceClient&) = delete;
    DeviceClient& operator=(const DeviceClient&) = delete;

    // Brings the device up / shuts it down; throw on failure.
    virtual void setup() = 0;
    virtual void cleanup() = 0;
    // Image file for one image kind; the base does nothing.
    virtual void setImagePath(int which, const std::string& path);
    // Stores the hook under the lock.
    virtual void setDebuggerHook(DeviceDebuggerHook* hook);
    // Called by the watchdog poller; the base does nothing.
    virtual void pollWatchdog();
    // Fills a 65536-byte buffer with the device's flash; the base does nothing.
    virtual void dumpFlash(uint8_t* buffer);
    // Pushes recorded data into the device; the base does nothing.
    virtual void injectData(const uint8_t* data, int length);
    // Free room of the device FIFO for injection; the base writes 0 and returns 0.
    virtual int getFifoSize(uint16_t* out);
    // Configuration by key; the base handles the default keys only.
    virtual bool setSensorConfig(int sensor, const std::string& key, const std::string& value);
    bool setSensorConfigDefault(int sensor, const std::string& key, const std::string& value);
    virtual bool getSensorConfig(int sensor, const std::string& key, std::string& out);
    bool getSensorConfigDefault(int sensor, const std::string& key, std::string& out);
    // The self_test routine: true for 0; false for -1 and for a positive result; throws for any
    // other negative result.
    virtual bool selfTest(int sensor);

    // Locked operations.
    uint8_t readWhoami();
    void reset();
    void getFwInfo(FwVersion& out);
    void setRunningState(bool run);
    // False when the device answers -1 or -11 (not supported); throws for other errors.
    bool pingSensor(int sensor);
    void startSensor(int sensor);
    void stopSensor(int sensor);
    void setSensorPeriod(int sensor, uint32_t period_us);
    void setSensorTimeout(int sensor, uint32_t timeout_ms);
    void flushSensor(int sensor);
    void setSensorBias(int sensor, const float bias[3]);
    void getSensorBias(int sensor, float bias[3]);
    // Rejects an element outside [-1, 1] (or NaN) without calling the device.
    void setMountingMatrix(int sensor, const float m[9]);
    void getSensorData(int sensor, SensorEvent& out);
    void poll();
    void writeMemsRegister(int sensor, uint16_t reg, const uint8_t* data, uint16_t length);
    void readMemsRegister(int sensor, uint16_t reg, uint8_t* data, uint16_t length);
    // A custom command (CustomCommandId) with length bytes of payload: the device's
    // set_sensor_config on sensor 0. Returns once the device has sent it, whatever it waits for.
    void customCommand(int id, int length, const void* payload);

    // setSensorConfig / getSensorConfig under the lock (the setconfig and getconfig commands).
    bool setSensorConfigLocked(int sensor, const std::string& key, const std::string& value);
    bool getSensorConfigLocked(int sensor, const std::string& key, std::string& out);
    // selfTest (the selftest command).
    bool runSelfTest(int sensor);
    // Stores the receiver of the device's events under the lock.
    void setEventsListener(SensorEventsListener* l);
    // Calls the debugger hook with this client when one is set.
    void callDebuggerHook();

    // on_event of listener: context is the client; hands the event to eventsListener, or drops
    // it when there is none. Runs on the thread of the routine that produced the event.
    static void forwardEvent(const SensorEvent* event, void* context);

    HostAdapterClient* adapter;       // not owned; null for clients with a port of their own
    Device* device;                   // handle inside the subclass's device object; not owned
    DeviceListener listener;          // {forwardEvent, this}, given to the device object
    DeviceDebuggerHook* debuggerHook; // not owned
    DeviceLocker* locker;             // the device lock; null: operations run unlocked
    std::atomic<SensorEventsListener*> eventsListener;  // not owned

private:
    // The one path of every locked operation: lock, log the line (when logFormat is not null),
    // run the routine, then checkRc with failMessage unless the result is one of the
    // notSupported codes. Returns the routine's result.
    template <typename Routine>
    int locked(const char* failMessage, std::initializer_list<int> notSupported, Routine&& routine,
               const char* logFormat, ...) __attribute__((format(printf, 5, 6)));
};
