// Nanoapp upload and the app list against the hub model on the simulated clock: the start record,
// the chunking, every chunk reply the hub can give, the bounds that stop a hub that never stops
// asking, and the list's two ends.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hub_link_fixture.h"
#include "targets/chre/nanohub_commands.h"

namespace {

using chresim::HubApp;
using chresim::HubRequest;
using chresim::Reply;
using chretest::HubLinkTest;

uint32_t le32(const std::vector<uint8_t>& v, size_t at) {
    return v[at] | v[at + 1] << 8 | v[at + 2] << 16 | static_cast<uint32_t>(v[at + 3]) << 24;
}

class NanoappTest : public HubLinkTest {
protected:
    std::vector<HubRequest> requestsOf(uint32_t command) const {
        std::vector<HubRequest> out;
        for (const HubRequest& r : hub.requests()) {
            if (r.command == command) out.push_back(r);
        }
        return out;
    }
    // {offset, image bytes} of every chunk request, in order.
    std::vector<std::pair<uint32_t, size_t>> chunks() const {
        std::vector<std::pair<uint32_t, size_t>> out;
        for (const HubRequest& r : requestsOf(NANOHUB_CMD_UPLOAD_CHUNK)) out.push_back({le32(r.data, 0), r.data.size() - 4});
        return out;
    }
    int upload(const std::vector<uint8_t>& image) {
        return downloadApp(ctx, image.data(), static_cast<uint32_t>(image.size()), 0);
    }
};

using Chunks = std::vector<std::pair<uint32_t, size_t>>;

TEST_F(NanoappTest, ImageGoesOutAsStartRecordAndChunksThenTheHubHoldsTheApp) {
    const std::vector<uint8_t> image = chresim::nanoappImage(0x0123456789ABCDEFull, 2, 600);
    const uint64_t before = clock.ns;
    EXPECT_EQ(upload(image), 0);

    const auto starts = requestsOf(NANOHUB_CMD_UPLOAD_START);
    ASSERT_EQ(starts.size(), 1u);
    ASSERT_EQ(starts[0].data.size(), 9u);
    EXPECT_EQ(le32(starts[0].data, 0), 600u);
    EXPECT_EQ(le32(starts[0].data, 4), ~chresim::hubCrc(image.data(), image.size()));
    EXPECT_EQ(starts[0].data[8], 4);
    EXPECT_EQ(starts[0].wake, 1);
    EXPECT_EQ(chunks(), (Chunks{{0, 248}, {248, 248}, {496, 104}}));
    for (const HubRequest& r : requestsOf(NANOHUB_CMD_UPLOAD_CHUNK)) {
        EXPECT_EQ(r.wake, 1);
        EXPECT_TRUE(std::equal(r.data.begin() + 4, r.data.end(), image.begin() + le32(r.data, 0)));
    }
    ASSERT_EQ(hub.apps().size(), 1u);
    EXPECT_EQ(hub.apps()[0].id, 0x0123456789ABCDEFull);
    EXPECT_EQ(hub.apps()[0].version, 2u);
    EXPECT_EQ(hub.apps()[0].size, 600u);
    // The closing wait, and the wake line released.
    EXPECT_EQ(clock.waits.back(), 500000u);
    EXPECT_GE(clock.ns - before, 500000000u);
    EXPECT_EQ(trace.lines.back(), "wake=0");
    EXPECT_NE(logged.find("nanohub: ret=1, chunk_reply=0, offset=496\n"), std::string::npos) << logged;
}

TEST_F(NanoappTest, ReplyOneGivesAWakePulseAndTheStateExchangeBeforeTheSameChunk) {
    for (int i = 0; i < 32; ++i) hub.hubState[i] = static_cast<uint8_t>(0xA0 + i);
    hub.replyToChunk(2, 1);
    EXPECT_EQ(upload(chresim::nanoappImage(7, 1, 600)), 0);
    EXPECT_EQ(chunks(), (Chunks{{0, 248}, {248, 248}, {248, 248}, {496, 104}}));
    EXPECT_EQ(hub.flagExchanges(), 1);
    EXPECT_EQ(std::memcmp(ctx->hubState, hub.hubState, 32), 0);
    // Between the second and third chunk: wake 1, 10 ms, wake 0, the exchange (data checked by
    // the model), then the chunk again under a fresh wake.
    const auto all = hub.requests();
    size_t second = 0;
    for (size_t i = 0, n = 0; i < all.size(); ++i) {
        if (all[i].command == NANOHUB_CMD_UPLOAD_CHUNK && ++n == 2) second = i;
    }
    ASSERT_LT(second + 2, all.size());
    EXPECT_EQ(all[second + 1].command, NANOHUB_CMD_EXCHANGE_FLAGS);
    EXPECT_EQ(all[second + 1].wake, 0);
    EXPECT_EQ(all[second + 2].command, NANOHUB_CMD_UPLOAD_CHUNK);
    bool pulse = false;
    for (size_t i = 0; i + 1 < clock.waits.size(); ++i) pulse = pulse || clock.waits[i] == 10000u;
    EXPECT_TRUE(pulse);
    EXPECT_EQ(hub.apps().size(), 1u);
}

struct ReplyCase {
    const char* name;
    std::vector<std::pair<int, uint8_t>> replies;  // chunk request number -> reply
    int result;
    Chunks chunks;
    size_t apps;
};

class ChunkReplies : public NanoappTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(ChunkReplies, UploadFollowsTheHub) {
    const ReplyCase& c = GetParam();
    for (const auto& r : c.replies) hub.replyToChunk(r.first, r.second);
    EXPECT_EQ(upload(chresim::nanoappImage(9, 3, 600)), c.result);
    EXPECT_EQ(chunks(), c.chunks);
    EXPECT_EQ(hub.apps().size(), c.apps);
    EXPECT_EQ(clock.waits.back(), 500000u);
}

std::vector<std::pair<int, uint8_t>> repeated(int from, int count, uint8_t reply) {
    std::vector<std::pair<int, uint8_t>> out;
    for (int i = 0; i < count; ++i) out.push_back({from + i, reply});
    return out;
}

Chunks sameChunk(uint32_t offset, int count, Chunks head = {}) {
    for (int i = 0; i < count; ++i) head.push_back({offset, 248});
    return head;
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ChunkReplies,
    ::testing::Values(
        ReplyCase{"RepeatSendsTheSameChunk", {{1, 2}}, 0, {{0, 248}, {0, 248}, {248, 248}, {496, 104}}, 1},
        ReplyCase{"UnknownReplyRepeatsToo", {{2, 9}}, 0, {{0, 248}, {248, 248}, {248, 248}, {496, 104}}, 1},
        ReplyCase{"RestartGoesBackToOffsetZero",
                  {{3, 3}},
                  0,
                  {{0, 248}, {248, 248}, {496, 104}, {0, 248}, {248, 248}, {496, 104}},
                  1},
        ReplyCase{"FinishedBeforeTheEndStopsAsSuccess", {{2, 4}}, 0, {{0, 248}, {248, 248}}, 0},
        ReplyCase{"FiveIsFinishedToo", {{1, 5}}, 0, {{0, 248}}, 0},
        // Ten sends of one chunk at most: the tenth "again" ends the upload.
        ReplyCase{"TenthRepeatOfOneChunkFails", repeated(2, 10, 2), -1, sameChunk(248, 10, {{0, 248}}), 0},
        ReplyCase{"NineRepeatsStillFinish", repeated(2, 9, 2), 0,
                  [] {
                      Chunks c = sameChunk(248, 10, {{0, 248}});
                      c.push_back({496, 104});
                      return c;
                  }(),
                  1},
        // Three starts again from offset 0 at most: the fourth ends the upload.
        ReplyCase{"FourthRestartFails", {{1, 3}, {2, 3}, {3, 3}, {4, 3}}, -1, sameChunk(0, 4), 0},
        ReplyCase{"ThirdRestartStillFinishes", {{1, 3}, {2, 3}, {3, 3}}, 0,
                  {{0, 248}, {0, 248}, {0, 248}, {0, 248}, {248, 248}, {496, 104}}, 1}),
    [](const ::testing::TestParamInfo<ReplyCase>& info) { return std::string(info.param.name); });

TEST_F(NanoappTest, WakeAndRepeatCountsTowardsTheBoundAndExchangesEachTime) {
    for (int i = 1; i <= 10; ++i) hub.replyToChunk(i, 1);
    EXPECT_EQ(upload(chresim::nanoappImage(1, 1, 600)), -1);
    EXPECT_EQ(chunks(), sameChunk(0, 10));
    EXPECT_EQ(hub.flagExchanges(), 10);
}

TEST_F(NanoappTest, RefusedStartWaitsAndFails) {
    hub.refuseUploadStarts(1);
    const uint64_t before = clock.ns;
    EXPECT_EQ(upload(chresim::nanoappImage(1, 1, 600)), -1);
    EXPECT_TRUE(chunks().empty());
    EXPECT_EQ(clock.waits.back(), 500000u);
    EXPECT_GE(clock.ns - before, 500000000u);
    EXPECT_TRUE(hub.apps().empty());
}

TEST_F(NanoappTest, ChunkRequestThatFailsEndsTheUpload) {
    // Start and first chunk go through; the second chunk's request is NACKed for all 11 attempts.
    hub.scriptFrom(2);
    hub.script(Reply::Nack, 11);
    EXPECT_EQ(upload(chresim::nanoappImage(1, 1, 600)), -1);
    const auto sent = chunks();
    ASSERT_EQ(sent.size(), 12u);
    for (size_t i = 1; i < sent.size(); ++i) EXPECT_EQ(sent[i].first, 248u);
    EXPECT_EQ(clock.waits.back(), 500000u);
    EXPECT_EQ(trace.lines.back(), "wake=0");
    EXPECT_NE(logged.find("nanohub: ret=-1, chunk_reply=-1, offset=248\n"), std::string::npos) << logged;
}

TEST_F(NanoappTest, ImageWithoutTheMagicIsRefusedBeforeAnyRequest) {
    std::vector<uint8_t> image = chresim::nanoappImage(1, 1, 600);
    image[12] = 'q';
    const std::vector<std::vector<uint8_t>> bad = {image, {}, std::vector<uint8_t>(image.begin(), image.begin() + 12)};
    for (const auto& b : bad) {
        SCOPED_TRACE(b.size());
        logged.clear();
        EXPECT_EQ(downloadApp(ctx, b.empty() ? nullptr : b.data(), static_cast<uint32_t>(b.size()), 0), -1);
        EXPECT_EQ(logged, "downloadApp: bad image!\n");
    }
    EXPECT_TRUE(hub.requests().empty());
    // Exactly the magic is an image (13 bytes, one chunk).
    std::vector<uint8_t> magicOnly(image.begin(), image.begin() + 12);
    magicOnly.push_back('p');
    EXPECT_EQ(upload(magicOnly), 0);
}

TEST_F(NanoappTest, AppListStopsAtTheFirstAnswerThatIsNotAnEntry) {
    hub.addApp(HubApp{0x0123456789ABCDEFull, 2, 4096});
    hub.addApp(HubApp{0xFEDCBA9876543210ull, 0xFFFFFFFFu, 600});
    nanohub_app_info list[32];
    ASSERT_EQ(nanohub_get_app_list(ctx, list, 32), 2);
    EXPECT_EQ(list[0].appId, 0x0123456789ABCDEFull);
    EXPECT_EQ(list[0].version, 2u);
    EXPECT_EQ(list[0].size, 4096u);
    EXPECT_EQ(list[1].appId, 0xFEDCBA9876543210ull);
    EXPECT_EQ(list[1].version, 0xFFFFFFFFu);
    const auto asked = requestsOf(NANOHUB_CMD_GET_APP_INFO);
    ASSERT_EQ(asked.size(), 3u);  // 0, 1 and the empty answer for 2
    for (size_t i = 0; i < asked.size(); ++i) EXPECT_EQ(le32(asked[i].data, 0), i);
}

TEST_F(NanoappTest, AppListEndsAtCapacity) {
    for (int i = 0; i < 40; ++i) hub.addApp(HubApp{static_cast<uint64_t>(i), 1, 100});
    nanohub_app_info list[32];
    EXPECT_EQ(nanohub_get_app_list(ctx, list, 32), 32);
    EXPECT_EQ(requestsOf(NANOHUB_CMD_GET_APP_INFO).size(), 32u);
    EXPECT_EQ(list[31].appId, 31u);
    EXPECT_EQ(nanohub_get_app_list(nullptr, list, 32), -1);
}

// Three apps, and what meets the request for the third: an answer that is not an entry (a NACK,
// a packet for another request) ends the list after two; a hub that sends nothing back, or an
// adapter that has gone (every attempt failing at it), fails the list, so that a list cut short
// never passes for the whole one. A glitch of the adapter costs one attempt, and the list is whole.
// The Aardvark gone leaves the hub answering: its answers make the list, and a request the hub
// refuses while the wake line fails is the adapter's failure.
struct AppListEnd {
    const char* name;
    Reply reply;            // the hub's answers to the request for index 2 (11 attempts)
    int transfersGoneFrom;  // the Cheetah: each healthy request is a write and one read
    int linesGoneFrom;      // the Aardvark: each request drives the wake line three times
    int transferGlitchAt;   // this transfer alone fails
    int result;
    size_t requestsForIndex2;
};
void PrintTo(const AppListEnd& c, std::ostream* os) { *os << c.name; }

class AppListEnds : public NanoappTest, public ::testing::WithParamInterface<AppListEnd> {};

TEST_P(AppListEnds, AtTheThirdRequest) {
    const AppListEnd& c = GetParam();
    for (int i = 0; i < 3; ++i) hub.addApp(HubApp{static_cast<uint64_t>(10 + i), 1, 100});
    hub.scriptFrom(2);
    hub.script(c.reply, 11);
    transfersGoneFrom = c.transfersGoneFrom;
    linesGoneFrom = c.linesGoneFrom;
    transferGlitchAt = c.transferGlitchAt;
    nanohub_app_info list[32] = {};
    EXPECT_EQ(nanohub_get_app_list(ctx, list, 32), c.result);
    EXPECT_EQ(list[0].appId, 10u);
    EXPECT_EQ(list[1].appId, 11u);
    size_t third = 0;
    for (const HubRequest& r : requestsOf(NANOHUB_CMD_GET_APP_INFO)) third += le32(r.data, 0) == 2;
    EXPECT_EQ(third, c.requestsForIndex2);
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, AppListEnds,
    ::testing::Values(AppListEnd{"AllThree", Reply::Normal, -1, -1, -1, 3, 1},
                      AppListEnd{"NackEndsTheList", Reply::Nack, -1, -1, -1, 2, 11},
                      AppListEnd{"OtherSequenceEndsTheList", Reply::WrongSeq, -1, -1, -1, 2, 11},
                      AppListEnd{"SilentHubFails", Reply::Silent, -1, -1, -1, NANOHUB_ERR_NO_ANSWER, 11},
                      AppListEnd{"CheetahGoneAtTheWriteFails", Reply::Normal, 4, -1, -1, NANOHUB_ERR_ADAPTER, 0},
                      AppListEnd{"CheetahGoneAtTheReadFails", Reply::Normal, 5, -1, -1, NANOHUB_ERR_ADAPTER, 1},
                      AppListEnd{"AardvarkGoneListsAll", Reply::Normal, -1, 6, -1, 3, 1},
                      AppListEnd{"AardvarkGoneAndANackFails", Reply::Nack, -1, 6, -1, NANOHUB_ERR_ADAPTER, 11},
                      AppListEnd{"CheetahGlitchAtTheReadListsAll", Reply::Normal, -1, -1, 5, 3, 2}),
    [](const ::testing::TestParamInfo<AppListEnd>& info) { return std::string(info.param.name); });

}  // namespace
