// pellix entry point: builds the application, lets it parse the command line and runs it.
#include "console/app_run.h"
#include "pellix/pellix.h"

int main(int argc, char** argv) {
    return runConsoleApplication<pellix::Quorix>(argc, argv);
}
