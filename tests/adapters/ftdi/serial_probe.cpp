// A small program the serial tests start as a child process, so that each run sees the vendor
// libraries its environment offers (LD_LIBRARY_PATH) and nothing an earlier test loaded:
//   serial_probe adapter <name> [key=value ...]   create the adapter client and open it
//   serial_probe smart <port>                     build a SmartUartAdapter and open it
// The result goes to standard output ("opened ..."), failures to standard error with exit code 1.
// With --fake-log as the first argument the simulated FTDI library's call log follows on
// standard output when that library was loaded.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "adapters/core/host_adapter_client.h"
#include "adapters/core/host_adapter_factory.h"
#include "adapters/uart/uart_transport.h"
#include "device/qel_msg.h"

namespace {

// The adapters load the vendor libraries with local binding, so the log entry is looked up in the
// D2XX library the process already has (RTLD_NOLOAD: never loaded here for the first time).
void printFakeLog() {
    using LogFunction = const char* (*)();
    void* library = dlopen("libftd2xx.so", RTLD_NOW | RTLD_NOLOAD);
    if (library == nullptr) return;
    auto log = reinterpret_cast<LogFunction>(dlsym(library, "fake_ftdi_call_log"));
    if (log != nullptr) std::printf("--- library calls\n%s", log());
    dlclose(library);
}

int openAdapter(int argc, char** argv) {
    AdapterOptions options;
    for (int i = 1; i < argc; ++i) {
        const char* eq = std::strchr(argv[i], '=');
        if (eq != nullptr) options[std::string(argv[i], static_cast<size_t>(eq - argv[i]))] = eq + 1;
    }
    std::unique_ptr<HostAdapterClient> client(createHostAdapterClient(argv[0], options));
    if (!client) {
        std::fprintf(stderr, "unknown adapter %s\n", argv[0]);
        return 1;
    }
    client->open();
    std::printf("opened %s read=%u write=%u\n", client->name(), client->serif.max_read_size,
                client->serif.max_write_size);
    return 0;
}

int openSmart(const char* port) {
    SmartUartAdapter smart(port);
    std::printf("inner=%s\n",
                dynamic_cast<Ft232UartAdapter*>(&smart.inner()) != nullptr ? "ft232" : "serial");
    smart.open();
    std::printf("opened\n");
    smart.close();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    qel_msg_setup(QEL_MSG_LEVEL_DEBUG, qel_msg_print_stderr);
    int first = 1;
    const bool fakeLog = argc > 1 && std::strcmp(argv[1], "--fake-log") == 0;
    if (fakeLog) ++first;
    if (argc - first < 2) {
        std::fprintf(stderr, "usage: serial_probe [--fake-log] adapter|smart ...\n");
        return 2;
    }
    int rc = 1;
    try {
        if (std::strcmp(argv[first], "adapter") == 0) {
            rc = openAdapter(argc - first - 1, argv + first + 1);
        } else if (std::strcmp(argv[first], "smart") == 0) {
            rc = openSmart(argv[first + 1]);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        rc = 1;
    }
    if (fakeLog) printFakeLog();
    return rc;
}
