// The nanohub link layer: CRC and packets against golden vectors, and requests against the hub
// model (acknowledge, retries, BUSY, sequence numbers, SPI framing, reset) on a simulated clock.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "hub_link_fixture.h"

namespace chretest {
namespace {

using chresim::Reply;

struct CrcCase {
    const char* name;
    std::vector<uint8_t> input;
    uint32_t crc;
};

class CrcGolden : public ::testing::TestWithParam<CrcCase> {};

TEST_P(CrcGolden, ProductAndModelAgreeWithTheVector) {
    const CrcCase& c = GetParam();
    EXPECT_EQ(nanohub_crc32(NANOHUB_CRC_INIT, static_cast<uint32_t>(c.input.size()), c.input.data()), c.crc);
    EXPECT_EQ(chresim::hubCrc(c.input.data(), c.input.size()), c.crc);
}

INSTANTIATE_TEST_SUITE_P(
    Vectors, CrcGolden,
    ::testing::Values(CrcCase{"digits", {'1', '2', '3', '4', '5', '6', '7', '8', '9'}, 0xAFF19057u},
                      CrcCase{"empty", {}, 0xFFFFFFFFu},
                      // 10 bytes: two words and the last two bytes as one word with zero high bytes
                      CrcCase{"getVersionsHeader", {0x31, 1, 0, 0, 0, 0x00, 0x10, 0, 0, 0}, 0xB5B1858Bu}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NanohubCrc, NibbleTableMatchesTheBitwiseModelOnRandomData) {
    std::mt19937 rng(7);
    for (int len = 0; len < 70; ++len) {
        std::vector<uint8_t> data(static_cast<size_t>(len));
        for (auto& b : data) b = static_cast<uint8_t>(rng());
        SCOPED_TRACE(len);
        EXPECT_EQ(nanohub_crc32(NANOHUB_CRC_INIT, static_cast<uint32_t>(len), data.data()),
                  chresim::hubCrc(data.data(), data.size()));
    }
}

struct PacketCase {
    const char* name;
    uint32_t seq;
    uint32_t reason;
    std::vector<uint8_t> expected;
};

class PacketGolden : public ::testing::TestWithParam<PacketCase> {};

TEST_P(PacketGolden, BuiltByProductAndModel) {
    const PacketCase& c = GetParam();
    uint8_t out[NANOHUB_FRAME_SIZE];
    const int n = nanohub_build_packet(out, c.seq, c.reason, nullptr, 0);
    EXPECT_EQ(std::vector<uint8_t>(out, out + n), c.expected);
    EXPECT_EQ(chresim::hubPacket(c.seq, c.reason, {}), c.expected);
    EXPECT_EQ(nanohub_check_crc(out, static_cast<uint32_t>(n)), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Vectors, PacketGolden,
    ::testing::Values(
        PacketCase{"getVersions", 1, 0x1000, bytesOf({0x31, 1, 0, 0, 0, 0, 0x10, 0, 0, 0, 0x8B, 0x85, 0xB1, 0xB5})},
        PacketCase{"ack", 1, 0, bytesOf({0x31, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0x47, 0x72, 0xC3, 0x53})},
        PacketCase{"nack", 1, 1, bytesOf({0x31, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0x3F, 0x7F, 0xEB, 0x48})},
        PacketCase{"busy", 1, 2, bytesOf({0x31, 1, 0, 0, 0, 2, 0, 0, 0, 0, 0xB7, 0x68, 0x93, 0x65})}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NanohubCrc, MismatchIsLoggedWithThePacketHead) {
    std::string seen;
    static std::string* sink = nullptr;
    sink = &seen;
    nanohub_set_log(2, [](const char* f, va_list a) {
        char line[256];
        std::vsnprintf(line, sizeof line, f, a);
        *sink += line;
    });
    uint8_t p[14] = {0x31, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0x47, 0x72, 0xC3, 0x54};
    EXPECT_EQ(nanohub_check_crc(p, sizeof p), 0);
    nanohub_set_log(0, nullptr);
    EXPECT_EQ(seen,
              "nanohub: gen crc: 53c37247, got crc: 54c37247\n"
              "nanohub: 31 [01 00 00 00] [00 00 00 00] [00] [47 72 c3 54\n");
}

TEST(NanohubCreate, RefusesNullRecordAndUnknownBus) {
    nanohub_hal hal{};
    EXPECT_EQ(nanohub_create(nullptr, NANOHUB_BUS_SPI), nullptr);
    EXPECT_EQ(nanohub_create(&hal, 3), nullptr);
    nanohub_context* spi = nanohub_create(&hal, NANOHUB_BUS_SPI);
    nanohub_context* i2c = nanohub_create(&hal, NANOHUB_BUS_I2C);
    ASSERT_NE(spi, nullptr);
    ASSERT_NE(i2c, nullptr);
    EXPECT_EQ(spi->sequence, 1);
    EXPECT_EQ(spi->ackReadSize, 272u);
    EXPECT_EQ(spi->msgReadSize, 512u);
    EXPECT_EQ(i2c->sequence, 0);
    EXPECT_EQ(i2c->ackReadSize, 128u);
    nanohub_destroy(spi);
    nanohub_destroy(i2c);
}

int getVersions(nanohub_context* ctx, uint8_t* answer, uint32_t capacity, int retries = 10) {
    return nanohub_request(ctx, 0x1000, nullptr, 0, answer, capacity, retries, 10);
}

TEST_F(HubLinkTest, AnswerFollowsTheAcknowledgeInTheSameRead) {
    uint8_t answer[16] = {};
    ASSERT_EQ(getVersions(ctx, answer, sizeof answer), 12);
    EXPECT_EQ(answer[0], 1);
    EXPECT_EQ(answer[8], 0x78);
    EXPECT_EQ(trace.transfers, (std::vector<int>{269, 272}));
    const auto reqs = hub.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].command, 0x1000u);
    EXPECT_EQ(reqs[0].seq, 1u);
    EXPECT_EQ(ctx->sequence, 2);
}

TEST_F(HubLinkTest, MessageAfterLongFillIsReadWith512Bytes) {
    hub.gapBeforeMsg = 300;
    uint8_t answer[16];
    ASSERT_EQ(getVersions(ctx, answer, sizeof answer), 12);
    EXPECT_EQ(trace.transfers, (std::vector<int>{269, 272, 512}));
}

TEST_F(HubLinkTest, NackOnEveryAttemptGivesElevenAttemptsWithOneSequenceNumber) {
    hub.script(Reply::Nack, 20);
    uint8_t answer[16];
    EXPECT_EQ(getVersions(ctx, answer, sizeof answer), -1);
    const auto reqs = hub.requests();
    ASSERT_EQ(reqs.size(), 11u);
    for (const auto& r : reqs) EXPECT_EQ(r.seq, 1u);
    EXPECT_EQ(ctx->sequence, 2);
    EXPECT_LT(clock.ns - 1000000000ull, 1000000000ull) << "well under a second";
}

TEST_F(HubLinkTest, SilentHubGivesElevenAttemptsAfterTheirDeadlines) {
    hub.script(Reply::Silent, 11);
    uint8_t answer[16];
    const uint64_t start = clock.ns;
    EXPECT_EQ(getVersions(ctx, answer, sizeof answer), -1);
    EXPECT_EQ(hub.requests().size(), 11u);
    EXPECT_GE(clock.ns - start, 11u * 10000000ull) << "each attempt waits out the 10 ms acknowledge deadline";
    EXPECT_NE(logged.find("nanohub: read_ack: 0: empty packet\n"), std::string::npos);
}

TEST_F(HubLinkTest, BusyTwiceThenAckWaitsTwiceWithoutUsingRetries) {
    hub.script(Reply::Busy, 2);
    uint8_t answer[16];
    EXPECT_EQ(getVersions(ctx, answer, sizeof answer, 0), 12);
    const auto reqs = hub.requests();
    ASSERT_EQ(reqs.size(), 3u);
    for (const auto& r : reqs) EXPECT_EQ(r.seq, 1u);
    EXPECT_EQ(longWaits(200000), 400000u);
}

TEST_F(HubLinkTest, TwentyFourBusyAnswersStillSucceed) {
    hub.script(Reply::Busy, 24);
    uint8_t answer[16];
    EXPECT_EQ(getVersions(ctx, answer, sizeof answer, 0), 12);
    EXPECT_EQ(hub.requests().size(), 25u);
}

TEST_F(HubLinkTest, TwentyFiveBusyAnswersGiveUpWithATrace) {
    hub.script(Reply::Busy, 30);
    uint8_t answer[16];
    EXPECT_EQ(getVersions(ctx, answer, sizeof answer), -1);
    EXPECT_EQ(hub.requests().size(), 25u);
    EXPECT_NE(logged.find("hub busy 25 times in a row, giving up"), std::string::npos);
}

TEST_F(HubLinkTest, AcknowledgeWith32BytesUpdatesHubState) {
    for (int i = 0; i < 32; ++i) hub.hubState[i] = static_cast<uint8_t>(0xA0 + i);
    hub.ackDataLen = 32;
    uint8_t answer[16];
    ASSERT_EQ(getVersions(ctx, answer, sizeof answer), 12);
    EXPECT_EQ(0, std::memcmp(ctx->hubState, hub.hubState, 32));
}

TEST_F(HubLinkTest, AcknowledgeWith4BytesLeavesHubStateAlone) {
    for (int i = 0; i < 32; ++i) hub.hubState[i] = 0x55;
    hub.ackDataLen = 4;
    uint8_t answer[16];
    ASSERT_EQ(getVersions(ctx, answer, sizeof answer), 12);
    for (uint8_t b : ctx->hubState) EXPECT_EQ(b, 0);
}

TEST_F(HubLinkTest, DirectAnswerIsTheAcknowledgeItself) {
    hub.directAnswer = true;
    uint8_t answer[16];
    ASSERT_EQ(getVersions(ctx, answer, sizeof answer), 12);
    EXPECT_EQ(hub.requests()[0].answer, "direct");
    EXPECT_EQ(answer[2], 2);
}

TEST_F(HubLinkTest, WrongSequenceIsDumpedAndCountsAsAFailedAttempt) {
    hub.script(Reply::WrongSeq, 1);
    uint8_t answer[16];
    ASSERT_EQ(getVersions(ctx, answer, sizeof answer), 12);
    const auto reqs = hub.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[1].seq, 1u);
    // seq 1001 acknowledges seq 1
    EXPECT_NE(logged.find("nanohub: 14: 0: 31 e9 03 00 00 00 00 00 00 00 "), std::string::npos) << logged;
}

TEST_F(HubLinkTest, AnswerLongerThanTheCapacityIsCut) {
    uint8_t answer[16];
    std::memset(answer, 0xEE, sizeof answer);
    ASSERT_EQ(getVersions(ctx, answer, 5), 5);
    EXPECT_EQ(answer[4], 3);
    EXPECT_EQ(answer[5], 0xEE);
}

TEST_F(HubLinkTest, EveryWriteIsOneFullFrame) {
    uint8_t data[200] = {};
    uint8_t answer[4];
    hub.script(Reply::Nack, 2);
    nanohub_request(ctx, 0x1000, data, sizeof data, answer, sizeof answer, 2, 0);
    ASSERT_FALSE(trace.transfers.empty());
    EXPECT_EQ(trace.transfers[0], 269);
    const auto reqs = hub.requests();
    ASSERT_EQ(reqs.size(), 3u);
    for (const auto& r : reqs) {
        ASSERT_FALSE(r.shifts.empty());
        EXPECT_EQ(r.shifts[0], 269u);
        EXPECT_EQ(r.data.size(), 200u);
    }
}

struct SplitCase {
    uint32_t fill;
    std::vector<int> transfers;
};

class SplitPacket : public HubLinkTest, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(SplitPacket, CompletedByTheMissingBytesOnly) {
    hub.fillBeforeAck = GetParam().fill;
    hub.gapBeforeMsg = 300;
    uint8_t answer[16];
    ASSERT_EQ(getVersions(ctx, answer, sizeof answer), 12);
    EXPECT_EQ(trace.transfers, GetParam().transfers);
    EXPECT_EQ(hub.requests().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    AckAcrossReads, SplitPacket,
    ::testing::Values(SplitCase{258, {269, 272, 512}},       // ends exactly at the read's end
                      SplitCase{260, {269, 272, 2, 512}},    // 12 bytes known: 2 missing
                      SplitCase{265, {269, 272, 262, 512}},  // 7 bytes: length unknown, 269 - 7
                      SplitCase{272, {269, 272, 272, 512}},  // whole read of fill first
                      SplitCase{600, {269, 272, 272, 272, 512}}));

// The transfer sizes of `times` attempts alike.
std::vector<int> attempts(const std::vector<int>& one, int times) {
    std::vector<int> out;
    for (int i = 0; i < times; ++i) out.insert(out.end(), one.begin(), one.end());
    return out;
}

// A select, write or read that fails at the adapter fails the attempt it falls in, whatever the
// hub answered, and the attempt is retried with the same sequence number. A glitch (the call fails
// once) costs one attempt, and the next brings the answer with no adapter failure in the request's
// last attempt. A Cheetah that has gone (select or a transfer answers -1) fails every attempt, and
// the request fails after its retries with the failure counted in its last attempt; a failed
// select skips the write and the read, and a failed transfer ends the read at once, so that no
// read waits for the acknowledge deadline.
//
// The wake line and the deselect come after the exchange: when they fail (once, or from then on:
// an Aardvark or a Cheetah lost right after the answer) the answer that came stands, the request
// is not sent again, and the failure is counted in its last attempt.
enum class AdapterCall { Select, Transfer, Line };

struct AdapterCase {
    const char* name;
    AdapterCall call;  // the kind of call that fails
    int at;            // the index of the first that fails (selects and deselects counted together)
    bool once;         // a glitch; else every call of that kind from there on fails
    Reply reply;
    int result;
    int attempts;
    std::vector<int> transfers;
    size_t requestsSeen;
    bool failedInLastAttempt;  // adapter calls failed in the request's last attempt
};
void PrintTo(const AdapterCase& c, std::ostream* os) { *os << c.name; }

class AdapterFailure : public HubLinkTest, public ::testing::WithParamInterface<AdapterCase> {};

TEST_P(AdapterFailure, FailsTheAttemptOnlyInTheExchange) {
    const AdapterCase& c = GetParam();
    switch (c.call) {
        case AdapterCall::Select:
            (c.once ? selectGlitchAt : selectGoneFrom) = c.at;
            break;
        case AdapterCall::Transfer:
            (c.once ? transferGlitchAt : transfersGoneFrom) = c.at;
            break;
        case AdapterCall::Line:
            (c.once ? lineGlitchAt : linesGoneFrom) = c.at;
            break;
    }
    hub.script(c.reply, 11);
    uint8_t answer[16] = {};
    EXPECT_EQ(getVersions(ctx, answer, sizeof answer), c.result);
    if (c.result > 0) {
        EXPECT_EQ(answer[8], 0x78);
    }
    EXPECT_EQ(trace.transfers, c.transfers);
    EXPECT_EQ(trace.selects, 2 * c.attempts) << "each attempt selected and deselected";
    const auto reqs = hub.requests();
    EXPECT_EQ(reqs.size(), c.requestsSeen);
    for (const auto& r : reqs) EXPECT_EQ(r.seq, 1u);
    if (c.once) {
        EXPECT_EQ(nanohub_adapter_failures(ctx), 1u);
    }
    EXPECT_EQ(ctx->lastAttemptAdapterFailures != 0, c.failedInLastAttempt);
    EXPECT_EQ(ctx->sequence, 2);
}

INSTANTIATE_TEST_SUITE_P(
    Link, AdapterFailure,
    ::testing::Values(
        AdapterCase{"SelectGone", AdapterCall::Select, 0, false, Reply::Normal, -1, 11, {}, 0, true},
        AdapterCase{"WriteGone", AdapterCall::Transfer, 0, false, Reply::Normal, -1, 11, attempts({269}, 11), 0, true},
        AdapterCase{"ReadGone", AdapterCall::Transfer, 1, false, Reply::Normal, -1, 11,
                    {269, 272, 269, 269, 269, 269, 269, 269, 269, 269, 269, 269}, 1, true},
        AdapterCase{"SelectGlitch", AdapterCall::Select, 0, true, Reply::Normal, 12, 2, {269, 272}, 1, false},
        AdapterCase{"WriteGlitch", AdapterCall::Transfer, 0, true, Reply::Normal, 12, 2, {269, 269, 272}, 1, false},
        AdapterCase{"AcknowledgeReadGlitch", AdapterCall::Transfer, 1, true, Reply::Normal, 12, 2,
                    attempts({269, 272}, 2), 2, false},
        // after the exchange
        AdapterCase{"WakeLineGlitch", AdapterCall::Line, 0, true, Reply::Normal, 12, 1, {269, 272}, 1, true},
        AdapterCase{"LinesGoneHubAnswers", AdapterCall::Line, 0, false, Reply::Normal, 12, 1, {269, 272}, 1, true},
        AdapterCase{"LinesGoneHubRefuses", AdapterCall::Line, 0, false, Reply::Nack, -1, 11,
                    attempts({269, 272}, 11), 11, true},
        AdapterCase{"DeselectGlitch", AdapterCall::Select, 1, true, Reply::Normal, 12, 1, {269, 272}, 1, true},
        AdapterCase{"DeselectGone", AdapterCall::Select, 1, false, Reply::Normal, 12, 1, {269, 272}, 1, true}),
    [](const ::testing::TestParamInfo<AdapterCase>& info) { return std::string(info.param.name); });

// A glitch, then a hub that refuses every later attempt: the request failed at the hub.
TEST_F(HubLinkTest, RequestThatTheHubFailsAfterAGlitchIsTheHubsFailure) {
    transferGlitchAt = 1;
    hub.script(Reply::Nack, 11);
    uint8_t answer[16];
    EXPECT_EQ(getVersions(ctx, answer, sizeof answer), -1);
    EXPECT_EQ(hub.requests().size(), 11u);
    EXPECT_EQ(nanohub_adapter_failures(ctx), 1u);
    EXPECT_EQ(ctx->lastAttemptAdapterFailures, 0u);
}

TEST_F(HubLinkTest, AHealthyLinkCountsNoAdapterFailureAndEveryPacket) {
    hub.script(Reply::Nack, 1);
    uint8_t answer[16];
    ASSERT_EQ(getVersions(ctx, answer, sizeof answer), 12);
    EXPECT_EQ(nanohub_adapter_failures(ctx), 0u);
    EXPECT_EQ(ctx->packetsReceived, 3u) << "the NACK, then the acknowledge and the message";
    hub.script(Reply::Silent, 11);
    EXPECT_EQ(getVersions(ctx, answer, sizeof answer), -1);
    EXPECT_EQ(ctx->packetsReceived, 3u);
    EXPECT_EQ(nanohub_adapter_failures(ctx), 0u);
}

TEST_F(HubLinkTest, MessageRightBehindASplitAcknowledgeIsKept) {
    hub.fillBeforeAck = 265;  // the acknowledge is completed by a read that also carries the message
    uint8_t answer[16];
    ASSERT_EQ(getVersions(ctx, answer, sizeof answer), 12);
    EXPECT_EQ(trace.transfers, (std::vector<int>{269, 272, 262}));
    EXPECT_EQ(hub.requests().size(), 1u);
}

TEST_F(HubLinkTest, ResetPulsesTheLinesAndWaits) {
    ctx->errorCount = 7;
    hub.setReset(false);
    trace.lines.clear();
    clock.waits.clear();
    EXPECT_EQ(nanohub_reset(ctx), 0);
    EXPECT_EQ(trace.lines, (std::vector<std::string>{"wake=0", "reset=0", "reset=1"}));
    EXPECT_EQ(clock.waits, (std::vector<uint64_t>{100, 800000}));
    EXPECT_EQ(ctx->errorCount, 0);
    EXPECT_EQ(hub.resetPulses(), 2);  // the fixture's release and this one
}

TEST_F(HubLinkTest, HubHeldInResetAnswersNothing) {
    hub.setReset(false);
    uint8_t answer[16];
    EXPECT_EQ(getVersions(ctx, answer, sizeof answer, 1), -1);
    EXPECT_TRUE(hub.requests().empty());
}

TEST_F(HubLinkTest, RetriesDriveTheWakeLineAsWritten) {
    hub.script(Reply::Nack, 1);
    uint8_t answer[16];
    ASSERT_EQ(getVersions(ctx, answer, sizeof answer, 1), 12);
    // attempt 1 failed with retries left: wake 1 then 0; attempt 2 succeeded: wake 1
    EXPECT_EQ(trace.lines, (std::vector<std::string>{"wake=1", "wake=0", "wake=1"}));
}

TEST_F(HubLinkTest, TimedRequestCarriesTheHostTimeOfEachAttempt) {
    hub.script(Reply::Nack, 1);
    uint8_t answer[255];
    ASSERT_GE(nanohub_request_timed(ctx, 0x1090, answer, sizeof answer, 10, 0), 0);
    const auto reqs = hub.requests();
    ASSERT_EQ(reqs.size(), 2u);
    uint64_t t[2];
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(reqs[i].data.size(), 8u);
        std::memcpy(&t[i], reqs[i].data.data(), 8);
    }
    EXPECT_LT(t[0], t[1]);
    EXPECT_LE(t[1], clock.ns);
}

}  // namespace
}  // namespace chretest
