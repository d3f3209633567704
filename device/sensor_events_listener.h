#pragma once
// Class-layer receiver of sensor events: what a DeviceClient forwards its device's events to,
// and the interface every stage and consumer of the event pipeline implements.
#include "device/sensor_event.h"

class SensorEventsListener {
public:
    virtual ~SensorEventsListener() = default;
    // The event is valid during the call only.
    virtual void onSensorEvent(const SensorEvent& event) = 0;
};
