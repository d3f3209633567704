// quorix entry point: builds the application, lets it parse the command line and runs it.
#include "console/app_run.h"
#include "quorix/quorix.h"

static_assert(kExitConfig == Poco::Util::Application::EXIT_CONFIG, "the option framework's exit code");

int main(int argc, char** argv) {
    return runConsoleApplication<Quorix>(argc, argv);
}
