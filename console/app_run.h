#pragma once
// What the console programs share around their application: the entry point that parses the
// command line and runs, and the shut-down of the device.
#include <Poco/AutoPtr.h>
#include <Poco/Exception.h>

#include <cstdio>
#include <exception>
#include <functional>

#include "console/exit_codes.h"
#include "platform/broken_pipe.h"

class DeviceClient;

// main of a console program: SIGPIPE ignored, the application built, its command line parsed (what
// the option framework rejects is reported and gives kExitConfig), then run.
template <typename App>
int runConsoleApplication(int argc, char** argv) {
    ignoreBrokenPipeSignal();
    Poco::AutoPtr<App> app = new App;
    try {
        app->parseCommandLine(argc, argv);
    } catch (const Poco::Exception& e) {
        app->logger().log(e);
        return kExitConfig;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return kExitConfig;
    }
    return app->run();
}

// The end of a run: stopPolling, then the client's clean-up. 0, or 1 after "Caught exception '%s'
// on device clean-up" / "Caught undefined exception on device clean-up" on standard error.
// Standard output is flushed.
int shutDownDevice(const std::function<void()>& stopPolling, DeviceClient& client);
