/*
 * Prints the attach prompt to standard error, then blocks until Enter is pressed.
 */
#include "console/debugger_prompt.h"

#include <cstdio>

#include "platform/key_wait.h"

void DebuggerPrompt::call(DeviceClient*) {
    std::fputs("Attach debugger now if you wish...\n", stderr);
    std::fflush(stderr);
    waitForEnterKey();
}
