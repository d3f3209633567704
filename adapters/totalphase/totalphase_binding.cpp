/*
 * Loads the two Total Phase libraries lazily and forwards each c_aa_* and c_ch_* function through
 * a table of resolved pointers. Two X-macro lists give each entry its signature just once; from
 * them come the pointer fields, the symbol lookups and the forwarding definitions. A Binding is
 * created on first use under a mutex and then published through an atomic slot, so later calls
 * read it without locking. A failed load is cached in its Binding as well, with -1 or -3 and a
 * text explaining why. setLibraryDirectory moves the current Bindings to a list that is kept for
 * good, so the next entry call loads the libraries again.
 */
#include "adapters/totalphase/totalphase_binding.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/shared_library.h"

namespace totalphase {

const char* const kAardvarkLibraryFile = "aardvark.so";
const char* const kCheetahLibraryFile = "cheetah.so";

namespace {

// X(return type, entry name, parameter list, argument list)
#define TOTALPHASE_AARDVARK_ENTRIES(X)                                                                         \
    X(int, c_aa_find_devices, (int num, uint16_t* ports), (num, ports))                                         \
    X(int, c_aa_find_devices_ext, (int num, uint16_t* ports, int numIds, uint32_t* uniqueIds),                  \
      (num, ports, numIds, uniqueIds))                                                                          \
    X(int, c_aa_open, (int port), (port))                                                                       \
    X(int, c_aa_close, (int handle), (handle))                                                                  \
    X(int, c_aa_configure, (int handle, int config), (handle, config))                                          \
    X(int, c_aa_i2c_bitrate, (int handle, int bitrateKhz), (handle, bitrateKhz))                                \
    X(int, c_aa_i2c_pullup, (int handle, uint8_t pullupMask), (handle, pullupMask))                             \
    X(int, c_aa_target_power, (int handle, uint8_t powerMask), (handle, powerMask))                             \
    X(int, c_aa_gpio_direction, (int handle, uint8_t directionMask), (handle, directionMask))                   \
    X(int, c_aa_gpio_set, (int handle, uint8_t value), (handle, value))                                         \
    X(uint32_t, c_aa_sleep_ms, (uint32_t milliseconds), (milliseconds))                                         \
    X(int, c_aa_i2c_write_ext,                                                                                  \
      (int handle, uint16_t slaveAddress, int flags, uint16_t numBytes, const uint8_t* data, uint16_t* numWritten), \
      (handle, slaveAddress, flags, numBytes, data, numWritten))                                                \
    X(int, c_aa_i2c_read_ext,                                                                                   \
      (int handle, uint16_t slaveAddress, int flags, uint16_t numBytes, uint8_t* data, uint16_t* numRead),       \
      (handle, slaveAddress, flags, numBytes, data, numRead))                                                   \
    X(int, c_aa_i2c_write_read,                                                                                 \
      (int handle, uint16_t slaveAddress, int flags, uint16_t outNumBytes, const uint8_t* outData,               \
       uint16_t* numWritten, uint16_t inNumBytes, uint8_t* inData, uint16_t* numRead),                          \
      (handle, slaveAddress, flags, outNumBytes, outData, numWritten, inNumBytes, inData, numRead))             \
    X(int, c_aa_async_poll, (int handle, int timeoutMs), (handle, timeoutMs))                                   \
    X(int, c_aa_i2c_slave_set_response, (int handle, uint8_t numBytes, const uint8_t* data),                    \
      (handle, numBytes, data))                                                                                 \
    X(int, c_aa_i2c_slave_enable, (int handle, uint8_t address, uint16_t maxTxBytes, uint16_t maxRxBytes),      \
      (handle, address, maxTxBytes, maxRxBytes))                                                                \
    X(int, c_aa_i2c_slave_read, (int handle, uint8_t* address, uint16_t numBytes, uint8_t* data),               \
      (handle, address, numBytes, data))

// Each entry here becomes a pointer field, a resolve statement and a forwarding function. A new
// entry also needs the matching declaration in totalphase_binding.h.
#define TOTALPHASE_CHEETAH_ENTRIES(X)                                                                          \
    X(int, c_ch_find_devices_ext, (int num, uint16_t* ports, int numIds, uint32_t* uniqueIds),                  \
      (num, ports, numIds, uniqueIds))                                                                          \
    X(int, c_ch_open, (int port), (port))                                                                       \
    X(int, c_ch_close, (int handle), (handle))                                                                  \
    X(int, c_ch_spi_configure, (int handle, int polarity, int phase, int bitorder, uint8_t ssPolarity),         \
      (handle, polarity, phase, bitorder, ssPolarity))                                                          \
    X(int, c_ch_spi_bitrate, (int handle, int bitrateKhz), (handle, bitrateKhz))                                \
    X(int, c_ch_target_power, (int handle, uint8_t on), (handle, on))                                           \
    X(uint32_t, c_ch_sleep_ms, (uint32_t milliseconds), (milliseconds))                                         \
    X(int, c_ch_spi_queue_clear, (int handle), (handle))                                                        \
    X(int, c_ch_spi_queue_oe, (int handle, uint8_t outputEnable), (handle, outputEnable))                       \
    X(int, c_ch_spi_queue_ss, (int handle, uint8_t active), (handle, active))                                   \
    X(int, c_ch_spi_queue_byte, (int handle, int count, uint8_t value), (handle, count, value))                  \
    X(int, c_ch_spi_queue_array, (int handle, int numBytes, const uint8_t* data), (handle, numBytes, data))      \
    X(int, c_ch_spi_batch_shift, (int handle, int numBytes, uint8_t* data), (handle, numBytes, data))

// For example, the c_ch_open entry expands to the field int(*c_ch_open)(int port) = nullptr;
#define TOTALPHASE_POINTER(ret, name, params, args) ret(*name) params = nullptr;

// The status-string pointer is added outside the list because its public function is written by
// hand below, where it adds the binding's own texts.
struct AardvarkEntries {
    TOTALPHASE_AARDVARK_ENTRIES(TOTALPHASE_POINTER)
    const char* (*c_aa_status_string)(int status) = nullptr;
};

struct CheetahEntries {
    TOTALPHASE_CHEETAH_ENTRIES(TOTALPHASE_POINTER)
    const char* (*c_ch_status_string)(int status) = nullptr;
};

// One loaded (or failed) library with its resolved entries. Never freed once published: an entry
// of another thread may still be running through it after setLibraryDirectory.
template <typename Entries>
struct Binding {
    Entries fn;
    VendorLibrary library;
    bool loaded = false;
    // Starts at -1 and becomes -3 once the library loads. So an entry answers -1 when the whole
    // library is absent, and -3 when the library loaded but that one symbol did not.
    int absentStatus = kUnableToLoadLibrary;  // what an unresolved entry answers
    std::string loadFailureText;              // status text of -1 when the library did not load
    std::string missingEntriesText;           // status text of -3 when entries are missing
};

// A missing name is appended to a comma-separated list, for example "c_ch_open, c_ch_close". The
// returned pointer is then null, which the forwarders test before calling.
template <typename T>
T resolve(VendorLibrary& library, const char* name, std::string& missing) {
    void* address = library.symbol(name);
    if (!address) {
        missing += missing.empty() ? name : std::string(", ") + name;
    }
    return reinterpret_cast<T>(address);
}

void resolveAll(Binding<AardvarkEntries>& b, std::string& missing) {
// The macro is defined in the first overload and undefined at the end of the second, so the two
// functions must stay in this order.
#define TOTALPHASE_RESOLVE(ret, name, params, args) b.fn.name = resolve<ret(*) params>(b.library, #name, missing);
    TOTALPHASE_AARDVARK_ENTRIES(TOTALPHASE_RESOLVE)
    b.fn.c_aa_status_string = resolve<const char* (*)(int)>(b.library, "c_aa_status_string", missing);
}

void resolveAll(Binding<CheetahEntries>& b, std::string& missing) {
    TOTALPHASE_CHEETAH_ENTRIES(TOTALPHASE_RESOLVE)
    b.fn.c_ch_status_string = resolve<const char* (*)(int)>(b.library, "c_ch_status_string", missing);
#undef TOTALPHASE_RESOLVE
}

// loadMutex serialises loading and directory changes. retired stores type-erased deleters, so
// Bindings of both entry types fit in one vector.
std::mutex loadMutex;
std::string libraryDirectory;  // guarded by loadMutex
std::vector<std::unique_ptr<void, void (*)(void*)>> retired;

// Runs only under loadMutex, called from get. With directory "/opt/tp" the path is
// "/opt/tp/cheetah.so"; with "lib" the load is refused; with an empty directory the bare file name
// goes to the loader's search. A Binding is returned even on failure, so the failure stays cached
// until setLibraryDirectory.
template <typename Entries>
Binding<Entries>* loadBinding(const char* file) {
    auto* b = new Binding<Entries>();
    std::string path = file;
    bool refused = false;
    if (!libraryDirectory.empty()) {
        refused = libraryDirectory[0] != '/';
        path = libraryDirectory + "/" + file;
    }
    if (refused) {
        b->loadFailureText = std::string("cannot load ") + file + " (library folder '" + libraryDirectory +
                             "' is not an absolute path)";
    } else if (!b->library.load(path)) {
        b->loadFailureText = std::string("cannot load ") + file + " (" + b->library.error() + ")";
    } else {
        b->loaded = true;
        b->absentStatus = kUnableToLoadFunction;
        std::string missing;
        resolveAll(*b, missing);
        if (!missing.empty()) {
            b->missingEntriesText = std::string(file) + " lacks " + missing;
        }
    }
    return b;
}

// Each slot is null until the first call of one of its library's entries, and null again after
// retire.
std::atomic<Binding<AardvarkEntries>*> aardvarkBinding{nullptr};
std::atomic<Binding<CheetahEntries>*> cheetahBinding{nullptr};

template <typename Entries>
const Binding<Entries>& get(std::atomic<Binding<Entries>*>& slot, const char* file) {
    // The acquire load pairs with the release store below, so a thread that sees the pointer also
    // sees a fully built Binding.
    Binding<Entries>* b = slot.load(std::memory_order_acquire);
    if (b) {
        return *b;
    }
    std::lock_guard<std::mutex> lock(loadMutex);
    // The second load under the lock catches a Binding another thread published meanwhile, so two
    // first calls load the library only once. A relaxed load is enough because the mutex already
    // orders it.
    b = slot.load(std::memory_order_relaxed);
    if (!b) {
        b = loadBinding<Entries>(file);
        slot.store(b, std::memory_order_release);
    }
    return *b;
}

// The two libraries load independently: using only Cheetah entries never loads aardvark.so.
const Binding<AardvarkEntries>& aardvark() { return get(aardvarkBinding, kAardvarkLibraryFile); }
const Binding<CheetahEntries>& cheetah() { return get(cheetahBinding, kCheetahLibraryFile); }

template <typename Entries>
void retire(std::atomic<Binding<Entries>*>& slot) {
    // exchange empties the slot and takes its Binding in one step. A slot that was never loaded
    // adds nothing to the list.
    Binding<Entries>* b = slot.exchange(nullptr, std::memory_order_acq_rel);
    if (b) {
        retired.emplace_back(b, [](void* p) { delete static_cast<Binding<Entries>*>(p); });
    }
}

// Texts for statuses a library has no text for (or when it is not loaded).
const char* genericStatusText(int status) {
    // Used only after the binding's own texts and the library's text have both given nothing.
    switch (status) {
        case 0: return "ok";
        case -1: return "unable to load library";
        case -2: return "unable to load USB driver";
        case -3: return "unable to load binding function";
        case -4: return "incompatible library version";
        case -5: return "incompatible device version";
        case -6: return "communication error";
        case -7: return "unable to open device";
        case -8: return "unable to close device";
        case -9: return "invalid device handle";
        case -10: return "configuration error";
        default: return "unknown status";
    }
}

template <typename Entries>
const char* statusText(const Binding<Entries>& b, const char* (*libraryText)(int), int status) {
    // A -1 from a loaded library is not treated as a load failure: it falls through to the
    // library's own text. Likewise, -3 uses the missing-entries text only when some entry is
    // actually missing.
    if (status == kUnableToLoadLibrary && !b.loaded) {
        return b.loadFailureText.c_str();
    }
    if (status == kUnableToLoadFunction && !b.missingEntriesText.empty()) {
        return b.missingEntriesText.c_str();
    }
    // The library's text function is used only if it resolved and returns non-null. The binding's
    // texts live in a Binding that is never freed, so their c_str pointers stay valid.
    if (libraryText) {
        if (const char* text = libraryText(status)) {
            return text;
        }
    }
    return genericStatusText(status);
}

}  // namespace

// The binding is fetched on every call, loading it the first time. A missing entry answers
// absentStatus cast to the return type, so for the uint32_t sleep functions -1 comes back as
// 4294967295.
#define TOTALPHASE_FORWARD(binding, ret, name, params, args) \
    ret name params {                                        \
        const auto& b = binding();                           \
        return b.fn.name ? b.fn.name args : static_cast<ret>(b.absentStatus); \
    }
#define TOTALPHASE_FORWARD_AARDVARK(ret, name, params, args) TOTALPHASE_FORWARD(aardvark, ret, name, params, args)
#define TOTALPHASE_FORWARD_CHEETAH(ret, name, params, args) TOTALPHASE_FORWARD(cheetah, ret, name, params, args)

// These expansions define every listed c_aa_* and c_ch_* function in namespace totalphase,
// matching the header's declarations.
TOTALPHASE_AARDVARK_ENTRIES(TOTALPHASE_FORWARD_AARDVARK)
TOTALPHASE_CHEETAH_ENTRIES(TOTALPHASE_FORWARD_CHEETAH)

const char* c_aa_status_string(int status) {
    // Fetching the binding here can trigger the load, so a status text asked for before any other
    // call still reflects the load outcome.
    const auto& b = aardvark();
    return statusText(b, b.fn.c_aa_status_string, status);
}

const char* c_ch_status_string(int status) {
    const auto& b = cheetah();
    return statusText(b, b.fn.c_ch_status_string, status);
}

void setLibraryDirectory(const std::string& directory) {
    // The directory change and both retires happen under the lock that loads run under, so a
    // concurrent first load sees either the old directory or the new one with empty slots. A
    // thread that already holds an old Binding keeps using it.
    std::lock_guard<std::mutex> lock(loadMutex);
    libraryDirectory = directory;
    retire(aardvarkBinding);
    retire(cheetahBinding);
}

}  // namespace totalphase
