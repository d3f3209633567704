/*
 * Turns a poller error into an immediate exit with status 1, with a message built from the error's
 * what() text.
 */
#include "console/poll_error_exit.h"

#include <string>

#include "platform/immediate_exit.h"

void PollErrorExit::onError(DeviceClient*, const std::exception& error) {
    exitImmediately(std::string("Got error '") + error.what() + "' while polling device.\n" +
                        "Aborting program execution.\n",
                    1);
}
