// Simulated FTDI D2XX + LibFT4222 library. One shared object serves both file names, so the
// FT4222 calls see the handles FT_OpenEx made.
#include "sim/ftdi/fake_ftdi.h"

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "adapters/ftdi/ftdi_api.h"
#include "sim/chip/register_file_chip.h"

using namespace ftdi;

namespace {

// The success status typed as FT_STATUS, returned by the D2XX entry points whose only other
// outcome is the prologue's failure status.
constexpr FT_STATUS kOk = FAKE_FT_OK;

// One simulated device. Its position in State::nodes is the node number that the control calls
// take and that Handle::node stores.
struct Node {
    DWORD type = 0;
    DWORD flags = 0;
    DWORD id = 0;
    DWORD locId = 0;
    std::string serial;
    std::string description;
    LONG comPort = -1;
    bool present = true;
    // Answered by FT4222_GetMaxTransferSize; a config line's maxtransfer key or
    // fake_ftdi_set_max_transfer overrides it.
    uint16_t maxTransfer = 512;
    // Last code given to FT4222_SetClock, reported back by FT4222_GetClock unless a clock answer
    // is set.
    int clockCode = 0;
    // -1 means no byte stream, so FT_Read, FT_Write and FT_GetQueueStatus fail with
    // FAKE_FT_IO_ERROR.
    int streamFd = -1;
    // True only for descriptors that readConfig opened; closeStreams closes only those and leaves
    // a test's own descriptor alone.
    bool ownsStream = false;
    // Each node gets a register file of its own, so two nodes never share chip state unless a test
    // plugs the same chip into both.
    std::unique_ptr<qelsim::RegisterFileChip> ownChip{new qelsim::RegisterFileChip()};
    qelsim::ChipModel* chip = nullptr;  // plugged in by a test; null: ownChip
    // Handles open on the node. Above 0, FT_OpenEx refuses another open and FT_GetDeviceInfoDetail
    // adds bit 1 to the flags.
    int openCount = 0;
};

// Heap-allocated. Its address is the FT_HANDLE given to callers, and findHandle maps it back by
// pointer comparison.
struct Handle {
    int node;
    // Total budget for one FT_Read, counted from the start of the call, not per byte.
    ULONG readTimeoutMs = 0;   // 0: wait until all bytes are in
};

// count is the number of calls still to fail; takeFault ignores an entry once count is 0 or less.
struct Fault {
    int count;
    uint32_t status;
};

// All simulation state. The single recursive mutex guards every field, and every entry point and
// control call takes it first.
struct State {
    std::recursive_mutex lock;
    std::vector<Node> nodes;
    std::vector<std::unique_ptr<Handle>> handles;  // never shrinks while running, so pointers stay
    // Keyed by the entry point's name exactly as it is spelled in the log, e.g. "FT_OpenEx".
    std::map<std::string, Fault> faults;
    std::string log;
    // Snapshot that fake_ftdi_call_log hands out, so the returned pointer stays valid while log
    // keeps growing.
    std::string logCopy;
    // -1 means FT4222_GetClock reports the node's clockCode.
    int clockAnswer = -1;
    // 0 means SPI transfers are not capped.
    uint16_t transferCap = 0;
    // Set once the config file has been read, or once a test calls fake_ftdi_reset or
    // fake_ftdi_add_node; after that the file is never read.
    bool configRead = false;
    // FT_GetDeviceInfoDetail indexes this list, not nodes. Detail indexes stay fixed between list
    // creation and the queries even if a node is unplugged in between.
    std::vector<DWORD> listSnapshot;  // node indexes of the last FT_CreateDeviceInfoList
};

// Created on first use by any entry point or control call, so it does not depend on static
// initialisation order in the process that loads the library.
State& state() {
    static State* s = new State();  // never destroyed: entries may run during process exit
    return *s;
}

void logCall(State& s, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Formats into a 512-byte line, so longer text is truncated by vsnprintf. Each call adds exactly
// one newline-terminated line.
void logCall(State& s, const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    s.log += line;
    s.log += '\n';
}

// Space-separated lowercase pairs, e.g. {0x80, 0x0f} gives "80 0f". The 4-byte piece holds a
// space, two digits and the terminator.
std::string hexBytes(const uint8_t* data, size_t n) {
    std::string text;
    char piece[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(piece, sizeof piece, i == 0 ? "%02x" : " %02x", data[i]);
        text += piece;
    }
    return text;
}

// Closes only the descriptors this library opened; streams handed over by a test stay open.
void closeStreams(State& s) {
    for (Node& n : s.nodes) {
        if (n.ownsStream && n.streamFd >= 0) ::close(n.streamFd);
    }
}

// id and locId grow by one per node: the first node gets locId 0x100 and the second 0x101. Returns
// the new index.
int addNode(State& s, DWORD type, DWORD flags, const std::string& serial,
            const std::string& description, LONG com) {
    Node n;
    n.type = type;
    n.flags = flags;
    n.id = 0x04036015u + static_cast<DWORD>(s.nodes.size());
    n.locId = 0x100 + static_cast<DWORD>(s.nodes.size());
    n.serial = serial;
    n.description = description;
    n.comPort = com;
    s.nodes.push_back(std::move(n));
    return static_cast<int>(s.nodes.size() - 1);
}

// Reads the node table of a child process once, before the first entry point acts.
void readConfig(State& s) {
    // The flag is set before parsing, so an unset, empty or unreadable path also counts as read
    // and is not retried.
    if (s.configRead) return;
    s.configRead = true;
    const char* path = std::getenv("QEL_FAKE_FTDI_CONFIG");
    if (path == nullptr || *path == '\0') return;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string kind;
        words >> kind;
        // e.g. "fail FT_OpenEx 1 3" makes the next FT_OpenEx return 3. A line without a usable
        // count leaves 0, which never fires.
        if (kind == "fail") {
            std::string fn;
            int count = 0;
            uint32_t status = 0;
            words >> fn >> count >> status;
            s.faults[fn] = Fault{count, status};
            continue;
        }
        // Any other first word, including a blank line, skips the line.
        if (kind != "node") continue;
        DWORD type = 0, flags = 0;
        LONG com = -1;
        long maxTransfer = -1;
        std::string serial, description, stream;
        std::string word;
        // Only key=value words count. Words without '=' and unknown keys are skipped.
        while (words >> word) {
            const size_t eq = word.find('=');
            if (eq == std::string::npos) continue;
            const std::string key = word.substr(0, eq);
            const std::string value = word.substr(eq + 1);
            // desc swallows the rest of the line, spaces included: "desc=FT4222 A" gives value
            // "FT4222" plus rest " A", so the description is "FT4222 A".
            if (key == "desc") {
                std::string rest;
                std::getline(words, rest);
                description = value + rest;
                break;
            }
            // Base 0 takes both hex ("0x2") and decimal ("2"); text that does not parse gives 0.
            if (key == "type") type = static_cast<DWORD>(std::strtoul(value.c_str(), nullptr, 0));
            if (key == "flags") flags = static_cast<DWORD>(std::strtoul(value.c_str(), nullptr, 0));
            if (key == "com") com = static_cast<LONG>(std::strtol(value.c_str(), nullptr, 0));
            if (key == "serial") serial = value;
            if (key == "stream") stream = value;
            if (key == "maxtransfer") maxTransfer = std::strtol(value.c_str(), nullptr, 0);
        }
        const int index = addNode(s, type, flags, serial, description, com);
        // -1 marks a missing maxtransfer key, so the node keeps its default of 512.
        if (maxTransfer >= 0) s.nodes[index].maxTransfer = static_cast<uint16_t>(maxTransfer);
        // A stream that fails to open leaves the node with no stream; its I/O calls then fail with
        // FAKE_FT_IO_ERROR.
        if (!stream.empty()) {
            const int fd = ::open(stream.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
            if (fd >= 0) {
                s.nodes[index].streamFd = fd;
                s.nodes[index].ownsStream = true;
            }
        }
    }
}

// A pending fault of the entry point: true (and the status) when this call must fail.
bool takeFault(State& s, const char* function, uint32_t* status) {
    // Each hit uses up one count, so "fail FT_Close 2 4" fails the next two FT_Close calls and the
    // third acts normally. The spent entry stays in the map with count 0.
    auto it = s.faults.find(function);
    if (it == s.faults.end() || it->second.count <= 0) return false;
    --it->second.count;
    *status = it->second.status;
    return true;
}

// Handles erased by FT_Close or fake_ftdi_reset are no longer in the list, so their values give
// null here.
Handle* findHandle(State& s, FT_HANDLE h) {
    for (auto& owned : s.handles) {
        if (owned.get() == h) return owned.get();
    }
    return nullptr;
}

// Common prologue of the calls on a handle: the handle's node, or a failure status.
// Logs the call as "name(serial[,args])".
struct Call {
    State& s;
    // Held for the object's whole life, so the entry point's body runs under the lock unless it
    // unlocks explicitly, as FT_Read and FT_Write do.
    std::unique_lock<std::recursive_mutex> guard;
    Handle* handle = nullptr;
    Node* node = nullptr;
    // Meaningful only when ok is false.
    uint32_t status = FAKE_FT_OK;
    bool ok = false;

    // The call is logged before any check, so injected faults and bad handles still appear in the
    // log. The checks run in this order: injected fault, unknown handle (INVALID_HANDLE),
    // unplugged node (IO_ERROR).
    Call(const char* name, FT_HANDLE h, const std::string& args)
        : s(state()), guard(s.lock) {
        readConfig(s);
        handle = findHandle(s, h);
        node = handle != nullptr ? &s.nodes[static_cast<size_t>(handle->node)] : nullptr;
        // e.g. "FT_Read(FT01,64)". An unknown handle logs "?" in place of the serial.
        logCall(s, "%s(%s%s%s)", name, node != nullptr ? node->serial.c_str() : "?",
                args.empty() ? "" : ",", args.c_str());
        if (takeFault(s, name, &status)) return;
        if (node == nullptr) {
            status = FAKE_FT_INVALID_HANDLE;
            return;
        }
        if (!node->present) {
            status = FAKE_FT_IO_ERROR;
            return;
        }
        ok = true;
    }
};

std::string args(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Limited to 255 characters by the 256-byte buffer.
std::string args(const char* format, ...) {
    char text[256];
    va_list list;
    va_start(list, format);
    std::vsnprintf(text, sizeof text, format, list);
    va_end(list);
    return text;
}

// A plugged-in chip takes precedence; with none, the node's own register file answers.
qelsim::ChipModel& chipOf(Node& node) { return node.chip != nullptr ? *node.chip : *node.ownChip; }

// A chip that stops answering fails the transfer with the D2XX "I/O error" (4), a status the
// FT4222 calls share.
constexpr FT4222_STATUS kTransferIoError = 4;

// Measured on the steady clock, so wall-clock changes do not shorten or stretch a read timeout.
int64_t msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
}

// One SPI transaction of the FT4222 master on the node's chip (miso null: write only). The
// transferred count is capped by fake_ftdi_set_transfer_cap.
FT4222_STATUS spiTransfer(const char* name, FT_HANDLE h, const uint8_t* mosi, uint8_t* miso,
                          uint16_t n, uint16_t* transferred, BOOL isEnd) {
    // Logs at most the first 16 MOSI bytes: a 40-byte write logs 16 hex pairs, then ",40,1" when
    // isEnd is 1.
    Call c(name, h, args("%s,%u,%d", hexBytes(mosi, n > 16 ? 16 : n).c_str(), n, isEnd));
    // Cleared before the status check, so a failing call reports 0 bytes transferred.
    if (transferred != nullptr) *transferred = 0;
    if (!c.ok) return static_cast<FT4222_STATUS>(c.status);
    const qelsim::ChipXfer xfer = chipOf(*c.node).spiTransaction(mosi, miso, n);
    // A timed-out chip fails the whole transfer, and transferred stays 0.
    if (xfer.status == qelsim::ChipXfer::Timeout) return kTransferIoError;
    uint16_t moved = xfer.status == qelsim::ChipXfer::Short && xfer.count < n
                         ? static_cast<uint16_t>(xfer.count)
                         : n;
    if (c.s.transferCap != 0 && moved > c.s.transferCap) moved = c.s.transferCap;
    if (transferred != nullptr) *transferred = moved;
    return FT4222_OK;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Control interface

extern "C" {

// Streams are closed before nodes are cleared, since the clear drops the descriptors. configRead
// stays true, so the config file never refills the table afterwards.
void fake_ftdi_reset(void) {
    State& s = state();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    closeStreams(s);
    s.nodes.clear();
    s.handles.clear();
    s.faults.clear();
    s.log.clear();
    s.clockAnswer = -1;
    s.transferCap = 0;
    s.configRead = true;
    s.listSnapshot.clear();
}

// Marks the config as read, so nodes from the file never mix with a test's own nodes. A null
// string is stored as empty.
int fake_ftdi_add_node(uint32_t type, uint32_t flags, const char* serial, const char* description,
                       int32_t comPort) {
    State& s = state();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    s.configRead = true;
    return addNode(s, type, flags, serial != nullptr ? serial : "",
                   description != nullptr ? description : "", comPort);
}

// An out-of-range node is ignored. A null chip makes chipOf fall back to the node's register file.
void fake_ftdi_set_spi_chip(int node, qelsim::ChipModel* chip) {
    State& s = state();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    if (node < 0 || static_cast<size_t>(node) >= s.nodes.size()) return;
    s.nodes[node].chip = chip;
}

void fake_ftdi_set_max_transfer(int node, uint16_t size) {
    State& s = state();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    if (node >= 0 && static_cast<size_t>(node) < s.nodes.size()) s.nodes[node].maxTransfer = size;
}

// ownsStream is false, so fake_ftdi_reset leaves the test's descriptor open.
void fake_ftdi_set_stream_fd(int node, int fd) {
    State& s = state();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    if (node < 0 || static_cast<size_t>(node) >= s.nodes.size()) return;
    s.nodes[node].streamFd = fd;
    s.nodes[node].ownsStream = false;
}

// The node stays in the table, so its handles still resolve: Call then fails them with IO_ERROR,
// and the next FT_CreateDeviceInfoList leaves the node out.
void fake_ftdi_unplug(int node) {
    State& s = state();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    if (node >= 0 && static_cast<size_t>(node) < s.nodes.size()) s.nodes[node].present = false;
}

void fake_ftdi_set_clock_answer(int code) {
    State& s = state();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    s.clockAnswer = code;
}

void fake_ftdi_set_transfer_cap(uint16_t cap) {
    State& s = state();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    s.transferCap = cap;
}

// Replaces any pending fault of the same name instead of adding to its count.
void fake_ftdi_fail(const char* function, int count, uint32_t status) {
    State& s = state();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    s.faults[function] = Fault{count, status};
}

// The copy stays valid until the next fake_ftdi_call_log, even while calls keep appending to log.
const char* fake_ftdi_call_log(void) {
    State& s = state();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    s.logCopy = s.log;
    return s.logCopy.c_str();
}

void fake_ftdi_clear_log(void) {
    State& s = state();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    s.log.clear();
}

int fake_ftdi_open_count(int node) {
    State& s = state();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    if (node < 0 || static_cast<size_t>(node) >= s.nodes.size()) return 0;
    return s.nodes[node].openCount;
}

// ---------------------------------------------------------------------------------------------
// D2XX entry points

FT_STATUS FT_CreateDeviceInfoList(DWORD* count) {
    // Example: with nodes 0, 1 and 2 and node 1 unplugged, count is 2 and detail index 1 refers to
    // node 2.
    State& s = state();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    readConfig(s);
    logCall(s, "FT_CreateDeviceInfoList()");
    uint32_t status;
    if (takeFault(s, "FT_CreateDeviceInfoList", &status)) return status;
    s.listSnapshot.clear();
    for (size_t i = 0; i < s.nodes.size(); ++i) {
        if (s.nodes[i].present) s.listSnapshot.push_back(static_cast<DWORD>(i));
    }
    if (count != nullptr) *count = static_cast<DWORD>(s.listSnapshot.size());
    return FAKE_FT_OK;
}

FT_STATUS FT_GetDeviceInfoDetail(DWORD index, DWORD* flags, DWORD* type, DWORD* id, DWORD* locId,
                                 void* serialNumber, void* description, FT_HANDLE* handle) {
    State& s = state();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    readConfig(s);
    logCall(s, "FT_GetDeviceInfoDetail(%u)", index);
    uint32_t status;
    if (takeFault(s, "FT_GetDeviceInfoDetail", &status)) return status;
    // Before any FT_CreateDeviceInfoList the snapshot is empty, so every index gives
    // DEVICE_NOT_FOUND.
    if (index >= s.listSnapshot.size()) return FAKE_FT_DEVICE_NOT_FOUND;
    const Node& n = s.nodes[s.listSnapshot[index]];
    // Bit 1 is added while the node has an open handle, on top of its configured flags.
    if (flags != nullptr) *flags = n.flags | (n.openCount > 0 ? 1u : 0u);
    if (type != nullptr) *type = n.type;
    if (id != nullptr) *id = n.id;
    if (locId != nullptr) *locId = n.locId;
    if (serialNumber != nullptr) {
        // Writes at most 16 bytes into the serial buffer (15 characters and the terminator), and
        // at most 64 into the description buffer below.
        std::snprintf(static_cast<char*>(serialNumber), 16, "%s", n.serial.c_str());
    }
    if (description != nullptr) {
        std::snprintf(static_cast<char*>(description), 64, "%s", n.description.c_str());
    }
    if (handle != nullptr) *handle = nullptr;
    return FAKE_FT_OK;
}

// Opens only by serial number, on the first present node with that serial. A node with an open
// handle, or one configured with FT_FLAGS_OPENED, refuses with DEVICE_NOT_OPENED, so at most one
// handle per node is open.
FT_STATUS FT_OpenEx(void* arg, DWORD flags, FT_HANDLE* handle) {
    State& s = state();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    readConfig(s);
    const char* serial = static_cast<const char*>(arg);
    logCall(s, "FT_OpenEx(%s,%u)", serial != nullptr ? serial : "", flags);
    uint32_t status;
    if (takeFault(s, "FT_OpenEx", &status)) return status;
    if (handle == nullptr || serial == nullptr || flags != FT_OPEN_BY_SERIAL_NUMBER) {
        return FAKE_FT_INVALID_PARAMETER;
    }
    for (size_t i = 0; i < s.nodes.size(); ++i) {
        Node& n = s.nodes[i];
        if (!n.present || n.serial != serial) continue;
        if (n.openCount > 0 || (n.flags & FT_FLAGS_OPENED)) return FAKE_FT_DEVICE_NOT_OPENED;
        ++n.openCount;
        s.handles.emplace_back(new Handle{static_cast<int>(i)});
        *handle = s.handles.back().get();
        return FAKE_FT_OK;
    }
    return FAKE_FT_DEVICE_NOT_FOUND;
}

// Does not use the Call prologue, so a handle on an unplugged node can still be closed. An
// injected fault is checked before the handle itself.
FT_STATUS FT_Close(FT_HANDLE h) {
    State& s = state();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    Handle* handle = findHandle(s, h);
    Node* node = handle != nullptr ? &s.nodes[static_cast<size_t>(handle->node)] : nullptr;
    logCall(s, "FT_Close(%s)", node != nullptr ? node->serial.c_str() : "?");
    uint32_t status;
    if (takeFault(s, "FT_Close", &status)) return status;
    if (handle == nullptr) return FAKE_FT_INVALID_HANDLE;
    // Erasing the unique_ptr frees the Handle, so later calls with the same value fail with
    // INVALID_HANDLE.
    --node->openCount;
    for (auto it = s.handles.begin(); it != s.handles.end(); ++it) {
        if (it->get() == handle) {
            s.handles.erase(it);
            break;
        }
    }
    return FAKE_FT_OK;
}

FT_STATUS FT_ResetDevice(FT_HANDLE h) {
    Call c("FT_ResetDevice", h, "");
    return c.ok ? kOk : c.status;
}

FT_STATUS FT_GetComPortNumber(FT_HANDLE h, LONG* com) {
    Call c("FT_GetComPortNumber", h, "");
    if (!c.ok) return c.status;
    if (com != nullptr) *com = c.node->comPort;
    return FAKE_FT_OK;
}

// Loops until n bytes are in. With a timeout it returns FAKE_FT_OK and a partial count once the
// budget runs out: 3 of 8 bytes after 100 ms give got=3.
FT_STATUS FT_Read(FT_HANDLE h, void* buffer, DWORD n, DWORD* got) {
    Call c("FT_Read", h, args("%u", n));
    if (got != nullptr) *got = 0;
    if (!c.ok) return c.status;
    const int fd = c.node->streamFd;
    if (fd < 0) return FAKE_FT_IO_ERROR;
    const ULONG timeoutMs = c.handle->readTimeoutMs;
    c.guard.unlock();  // the wait must not block the test's control calls
    uint8_t* bytes = static_cast<uint8_t*>(buffer);
    DWORD done = 0;
    const auto start = std::chrono::steady_clock::now();
    while (done < n) {
        struct pollfd p {fd, POLLIN, 0};
        // -1 makes poll wait without limit when no read timeout is set.
        int wait = -1;
        if (timeoutMs > 0) {
            const int64_t left = static_cast<int64_t>(timeoutMs) - msSince(start);
            if (left <= 0) break;
            wait = static_cast<int>(left);
        }
        const int rc = poll(&p, 1, wait);
        // poll ran out of time, so the remaining budget is spent; the partial count is returned.
        if (rc == 0) break;
        if (rc < 0) {
            if (errno == EINTR) continue;
            return FAKE_FT_IO_ERROR;
        }
        const ssize_t r = ::read(fd, bytes + done, n - done);
        // A read of 0 means the other end closed the stream, which is reported as an I/O error.
        if (r <= 0) {
            if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            return FAKE_FT_IO_ERROR;
        }
        done += static_cast<DWORD>(r);
    }
    if (got != nullptr) *got = done;
    return FAKE_FT_OK;
}

// Keeps writing after short writes until all n bytes are taken or write fails; there is no
// timeout.
FT_STATUS FT_Write(FT_HANDLE h, void* buffer, DWORD n, DWORD* written) {
    Call c("FT_Write", h, args("%u", n));
    if (written != nullptr) *written = 0;
    if (!c.ok) return c.status;
    const int fd = c.node->streamFd;
    if (fd < 0) return FAKE_FT_IO_ERROR;
    // Released for the same reason as in FT_Read: a blocked write must not hold up the test's
    // control calls.
    c.guard.unlock();
    const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
    DWORD done = 0;
    while (done < n) {
        const ssize_t r = ::write(fd, bytes + done, n - done);
        if (r < 0) {
            if (errno == EINTR) continue;
            return FAKE_FT_IO_ERROR;
        }
        done += static_cast<DWORD>(r);
    }
    if (written != nullptr) *written = done;
    return FAKE_FT_OK;
}

FT_STATUS FT_SetLatencyTimer(FT_HANDLE h, UCHAR ms) {
    Call c("FT_SetLatencyTimer", h, args("%u", ms));
    return c.ok ? kOk : c.status;
}

FT_STATUS FT_SetBaudRate(FT_HANDLE h, ULONG baud) {
    Call c("FT_SetBaudRate", h, args("%u", baud));
    return c.ok ? kOk : c.status;
}

FT_STATUS FT_SetDataCharacteristics(FT_HANDLE h, UCHAR wordLength, UCHAR stopBits, UCHAR parity) {
    Call c("FT_SetDataCharacteristics", h, args("%u,%u,%u", wordLength, stopBits, parity));
    return c.ok ? kOk : c.status;
}

FT_STATUS FT_SetTimeouts(FT_HANDLE h, ULONG readMs, ULONG writeMs) {
    Call c("FT_SetTimeouts", h, args("%u,%u", readMs, writeMs));
    if (!c.ok) return c.status;
    c.handle->readTimeoutMs = readMs;  // writes never wait: the stream takes them at once
    return FAKE_FT_OK;
}

FT_STATUS FT_SetFlowControl(FT_HANDLE h, USHORT flow, UCHAR xon, UCHAR xoff) {
    Call c("FT_SetFlowControl", h, args("0x%x,%u,%u", flow, xon, xoff));
    return c.ok ? kOk : c.status;
}

FT_STATUS FT_SetUSBParameters(FT_HANDLE h, ULONG inSize, ULONG outSize) {
    Call c("FT_SetUSBParameters", h, args("%u,%u", inSize, outSize));
    return c.ok ? kOk : c.status;
}

FT_STATUS FT_SetRts(FT_HANDLE h) {
    Call c("FT_SetRts", h, "");
    return c.ok ? kOk : c.status;
}

#ifndef FAKE_FTDI_WITHOUT_CLRTS
// Compiled only when FAKE_FTDI_WITHOUT_CLRTS is undefined, so a build can leave this symbol out of
// the library.
FT_STATUS FT_ClrRts(FT_HANDLE h) {
    Call c("FT_ClrRts", h, "");
    return c.ok ? kOk : c.status;
}
#endif

FT_STATUS FT_GetQueueStatus(FT_HANDLE h, DWORD* rxBytes) {
    Call c("FT_GetQueueStatus", h, "");
    if (!c.ok) return c.status;
    int waiting = 0;
    // FIONREAD reports the bytes waiting on the stream. No stream, or a failing ioctl, gives
    // FAKE_FT_IO_ERROR.
    if (c.node->streamFd < 0 || ioctl(c.node->streamFd, FIONREAD, &waiting) != 0) {
        return FAKE_FT_IO_ERROR;
    }
    if (rxBytes != nullptr) *rxBytes = static_cast<DWORD>(waiting);
    return FAKE_FT_OK;
}

FT_STATUS FT_GetLatencyTimer(FT_HANDLE h, UCHAR* ms) {
    Call c("FT_GetLatencyTimer", h, "");
    if (!c.ok) return c.status;
    // Always 16, whatever FT_SetLatencyTimer was given.
    if (ms != nullptr) *ms = 16;
    return FAKE_FT_OK;
}

// ---------------------------------------------------------------------------------------------
// LibFT4222 entry points

FT4222_STATUS FT4222_SetClock(FT_HANDLE h, int clock) {
    Call c("FT4222_SetClock", h, args("%d", clock));
    if (!c.ok) return static_cast<FT4222_STATUS>(c.status);
    // Stored per node, so each FT4222 node remembers its own clock code.
    c.node->clockCode = clock;
    return FT4222_OK;
}

FT4222_STATUS FT4222_GetClock(FT_HANDLE h, int* clock) {
    Call c("FT4222_GetClock", h, "");
    if (!c.ok) return static_cast<FT4222_STATUS>(c.status);
    // A fixed answer set by fake_ftdi_set_clock_answer wins over the code that was set on the
    // node.
    if (clock != nullptr) *clock = c.s.clockAnswer >= 0 ? c.s.clockAnswer : c.node->clockCode;
    return FT4222_OK;
}

FT4222_STATUS FT4222_SPIMaster_Init(FT_HANDLE h, int ioLine, int clockDivider, int cpol, int cpha,
                                    uint8_t ssoMap) {
    // Only logs its arguments; the chip model is not configured by it.
    Call c("FT4222_SPIMaster_Init", h,
           args("%d,%d,%d,%d,%u", ioLine, clockDivider, cpol, cpha, ssoMap));
    return c.ok ? FT4222_OK : static_cast<FT4222_STATUS>(c.status);
}

FT4222_STATUS FT4222_GetMaxTransferSize(FT_HANDLE h, uint16_t* maxSize) {
    Call c("FT4222_GetMaxTransferSize", h, "");
    if (!c.ok) return static_cast<FT4222_STATUS>(c.status);
    if (maxSize != nullptr) *maxSize = c.node->maxTransfer;
    return FT4222_OK;
}

FT4222_STATUS FT4222_UnInitialize(FT_HANDLE h) {
    Call c("FT4222_UnInitialize", h, "");
    return c.ok ? FT4222_OK : static_cast<FT4222_STATUS>(c.status);
}

FT4222_STATUS FT4222_SPIMaster_SingleReadWrite(FT_HANDLE h, uint8_t* readBuffer,
                                               uint8_t* writeBuffer, uint16_t n,
                                               uint16_t* transferred, BOOL isEnd) {
    // The FT4222 signature takes the read buffer first, while spiTransfer takes MOSI then MISO, so
    // the two buffers swap places here.
    return spiTransfer("FT4222_SPIMaster_SingleReadWrite", h, writeBuffer, readBuffer, n,
                       transferred, isEnd);
}

FT4222_STATUS FT4222_SPIMaster_SingleWrite(FT_HANDLE h, uint8_t* buffer, uint16_t n,
                                           uint16_t* transferred, BOOL isEnd) {
    // A null MISO makes the transaction write-only on the chip.
    return spiTransfer("FT4222_SPIMaster_SingleWrite", h, buffer, nullptr, n, transferred, isEnd);
}

FT4222_STATUS FT4222_GPIO_Init(FT_HANDLE h, int directions[4]) {
    // A null directions array logs the call with no arguments.
    Call c("FT4222_GPIO_Init", h,
           directions != nullptr
               ? args("%d,%d,%d,%d", directions[0], directions[1], directions[2], directions[3])
               : std::string());
    return c.ok ? FT4222_OK : static_cast<FT4222_STATUS>(c.status);
}

FT4222_STATUS FT4222_GPIO_Write(FT_HANDLE h, int port, BOOL value) {
    Call c("FT4222_GPIO_Write", h, args("%d,%d", port, value));
    return c.ok ? FT4222_OK : static_cast<FT4222_STATUS>(c.status);
}

}  // extern "C"

// The entry points must keep the types the adapters call them with.
static_assert(std::is_same<decltype(&FT_OpenEx), FT_OpenEx_t>::value, "FT_OpenEx");
static_assert(std::is_same<decltype(&FT_Close), FT_Close_t>::value, "FT_Close");
static_assert(std::is_same<decltype(&FT_ResetDevice), FT_ResetDevice_t>::value, "FT_ResetDevice");
static_assert(std::is_same<decltype(&FT_CreateDeviceInfoList), FT_CreateDeviceInfoList_t>::value,
              "FT_CreateDeviceInfoList");
static_assert(std::is_same<decltype(&FT_GetDeviceInfoDetail), FT_GetDeviceInfoDetail_t>::value,
              "FT_GetDeviceInfoDetail");
static_assert(std::is_same<decltype(&FT_GetComPortNumber), FT_GetComPortNumber_t>::value,
              "FT_GetComPortNumber");
static_assert(std::is_same<decltype(&FT_Read), FT_Read_t>::value, "FT_Read");
static_assert(std::is_same<decltype(&FT_Write), FT_Write_t>::value, "FT_Write");
static_assert(std::is_same<decltype(&FT_SetLatencyTimer), FT_SetLatencyTimer_t>::value,
              "FT_SetLatencyTimer");
static_assert(std::is_same<decltype(&FT_SetBaudRate), FT_SetBaudRate_t>::value, "FT_SetBaudRate");
static_assert(std::is_same<decltype(&FT_SetDataCharacteristics),
                           FT_SetDataCharacteristics_t>::value,
              "FT_SetDataCharacteristics");
static_assert(std::is_same<decltype(&FT_SetTimeouts), FT_SetTimeouts_t>::value, "FT_SetTimeouts");
static_assert(std::is_same<decltype(&FT_SetFlowControl), FT_SetFlowControl_t>::value,
              "FT_SetFlowControl");
static_assert(std::is_same<decltype(&FT_SetUSBParameters), FT_SetUSBParameters_t>::value,
              "FT_SetUSBParameters");
// FT_ClrRts has no check in this list, which keeps the list compiling when FAKE_FTDI_WITHOUT_CLRTS
// leaves that symbol out.
static_assert(std::is_same<decltype(&FT_SetRts), FT_SetRts_t>::value, "FT_SetRts");
static_assert(std::is_same<decltype(&FT_GetQueueStatus), FT_GetQueueStatus_t>::value,
              "FT_GetQueueStatus");
static_assert(std::is_same<decltype(&FT_GetLatencyTimer), FT_GetLatencyTimer_t>::value,
              "FT_GetLatencyTimer");
static_assert(std::is_same<decltype(&FT4222_SetClock), FT4222_SetClock_t>::value, "SetClock");
static_assert(std::is_same<decltype(&FT4222_GetClock), FT4222_GetClock_t>::value, "GetClock");
static_assert(std::is_same<decltype(&FT4222_SPIMaster_Init), FT4222_SPIMaster_Init_t>::value,
              "SPIMaster_Init");
static_assert(std::is_same<decltype(&FT4222_GetMaxTransferSize),
                           FT4222_GetMaxTransferSize_t>::value,
              "GetMaxTransferSize");
static_assert(std::is_same<decltype(&FT4222_UnInitialize), FT4222_UnInitialize_t>::value,
              "UnInitialize");
static_assert(std::is_same<decltype(&FT4222_SPIMaster_SingleReadWrite),
                           FT4222_SPIMaster_SingleReadWrite_t>::value,
              "SingleReadWrite");
static_assert(std::is_same<decltype(&FT4222_SPIMaster_SingleWrite),
                           FT4222_SPIMaster_SingleWrite_t>::value,
              "SingleWrite");
static_assert(std::is_same<decltype(&FT4222_GPIO_Init), FT4222_GPIO_Init_t>::value, "GPIO_Init");
static_assert(std::is_same<decltype(&FT4222_GPIO_Write), FT4222_GPIO_Write_t>::value, "GPIO_Write");
