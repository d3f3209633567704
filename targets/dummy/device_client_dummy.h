#pragma once
// Device client of the targets "dummy" and "dummycmodel": the dummy device, with no hardware and
// no use of its adapter.
#include <string>

#include "device/device_client.h"
#include "targets/dummy/device_dummy.h"

class DeviceClientDummy : public DeviceClient {
public:
    // The dummy device on the wall clock (qel_get_time_us), or on the given time source.
    explicit DeviceClientDummy(HostAdapterClient* adapter,
                               device_dummy_clock_t clock = nullptr);
    ~DeviceClientDummy() override;

    // Nothing to bring up or shut down: the device's own setup and cleanup routines are not used.
    void setup() override;
    void cleanup() override;
    // The dummy device takes no image: always fails ("Device instance fail").
    void setImagePath(int which, const std::string& path) override;

private:
    device_dummy dummy_;
};
