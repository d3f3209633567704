#pragma once
// A DeviceClient over the scriptable fake device: its events go to the client's listener, and
// set-up and clean-up do nothing, so a test drives the routines itself.
#include "device/device_client.h"
#include "sim/fake_device.h"

namespace qelsim {

class FakeClient : public DeviceClient {
public:
    explicit FakeClient(FakeDevice& fake) : DeviceClient(nullptr, &fake.device) {
        fake.device.listener = &listener;
    }
    void setup() override {}
    void cleanup() override {}
};

}  // namespace qelsim
