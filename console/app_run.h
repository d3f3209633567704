#pragma once
// The entry point the console programs share around their application.
#include <Poco/AutoPtr.h>
#include <Poco/Exception.h>

#include <cstdio>
#include <exception>

#include "console/exit_codes.h"
#include "platform/broken_pipe.h"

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
