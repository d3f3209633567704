#pragma once
// DeviceClients over the scriptable fake device; their events go to the client's listener.
#include "device/device_client.h"
#include "sim/fake_device.h"

namespace qelsim {

// Set-up and clean-up do nothing, so a test drives the routines itself.
class FakeClient : public DeviceClient {
public:
    explicit FakeClient(FakeDevice& fake) : DeviceClient(nullptr, &fake.device) {
        fake.device.listener = &listener;
    }
    void setup() override {}
    void cleanup() override {}
};

// Set-up calls the debugger hook, then the device's setup routine; clean-up is the device's
// cleanup routine; both under the lock, failing as the routines are scripted to.
class ScriptedClient : public DeviceClient {
public:
    explicit ScriptedClient(FakeDevice& fake) : DeviceClient(nullptr, &fake.device) {
        fake.device.listener = &listener;
    }
    void setup() override {
        DeviceLockGuard guard(locker);
        callDebuggerHook();
        checkRc(device_call(device, &DeviceRoutines::setup), "Device setup failed");
    }
    void cleanup() override {
        DeviceLockGuard guard(locker);
        checkRc(device_call(device, &DeviceRoutines::cleanup), "Device cleanup failed");
    }
};

}  // namespace qelsim
