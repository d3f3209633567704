/*
 * Builds a simulation chip model around HubChip from a list of option words. makeTpsimModel parses
 * the words into Knobs plus trace, flash-file and slave-port settings, and rejects anything it
 * does not know. TpsimModel passes each register burst to the chip, which runs on a monotonic
 * microsecond clock, and turns a refused transfer into a NACK. After every transfer it moves the
 * hub's slave messages to the adapter device. After writes it also appends new flash events to the
 * trace and rewrites the flash output file.
 */
#include "sim/shub/hub_tpsim.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "sim/chip/chip_model.h"
#include "sim/shub/hub_chip.h"
#include "tpsim_state.h"

namespace hubsim {

namespace {

// steady_clock never goes back, so the chip's stream timing stays ordered. Its epoch is arbitrary,
// so only differences matter.
uint64_t monotonicUs() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// Base 0 accepts decimal, 0x hex and leading-0 octal: "0x20" gives 32 and "010" gives 8. The whole
// text must be consumed, so "12k" and an empty value both throw.
unsigned long number(const std::string& word, const std::string& text) {
    try {
        size_t used = 0;
        const unsigned long v = std::stoul(text, &used, 0);
        if (used == text.size()) return v;
    } catch (const std::exception&) {
    }
    throw std::invalid_argument("hubsim: bad value in '" + word + "'");
}

// The hub's bank byte lives in its register 127, so the plain register decoding of both buses
// serves it: the model only answers register bursts. A transfer the core refuses is a NACK.
class TpsimModel : public qelsim::ChipModel {
public:
    TpsimModel(const Knobs& knobs, const std::string& tracePath, int slavePort, const std::string& flashIn,
               std::string flashOut)
        : chip_(knobs, monotonicUs),
          trace_(tracePath.empty() ? nullptr : std::fopen(tracePath.c_str(), "a")),
          slavePort_(slavePort),
          flashOut_(std::move(flashOut)) {
        // The secondary interface is used only when a slave port was given; the default is -1.
        chip_.setSecondary(slavePort >= 0);
        // Loads the file through the back door at address 0, bypassing the erase and programming
        // rules. Only the file's length is written.
        if (!flashIn.empty()) chip_.setMemory(0, readFile(flashIn));
    }
    ~TpsimModel() override {
        if (trace_ != nullptr) std::fclose(trace_);
    }
    qelsim::ChipXfer readRegs(uint8_t reg, uint8_t* out, uint32_t n) override {
        const bool ok = chip_.read(reg, out, n);
        // A refused read is logged with no bytes.
        log('R', reg, out, ok ? n : 0);
        forwardSlaveMessages();
        return ok ? qelsim::ChipXfer::ok(n) : qelsim::ChipXfer::nack();
    }
    qelsim::ChipXfer writeRegs(uint8_t reg, const uint8_t* data, uint32_t n) override {
        // Writes are logged before the chip sees them, so a refused burst still shows in the
        // trace.
        log('W', reg, data, n);
        const bool ok = chip_.write(reg, data, n);
        forwardSlaveMessages();
        flashEvents();
        return ok ? qelsim::ChipXfer::ok(n) : qelsim::ChipXfer::nack();
    }

private:
    // The hub as I2C master sends its messages to the Aardvark in slave mode. The library calls
    // the model with its lock held, so the queue is reached directly.
    void forwardSlaveMessages() {
        // Messages are popped even when no device is found, so the chip's queue never grows
        // between transfers.
        if (slavePort_ < 0) return;
        tpsim::detail::Device* aardvark =
            tpsim::detail::findDevice(tpsim::Kind::Aardvark, static_cast<uint16_t>(slavePort_));
        auto& messages = chip_.slaveQueue();
        while (!messages.empty()) {
            if (aardvark != nullptr) aardvark->slaveQueue.push_back(messages.front());
            messages.pop_front();
        }
    }

    static std::vector<uint8_t> readFile(const std::string& path) {
        std::FILE* f = std::fopen(path.c_str(), "rb");
        if (f == nullptr) throw std::invalid_argument("hubsim: cannot read '" + path + "'");
        std::vector<uint8_t> bytes;
        uint8_t chunk[4096];
        for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, f)) > 0;) bytes.insert(bytes.end(), chunk, chunk + got);
        std::fclose(f);
        // Checked after the whole file is read. Exactly 65536 bytes is accepted.
        if (bytes.size() > 65536) throw std::invalid_argument("hubsim: flash file larger than 64 KiB");
        return bytes;
    }

    // New flash events go to the trace, and the flash to its file.
    void flashEvents() {
        const std::vector<std::string>& events = chip_.flashEvents();
        // eventsSeen_ counts the events already traced. With none new, neither the trace nor the
        // flash file is touched.
        if (events.size() == eventsSeen_) return;
        for (; eventsSeen_ < events.size(); ++eventsSeen_) {
            if (trace_ != nullptr) std::fprintf(trace_, "E %s\n", events[eventsSeen_].c_str());
        }
        if (trace_ != nullptr) std::fflush(trace_);
        if (flashOut_.empty()) return;
        // Rewrites the whole flash, truncating the file. A file that cannot be opened is skipped
        // without error.
        std::FILE* f = std::fopen(flashOut_.c_str(), "wb");
        if (f == nullptr) return;
        std::fwrite(chip_.flash().data(), 1, chip_.flash().size(), f);
        std::fclose(f);
    }

    void log(char dir, uint8_t reg, const uint8_t* bytes, uint32_t n) {
        if (trace_ == nullptr) return;
        std::fprintf(trace_, "%c %u", dir, reg);
        // Each line holds at most 32 bytes: the register in decimal and the bytes in hex. Each
        // line is flushed at once.
        for (uint32_t i = 0; i < n && i < 32; ++i) std::fprintf(trace_, " %02x", bytes[i]);
        std::fputc('\n', trace_);
        std::fflush(trace_);
    }

    HubChip chip_;
    std::FILE* trace_;
    int slavePort_;
    std::string flashOut_;
    size_t eventsSeen_ = 0;
};

}  // namespace

std::shared_ptr<qelsim::ChipModel> makeTpsimModel(const std::vector<std::string>& words) {
    Knobs k;
    std::string tracePath, flashIn, flashOut;
    int slavePort = -1;
    for (const std::string& w : words) {
        // A word without '=' gives the whole word as key and an empty value. Flag words are
        // compared whole, so "spi=1" matches nothing and throws.
        const size_t eq = w.find('=');
        const std::string key = w.substr(0, eq);
        const std::string value = eq == std::string::npos ? "" : w.substr(eq + 1);
        if (w == "spi") {
            k.spi = true;
        } else if (key == "whoami") {
            k.whoami = static_cast<uint8_t>(number(w, value));
        } else if (key == "ping0") {
            k.pingAnswers[0] = static_cast<uint8_t>(number(w, value));
        } else if (key == "drop") {
            k.dropAnswers = static_cast<uint32_t>(number(w, value));
        } else if (key == "dropanswer") {
            k.dropAnswerNumber = static_cast<uint32_t>(number(w, value));
        } else if (key == "fw") {
            unsigned a = 0, b = 0, c = 0;
            // Expects "fw=5.1.2". Each part is cast to 8 bits, so 256 becomes 0.
            if (std::sscanf(value.c_str(), "%u.%u.%u", &a, &b, &c) != 3) {
                throw std::invalid_argument("hubsim: bad value in '" + w + "'");
            }
            k.fwMajor = static_cast<uint8_t>(a);
            k.fwMinor = static_cast<uint8_t>(b);
            k.fwPatch = static_cast<uint8_t>(c);
        } else if (key == "slave") {
            slavePort = static_cast<int>(number(w, value));
        } else if (key == "trace") {
            tracePath = value;
        } else if (key == "flash") {
            flashIn = value;
        } else if (key == "flashout") {
            flashOut = value;
        } else if (w == "erasestuck") {
            k.eraseStuck = true;
        } else if (w == "dmastuck") {
            k.dmaStuck = true;
        } else if (w == "dmacorrupt") {
            k.dmaCorrupt = true;
        } else if (w == "wdhung") {
            k.watchdogHung = true;
        } else if (w == "imuempty") {
            k.imuFifoEmpty = true;
        } else if (key == "zpuaddr") {
            k.zpuAddress = static_cast<uint32_t>(number(w, value));
        } else if (key == "ping40") {
            k.pingAnswers[40] = static_cast<uint8_t>(number(w, value));
        } else if (key == "oschz") {
            k.oscHz = static_cast<uint32_t>(number(w, value));
        } else if (key == "accelshift") {
            // One value applies to all three axes, truncated to 16 bits.
            const auto shift = static_cast<int16_t>(static_cast<long>(number(w, value)));
            for (auto& a : k.accelShift) a = shift;
        } else if (w == "text") {
            k.textFirmware = true;
        } else if (key == "textst") {
            k.textSelfTestResult = static_cast<uint8_t>(number(w, value));
        } else if (w == "textnoinfo") {
            k.textNoInfo = true;
        } else if (w == "textbroken") {
            k.textBrokenLine = true;
        } else if (key == "config") {
            // <hub sensor>:<type>:<hex bytes>
            unsigned sensor = 0, type = 0;
            char hex[200] = {};
            // The hex part may be missing: "config=40:3" stores an empty value. "config=40:3:0a10"
            // stores {0x0a, 0x10} under sensor 40, type 3. An odd number of hex digits is refused.
            if (std::sscanf(value.c_str(), "%u:%u:%199[0-9a-fA-F]", &sensor, &type, hex) < 2 ||
                std::strlen(hex) % 2 != 0 || sensor > 255 || type > 255) {
                throw std::invalid_argument("hubsim: bad value in '" + w + "'");
            }
            std::vector<uint8_t> bytes;
            for (size_t i = 0; hex[i] != '\0'; i += 2) {
                bytes.push_back(static_cast<uint8_t>(std::stoul(std::string(hex + i, 2), nullptr, 16)));
            }
            k.configs[{static_cast<uint8_t>(sensor), static_cast<uint8_t>(type)}] = bytes;
        } else if (key == "countlimit") {
            k.countLimit = static_cast<uint32_t>(number(w, value));
        } else {
            // Any unrecognized word throws, so a typo fails model creation instead of being
            // ignored.
            throw std::invalid_argument("hubsim: unknown word '" + w + "'");
        }
    }
    return std::make_shared<TpsimModel>(k, tracePath, slavePort, flashIn, flashOut);
}

}  // namespace hubsim
