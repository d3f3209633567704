// Nanohub commands against the hub model, and the split of hub events into sample records.
#include <gtest/gtest.h>

#include <cstring>

#include "hub_link_fixture.h"
#include "targets/chre/nanohub_commands.h"

namespace chretest {
namespace {

using chresim::Reply;

// The record keeps its own length in its last byte, bytes[255], and the packet is built from that
// many bytes with sequence number 2. The result must match both the fixed byte vector and the
// packet the hub model builds from the same 18 bytes with the command value it is given.
TEST(NanohubConfig, EnableAccelerometerRecordAndPacketMatchTheVector) {
    nanohub_sensor_config rec;
    nanohub_make_sensor_config(1, NANOHUB_CONFIG_ENABLE, 51200, 0, &rec);
    EXPECT_EQ(rec.bytes[255], 18);
    uint8_t packet[NANOHUB_FRAME_SIZE];
    const int n = nanohub_build_packet(packet, 2, NANOHUB_CMD_WRITE_CONFIG, rec.bytes, rec.bytes[255]);
    EXPECT_EQ(std::vector<uint8_t>(packet, packet + n),
              bytesOf({0x31, 0x02, 0x00, 0x00, 0x00, 0x91, 0x10, 0x00, 0x00, 0x12, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00,
                       0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC8, 0x00, 0x00, 0x01, 0x01, 0xB4, 0xDE, 0x47, 0x63}));
    std::vector<uint8_t> data(rec.bytes, rec.bytes + 18);
    EXPECT_EQ(chresim::hubPacket(2, 0x1091, data), std::vector<uint8_t>(packet, packet + n));
}

// A flush names the sensor in byte 16 and the command in byte 17. Bytes 4 to 15 stay zero, so no
// rate or latency goes out with it.
TEST(NanohubConfig, FlushRecordHasCommand0x20AndNoRate) {
    nanohub_sensor_config rec;
    nanohub_make_flush(6, &rec);
    EXPECT_EQ(rec.bytes[16], 6);
    EXPECT_EQ(rec.bytes[17], 0x20);
    for (int i = 4; i < 16; ++i) EXPECT_EQ(rec.bytes[i], 0) << i;
}

class NanohubCommandsTest : public HubLinkTest {};

// The reply is rendered as one text line, and the return value is its length without the
// terminator. The wake line is raised before the request, which the hub sees under wake 1, and it
// is dropped again at the end.
TEST_F(NanohubCommandsTest, VersionsText) {
    char text[256];
    const int n = nanohub_get_versions(ctx, text, sizeof text);
    EXPECT_STREQ(text, "hw type: 0001 hw ver: 0002 bl ver: 0003 os ver: 0004 variant ver: 12345678\n");
    EXPECT_EQ(n, static_cast<int>(std::strlen(text)));
    EXPECT_EQ(trace.lines.front(), "wake=1");
    EXPECT_EQ(trace.lines.back(), "wake=0");
    EXPECT_EQ(hub.requests()[0].wake, 1);
}

// A 10-byte buffer holds nine characters plus the terminator, so the text is cut rather than
// refused and the count reports what fits.
TEST_F(NanohubCommandsTest, VersionsCutToCapacity) {
    char text[10];
    EXPECT_EQ(nanohub_get_versions(ctx, text, sizeof text), 9);
    EXPECT_STREQ(text, "hw type: ");
}

// Eleven scripted NACKs cover every attempt the link makes at one request, so no attempt succeeds
// and the command gives -1.
TEST_F(NanohubCommandsTest, VersionsFailWhenTheHubNacks) {
    hub.script(Reply::Nack, 11);
    char text[256];
    EXPECT_EQ(nanohub_get_versions(ctx, text, sizeof text), -1);
}

// The three outcomes are an accepted write, which returns the record length of 18, a refusal from
// the hub, which returns 0, and a request that fails on all attempts, which returns -1.
TEST_F(NanohubCommandsTest, WriteConfigAcceptedRefusedAndFailed) {
    nanohub_sensor_config rec;
    nanohub_make_sensor_config(1, NANOHUB_CONFIG_ENABLE, 51200, 7, &rec);
    EXPECT_EQ(nanohub_write_config(ctx, &rec), 18);
    const auto s = hub.sensors();
    EXPECT_TRUE(s[0].enabled);
    EXPECT_EQ(s[0].rate, 51200u);
    EXPECT_EQ(s[0].latency, 7u);
    hub.refuseConfigs(1);
    EXPECT_EQ(nanohub_write_config(ctx, &rec), 0);
    hub.script(Reply::Nack, 11);
    EXPECT_EQ(nanohub_write_config(ctx, &rec), -1);
}

// An empty read clears bits 1 and 2 of the first state byte, so 0xFF becomes 0xF9, and resets the
// error count. A null event pointer gives -2 before anything else happens.
TEST_F(NanohubCommandsTest, EmptyReadClearsStateBitsAndErrorCount) {
    ctx->hubState[0] = 0xFF;
    ctx->errorCount = 3;
    nanohub_event ev;
    EXPECT_EQ(nanohub_read_event(ctx, &ev), 0);
    EXPECT_EQ(ev.length, 0);
    EXPECT_EQ(ctx->hubState[0], 0xF9);
    EXPECT_EQ(ctx->errorCount, 0);
    EXPECT_EQ(nanohub_read_event(ctx, nullptr), -2);
}

// Twenty-two NACKs make two reads fail at all 11 attempts each. Each failed read adds one to
// errorCount.
TEST_F(NanohubCommandsTest, FailedReadCountsInErrorCount) {
    hub.script(Reply::Nack, 22);
    nanohub_event ev;
    EXPECT_EQ(nanohub_read_event(ctx, &ev), -1);
    EXPECT_EQ(nanohub_read_event(ctx, &ev), -1);
    EXPECT_EQ(ctx->errorCount, 2);
}

// The hub's log text is printed verbatim after the prefix, and "%s" is not treated as a format.
// The read reports no event.
TEST_F(NanohubCommandsTest, HubLogLineIsPrintedAndYieldsNoEvent) {
    nanohub_set_log(1, &HubLinkTest::sink);
    hub.pushLog("hello %s");
    nanohub_event ev;
    EXPECT_EQ(nanohub_read_event(ctx, &ev), 0);
    EXPECT_EQ(logged, "nanohub: hello %s");
}

TEST_F(NanohubCommandsTest, HubLogLineIsSilentAtLevelZero) {
    nanohub_set_log(0, &HubLinkTest::sink);
    hub.pushLog("hello");
    nanohub_event ev;
    EXPECT_EQ(nanohub_read_event(ctx, &ev), 0);
    EXPECT_EQ(logged, "");
}

// At the 200 Hz rate a sample falls every 5 ms, so the 30 ms between the reads gives six samples.
// The event is a 12-byte head plus 16 bytes per sample, which is 108 bytes. sent[0] belongs to the
// first read, so got[i] pairs with sent[i + 1], and timestamps go from ns to us.
TEST_F(NanohubCommandsTest, EventOfAnEnabledSensorCarriesTheHubSamples) {
    nanohub_sensor_config rec;
    nanohub_make_sensor_config(1, NANOHUB_CONFIG_ENABLE, 204800, 0, &rec);  // 200 Hz
    ASSERT_EQ(nanohub_write_config(ctx, &rec), 18);
    nanohub_event ev;
    ASSERT_GT(nanohub_read_event(ctx, &ev), 0);  // the first read starts the timeline: one sample
    clock.ns += 30000000;                         // 30 ms: six more samples
    const int n = nanohub_read_event(ctx, &ev);
    ASSERT_EQ(n, 12 + 6 * 16);
    std::vector<SensorEvent> got;
    const int used = nanohub_parse_events(ev.data, n, [](const SensorEvent* s, void* c) {
        static_cast<std::vector<SensorEvent>*>(c)->push_back(*s);
    }, &got);
    EXPECT_EQ(used, n);
    const auto sent = hub.samplesSent();
    ASSERT_EQ(got.size(), 6u);
    ASSERT_EQ(sent.size(), 7u);
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].sensor, 1u);
        EXPECT_EQ(got[i].timestamp, sent[i + 1].timeNs / 1000);
        float x;
        std::memcpy(&x, got[i].data, 4);
        EXPECT_EQ(x, sent[i + 1].x);
    }
}

// ---- parse ----

void put32(std::vector<uint8_t>& v, uint32_t x) {
    // Appends the value little-endian, low byte first.
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

// An event: type, reference time, count, flush, bias byte, then samples (delta, values...).
std::vector<uint8_t> event(uint32_t type, uint64_t t0, uint8_t count, uint8_t flush, uint8_t bias,
                           const std::vector<std::vector<uint32_t>>& samples) {
    // The first sample carries count, flush, bias and a zero byte where later samples carry their
    // delta, so its samples[i][0] is never written. An event without samples still gets those four
    // bytes, which makes it 16 bytes long.
    std::vector<uint8_t> e;
    put32(e, type);
    put32(e, static_cast<uint32_t>(t0));
    put32(e, static_cast<uint32_t>(t0 >> 32));
    for (size_t i = 0; i < samples.size(); ++i) {
        if (i == 0) {
            e.push_back(count);
            e.push_back(flush);
            e.push_back(bias);
            e.push_back(0);
        } else {
            put32(e, samples[i][0]);
        }
        for (size_t k = 1; k < samples[i].size(); ++k) put32(e, samples[i][k]);
    }
    if (samples.empty()) {
        e.push_back(count);
        e.push_back(flush);
        e.push_back(bias);
        e.push_back(0);
    }
    return e;
}

// Records are compared field by field. x holds the first value's raw bits, so float samples are
// compared bitwise.
struct Record {
    uint32_t sensor;
    uint32_t flags;
    uint64_t timeUs;
    uint32_t x;
    bool operator==(const Record& o) const {
        return sensor == o.sensor && flags == o.flags && timeUs == o.timeUs && x == o.x;
    }
};

std::ostream& operator<<(std::ostream& os, const Record& r) {
    return os << "{" << r.sensor << "," << r.flags << "," << r.timeUs << "," << r.x << "}";
}

struct ParseCase {
    const char* name;
    std::vector<uint8_t> bytes;
    int available;  // -1: all
    int consumed;
    std::vector<Record> records;
};

class ParseEvents : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseEvents, ConsumesAndDelivers) {
    const ParseCase& c = GetParam();
    std::vector<Record> got;
    // -1 hands the whole buffer to the parser. Any other value hands over only that many leading
    // bytes, which is how the cut cases are built.
    const int avail = c.available < 0 ? static_cast<int>(c.bytes.size()) : c.available;
    const int used = nanohub_parse_events(c.bytes.data(), avail, [](const SensorEvent* s, void* ctx) {
        uint32_t x;
        std::memcpy(&x, s->data, 4);
        static_cast<std::vector<Record>*>(ctx)->push_back({s->sensor, s->status, s->timestamp, x});
    }, &got);
    EXPECT_EQ(used, c.consumed);
    // Whatever the input, the parser must never claim more bytes than it was given.
    EXPECT_LE(used, avail);
    EXPECT_EQ(got, c.records);
}

// Deltas build on one another. An even delta counts in 512 ns units: 1000 gives T0 + 512000, and a
// further 2000 gives T0 + 1536000. A delta with bit 0 set counts in ns, so 1001 gives T0 + 1001.
// Times are delivered in us.
const uint64_t T0 = 5000000000ull;  // 5 s in ns

// Sizes work as 12 + 16 per three-value sample, giving 28, 44 and 60, and 12 + 8 per one-value
// sample, giving 20 and 28. A count of 15 in 44 bytes yields only the two whole samples. A cut at
// 40 bytes yields the first sample and consumes all 40. Below 16 bytes only 8 are consumed, and a
// flush record appears only when byte 13 is present. Three stray bytes are all consumed and yield
// nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseEvents,
    ::testing::Values(
        ParseCase{"accelThreeSamples512nsDeltas",
                  event(0x201, T0, 3, 0, 0, {{0, 11, 12, 13}, {1000, 21, 22, 23}, {2000, 31, 32, 33}}), -1, 60,
                  {{1, 1, T0 / 1000, 11}, {1, 1, (T0 + 512000) / 1000, 21}, {1, 1, (T0 + 1536000) / 1000, 31}}},
        ParseCase{"deltaWithBit0IsNanoseconds",
                  event(0x201, T0, 2, 0, 0, {{0, 1, 2, 3}, {1001, 4, 5, 6}}), -1, 44,
                  {{1, 1, T0 / 1000, 1}, {1, 1, (T0 + 1001) / 1000, 4}}},
        ParseCase{"gyroBiasSampleIsType7",
                  event(0x206, T0, 2, 0, 0x06, {{0, 1, 2, 3}, {2, 4, 5, 6}}), -1, 44,
                  {{6, 1, T0 / 1000, 1}, {7, 1, (T0 + 1024) / 1000, 4}}},
        ParseCase{"biasCurrentGivesFlags25",
                  event(0x208, T0, 1, 0, 0x01, {{0, 9, 9, 9}}), -1, 28, {{8, 25, T0 / 1000, 9}}},
        ParseCase{"flushCountTwoWithoutSamples", event(0x201, T0, 0, 2, 0, {}), -1, 16,
                  {{1, 2, 0, 0}, {1, 2, 0, 0}}},
        ParseCase{"unknownTypeConsumesNothing", event(0x2FF, T0, 1, 0, 0, {{0, 1, 2, 3}}), -1, 0, {}},
        ParseCase{"oneValueType29MakesNoRecord", event(0x21D, T0, 2, 0, 0, {{0, 7}, {2, 8}}), -1, 28, {}},
        ParseCase{"oneValueType10", event(0x20A, T0, 1, 0, 0, {{0, 7}}), -1, 20, {{10, 1, T0 / 1000, 7}}},
        ParseCase{"biasTypeZeroMakesNoRecord", event(0x201, T0, 2, 0, 0x06, {{0, 1, 2, 3}, {2, 4, 5, 6}}), -1, 44,
                  {{1, 1, T0 / 1000, 1}}},
        // count 15 in a 44-byte event: the two whole samples, all 44 bytes consumed
        ParseCase{"truncatedEventDeliversWholeSamples",
                  event(0x201, T0, 15, 0, 0, {{0, 1, 2, 3}, {2, 4, 5, 6}}), -1, 44,
                  {{1, 1, T0 / 1000, 1}, {1, 1, (T0 + 1024) / 1000, 4}}},
        ParseCase{"cutInsideASample", event(0x201, T0, 2, 0, 0, {{0, 1, 2, 3}, {2, 4, 5, 6}}), 40, 40,
                  {{1, 1, T0 / 1000, 1}}},
        ParseCase{"fewerThan16BytesNoFlushByte", event(0x201, T0, 0, 3, 0, {}), 13, 8, {}},
        ParseCase{"fewerThan16BytesWithFlushByte", event(0x201, T0, 0, 1, 0, {}), 14, 8, {{1, 2, 0, 0}}},
        ParseCase{"fewerThan4BytesDropped", bytesOf({0x01, 0x02, 0x00}), -1, 3, {}},
        ParseCase{"nothing", {}, -1, 0, {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace chretest
