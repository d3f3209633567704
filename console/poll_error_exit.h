#pragma once
// The poll-error handler of a console program: a poller that fails ends the process at once, with
// the error on standard error and exit code 1 (the prompt and other threads are not waited for).
#include "console/device_poller.h"

class PollErrorExit : public DeviceErrorHandler {
public:
    // "Got error '<what>' while polling device.\nAborting program execution.\n", then exit 1.
    void onError(DeviceClient* client, const std::exception& error) override;
};
