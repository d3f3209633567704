// The firmware model against hand-written command frames: exact answer lengths and statuses,
// settings, registers, the injection FIFO, streaming and the fault knobs. Its sensor data is
// also read back through the product's decoder, so both sides agree on the layouts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/vexfw/vexfw_model.h"
#include "vex_wire.h"

using qelsim::VexFwKnobs;
using qelsim::VexFwModel;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes cmd(const Bytes& packet) {
    return vextest::frame(packet);
}

// Everything the model wrote, concatenated.
Bytes flat(const std::vector<Bytes>& writes) {
    Bytes all;
    for (const Bytes& w : writes) all.insert(all.end(), w.begin(), w.end());
    return all;
}

// Feeds the whole frame at time now, in microseconds, and returns everything the model wrote in
// answer.
Bytes ask(VexFwModel& model, const Bytes& packet, uint64_t now = 0) {
    const Bytes f = cmd(packet);
    model.receive(f.data(), f.size(), now);
    return flat(model.takeWrites());
}

struct AnswerCase {
    const char* name;
    Bytes command;
    Bytes answer;  // the whole answer frame
};

class VexFwAnswers : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(VexFwAnswers, AnswerFrameIsExact) {
    VexFwModel model;
    EXPECT_EQ(GetParam().answer, ask(model, GetParam().command));
    // An exact answer is not enough: the command must also not be recorded as a protocol
    // violation.
    EXPECT_TRUE(model.violations().empty());
}

// Length 0x12 is 18: 0x43, the EID 0x16 and a 16-byte text field holding "1.2.3-sim" padded with
// zeros. resize adds the missing zeros, making 4 + 18 bytes.
Bytes versionAnswer() {
    Bytes f{0x55, 0xAA, 0x12, 0x00, 0x43, 0x16, '1', '.', '2', '.', '3', '-', 's', 'i', 'm'};
    f.resize(4 + 18, 0);
    return f;
}

// Commands are 0x03, EID, arguments; answers are 0x43, EID, status and then data. ReadRegister,
// for example, answers four bytes: 43 26, status 00, register value 00.
INSTANTIATE_TEST_SUITE_P(
    Eids, VexFwAnswers,
    ::testing::Values(
        AnswerCase{"Whoami", {0x03, 0x10}, {0x55, 0xAA, 0x03, 0x00, 0x43, 0x10, 0x45}},
        AnswerCase{"Setup", {0x03, 0x12}, {0x55, 0xAA, 0x03, 0x00, 0x43, 0x12, 0x00}},
        AnswerCase{"Cleanup", {0x03, 0x13}, {0x55, 0xAA, 0x03, 0x00, 0x43, 0x13, 0x00}},
        AnswerCase{"Version", {0x03, 0x16}, versionAnswer()},
        AnswerCase{"Handshake", {0x03, 0x22, 0x00, 0x04}, {0x55, 0xAA, 0x03, 0x00, 0x43, 0x22, 0x00}},
        AnswerCase{"FreeFifoLow", {0x03, 0x22, 0x00, 0x05}, {0x55, 0xAA, 0x03, 0x00, 0x43, 0x22, 0x00}},
        AnswerCase{"FreeFifoHigh", {0x03, 0x22, 0x00, 0x06}, {0x55, 0xAA, 0x03, 0x00, 0x43, 0x22, 0x02}},
        AnswerCase{"PingUnknownType", {0x03, 0x17, 0x0C}, {0x55, 0xAA, 0x03, 0x00, 0x43, 0x17, 0xFF}},
        AnswerCase{"Period", {0x03, 0x1B, 0x01, 0x20, 0x4E, 0x00, 0x00}, {0x55, 0xAA, 0x03, 0x00, 0x43, 0x1B, 0x00}},
        AnswerCase{"ReadRegister", {0x03, 0x26, 0x01, 0x4B}, {0x55, 0xAA, 0x04, 0x00, 0x43, 0x26, 0x00, 0x00}}),
    [](const ::testing::TestParamInfo<AnswerCase>& info) { return std::string(info.param.name); });

TEST(VexFwModel, EveryCommandIsAnsweredWithItsEidsLength) {
    for (int eid = 0x00; eid <= 0x27; ++eid) {
        const int length = VexFwModel::commandLength(static_cast<uint8_t>(eid));
        // A negative command length marks an EID the model does not take, so that EID is skipped.
        if (length < 0) continue;
        VexFwModel model;
        Bytes packet{0x03, static_cast<uint8_t>(eid)};
        packet.resize(2 + static_cast<size_t>(length), 0);
        // When the packet has arguments, the first argument byte is set to 1. A bare two-byte
        // packet gives 2 % 2 = 0, so byte 0 is written with itself and nothing changes.
        packet[2 % packet.size()] = packet.size() > 2 ? 1 : packet[0];
        const Bytes answer = ask(model, packet);
        // 4 framing bytes, plus header and EID, plus the EID's answer length. The model may write
        // more after the answer, hence ASSERT_GE; the frame's own length field must then equal
        // expected - 4.
        const size_t expected = 4 + 2 + static_cast<size_t>(VexFwModel::answerLength(static_cast<uint8_t>(eid)));
        ASSERT_GE(answer.size(), expected) << std::hex << eid;
        EXPECT_EQ(expected - 4, static_cast<size_t>(answer[2] | (answer[3] << 8))) << std::hex << eid;
    }
}

TEST(VexFwModel, BiasIsStoredInTheSensorsQAndAnsweredWithTypeByteAndLength12) {
    VexFwModel model;
    // Sets parameter 3 of sensor 1 with the stated length 0x0C (12). resize pads it to the 67
    // argument bytes that 0x23 carries.
    Bytes set{0x03, 0x23, 0x01, 0x03, 0x0C, 0x00, 0x04, 0x00, 0xFE, 0x00, 0x08};
    set.resize(69, 0);
    // Before any bias: length 0.
    Bytes none = ask(model, {0x03, 0x24, 0x01, 0x03});
    // 74 = 4 framing + 70. In the answer, index 6 is the status, 7 the parameter and 8 the stored
    // length, which is 0 before any bias.
    ASSERT_EQ(74u, none.size());
    EXPECT_EQ(0, none[8]);
    EXPECT_EQ(Bytes({0x55, 0xAA, 0x03, 0x00, 0x43, 0x23, 0x00}), ask(model, set));
    const Bytes got = ask(model, {0x03, 0x24, 0x01, 0x03});
    ASSERT_EQ(74u, got.size());
    // Bytes 6 to 15 of the answer: status 00, parameter 03, length 0C, and then the stored bias
    // bytes.
    EXPECT_EQ(Bytes({0x00, 0x03, 0x0C, 0x01, 0x00, 0x04, 0x00, 0xFE, 0x00, 0x08}), Bytes(got.begin() + 6, got.begin() + 16));
}

TEST(VexFwModel, RawSettingsAnswerTheStoredLength) {
    VexFwModel model;
    Bytes set{0x03, 0x23, 0x01, 0x04, 0x0C};
    for (int i = 0; i < 12; ++i) set.push_back(static_cast<uint8_t>(0xA0 + i));
    set.resize(69, 0);
    ask(model, set);
    const Bytes got = ask(model, {0x03, 0x24, 0x01, 0x04});
    // got[9] to got[20] are the 12 stored bytes A0 to AB; got[21], past the stored length, is
    // zero.
    EXPECT_EQ(12, got[8]);
    EXPECT_EQ(0xA0, got[9]);
    EXPECT_EQ(0xAB, got[20]);
    EXPECT_EQ(0x00, got[21]);
}

TEST(VexFwModel, RegistersAreWrittenAndReadPerSensor) {
    VexFwModel model;
    // Writes 0x9C to register 0x75 of sensor 1. The same register of sensor 2 stays 0, and a read
    // answers four bytes ending in the value.
    ask(model, {0x03, 0x25, 0x01, 0x75, 0x9C});
    EXPECT_EQ(0x9C, model.reg(1, 0x75));
    EXPECT_EQ(0, model.reg(2, 0x75));
    EXPECT_EQ(Bytes({0x55, 0xAA, 0x04, 0x00, 0x43, 0x26, 0x00, 0x9C}), ask(model, {0x03, 0x26, 0x01, 0x75}));
}

TEST(VexFwModel, InjectionFifoTakesBlocksUpToItsFreeSpaceAndDrains) {
    VexFwKnobs knobs;
    knobs.fifoSize = 1024;
    knobs.drainBytesPerSecond = 1000;  // 1 byte a ms
    VexFwModel model(knobs);
    // 0x00 0x02 is 512, little-endian.
    Bytes inject{0x03, 0x27, 0x00, 0x02};  // 512 bytes
    for (int i = 0; i < 512; ++i) inject.push_back(static_cast<uint8_t>(i));
    EXPECT_EQ(0x00, ask(model, inject, 0).back());
    EXPECT_EQ(0x00, ask(model, inject, 0).back());
    // Two 512-byte blocks fill the 1024-byte FIFO, so the third is answered 0xFF and never stored.
    EXPECT_EQ(0xFF, ask(model, inject, 0).back());  // full: refused and not kept
    EXPECT_EQ(2u, model.injectedBlocks().size());
    EXPECT_EQ(1024, model.fifoFill());
    EXPECT_EQ(0x00, ask(model, {0x03, 0x22, 0x00, 0x05}, 0).back());
    // tick takes absolute microseconds. 300 ms at 1 byte a ms drains 300 bytes: 1024 - 300 = 724
    // left.
    model.tick(300000);  // 300 ms: 300 bytes out
    model.takeWrites();
    EXPECT_EQ(724, model.fifoFill());
    // 300 bytes free is 0x012C: the low query (0x05) answers 0x2C and the high query (0x06)
    // answers 0x01.
    EXPECT_EQ(0x2C, ask(model, {0x03, 0x22, 0x00, 0x05}, 300000).back());
    EXPECT_EQ(0x01, ask(model, {0x03, 0x22, 0x00, 0x06}, 300000).back());
}

TEST(VexFwModel, StreamsStartedSensorsAtTheirPeriodInTheTablesLength) {
    VexFwKnobs knobs;
    // 30000 us before the 32-bit clock wraps, so timestamps cross zero within the 100 ms run.
    knobs.clockStartUs = 0xFFFFFFFFu - 30000;  // the firmware clock wraps during the run
    VexFwModel model(knobs);
    // Period 0x4E20 = 20000 us for sensor 1 and 0x2710 = 10000 us for sensor 11; 0x19 then starts
    // each sensor.
    ask(model, {0x03, 0x1B, 0x01, 0x20, 0x4E, 0x00, 0x00});
    ask(model, {0x03, 0x1B, 0x0B, 0x10, 0x27, 0x00, 0x00});
    ask(model, {0x03, 0x19, 0x01});
    ask(model, {0x03, 0x19, 0x0B});
    model.tick(100000);
    // Built with checkFrameSize, so each frame's size is also checked against the codec.
    vextest::Receiver rx(true);
    rx.feed(flat(model.takeWrites()));
    // Every non-zero decoder result was a finished packet, so none was negative.
    EXPECT_TRUE(rx.codecResults.size() == rx.packets.size());  // no decoder error
    int accel = 0, rotation = 0;
    uint32_t lastAccelTs = 0;
    for (const auto& p : rx.packets) {
        ASSERT_EQ(VEXPRO_PACKET_ASYNC, p.kind);
        if (p.record.word[0] == 1) {
            ++accel;
            lastAccelTs = p.record.word[2];
            EXPECT_EQ(0x00010000u, p.record.word[6]);  // z one g at Q11
        }
        rotation += p.record.word[0] == 11;
    }
    // 100 ms at 20 ms gives 5 accelerometer samples, and at 10 ms gives 10 rotation samples.
    EXPECT_EQ(5, accel);
    EXPECT_EQ(10, rotation);
    // The cast wraps the sum the same way the firmware clock does.
    EXPECT_EQ(static_cast<uint32_t>(knobs.clockStartUs + 100000), lastAccelTs);
    // 0x1A stops sensor 1, so after this only sensor 11 streams.
    ask(model, {0x03, 0x1A, 0x01});
    model.tick(200000);
    rx.packets.clear();
    rx.feed(flat(model.takeWrites()));
    for (const auto& p : rx.packets) EXPECT_EQ(11u, p.record.word[0]);
}

TEST(VexFwModel, GetDataAnswersTheLastBlockPaddedTo70) {
    VexFwModel model;
    const Bytes got = ask(model, {0x03, 0x21, 0x01});
    // 4 framing + 73 bytes: header, EID and status, followed by the 70-byte block.
    ASSERT_EQ(4u + 73u, got.size());
    vextest::Receiver rx(true);
    rx.feed(got);
    ASSERT_EQ(1u, rx.packets.size());
    EXPECT_EQ(1u, rx.packets[0].record.word[0]);
    EXPECT_EQ(3u, rx.packets[0].record.word[2]);  // status bits of a polled sample
}

TEST(VexFwModel, FlushMarkerAfterOrBeforeTheAnswer) {
    for (bool first : {false, true}) {
        VexFwKnobs knobs;
        knobs.flushMarkerFirst = first;
        VexFwModel model(knobs);
        vextest::Receiver rx;
        // The flush command 0x1D gives one response and one ASYNC marker whose word[1] is 2; the
        // knob decides which comes first.
        rx.feed(ask(model, {0x03, 0x1D, 0x01}));
        ASSERT_EQ(2u, rx.packets.size());
        const auto& marker = rx.packets[first ? 0 : 1];
        EXPECT_EQ(VEXPRO_PACKET_ASYNC, marker.kind);
        EXPECT_EQ(2u, marker.record.word[1]);
        EXPECT_EQ(VEXPRO_PACKET_RESP, rx.packets[first ? 1 : 0].kind);
    }
}

TEST(VexFwModel, FaultKnobs) {
    VexFwKnobs knobs;
    knobs.silentEids = {0x19};
    // The answer to 0x24 is cut to 10 bytes after the EID: 4 + 2 + 10 = 16 frame bytes.
    knobs.shortAnswer[0x24] = 10;
    knobs.setupStatus = 3;
    VexFwModel model(knobs);
    EXPECT_TRUE(ask(model, {0x03, 0x19, 0x01}).empty());
    EXPECT_EQ(4u + 12u, ask(model, {0x03, 0x24, 0x01, 0x04}).size());
    EXPECT_EQ(0x03, ask(model, {0x03, 0x12}).back());
    model.knobs().wrongGroupOnce = true;
    // The header byte at index 4, normally 0x43, reads 0x45 this time.
    EXPECT_EQ(0x45, ask(model, {0x03, 0x10})[4]);
    model.knobs().async31Once = true;
    // A four-byte ASYNC frame 83 31 00 01 comes before the usual whoami answer.
    EXPECT_EQ(Bytes({0x55, 0xAA, 0x04, 0x00, 0x83, 0x31, 0x00, 0x01, 0x55, 0xAA, 0x03, 0x00, 0x43, 0x10, 0x45}),
              ask(model, {0x03, 0x10}));
    model.knobs().delayUs[0x10] = 5000;
    // Received at 1000 us with a 5000 us delay, the answer is due at 6000: nothing at 5999, the
    // 7-byte frame at 6000.
    EXPECT_TRUE(ask(model, {0x03, 0x10}, 1000).empty());
    model.tick(5999);
    EXPECT_TRUE(model.takeWrites().empty());
    model.tick(6000);
    EXPECT_EQ(7u, flat(model.takeWrites()).size());
    model.knobs().delayUs.clear();
    model.knobs().fragment = true;
    model.knobs().garbage = {0x12};
    const Bytes f = cmd({0x03, 0x10});
    model.receive(f.data(), f.size(), 7000);
    const auto writes = model.takeWrites();
    // The frame comes out in several writes, eight here, and the first starts with the garbage
    // byte.
    EXPECT_EQ(8u, writes.size());
    EXPECT_EQ(0x12, writes[0][0]);
}

// A refused setting is answered with the knob's status and not taken; one given a status is taken
// and answered with that status.
TEST(VexFwModel, SettingKnobsRefuseOrTakeWithTheirStatus) {
    // Sets parameter 5 of sensor 1 to 8, a 4-byte little-endian value, padded to the 67 argument
    // bytes.
    Bytes eightG{0x03, 0x23, 0x01, 0x05, 0x04, 0x08, 0x00, 0x00, 0x00};
    eightG.resize(69, 0);
    struct Case {
        bool refuse;
        int8_t status;
        int32_t range;  // the board's accelerometer range after the setting
    };
    for (const Case& c : {Case{true, -1, 4}, Case{false, -1, 8}, Case{false, 4, 8}}) {
        SCOPED_TRACE(std::to_string(c.refuse) + " " + std::to_string(c.status));
        // Each case starts from the Qmt45x79 knobs and gives parameter 5 either a refusal or an
        // answer status. A refusal leaves the range at 4; a status still takes the setting, so the
        // range becomes 8.
        VexFwKnobs knobs = VexFwModel::knobsFor(qelsim::VexFwPersonality::Qmt45x79);
        (c.refuse ? knobs.refuseSettings : knobs.settingStatus)[5] = c.status;
        VexFwModel model(knobs);
        EXPECT_EQ(Bytes({0x55, 0xAA, 0x03, 0x00, 0x43, 0x23, static_cast<uint8_t>(c.status)}), ask(model, eightG));
        EXPECT_EQ(c.range, model.fullScale(1));
    }
}

TEST(VexFwModel, MalformedHostFramesAreViolations) {
    VexFwModel model;
    // 0x19 needs a sensor byte; a host packet with the answer header 0x43 is also malformed.
    ask(model, {0x03, 0x19});  // missing its sensor byte
    ask(model, {0x43, 0x10});
    EXPECT_EQ(2u, model.violations().size());
    // The transcript marks host frames with "> " and shows their bytes in hex.
    EXPECT_NE(std::string::npos, model.transcriptText().find("> 55 AA 02 00 03 19"));
}

}  // namespace
