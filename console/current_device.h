#pragma once
// The device the console commands act on: set once the run has built its device client, cleared
// before that client goes away.
class DeviceClient;

// The current device, or null outside a run.
DeviceClient* currentDevice();
void setCurrentDevice(DeviceClient* client);
