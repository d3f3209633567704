/*
 * Exposes the chip model on a simulated bus through a qelsim::ChipModel subclass, built from
 * key=value arguments. makeTpModel checks the build word and every setting before it creates
 * anything, then applies the settings. Before each transfer, the model sets the chip's clock to
 * the real time elapsed since construction. At the first transfer after the host's first status
 * read, it arms the deferred stop, the events, the glitches and the FIFO nacks, each relative to
 * that moment. Optionally, the chip state lives in a mapped file and every packet is numbered and
 * logged.
 */
#include "imu9_tpsim.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <stdexcept>

#include "imu9_chip.h"

namespace imu9sim {

namespace {

// Register id aimed at by the nth-read nacks, passed to failAccess with bank 0.
constexpr uint8_t kFifoPort = 114;  // the FIFO data port, in bank 0

// The chip's state in a file mapped into memory: every change is in the file at once, whatever
// way the program ends.
class MappedState {
public:
    // Creates or empties the file, sizes it to one Imu9State and maps it shared. Closing the
    // descriptor after mmap is fine because the mapping stays valid. Each failure throws
    // invalid_argument naming the path.
    explicit MappedState(const std::string& path) {
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) throw std::invalid_argument("cannot create dump file '" + path + "'");
        if (::ftruncate(fd, sizeof(Imu9State)) != 0) {
            ::close(fd);
            throw std::invalid_argument("cannot size dump file '" + path + "'");
        }
        void* p = ::mmap(nullptr, sizeof(Imu9State), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        ::close(fd);
        if (p == MAP_FAILED) throw std::invalid_argument("cannot map dump file '" + path + "'");
        state_ = static_cast<Imu9State*>(p);
    }
    // Copying is deleted because two owners would unmap the same region twice.
    ~MappedState() { ::munmap(state_, sizeof(Imu9State)); }
    MappedState(const MappedState&) = delete;
    MappedState& operator=(const MappedState&) = delete;
    Imu9State* get() const { return state_; }

private:
    Imu9State* state_;
};

class Imu9TpModel : public qelsim::ChipModel {
public:
    // mapped_ is declared before chip_, so it is built first and chip_ receives the mapped state,
    // or null for an empty path. hostStartUs_ is read right after start_, so chip time t maps to
    // about hostStartUs_ + t on the wall clock.
    explicit Imu9TpModel(const std::string& dumpPath)
        : mapped_(dumpPath.empty() ? nullptr : std::make_unique<MappedState>(dumpPath)),
          chip_(mapped_ ? mapped_->get() : nullptr),
          start_(std::chrono::steady_clock::now()),
          hostStartUs_(static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                                 std::chrono::system_clock::now().time_since_epoch())
                                                 .count())) {
        chip_.setLogEnabled(false);
        chip_.setGenerator(true);
    }
    ~Imu9TpModel() override {
        if (numbersFd_ >= 0) ::close(numbersFd_);
    }
    Imu9TpModel(const Imu9TpModel&) = delete;
    Imu9TpModel& operator=(const Imu9TpModel&) = delete;
    Imu9Chip& chip() { return chip_; }
    // Every packet the processor makes carries its number n (1 to 32767) in the x of its parts: the
    // accelerometer and the gyroscope read n counts, the 6-axis quaternion's x is n << 14 in Q30.
    // The file gets a line a packet, "n time header", its time in µs on the host's wall clock (the
    // clock the host dates its samples on), written at once, so that it is whole however the
    // program ends.
    void numberPackets(const std::string& path) {
        // O_APPEND, with one write per line, keeps lines whole and in order.
        numbersFd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
        if (numbersFd_ < 0) throw std::invalid_argument("cannot create numbers file '" + path + "'");
        // n << 14 stays below 2^29 for n up to 32767. Example: packet 3 at 40000000 ns with
        // hostStartUs_ 1000000, carrying only an accelerometer part, gives "3 1040000 0x8000".
        chip_.setPacketHook([this](uint64_t timeNs, Packet& p) {
            const uint32_t n = ++numbered_;
            if (p.accel) (*p.accel)[0] = static_cast<int16_t>(n);
            if (p.gyro) (*p.gyro)[0] = static_cast<int16_t>(n);
            if (p.quat6) (*p.quat6)[0] = static_cast<int32_t>(n << 14);
            char line[64];
            const int length = std::snprintf(line, sizeof line, "%u %llu 0x%04x\n", n,
                                              static_cast<unsigned long long>(hostStartUs_ + timeNs / 1000), p.header());
            // After a short or failed write the file is closed: packets keep their numbers, but no
            // more lines are written.
            if (numbersFd_ >= 0 && ::write(numbersFd_, line, static_cast<size_t>(length)) != length) {
                ::close(numbersFd_);
                numbersFd_ = -1;
            }
        });
    }
    // UINT64_MAX means not armed. tick turns the value into a chip fail time once and then resets
    // it.
    void stopAfterFirstStatusRead(uint64_t us) { stopAfterUs_ = us; }
    // The event comes event.timeUs after the host first read the interrupt status.
    void scriptAfterFirstStatusRead(const ScriptedEvent& event) { pending_.push_back(event); }
    // The count transfers from us after the host first read the interrupt status are refused.
    void glitchAfterFirstStatusRead(uint64_t us, uint32_t count) { pendingGlitches_.push_back({us, count}); }
    // From us after the host first read the interrupt status on, its nth read of the FIFO port is
    // refused.
    void fifoNackAfterFirstStatusRead(uint64_t us, uint32_t nth) { pendingFifoNacks_.push_back({us, nth}); }

    // A failed transfer of the chip (a fault, a transfer the chip refuses) is refused on the bus:
    // not acknowledged on I2C, read as 0xFF on SPI.
    qelsim::ChipXfer readRegs(uint8_t reg, uint8_t* out, uint32_t n) override {
        // The chip's time is set before the transfer, so the transfer sees the state for the
        // current real time.
        tick();
        return chip_.read(reg, out, n) == 0 ? qelsim::ChipXfer::ok(n) : qelsim::ChipXfer::nack();
    }
    qelsim::ChipXfer writeRegs(uint8_t reg, const uint8_t* data, uint32_t n) override {
        tick();
        return chip_.write(reg, data, n) == 0 ? qelsim::ChipXfer::ok(n) : qelsim::ChipXfer::nack();
    }
    // Every change of chip select starts a new frame, so the next shifted byte is taken as the
    // register byte.
    void spiSelect(bool active) override {
        frameStarted_ = false;
        ChipModel::spiSelect(active);
    }
    // A read frame whose host bytes after the register are not all zero was meant as a write of
    // a register with bit 7 set.
    qelsim::ChipXfer spiShift(const uint8_t* mosi, uint8_t* miso, uint32_t n) override {
        // Only the frame's first byte decides read or write, and later shifts in the same frame
        // are checked against it. Example: 0x85 0x00 0x12 is a read frame, so the 0x12 reports one
        // violation, and the bytes are still passed on.
        uint32_t i = 0;
        if (!frameStarted_ && n > 0) {
            frameStarted_ = true;
            readFrame_ = (mosi[0] & 0x80) != 0;
            i = 1;
        }
        for (; readFrame_ && i < n; ++i) {
            if (mosi[i] != 0) {
                chip_.violation("SPI write with bit 7 set in the register byte");
                break;
            }
        }
        return ChipModel::spiShift(mosi, miso, n);
    }

private:
    // The clock comes first so that every deferred action below is timed from the current now.
    // Each one is armed only once statusReads is nonzero, and then cleared so it is armed once.
    void tick() {
        const auto elapsed = std::chrono::steady_clock::now() - start_;
        chip_.setNow(static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count()));
        if (stopAfterUs_ != UINT64_MAX && chip_.state().statusReads != 0) {
            chip_.failAfter(chip_.now() + stopAfterUs_);
            stopAfterUs_ = UINT64_MAX;
        }
        if (!pending_.empty() && chip_.state().statusReads != 0) {
            // Each event is copied, so the offset is made absolute without changing the stored
            // one.
            for (ScriptedEvent event : pending_) {
                event.timeUs += chip_.now();
                chip_.script(event);
            }
            pending_.clear();
        }
        if (!pendingGlitches_.empty() && chip_.state().statusReads != 0) {
            for (const auto& [us, count] : pendingGlitches_) chip_.failSpan(chip_.now() + us, count);
            pendingGlitches_.clear();
        }
        if (!pendingFifoNacks_.empty() && chip_.state().statusReads != 0) {
            for (const auto& [us, nth] : pendingFifoNacks_) fifoNacks_.push_back({chip_.now() + us, nth});
            pendingFifoNacks_.clear();
        }
        // An entry fires at the first transfer at or after its time and is then removed. Entries
        // that are not yet due stay in place.
        for (auto it = fifoNacks_.begin(); it != fifoNacks_.end();) {
            if (chip_.now() < it->first) {
                ++it;
                continue;
            }
            chip_.failAccess(0, kFifoPort, it->second);
            it = fifoNacks_.erase(it);
        }
    }

    std::unique_ptr<MappedState> mapped_;
    Imu9Chip chip_;
    std::chrono::steady_clock::time_point start_;
    uint64_t hostStartUs_;  // the host's wall clock at start_
    int numbersFd_ = -1;
    uint32_t numbered_ = 0;
    bool frameStarted_ = false;
    bool readFrame_ = false;
    uint64_t stopAfterUs_ = UINT64_MAX;  // armed at the first transfer after the first status read
    std::vector<ScriptedEvent> pending_;  // scripted then, like stopAfterUs_
    std::vector<std::pair<uint64_t, uint32_t>> pendingGlitches_;  // (us, transfers), armed then too
    std::vector<std::pair<uint64_t, uint32_t>> pendingFifoNacks_;  // (us, nth), timed from then too
    std::vector<std::pair<uint64_t, uint32_t>> fifoNacks_;         // (chip time, nth), armed at that time
};

// With base 0, "0x10" gives 16 and "010" gives 8. The whole word must be used, so "" or "12ms"
// throws.
unsigned long number(const std::string& word) {
    size_t used = 0;
    unsigned long v = 0;
    try {
        v = std::stoul(word, &used, 0);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used == 0 || used != word.size()) throw std::invalid_argument("bad number '" + word + "'");
    return v;
}

// Empty pieces are kept: "1,,2" gives three words with an empty middle, and "" gives one empty
// word, which the parsers reject.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(separator, start);
        out.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) return out;
        start = at + 1;
    }
}

// n comma-separated decimal numbers.
template <size_t N>
std::array<double, N> numbers(const std::string& key, const std::string& value) {
    // Each piece must parse whole as a double. A wrong count throws with the expected number.
    const std::vector<std::string> words = split(value, ',');
    if (words.size() != N) throw std::invalid_argument("imu9: " + key + " takes " + std::to_string(N) + " numbers");
    std::array<double, N> out{};
    for (size_t i = 0; i < N; ++i) {
        size_t used = 0;
        try {
            out[i] = std::stod(words[i], &used);
        } catch (const std::exception&) {
            used = 0;
        }
        if (used == 0 || used != words[i].size()) throw std::invalid_argument("imu9: bad number '" + words[i] + "'");
    }
    return out;
}

// <ms>:<n> of nack (n transfers refused from <ms> on) and fifonack (the nth FIFO read from <ms> on).
std::pair<uint64_t, uint32_t> timedCount(const std::string& key, const std::string& value) {
    // Example: "250:3" gives (250000 µs, 3).
    const std::vector<std::string> words = split(value, ':');
    if (words.size() != 2) {
        throw std::invalid_argument("imu9: " + key + (key == "nack" ? " is <ms>:<transfers>" : " is <ms>:<nth read>"));
    }
    return {number(words[0]) * 1000ull, static_cast<uint32_t>(number(words[1]))};
}

// <ms>:<kind>[:<value>], kind one of activity, pickup, steps, smd, b2s.
ScriptedEvent scriptedEvent(const std::string& value) {
    // Example: "500:steps:12" gives an event at 500000 µs of kind Steps with value 12. Without the
    // third word the value is 0.
    const std::vector<std::string> words = split(value, ':');
    if (words.size() < 2 || words.size() > 3) throw std::invalid_argument("imu9: event is <ms>:<kind>[:<value>]");
    static const std::pair<const char*, ScriptedEvent::Kind> kKinds[] = {
        {"activity", ScriptedEvent::Activity}, {"pickup", ScriptedEvent::PickUp}, {"steps", ScriptedEvent::Steps},
        {"smd", ScriptedEvent::Smd}, {"b2s", ScriptedEvent::B2s}};
    for (const auto& [name, kind] : kKinds) {
        if (words[1] == name) {
            return ScriptedEvent{number(words[0]) * 1000ull, kind,
                                 words.size() == 3 ? static_cast<uint32_t>(number(words[2])) : 0u};
        }
    }
    throw std::invalid_argument("imu9: unknown event '" + words[1] + "'");
}

}  // namespace

// The first pass only validates, so a bad argument throws before a dump file is created. The
// second pass applies the settings in argument order. The first listed build keeps the chip's
// default build.
std::shared_ptr<qelsim::ChipModel> makeTpModel(const std::vector<std::string>& args) {
    if (args.empty() || (args[0] != "qmt45279" && args[0] != "qmt45379" && args[0] != "qmt45273")) {
        throw std::invalid_argument("imu9 needs the build: qmt45279, qmt45379 or qmt45273");
    }
    std::string dump;
    std::vector<std::pair<std::string, std::string>> settings;
    for (size_t i = 1; i < args.size(); ++i) {
        const size_t eq = args[i].find('=');
        if (eq == std::string::npos) throw std::invalid_argument("imu9: expected key=value, got '" + args[i] + "'");
        const std::string key = args[i].substr(0, eq);
        const std::string value = args[i].substr(eq + 1);
        if (key == "dump") {
            dump = value;
        } else if (key == "numbered") {
            settings.emplace_back(key, value);
        } else if (key == "compass") {
            if (value != "none" && value != "never") {
                throw std::invalid_argument("imu9: compass=none or compass=never, got '" + value + "'");
            }
            settings.emplace_back(key, value);
        } else if (key == "whoami" || key == "trim" || key == "corrupt" || key == "capacity" || key == "stall" ||
                   key == "heading" || key == "gcode" || key == "acode" || key == "wom" || key == "stopafter") {
            // Parsed only to check the value; the result is discarded and the string is stored.
            number(value);
            settings.emplace_back(key, value);
        } else if (key == "gravity" || key == "rate" || key == "gbias" || key == "field") {
            numbers<3>(key, value);
            settings.emplace_back(key, value);
        } else if (key == "orientation") {
            numbers<4>(key, value);
            settings.emplace_back(key, value);
        } else if (key == "accuracy") {
            numbers<3>(key, value);
            settings.emplace_back(key, value);
        } else if (key == "event") {
            scriptedEvent(value);
            settings.emplace_back(key, value);
        } else if (key == "nack" || key == "fifonack") {
            timedCount(key, value);
            settings.emplace_back(key, value);
        } else {
            throw std::invalid_argument("imu9: unknown setting '" + key + "'");
        }
    }
    auto model = std::make_shared<Imu9TpModel>(dump);
    Imu9Chip& chip = model->chip();
    if (args[0] == "qmt45379") chip.setBuild(Imu9Chip::Build::Qmt45379);
    if (args[0] == "qmt45273") chip.setBuild(Imu9Chip::Build::Qmt45273);
    // Each defaults to 1 per axis and is written once after the loop, so the last gcode or acode
    // wins.
    std::array<uint8_t, 3> gyroCodes{{1, 1, 1}};
    std::array<uint8_t, 3> accelCodes{{1, 1, 1}};
    World& world = chip.world();
    for (const auto& [key, value] : settings) {
        if (key == "gravity") world.gravity = numbers<3>(key, value);
        if (key == "rate") world.rate = numbers<3>(key, value);
        if (key == "gbias") world.gyroBias = numbers<3>(key, value);
        if (key == "field") world.field = numbers<3>(key, value);
        if (key == "orientation") world.orientation = numbers<4>(key, value);
        if (key == "accuracy") {
            const auto a = numbers<3>(key, value);
            world.accelAccuracy = static_cast<uint16_t>(a[0]);
            world.gyroAccuracy = static_cast<uint16_t>(a[1]);
            world.compassAccuracy = static_cast<uint16_t>(a[2]);
        }
        if (key == "event") model->scriptAfterFirstStatusRead(scriptedEvent(value));
        if (key == "nack") {
            const auto [us, count] = timedCount(key, value);
            model->glitchAfterFirstStatusRead(us, count);
        }
        if (key == "fifonack") {
            const auto [us, nth] = timedCount(key, value);
            model->fifoNackAfterFirstStatusRead(us, nth);
        }
        // These keys were applied above and hold no single number, so they skip number() below.
        if (key == "gravity" || key == "rate" || key == "gbias" || key == "orientation" || key == "accuracy" ||
            key == "event" || key == "field" || key == "nack" || key == "fifonack") {
            continue;
        }
        if (key == "numbered") {
            model->numberPackets(value);
            continue;
        }
        // never only reaches an attached compass, so an earlier compass=none makes it do nothing.
        if (key == "compass") {
            if (value == "none") chip.detachCompass();
            if (value == "never" && chip.compass() != nullptr) chip.compass()->setNeverReady(true);
            continue;
        }
        // Every key left holds one number, and each of the ifs below matches at most one key.
        const unsigned long v = number(value);
        if (key == "capacity") chip.setFifoCapacity(v);
        if (key == "stall") chip.stallAt(v * 1000ull);
        if (key == "stopafter") model->stopAfterFirstStatusRead(v * 1000ull);
        if (key == "heading") world.headingAccuracy = static_cast<int16_t>(v);
        // Truncated to 8 bits: 257 becomes 1.
        const auto code = static_cast<uint8_t>(v);
        if (key == "gcode") gyroCodes = {code, code, code};
        if (key == "acode") accelCodes = {code, code, code};
        // The value is milliseconds, converted to µs, with a fixed motion level of 256.
        if (key == "wom") chip.setPeriodicMotion(static_cast<uint64_t>(v) * 1000, 256);
        if (key == "whoami") model->chip().setWhoami(static_cast<uint8_t>(v));
        if (key == "trim") model->chip().setTrim(static_cast<uint8_t>(v));
        if (key == "corrupt") model->chip().corruptReadback(static_cast<uint16_t>(v), 0x01);
    }
    chip.setFactoryCodes(gyroCodes, accelCodes);
    return model;
}

}  // namespace imu9sim
