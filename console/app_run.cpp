/*
 * Stops the device's polling, then cleans up its client; any exception from either step is
 * reported on stderr and makes the result 1 instead of 0.
 */
#include "console/app_run.h"

#include "device/device_client.h"

int shutDownDevice(const std::function<void()>& stopPolling, DeviceClient& client) {
    int result = 0;
    try {
        stopPolling();
        client.cleanup();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Caught exception '%s' on device clean-up\n", e.what());
        result = 1;
    } catch (...) {
        std::fputs("Caught undefined exception on device clean-up\n", stderr);
        result = 1;
    }
    // Flushed whether clean-up failed or not, so earlier output is written out before the caller
    // exits.
    std::fflush(stdout);
    return result;
}
