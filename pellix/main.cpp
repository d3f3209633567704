// pellix entry point: builds the application, lets it parse the command line and runs it.
#include <Poco/AutoPtr.h>
#include <Poco/Exception.h>

#include <cstdio>
#include <exception>

#include "console/exit_codes.h"
#include "pellix/pellix.h"
#include "platform/broken_pipe.h"

int main(int argc, char** argv) {
    ignoreBrokenPipeSignal();
    Poco::AutoPtr<pellix::Quorix> app = new pellix::Quorix;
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
