// Control functions of the simulated Total Phase library, its config lines, and the shared state.
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "sim/chip/register_file_chip.h"
#include "sim/chre/chre_tpsim.h"
#include "sim/imu6/imu6_tpsim.h"
#include "sim/shub/hub_tpsim.h"
#include "sim/imu9/imu9_tpsim.h"
#include "tpsim_state.h"

namespace tpsim {
namespace detail {

// The one shared state of the simulated library; the control functions in this file take lock()
// before reading or changing it.
State& state() {
    static State* s = new State();  // never destroyed: entries may run from other libraries' exit code
    return *s;
}

// Linear search returning the first device of that kind and port, or null. addDevice refuses a
// second device with the same pair, so at most one matches.
Device* findDevice(Kind kind, uint16_t port) {
    for (Device& d : state().devices) {
        if (d.kind == kind && d.port == port) {
            return &d;
        }
    }
    return nullptr;
}

// The invalid_argument thrown here names the kind and port; applyConfigLine turns it into the
// error text of the config line.
Device& requireDevice(Kind kind, uint16_t port) {
    Device* d = findDevice(kind, port);
    if (!d) {
        throw std::invalid_argument(std::string("no simulated ") +
                                    (kind == Kind::Aardvark ? "Aardvark" : "Cheetah") + " on port " +
                                    std::to_string(port));
    }
    return *d;
}

// Formats nothing when neither the memory log nor a log file is on. Lines longer than 511
// characters are cut by vsnprintf. Each file line is flushed at once, so a log file read by a test
// while the program runs is complete up to the last call.
void logCall(const char* format, ...) {
    State& s = state();
    if (!s.logEnabled && !s.logFile) {
        return;
    }
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (s.logEnabled) {
        s.log.emplace_back(line);
    }
    if (s.logFile) {
        std::fprintf(s.logFile, "%s\n", line);
        std::fflush(s.logFile);
    }
}

// Shows at most 32 bytes in two-digit hex. For example, bytes 01 ab ff give "{01 ab ff}", and 40
// bytes give the first 32 followed by " ...". piece holds " xx" plus its terminator.
std::string hexBytes(const uint8_t* data, uint32_t n) {
    constexpr uint32_t kShown = 32;
    std::string out = "{";
    char piece[4];
    for (uint32_t i = 0; i < n && i < kShown; ++i) {
        std::snprintf(piece, sizeof piece, i ? " %02x" : "%02x", data[i]);
        out += piece;
    }
    if (n > kShown) {
        out += " ...";
    }
    out += "}";
    return out;
}

// Every chip model of every device is told, Cheetah SPI chips included, with the changing
// Aardvark's current direction mask and values.
void notifyGpio(const Device& aardvark) {
    for (const Device& d : state().devices) {
        for (const auto& chip : d.i2cChips) {
            chip.second->gpioChanged(aardvark.gpioDirection, aardvark.gpioValue);
        }
        if (d.spiChip) {
            d.spiChip->gpioChanged(aardvark.gpioDirection, aardvark.gpioValue);
        }
    }
}

}  // namespace detail

using namespace detail;

namespace {

// The armed file: its own lock, since its lines take the state's lock when they are applied.
struct Armed {
    std::mutex mutex;
    std::string path;
    // Lets applyArmedLines return at once without the mutex while no path is armed.
    std::atomic<bool> on{false};
};

Armed& armed() {
    static Armed* a = new Armed();  // never destroyed, as the state
    return *a;
}

// An empty path turns arming off.
void setArmPath(const std::string& path) {
    Armed& a = armed();
    std::lock_guard<std::mutex> held(a.mutex);
    a.path = path;
    a.on = !path.empty();
}

}  // namespace

// Reads every line and removes the file while holding only the armed lock, then applies the lines
// after releasing it. applyConfigLine takes the state lock, and an "arm" line would take the armed
// lock again through setArmPath. A missing file returns quietly and is looked for again next time.
// A bad line is reported on stderr, and the lines after it are still applied.
void detail::applyArmedLines() {
    Armed& a = armed();
    if (!a.on.load(std::memory_order_relaxed)) return;
    std::vector<std::string> lines;
    std::string path;
    {
        std::lock_guard<std::mutex> held(a.mutex);
        std::ifstream in(a.path);
        if (!in) return;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        path = a.path;
        // Removing the file means each armed line is applied once.
        std::remove(a.path.c_str());
    }
    for (const std::string& line : lines) {
        std::string error;
        if (!applyConfigLine(line, error)) std::fprintf(stderr, "tpsim: %s: %s\n", path.c_str(), error.c_str());
    }
}

namespace {

// Rates given to a new device by addDevice; setMaxBitrate or a "maxbitrate" line overrides them
// per device.
constexpr int kAardvarkMaxBitrateKhz = 800;
constexpr int kCheetahMaxBitrateKhz = 40000;

// Runs with the state lock held. "regfile" ignores its args. A later registerChipModel under one
// of these names replaces the built-in factory.
void registerBuiltInModels(State& s) {
    s.factories["regfile"] = [](const std::vector<std::string>& /*args*/) {
        return std::make_shared<qelsim::RegisterFileChip>();
    };
    s.factories["chre"] = chresim::makeTpsimModel;
    s.factories["imu6"] = imu6sim::makeTpsimModel;
    s.factories["hubsim"] = hubsim::makeTpsimModel;
    s.factories["imu9"] = imu9sim::makeTpModel;
}

// Reads QEL_TPSIM_CONFIG when the library is loaded into a program.
struct ConfigFromEnvironment {
    // Runs when the library is loaded. The lock is released before the config file is applied,
    // because each control function used by the lines takes the lock itself. A bad line stops the
    // file, but the lines before it stay applied.
    ConfigFromEnvironment() {
        {
            auto held = lock();
            registerBuiltInModels(state());
        }
        const char* path = std::getenv("QEL_TPSIM_CONFIG");
        if (path && *path) {
            std::string error;
            if (!applyConfigFile(path, error)) {
                std::fprintf(stderr, "tpsim: %s\n", error.c_str());
            }
        }
    }
} configFromEnvironment;

// Writes the totals where a "stats" line asked, when the program exits or unloads the library.
struct TotalsAtExit {
    // The path is copied under the lock and written after it is released, since writeTotals takes
    // the lock through totals(). An empty path, because no "stats" line was given or reset cleared
    // it, writes nothing.
    ~TotalsAtExit() {
        std::string path;
        {
            auto held = lock();
            path = state().statsPath;
        }
        std::string error;
        if (!path.empty() && !writeTotals(path, error)) std::fprintf(stderr, "tpsim: %s\n", error.c_str());
    }
} totalsAtExit;

}  // namespace

// The chip factories are kept, so registered model names still work after a reset. Chip models go
// with the cleared devices.
void reset() {
    auto held = lock();
    State& s = state();
    s.devices.clear();
    s.nextHandle = 1;
    s.injections.clear();
    s.log.clear();
    s.logEnabled = true;
    if (s.logFile) {
        std::fclose(s.logFile);
        s.logFile = nullptr;
    }
    s.realSleep = false;
    s.totals = Totals{};
    s.statsPath.clear();
    // The state lock is released before setArmPath takes the armed lock, so the two are not held
    // together here.
    held.unlock();
    setArmPath("");
}

void addDevice(Kind kind, uint16_t port, uint32_t uid, bool busy) {
    auto held = lock();
    if (findDevice(kind, port)) {
        throw std::invalid_argument("port " + std::to_string(port) + " is already in the table");
    }
    Device d;
    d.kind = kind;
    d.port = port;
    d.uid = uid;
    d.busy = busy;
    // plugged and handle keep their Device defaults.
    d.maxBitrateKhz = kind == Kind::Aardvark ? kAardvarkMaxBitrateKhz : kCheetahMaxBitrateKhz;
    state().devices.push_back(std::move(d));
}

// Only the plugged flag changes; the handle stays, so calls on it fail until plug.
void unplug(Kind kind, uint16_t port) {
    auto held = lock();
    requireDevice(kind, port).plugged = false;
}

// Closes the device and cancels a pending "unplug ... after".
void plug(Kind kind, uint16_t port) {
    auto held = lock();
    Device& d = requireDevice(kind, port);
    d.plugged = true;
    d.handle = 0;
    d.unplugAfterCalls = -1;
}

// A positive period sets the repeating schedule starting now; otherwise only the one-time end time
// is set. Each form leaves the other form's fields as they were.
void outage(Kind kind, uint16_t port, std::chrono::microseconds length, std::chrono::microseconds every) {
    auto held = lock();
    Device& d = requireDevice(kind, port);
    const auto now = std::chrono::steady_clock::now();
    if (every.count() > 0) {
        d.outageFrom = now;
        d.outageLength = length;
        d.outageEvery = every;
    } else {
        d.outageUntil = now + length;
    }
}

void setOpenFails(Kind kind, uint16_t port, bool fails) {
    auto held = lock();
    requireDevice(kind, port).openFails = fails;
}

void setMaxBitrate(Kind kind, uint16_t port, int khz) {
    auto held = lock();
    requireDevice(kind, port).maxBitrateKhz = khz;
}

// The count replaces any earlier one rather than adding to it: "nack 0 2" then "nack 0 3" leaves
// 3.
void nackNext(uint16_t port, int count) {
    auto held = lock();
    requireDevice(Kind::Aardvark, port).nackCount = count;
}

// As with nackNext, a new call replaces both the byte count and the remaining count.
void shortNext(Kind kind, uint16_t port, uint32_t bytes, int count) {
    auto held = lock();
    Device& d = requireDevice(kind, port);
    d.shortBytes = bytes;
    d.shortCount = count;
}

// One injection per entry name: a new one replaces the old. A zero period and start select the
// counted form.
void injectResult(const std::string& entry, int result, int count, long after) {
    auto held = lock();
    state().injections[entry] = {result, count, after, {}, {}};
}

// A zero period is refused. Config lines give milliseconds, so the shortest period they can ask
// for is 1 ms.
void injectEveryPeriod(const std::string& entry, int result, std::chrono::microseconds period) {
    if (period.count() < 1) throw std::invalid_argument("every takes 1 ms or more");
    auto held = lock();
    state().injections[entry] = {result, 1, 0, period, std::chrono::steady_clock::now()};
}

// The address is cut to 7 bits, so 0xEB and 0x6B name the same slot. A chip already there is
// replaced.
void attachI2cChip(uint16_t port, uint8_t address, std::shared_ptr<ChipModel> chip) {
    auto held = lock();
    requireDevice(Kind::Aardvark, port).i2cChips[address & 0x7F] = std::move(chip);
}

void attachSpiChip(uint16_t port, std::shared_ptr<ChipModel> chip) {
    auto held = lock();
    requireDevice(Kind::Cheetah, port).spiChip = std::move(chip);
}

// Throws when there is no such Aardvark; null when the device has no chip at that address.
std::shared_ptr<ChipModel> i2cChip(uint16_t port, uint8_t address) {
    auto held = lock();
    const Device& d = requireDevice(Kind::Aardvark, port);
    const auto it = d.i2cChips.find(address & 0x7F);
    return it == d.i2cChips.end() ? nullptr : it->second;
}

std::shared_ptr<ChipModel> spiChip(uint16_t port) {
    auto held = lock();
    return requireDevice(Kind::Cheetah, port).spiChip;
}

void pushSlaveMessage(uint16_t port, const std::vector<uint8_t>& bytes) {
    auto held = lock();
    requireDevice(Kind::Aardvark, port).slaveQueue.push_back(bytes);
}

// Unlike the other functions, an absent device does not throw; it answers default values with
// exists false. The settings slice is copied as a whole.
DeviceState deviceState(Kind kind, uint16_t port) {
    auto held = lock();
    DeviceState out;
    const Device* d = findDevice(kind, port);
    if (!d) {
        return out;
    }
    static_cast<DeviceSettings&>(out) = *d;
    out.exists = true;
    out.plugged = d->plugged;
    out.busy = d->busy;
    out.handle = d->handle;
    out.uid = d->uid;
    out.slaveQueued = d->slaveQueue.size();
    return out;
}

std::vector<std::string> callLog() {
    auto held = lock();
    return state().log;
}

void clearCallLog() {
    auto held = lock();
    state().log.clear();
}

// Turning the memory log off also empties it; a log file is left as it is.
void setCallLogEnabled(bool enabled) {
    auto held = lock();
    state().logEnabled = enabled;
    if (!enabled) {
        state().log.clear();
    }
}

Totals totals() {
    auto held = lock();
    return state().totals;
}

// Takes a snapshot through totals() and writes it without the lock. entry_us is truncated: 2500 ns
// gives 2. A failed open or close both answer false.
bool writeTotals(const std::string& path, std::string& error) {
    const Totals t = totals();
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f) {
        error = "cannot write stats file '" + path + "'";
        return false;
    }
    std::fprintf(f, "calls %llu\ntransfers %llu\nentry_us %llu\n", static_cast<unsigned long long>(t.calls),
                 static_cast<unsigned long long>(t.transfers), static_cast<unsigned long long>(t.entryNs / 1000));
    if (std::fclose(f) != 0) {
        error = "cannot write stats file '" + path + "'";
        return false;
    }
    return true;
}

void registerChipModel(const std::string& name, ChipFactory factory) {
    auto held = lock();
    state().factories[name] = std::move(factory);
}

namespace {

Kind parseKind(const std::string& word) {
    if (word == "aardvark") {
        return Kind::Aardvark;
    }
    if (word == "cheetah") {
        return Kind::Cheetah;
    }
    throw std::invalid_argument("unknown device kind '" + word + "'");
}

// Base 0 lets stoul take 0x-hex, and the whole word must be used, so "12ms" is refused. Errors
// from stoul are std::exceptions too and reach applyConfigLine the same way.
unsigned long parseNumber(const std::string& word) {
    size_t used = 0;
    const unsigned long value = std::stoul(word, &used, 0);
    if (used != word.size()) {
        throw std::invalid_argument("bad number '" + word + "'");
    }
    return value;
}

// For results, which may be negative, e.g. -6 for a communication error.
long parseSigned(const std::string& word) {
    size_t used = 0;
    const long value = std::stol(word, &used, 0);
    if (used != word.size()) {
        throw std::invalid_argument("bad number '" + word + "'");
    }
    return value;
}

// Only a lower bound: extra words are ignored unless a branch checks for them.
void need(const std::vector<std::string>& words, size_t count) {
    if (words.size() < count) {
        throw std::invalid_argument("too few words");
    }
}

// The factory is copied under the lock and run after it is released.
std::shared_ptr<ChipModel> makeChip(const std::string& name, const std::vector<std::string>& args) {
    ChipFactory factory;
    {
        auto held = lock();
        const auto it = state().factories.find(name);
        if (it == state().factories.end()) {
            throw std::invalid_argument("unknown chip model '" + name + "'");
        }
        factory = it->second;
    }
    return factory(args);
}

// A null chip also fails the cast. Register and value are cut to 8 bits: 0x1FF becomes 0xFF.
void presetRegister(const std::shared_ptr<ChipModel>& chip, unsigned long reg, unsigned long value) {
    auto* regfile = dynamic_cast<qelsim::RegisterFileChip*>(chip.get());
    if (!regfile) {
        throw std::invalid_argument("no register-file chip there");
    }
    regfile->set(static_cast<uint8_t>(reg), static_cast<uint8_t>(value));
}

// w is never empty here; applyConfigLine returns before calling with no words.
void applyWords(const std::vector<std::string>& w) {
    const std::string& op = w[0];
    if (op == "aardvark" || op == "cheetah") {
        need(w, 3);
        addDevice(parseKind(op), static_cast<uint16_t>(parseNumber(w[1])),
                  static_cast<uint32_t>(parseNumber(w[2])), w.size() > 3 && w[3] == "busy");
    } else if (op == "chip") {
        // An Aardvark line has the address before the model name. For example, "chip aardvark 0
        // 0x6b hubsim whoami=0x90" attaches hubsim at 0x6b with args {"whoami=0x90"}, and the
        // Cheetah form passes the words after the model name.
        need(w, 4);
        const Kind kind = parseKind(w[1]);
        const auto port = static_cast<uint16_t>(parseNumber(w[2]));
        if (kind == Kind::Aardvark) {
            need(w, 5);
            attachI2cChip(port, static_cast<uint8_t>(parseNumber(w[3])),
                          makeChip(w[4], std::vector<std::string>(w.begin() + 5, w.end())));
        } else {
            attachSpiChip(port, makeChip(w[3], std::vector<std::string>(w.begin() + 4, w.end())));
        }
    } else if (op == "reg") {
        need(w, 5);
        const Kind kind = parseKind(w[1]);
        const auto port = static_cast<uint16_t>(parseNumber(w[2]));
        if (kind == Kind::Aardvark) {
            need(w, 6);
            // i2cChip answers null when no chip is at that address, and presetRegister then
            // refuses the line.
            presetRegister(i2cChip(port, static_cast<uint8_t>(parseNumber(w[3]))), parseNumber(w[4]),
                           parseNumber(w[5]));
        } else {
            presetRegister(spiChip(port), parseNumber(w[3]), parseNumber(w[4]));
        }
    } else if (op == "openfail") {
        need(w, 3);
        setOpenFails(parseKind(w[1]), static_cast<uint16_t>(parseNumber(w[2])), true);
    } else if (op == "maxbitrate") {
        need(w, 4);
        setMaxBitrate(parseKind(w[1]), static_cast<uint16_t>(parseNumber(w[2])),
                      static_cast<int>(parseNumber(w[3])));
    } else if (op == "nack") {
        need(w, 2);
        nackNext(static_cast<uint16_t>(parseNumber(w[1])), w.size() > 2 ? static_cast<int>(parseNumber(w[2])) : 1);
    } else if (op == "short") {
        need(w, 4);
        shortNext(parseKind(w[1]), static_cast<uint16_t>(parseNumber(w[2])),
                  static_cast<uint32_t>(parseNumber(w[3])),
                  w.size() > 4 ? static_cast<int>(parseNumber(w[4])) : 1);
    } else if (op == "unplug") {
        need(w, 3);
        const Kind kind = parseKind(w[1]);
        const auto port = static_cast<uint16_t>(parseNumber(w[2]));
        // "unplug aardvark 0 after 5" arms a later unplug, and exactly three words unplug now.
        // "unplug aardvark 0 after" (four words) is refused. The field is set directly under the
        // lock, since no control function does this.
        if (w.size() > 4 && w[3] == "after") {
            auto held = lock();
            requireDevice(kind, port).unplugAfterCalls = static_cast<long>(parseNumber(w[4]));
        } else if (w.size() == 3) {
            unplug(kind, port);
        } else {
            throw std::invalid_argument("expected 'after <calls>'");
        }
    } else if (op == "outage") {
        need(w, 4);
        // Zero means a single outage. For example, "outage cheetah 0 50 every 1000" drops the link
        // for 50 ms in each second.
        std::chrono::microseconds every(0);
        if (w.size() > 4) {
            if (w.size() != 6 || w[4] != "every") throw std::invalid_argument("expected 'every <ms>'");
            every = std::chrono::milliseconds(parseNumber(w[5]));
        }
        outage(parseKind(w[1]), static_cast<uint16_t>(parseNumber(w[2])),
               std::chrono::milliseconds(parseNumber(w[3])), every);
    } else if (op == "inject" && w.size() == 6 && w[3] == "every" && w[5] == "ms") {
        injectEveryPeriod(w[1], static_cast<int>(parseSigned(w[2])), std::chrono::milliseconds(parseNumber(w[4])));
    } else if (op == "inject") {
        need(w, 3);
        long after = 0;
        if (w.size() > 4) {
            if (w.size() != 6 || w[4] != "after") {
                throw std::invalid_argument("expected 'after <calls>'");
            }
            after = static_cast<long>(parseNumber(w[5]));
        }
        injectResult(w[1], static_cast<int>(parseSigned(w[2])),
                     w.size() > 3 ? static_cast<int>(parseNumber(w[3])) : 1, after);
    } else if (op == "slave") {
        need(w, 2);
        std::vector<uint8_t> bytes;
        for (size_t i = 2; i < w.size(); ++i) {
            size_t used = 0;
            // Bytes are always base 16, so "10" is 0x10. Each must be at most 0xFF. A line with
            // only the port queues an empty message.
            const unsigned long b = std::stoul(w[i], &used, 16);
            if (used != w[i].size() || b > 0xFF) {
                throw std::invalid_argument("bad byte '" + w[i] + "'");
            }
            bytes.push_back(static_cast<uint8_t>(b));
        }
        pushSlaveMessage(static_cast<uint16_t>(parseNumber(w[1])), bytes);
    } else if (op == "log" && w.size() == 2 && w[1] == "off") {
        // No per-call log at all (long runs, benchmarks).
        auto held = lock();
        State& s = state();
        if (s.logFile) {
            std::fclose(s.logFile);
            s.logFile = nullptr;
        }
        s.logEnabled = false;
        s.log.clear();
    } else if (op == "log") {
        need(w, 2);
        auto held = lock();
        State& s = state();
        if (s.logFile) {
            std::fclose(s.logFile);
        }
        s.logFile = std::fopen(w[1].c_str(), "a");
        if (!s.logFile) {
            throw std::invalid_argument("cannot open log file '" + w[1] + "'");
        }
        s.logEnabled = false;
        s.log.clear();
    } else if (op == "stats") {
        // The file is made now, so that a path that cannot be written is refused with the line.
        need(w, 2);
        std::string error;
        if (!writeTotals(w[1], error)) throw std::invalid_argument(error);
        auto held = lock();
        // Recorded only after the trial write succeeded; TotalsAtExit rewrites the same file with
        // the final totals.
        state().statsPath = w[1];
    } else if (op == "arm") {
        need(w, 2);
        // "arm off" passes an empty path, which turns arming off.
        setArmPath(w[1] == "off" ? "" : w[1]);
    } else if (op == "sleep") {
        need(w, 2);
        if (w[1] != "real" && w[1] != "skip") {
            throw std::invalid_argument("expected real or skip");
        }
        auto held = lock();
        state().realSleep = w[1] == "real";
    } else {
        throw std::invalid_argument("unknown line '" + op + "'");
    }
}

}  // namespace

// Everything from the first '#' is dropped and the rest is split on whitespace. A blank or
// comment-only line succeeds with no effect. Any std::exception from parsing or from a control
// function becomes the error text.
bool applyConfigLine(const std::string& line, std::string& error) {
    const std::string text = line.substr(0, line.find('#'));
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string word; in >> word;) {
        words.push_back(word);
    }
    if (words.empty()) {
        return true;
    }
    try {
        applyWords(words);
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
    return true;
}

// Lines are counted from 1, so an error reads like "cfg:3: too few words". The file stops at the
// first bad line, and lines already applied stay in effect.
bool applyConfigFile(const std::string& path, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot read config file '" + path + "'";
        return false;
    }
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        std::string why;
        if (!applyConfigLine(line, why)) {
            error = path + ":" + std::to_string(number) + ": " + why;
            return false;
        }
    }
    return true;
}

}  // namespace tpsim
