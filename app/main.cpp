// quorix entry point: builds the application, lets it parse the command line and runs it.
#include <Poco/AutoPtr.h>
#include <Poco/Exception.h>

#include <cstdio>
#include <exception>

#include "platform/broken_pipe.h"
#include "app/quorix.h"

int main(int argc, char** argv) {
    ignoreBrokenPipeSignal();
    Poco::AutoPtr<Quorix> app = new Quorix;
    try {
        app->parseCommandLine(argc, argv);
    } catch (const Poco::Exception& e) {
        app->logger().log(e);
        return Poco::Util::Application::EXIT_CONFIG;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return Poco::Util::Application::EXIT_CONFIG;
    }
    return app->run();
}
