#pragma once
// Inside of the simulated Total Phase library: the device table and everything the entries and
// the control functions share. One lock guards all of it.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tpsim.h"

namespace tpsim::detail {

// One entry of a Cheetah queue; the bytes of all entries are kept in Device::queueBytes.
struct QueueOp {
    enum Type { OutputEnable, SlaveSelect, Bytes } type = Bytes;
    uint8_t flag = 0;
    size_t offset = 0;
    uint32_t length = 0;
};

struct Device : DeviceSettings {
    Kind kind = Kind::Aardvark;
    uint16_t port = 0;
    uint32_t uid = 0;
    bool busy = false;
    bool plugged = true;
    bool openFails = false;
    int handle = 0;
    int maxBitrateKhz = 0;
    long unplugAfterCalls = -1;  // < 0: never
    std::chrono::steady_clock::time_point outageUntil{};  // calls fail before this time
    // A recurring outage: calls fail for outageLength of every outageEvery from outageFrom
    // (outageEvery 0: none).
    std::chrono::steady_clock::time_point outageFrom{};
    std::chrono::microseconds outageLength{0};
    std::chrono::microseconds outageEvery{0};
    bool inOutage(std::chrono::steady_clock::time_point now) const {
        if (now < outageUntil) return true;
        return outageEvery.count() > 0 && now >= outageFrom && (now - outageFrom) % outageEvery < outageLength;
    }

    // Faults on transfers.
    int nackCount = 0;
    int shortCount = 0;
    uint32_t shortBytes = 0;

    // Aardvark
    std::deque<std::vector<uint8_t>> slaveQueue;
    std::map<uint8_t, std::shared_ptr<ChipModel>> i2cChips;

    // Cheetah
    bool outputEnabled = false;
    std::vector<QueueOp> queue;
    std::vector<uint8_t> queueBytes;
    std::vector<uint8_t> miso;  // bytes received by the last shift
    std::shared_ptr<ChipModel> spiChip;
};

// An entry's result replaced: `remaining` calls answer `result`, after `skip` calls went through;
// with `period`, the first call in each period from `next` on, for good.
struct Injection {
    int result = 0;
    int remaining = 0;
    long skip = 0;
    std::chrono::microseconds period{0};
    std::chrono::steady_clock::time_point next{};
};

struct State {
    std::mutex mutex;
    std::list<Device> devices;  // stable addresses
    int nextHandle = 1;
    std::map<std::string, Injection> injections;  // by entry name
    std::vector<std::string> log;
    bool logEnabled = true;
    FILE* logFile = nullptr;
    bool realSleep = false;
    std::map<std::string, ChipFactory> factories;
    Totals totals;
    std::string statsPath;  // where the totals are written at exit; empty: nowhere
};

State& state();
// The one lock, taken.
inline std::unique_lock<std::mutex> lock() { return std::unique_lock<std::mutex>(state().mutex); }

// "arm <path>": when that file exists, its lines are applied as config lines and it is removed, at
// the start of the next entry call (before the entry takes the lock, which the lines take). A test
// arms a fault while the program runs: it writes the lines to another file and renames it to path.
void applyArmedLines();

// The lock as a vendor entry takes it: the call is counted, and the time the entry holds the lock
// is added to the totals. An entry never blocks while holding it (a real sleep is taken after
// unlock()), so that time is the CPU time of the library and of the chip models it drives. It is
// read from the monotonic clock: a thread CPU clock costs a system call per read here, more than
// most of the calls it would measure.
class EntryLock {
public:
    EntryLock() : held_(afterArmedLines()), start_(std::chrono::steady_clock::now()) { ++state().totals.calls; }
    ~EntryLock() { unlock(); }
    EntryLock(const EntryLock&) = delete;
    EntryLock& operator=(const EntryLock&) = delete;
    void unlock() {
        if (!held_.owns_lock()) return;
        state().totals.entryNs += static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start_).count());
        held_.unlock();
    }

private:
    // The armed lines go first: applying them takes the lock.
    static std::mutex& afterArmedLines() {
        applyArmedLines();
        return state().mutex;
    }

    std::unique_lock<std::mutex> held_;
    std::chrono::steady_clock::time_point start_;
};

// All below expect the lock to be held.
// Whether calls are logged anywhere (entries build their log line only then).
inline bool logging() { return state().logEnabled || state().logFile != nullptr; }
Device* findDevice(Kind kind, uint16_t port);
// Throws std::invalid_argument when the table has no such device.
Device& requireDevice(Kind kind, uint16_t port);
void logCall(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string hexBytes(const uint8_t* data, uint32_t n);
void notifyGpio(const Device& aardvark);

}  // namespace tpsim::detail
