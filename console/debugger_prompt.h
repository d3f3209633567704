#pragma once
// The debugger hook of a console program: before the device is set up (option "debug", or the
// target options "debug"/"jtag"), and after a failed set-up, the user is asked to attach a
// debugger and the program waits for a line.
#include "device/device_client.h"

class DebuggerPrompt : public DeviceDebuggerHook {
public:
    // Writes "Attach debugger now if you wish..." to standard error and waits for Enter (on the
    // terminal, else one line of standard input).
    void call(DeviceClient* client) override;
};
