#pragma once
// HubSim in-process behind a SerifHal (driver unit tests), with settable maximum sizes and bus
// type, and the hub's I2C-slave messages behind a second SerifHal the way the adapter in slave
// mode delivers them (byte 0 the count received, the message from byte 1 on).
#include <cstdint>
#include <cstring>

#include "device/serif_hal.h"
#include "sim/shub/hub_chip.h"

namespace hubsim {

class HubSerif {
public:
    explicit HubSerif(HubChip& chip, uint32_t maxRead = 4096, uint32_t maxWrite = 4096)
        : hal_{&HubSerif::readReg, &HubSerif::writeReg, maxRead, maxWrite,
               chip.knobs().spi ? SERIF_TYPE_SPI : SERIF_TYPE_I2C, &chip} {}
    const SerifHal& hal() const { return hal_; }
    SerifHal& edit() { return hal_; }

private:
    static int readReg(void* c, uint8_t reg, uint8_t* buf, uint32_t n) {
        return static_cast<HubChip*>(c)->read(reg, buf, n) ? 0 : -1;
    }
    static int writeReg(void* c, uint8_t reg, const uint8_t* buf, uint32_t n) {
        return static_cast<HubChip*>(c)->write(reg, buf, n) ? 0 : -1;
    }
    SerifHal hal_;
};

class SlaveSerif {
public:
    explicit SlaveSerif(HubChip& chip) : hal_{&SlaveSerif::readReg, &SlaveSerif::writeReg, 255, 0,
                                               SERIF_TYPE_I2C, &chip} {}
    const SerifHal& hal() const { return hal_; }

private:
    static int readReg(void* c, uint8_t, uint8_t* buf, uint32_t n) {
        static_cast<HubChip*>(c)->update();
        auto& q = static_cast<HubChip*>(c)->slaveQueue();
        std::memset(buf, 0, n + 1);
        if (q.empty()) return 0;
        const std::vector<uint8_t> m = q.front();
        q.pop_front();
        const uint32_t take = static_cast<uint32_t>(m.size() < n ? m.size() : n);
        buf[0] = static_cast<uint8_t>(take);
        std::memcpy(buf + 1, m.data(), take);
        return 0;
    }
    static int writeReg(void*, uint8_t, const uint8_t*, uint32_t) { return -1; }
    SerifHal hal_;
};

}  // namespace hubsim
