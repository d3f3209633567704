// quorix's and pellix's VexProtocol codec and IMU-family wrapper device side by side, one row per
// variant: the EIDs each knows, what type 67 is, the ASYNC types, and the no-wait sends.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "targets/vexfw/device_vexfw.h"
#include "vex_wire.h"

using vextest::frame;
using vextest::MessageLog;
using vextest::Receiver;

namespace {

using Bytes = std::vector<uint8_t>;

// One variant's row: the codec table given to VexProtocol_setVariant and the behaviour the tests
// expect of it. knowsEid27 covers EID 0x27 in both directions, knowsType68 whether an ASYNC record
// of type 68 is delivered, and configEvent which layout a type-67 record is decoded with.
struct CodecRow {
    const char* name;
    const VexProtocolVariant* variant;
    bool knowsEid27;
    bool knowsType68;
    bool configEvent;
};

class CodecVariant : public ::testing::TestWithParam<CodecRow> {
protected:
    // log is declared before rx, so the recorder is installed before the Receiver is built. SetUp
    // runs after both exist and switches the already initialised codec to the row's variant.
    void SetUp() override { VexProtocol_setVariant(&rx.codec, GetParam().variant); }
    MessageLog log;
    Receiver rx;
};

TEST_P(CodecVariant, Eid27FromTheBoard) {
    // A three-byte packet with header 0x43, the same form the model's answers take. The second
    // frame checks that the receiver picks up again after the first one.
    rx.feed(frame({0x43, 0x27, 0x00}));
    rx.feed(frame({0x43, 0x10, 0x05}));  // the stream goes on
    if (GetParam().knowsEid27) {
        ASSERT_EQ(2u, rx.packets.size());
        EXPECT_EQ(0x27, rx.packets[0].eid);
        return;
    }
    // Without 0x27 the first frame is refused with two logged messages. The receiver resets its
    // transport on the codec's negative result, so only the 0x10 packet gets through.
    ASSERT_EQ(1u, rx.packets.size());
    EXPECT_EQ(0x10, rx.packets[0].eid);
    EXPECT_TRUE(log.contains("VexProtocol: returned payload is -1"));
    EXPECT_TRUE(log.contains("VexProtocol: Unknown frame"));
}

TEST_P(CodecVariant, Eid27ToTheBoard) {
    VexCommandArgs args{};
    uint8_t out[VEXPRO_INJECT_PACKET_SIZE];
    // Starts at 99 so that the later check for 0 proves encode_command wrote the length even when
    // it refused the EID.
    uint16_t length = 99;
    const int rc = encode_command(&rx.codec, VEXPRO_EID_INJECT_DATA, &args, out, sizeof out, &length);
    if (GetParam().knowsEid27) {
        EXPECT_EQ(0, rc);
        EXPECT_EQ(VEXPRO_INJECT_PACKET_SIZE, length);
        return;
    }
    EXPECT_EQ(-1, rc);
    EXPECT_EQ(0, length);
    EXPECT_TRUE(log.contains("VexProtocol: Unexpected argument for encode_command()"));
    // 0x26 is still known.
    EXPECT_EQ(0, encode_command(&rx.codec, VEXPRO_EID_READ_MEMS_REGISTER, &args, out, sizeof out, &length));
}

TEST_P(CodecVariant, Type67) {
    // The type-67 payload has four little-endian bytes 0x11223344 and then EF B0 00 00, which is
    // 45295. With configEvent the first word is the timestamp and 45295 is d[0]; otherwise 45295
    // lands in the timestamp and d[0] stays 0.
    rx.feed(frame({0x83, 0x30, 0x00, 67, 0x44, 0x33, 0x22, 0x11, 0xEF, 0xB0, 0x00, 0x00}));
    ASSERT_EQ(1u, rx.packets.size());
    VexSensorData data;
    // The delivered record's words are reinterpreted as a VexSensorData to read type, timestamp
    // and d.
    std::memcpy(&data, rx.packets[0].record.word, sizeof data);
    EXPECT_EQ(67u, data.type);
    if (GetParam().configEvent) {
        EXPECT_EQ(0x11223344u, data.timestamp);
        EXPECT_EQ(45295u, data.d[0]);
    } else {
        EXPECT_EQ(45295u, data.timestamp);
        EXPECT_EQ(0u, data.d[0]);
    }
}

TEST_P(CodecVariant, Type68) {
    // Type 68 carrying two little-endian words, 1 and 2. quorix delivers it as one packet; pellix
    // delivers nothing and logs an unknown frame.
    rx.feed(frame({0x83, 0x30, 0x00, 68, 1, 0, 0, 0, 2, 0, 0, 0}));
    EXPECT_EQ(GetParam().knowsType68 ? 1u : 0u, rx.packets.size());
    if (!GetParam().knowsType68) {
        EXPECT_TRUE(log.contains("VexProtocol: Unknown frame"));
    }
}

// The row's name becomes the test-name suffix, as in Programs/CodecVariant.Type67/quorix.
INSTANTIATE_TEST_SUITE_P(Programs, CodecVariant,
                         ::testing::Values(CodecRow{"quorix", &kVexProtocolQuorix, true, true, false},
                                           CodecRow{"pellix", &kVexProtocolPellix, false, false, true}),
                         [](const ::testing::TestParamInfo<CodecRow>& info) { return std::string(info.param.name); });

// ---- the no-wait device ---------------------------------------------------------------------

// The device on an in-memory line: what it writes is kept, what the test queues is read by poll.
class NoWaitDevice : public ::testing::Test {
protected:
    void SetUp() override {
        // The device reads through readCb into rx_ and writes through writeCb from tx_. It gets
        // this fixture as the cookie, so both callbacks reach the queued line and the written
        // bytes.
        const ksd_serial_if serial{readCb, rx_, sizeof rx_, writeCb, tx_, sizeof tx_};
        // Filled in before init, because init is given the listener's address.
        listener_ = {onEvent, this};
        DeviceKsdWrapperQmt45xxx_initNoWait(&dev_, &listener_, &serial, this);
    }
    // Hands over at most size bytes from the front of the queued line and returns how many, 0 when
    // nothing is queued. It counts every call, so a test can show the device never read.
    static int readCb(uint8_t* buffer, uint32_t size, void* cookie) {
        auto* self = static_cast<NoWaitDevice*>(cookie);
        ++self->reads;
        uint32_t n = 0;
        while (n < size && !self->line.empty()) {
            buffer[n++] = self->line.front();
            self->line.pop_front();
        }
        return static_cast<int>(n);
    }
    // Keeps every byte and always reports the whole length as written.
    static int writeCb(const uint8_t* buffer, uint32_t length, void* cookie) {
        auto* self = static_cast<NoWaitDevice*>(cookie);
        self->written.insert(self->written.end(), buffer, buffer + length);
        return static_cast<int>(length);
    }
    static void onEvent(const SensorEvent* event, void* cookie) {
        static_cast<NoWaitDevice*>(cookie)->events.push_back(*event);
    }
    // Queues a three-byte answer frame 0x43, eid, status; a negative status goes out as its two's
    // complement byte, so -7 is 0xF9.
    void answer(uint8_t eid, int8_t status) {
        const Bytes f = frame({0x43, eid, static_cast<uint8_t>(status)});
        line.insert(line.end(), f.begin(), f.end());
    }
    void queue(const Bytes& packet) {
        const Bytes f = frame(packet);
        line.insert(line.end(), f.begin(), f.end());
    }
    // Runs the device's poll routine, which reads and handles whatever the line holds.
    int poll() { return device_call(&dev_.header, &DeviceRoutines::poll); }

    VexFwDevice dev_;
    DeviceListener listener_;
    uint8_t rx_[256];
    uint8_t tx_[256];
    std::deque<uint8_t> line;
    Bytes written;
    std::vector<SensorEvent> events;
    int reads = 0;
};

TEST_F(NoWaitDevice, SetUpSucceedsBeforeAnyAnswerAndReadsNothing) {
    // In no-wait mode setup only writes the 0x12 command frame (55 AA 02 00 03 12) and returns 0
    // at once.
    EXPECT_EQ(0, device_call(&dev_.header, &DeviceRoutines::setup));
    EXPECT_EQ(frame({0x03, 0x12}), written);
    EXPECT_EQ(0, reads);
}

TEST_F(NoWaitDevice, RoutinesReturnTheLastStoredStatus) {
    answer(0x12, -7);
    ASSERT_EQ(0, poll());
    // Whatever the command, the result is the status of the most recent answer.
    EXPECT_EQ(-7, device_call(&dev_.header, &DeviceRoutines::cleanup));
    // EID 0x13 is not the 0x12 the status above came from, yet its status still replaces the
    // stored one.
    answer(0x13, 0x25);  // an answer to another command than the one sent last is stored too
    ASSERT_EQ(0, poll());
    uint8_t who = 0;
    // whoami returns 0 and writes the stored status 0x25 into who.
    EXPECT_EQ(0, device_call(&dev_.header, &DeviceRoutines::whoami, &who));
    EXPECT_EQ(0x25, who);
}

TEST_F(NoWaitDevice, HandshakeIsOneOnlyAfterAPreviousAnswerOfOne) {
    // Mode 0 before any answer; an answer to 0x22 with status 1 turns it to 1.
    EXPECT_EQ(0, VexFwDevice_get_handshake_mode(&dev_));
    answer(0x22, 1);
    ASSERT_EQ(0, poll());
    EXPECT_EQ(1, VexFwDevice_get_handshake_mode(&dev_));
}

TEST_F(NoWaitDevice, GetSensorConfigCopiesTheLastAnswer) {
    // The payload after status 0 is 05 02 AB CD, padded with zeros so that 68 bytes follow the EID
    // (70 in all).
    Bytes answer{0x43, 0x24, 0x00, 0x05, 0x02, 0xAB, 0xCD};
    answer.resize(2 + 68, 0);  // an answer to 0x24 is 68 bytes after its EID
    queue(answer);
    ASSERT_EQ(0, poll());
    uint8_t value[4] = {};
    // The arguments 1 and 9 match nothing in the answer. The call still returns 2 and copies the
    // bytes AB CD that the stored answer holds.
    EXPECT_EQ(2, device_call(&dev_.header, &DeviceRoutines::get_sensor_config, 1, 9, value, uint16_t{4}));
    EXPECT_EQ(0xAB, value[0]);
    EXPECT_EQ(0xCD, value[1]);
}

TEST_F(NoWaitDevice, EventsOfTheFirmwareInformationAndTheTemperature) {
    queue({0x83, 0x30, 0x00, 67, 0x10, 0, 0, 0, 0xEF, 0xB0, 0x00, 0x00});
    // 0x1900 is 6400, which is 25 × 256.
    queue({0x83, 0x30, 0x00, 7, 0x20, 0, 0, 0, 0x00, 0x19});  // 25.0 in Q8
    ASSERT_EQ(0, poll());
    ASSERT_EQ(2u, events.size());
    EXPECT_EQ(67u, events[0].sensor);
    EXPECT_EQ(0x10u, events[0].timestamp);
    int32_t type;
    std::memcpy(&type, events[0].data, sizeof type);
    EXPECT_EQ(45295, type);
    EXPECT_EQ(7u, events[1].sensor);
    // The temperature event reaches the listener with every data byte zero.
    EXPECT_EQ(Bytes(sizeof events[1].data, 0), Bytes(events[1].data, events[1].data + sizeof events[1].data));
}

}  // namespace
