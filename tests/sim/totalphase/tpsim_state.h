#pragma once
// Inside of the simulated Total Phase library: the device table and everything the entries and
// the control functions share. One lock guards all of it.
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

struct State {
    std::mutex mutex;
    std::list<Device> devices;  // stable addresses
    int nextHandle = 1;
    std::map<std::string, std::pair<int, int>> injections;  // entry -> (result, remaining calls)
    std::vector<std::string> log;
    bool logEnabled = true;
    FILE* logFile = nullptr;
    bool realSleep = false;
    std::map<std::string, ChipFactory> factories;
};

State& state();
// The one lock, taken.
inline std::unique_lock<std::mutex> lock() { return std::unique_lock<std::mutex>(state().mutex); }

// All below expect the lock to be held.
Device* findDevice(Kind kind, uint16_t port);
// Throws std::invalid_argument when the table has no such device.
Device& requireDevice(Kind kind, uint16_t port);
void logCall(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string hexBytes(const uint8_t* data, uint32_t n);
void notifyGpio(const Device& aardvark);

}  // namespace tpsim::detail
