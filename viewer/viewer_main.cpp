/*
 * Handles version and help requests at once. Otherwise it starts the render thread, reads standard
 * input on this thread until it ends, then stops the renderer and waits for it.
 */
#include "viewer/viewer_main.h"

#include "viewer/kubivo_input.h"
#include "viewer/kubivo_options.h"
#include "viewer/kubivo_refresh.h"

#include <Poco/Thread.h>

#include <cstdio>
#include <string>
#include <vector>

namespace kubivo {

int viewerMain(int argc, char** argv) {
    // With argc 0 there is no program name to skip, so an empty list is built.
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    ParsedCommandLine command = parseCommandLine(args);
    if (command.action == Action::Version) {
        std::fputs(versionText().c_str(), stdout);
        return 0;
    }
    if (command.action == Action::Help) {
        std::fputs(usageText().c_str(), stdout);
        return 0;
    }

    KubivoRefresh refresh(command.options);
    Poco::Thread renderThread("KubivoRefresh");
    renderThread.start(refresh);
    readInput(stdin, command.options.euler, refresh);
    // Stop is requested only after the input has ended; join then waits for the last frame and the
    // teardown.
    refresh.requestStop();
    renderThread.join();
    return 0;
}

}  // namespace kubivo
