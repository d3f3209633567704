// FIFO polling, the mirror parser and the secondary interface against HubSim.
#include "shub_fixture.h"

namespace shubtest {
namespace {

using Bytes = std::vector<uint8_t>;

// Joins byte vectors in order, used to build FIFO contents from several packets.
Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Bus-parameterised like ShubCmd, but each test starts and boots the hub itself, some with changed
// knobs or adapter sizes.
class ShubFifo : public HubFixture, public ::testing::WithParamInterface<bool> {};

TEST_F(HubFixture, StrayBytesBeforeAFrameAreDroppedOneByOne) {
    start();
    // Three stray bytes, then a 14-byte packet whose body is a 4-byte tick count (0x10) followed
    // by six data bytes.
    const Bytes data = concat({{0x01, 0xEF, 0x02}, packet(0x01, 0, {0x10, 0, 0, 0, 1, 2, 3, 4, 5, 6})});
    EXPECT_EQ(qel_qmt15xxx_parse_fifo(&st_, data.data(), static_cast<uint32_t>(data.size())), 0u);
    // Each stray byte is dropped separately, with one log line per byte.
    EXPECT_EQ(countSaid("Bad header/footer in fifo packet, dropping one byte..."), 3);
    ASSERT_EQ(events_.size(), 1u);
    EXPECT_EQ(events_[0].id, 1);
    EXPECT_EQ(events_[0].ticks, 0x10u);
    EXPECT_EQ(events_[0].payload, (Bytes{1, 2, 3, 4, 5, 6}));
}

TEST_F(HubFixture, SequenceErrorRetriesThePacketAsAFirstPacket) {
    start();
    // Id 11 takes two packets; a new single-packet frame interrupts it.
    const Bytes data = concat({packet(11, 0, {}), packet(1, 0, {0, 0, 0, 0, 9})});
    EXPECT_EQ(qel_qmt15xxx_parse_fifo(&st_, data.data(), static_cast<uint32_t>(data.size())), 0u);
    // The interrupted frame is lost, but the interrupting packet is decoded as the start of a new
    // frame.
    EXPECT_TRUE(said(4, "Error parsing fifo packet. One packet lost. Retrying with current packet..."));
    ASSERT_EQ(events_.size(), 1u);
    EXPECT_EQ(events_[0].id, 1);
    EXPECT_EQ(events_[0].payload[0], 9);
}

TEST_F(HubFixture, UndecodablePacketIsDroppedWhole) {
    start();
    // 0x45 is a response from sensor 5 (bit 6 marks command traffic), and the body names command
    // 17.
    const Bytes data = packet(0x45, 0, {17});  // a response to command 17 does not exist
    EXPECT_EQ(qel_qmt15xxx_parse_fifo(&st_, data.data(), 14), 0u);
    EXPECT_TRUE(said(4, "Error parsing fifo packet. Dropping full packet..."));
    // Because the packet is dropped, no response is marked ready.
    EXPECT_EQ(st_.resp_ready, 0u);
}

TEST_P(ShubFifo, FrameSplitAcrossPollsIsDecodedOnceWhole) {
    hubsim::Knobs k;
    // Going by the fill checked after the first poll, the count limit lets only two of the three
    // packets through per poll.
    k.countLimit = 2;
    start(GetParam(), 4096, 4096, k);
    boot();
    // Id 40 is given a custom count of 3 packets per frame.
    qel_qmt15xxx_pkt_set_custom_count(40, 3, st_.custom_pkt_counts);
    chip().pushFifo(1, concat({packet(40, 0, {0, 0, 0, 0, 1, 2, 3, 4, 5, 6}),
                               packet(40, 1, {7, 8, 9, 10, 11, 12, 13, 14, 15, 16}),
                               packet(40, 2, {17, 18, 19, 20, 21, 22, 23, 24, 25, 26})}));
    ASSERT_EQ(qel_qmt15xxx_fifo_poll(&st_, 1), 0);
    EXPECT_TRUE(events_.empty());
    // The two packets read so far (28 bytes) wait in the mirror; no event is delivered from a
    // partial frame.
    EXPECT_EQ(st_.fifos[1].fill, 28u);
    ASSERT_EQ(qel_qmt15xxx_fifo_poll(&st_, 1), 0);
    ASSERT_EQ(events_.size(), 1u);
    // 3 packets * 10 body bytes, minus the 4 tick bytes, gives 26 data bytes.
    ASSERT_EQ(events_[0].payload.size(), 26u);
    for (uint8_t i = 0; i < 26; ++i) EXPECT_EQ(events_[0].payload[i], i + 1);
    EXPECT_EQ(st_.fifos[1].fill, 0u);
}

TEST_P(ShubFifo, WatermarkIsRaisedForALargeReadAndRestored) {
    start(GetParam());
    boot();
    for (int i = 0; i < 15; ++i) chip().pushFifo(1, packet(1, 0, {}));
    ASSERT_EQ(qel_qmt15xxx_fifo_poll(&st_, 1), 0);
    // 15 packets * 14 bytes = 210 bytes, below the watermark of 223, so the watermark is not
    // touched.
    EXPECT_TRUE(chip().wmWrites(1).empty());  // 210 bytes: below the watermark of 223
    for (int i = 0; i < 16; ++i) chip().pushFifo(1, packet(1, 0, {}));
    ASSERT_EQ(qel_qmt15xxx_fifo_poll(&st_, 1), 0);
    // 16 more packets make 224 bytes. The watermark register is written with 255 for the large
    // read and then 0x0F.
    EXPECT_EQ(chip().wmWrites(1), (Bytes{255, 0x0F}));
    EXPECT_EQ(events_.size(), 31u);
}

TEST_P(ShubFifo, ReadsAreWholePacketsBelowTheAdapterMaximum) {
    start(GetParam(), 64, 64);
    boot();
    for (int i = 0; i < 8; ++i) chip().pushFifo(1, packet(1, 0, {}));
    ASSERT_EQ(qel_qmt15xxx_fifo_poll(&st_, 1), 0);
    std::vector<size_t> reads;
    for (const auto& e : chip().busLog()) {
        if (!e.write && e.reg == 120) reads.push_back(e.bytes.size());
    }
    // With a 64-byte adapter, each read takes 4 whole packets (56 bytes), since a fifth would need
    // 70. The 8 packets therefore take two reads from data register 120.
    EXPECT_EQ(reads, (std::vector<size_t>{56, 56}));
    EXPECT_EQ(events_.size(), 8u);
}

TEST_P(ShubFifo, FifoSelectIsWrittenOnlyWhenTheFifoChanges) {
    start(GetParam());
    boot();
    ASSERT_EQ(qel_qmt15xxx_fifo_poll(&st_, 1), 0);
    ASSERT_EQ(qel_qmt15xxx_fifo_poll(&st_, 1), 0);
    // Register 117 of bank 0 selects the FIFO. Polling the same FIFO again writes no second
    // select, and switching to FIFO 3 writes exactly one more.
    EXPECT_EQ(chip().writeCount(0, 117), 1u);
    ASSERT_EQ(qel_qmt15xxx_fifo_poll(&st_, 3), 0);
    ASSERT_EQ(qel_qmt15xxx_fifo_poll(&st_, 3), 0);
    EXPECT_EQ(chip().writeCount(0, 117), 2u);
}

TEST_P(ShubFifo, ReadFailureEmptiesTheMirrorAndReportsIt) {
    hubsim::Knobs k;
    k.countLimit = 1;
    start(GetParam(), 4096, 4096, k);
    boot();
    chip().pushFifo(1, concat({packet(11, 0, {}), packet(11, 1, {})}));
    ASSERT_EQ(qel_qmt15xxx_fifo_poll(&st_, 1), 0);
    // The count limit of 1 lets only the first packet of the two-packet id-11 frame in, so 14
    // bytes wait in the mirror.
    EXPECT_EQ(st_.fifos[1].fill, 14u);
    // LP_EN off (read, two writes), count read; the data read fails.
    chip().failTransfers(4, 1);
    // With the fifth transfer failing, the poll returns -3 and the half frame held in the mirror
    // is thrown away.
    EXPECT_EQ(qel_qmt15xxx_fifo_poll(&st_, 1), -3);
    EXPECT_EQ(st_.fifos[1].fill, 0u);
    EXPECT_TRUE(said(5, "Error (-3) while reading HW FIFO. Resetting buffer."));
    EXPECT_EQ(chip().reg(0, 6) & 0x04, 0x04);  // LP_EN back on
}

TEST_P(ShubFifo, PacketSizeCode255IsRefusedWithItsText) {
    hubsim::Knobs k;
    k.fifo1PktCode = 255;
    start(GetParam(), 4096, 4096, k);
    // Only the M0 is started, without boot(), so config_fifos runs here with the bad code in
    // place.
    ASSERT_EQ(qel_qmt15xxx_start_m0(&st_, 0), 0);
    // Code 255 is refused with -1, and the exact text below is logged at level 1.
    EXPECT_EQ(qel_qmt15xxx_config_fifos(&st_), -1);
    EXPECT_TRUE(said(1,
                     "fifo 1 pkt_size value=255 (maximum supported value is 254).\n\tThis was unexpected and "
                     "something is probaly wrong."));
}

TEST_P(ShubFifo, ConfigurationReadsTheCodes) {
    start(GetParam());
    boot();
    // Expected values for HubSim's default FIFO codes. FIFO 3's mirror starts at offset 32768 of
    // the fixture buffer.
    EXPECT_EQ(st_.fifos[0].pkt_size, 14);
    EXPECT_EQ(st_.fifos[0].size, 895);
    EXPECT_EQ(st_.fifos[1].size, 3583);
    EXPECT_EQ(st_.fifos[1].wm, 223);
    EXPECT_EQ(st_.fifos[1].mirror_size, 32768u);
    EXPECT_EQ(st_.fifos[3].mirror, buffer_.data() + 32768);
}

TEST_F(HubFixture, AdapterTooSmallForOnePacketIsRefused) {
    // A 13-byte adapter cannot carry one 14-byte packet, so configuration fails with -5.
    start(false, 13, 64);
    EXPECT_EQ(qel_qmt15xxx_config_fifos(&st_), -5);
}

TEST_P(ShubFifo, RawFifoThreeDeliversSixBytePacketsAsSensor40) {
    start(GetParam());
    boot();
    chip().setSecondary(true);
    hubsim::SlaveSerif slave(chip());
    const qel_qmt15xxx_serif s2 = qel_qmt15xxx_serif_from_hal(slave.hal());
    qel_qmt15xxx_set_secondary_serif(&st_, &s2);
    // 14 bytes in raw FIFO 3 give two 6-byte packets as id 40, and bytes 13 and 14 stay queued.
    chip().pushFifo(3, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14});
    ASSERT_EQ(qel_qmt15xxx_fifo_poll(&st_, 3), 0);
    ASSERT_EQ(events_.size(), 2u);
    EXPECT_EQ(events_[0].id, 40);
    EXPECT_EQ(events_[1].payload, (Bytes{7, 8, 9, 10, 11, 12}));
    chip().pushFifo(3, {15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26});
    // After 12 more bytes, each raw poll delivers exactly one packet: 13..18, then 19..24.
    ASSERT_EQ(qel_qmt15xxx_fifo_poll_raw(&st_, 3), 0);  // one packet per call
    ASSERT_EQ(events_.size(), 3u);
    EXPECT_EQ(events_[2].payload, (Bytes{13, 14, 15, 16, 17, 18}));
    ASSERT_EQ(qel_qmt15xxx_fifo_poll_raw(&st_, 3), 0);
    ASSERT_EQ(events_.size(), 4u);
    EXPECT_EQ(events_[3].payload, (Bytes{19, 20, 21, 22, 23, 24}));
}

// The raw poll reads one packet through the data window without asking for the count: with two
// packets queued it takes the first, and on an empty FIFO it reads (and delivers) what the window
// gives all the same.
TEST_P(ShubFifo, RawPollReadsOnePacketWithoutLookingAtTheCount) {
    start(GetParam());
    boot();
    chip().setSecondary(true);
    hubsim::SlaveSerif slave(chip());
    const qel_qmt15xxx_serif s2 = qel_qmt15xxx_serif_from_hal(slave.hal());
    qel_qmt15xxx_set_secondary_serif(&st_, &s2);
    const struct {
        const char* name;
        Bytes queued;
        Bytes delivered;
    } cases[] = {
        {"two packets queued", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, {1, 2, 3, 4, 5, 6}},
        {"one packet left", {}, {7, 8, 9, 10, 11, 12}},
        {"empty", {}, {0, 0, 0, 0, 0, 0}},
    };
    // The rows run in order on the same FIFO: "one packet left" reads the second packet left by
    // the first row, and "empty" gets whatever the window returns with nothing queued.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.queued.empty()) chip().pushFifo(3, c.queued);
        chip().clearLog();
        events_.clear();
        ASSERT_EQ(qel_qmt15xxx_fifo_poll_raw(&st_, 3), 0);
        std::vector<size_t> countReads, dataReads;
        for (const auto& e : chip().busLog()) {
            if (!e.write && e.reg == QEL_QMT15XXX_REG_FIFO_COUNT) countReads.push_back(e.bytes.size());
            if (!e.write && e.reg == QEL_QMT15XXX_REG_FIFO_DATA) dataReads.push_back(e.bytes.size());
        }
        EXPECT_EQ(countReads, std::vector<size_t>{});
        EXPECT_EQ(dataReads, std::vector<size_t>{6});
        ASSERT_EQ(events_.size(), 1u);
        EXPECT_EQ(events_[0].id, 40);
        EXPECT_EQ(events_[0].payload, c.delivered);
    }
}

INSTANTIATE_TEST_SUITE_P(Bus, ShubFifo, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "spi" : "i2c"); });

class ShubSecondary : public HubFixture {
protected:
    // The slave serif is a member, so the secondary port stays alive for the whole test. Secondary
    // mode is enabled before the driver is handed the port.
    void SetUp() override {
        HubFixture::SetUp();
        start();
        boot();
        chip().setSecondary(true);
        slave_ = std::make_unique<hubsim::SlaveSerif>(chip());
        const qel_qmt15xxx_serif s2 = qel_qmt15xxx_serif_from_hal(slave_->hal());
        qel_qmt15xxx_set_secondary_serif(&st_, &s2);
    }
    // A slave message is one 0x00 byte followed by the packet bytes, queued as one message.
    void message(const Bytes& packetBytes) {
        Bytes m{0x00};
        m.insert(m.end(), packetBytes.begin(), packetBytes.end());
        chip().slaveQueue().push_back(m);
    }
    std::unique_ptr<hubsim::SlaveSerif> slave_;
};

TEST_F(ShubSecondary, WholeMessagesBecomeFrames) {
    // Two packets of id 11 make one frame with 16 data bytes (20 body bytes minus 4 tick bytes).
    // The third message is a response from sensor 5 to command 14.
    message(packet(11, 0, {0x20, 0, 0, 0, 1, 2, 3, 4, 5, 6}));
    message(packet(11, 1, {7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));
    message(packet(0x45, 0, {14, 0, 0, 0, 1}));
    ASSERT_EQ(qel_qmt15xxx_poll_secondary(&st_), 0);
    ASSERT_EQ(events_.size(), 1u);
    EXPECT_EQ(events_[0].id, 11);
    EXPECT_EQ(events_[0].payload.size(), 16u);
    EXPECT_EQ(st_.resp_ready, 1u);
    EXPECT_EQ(st_.resp_sensor, 5);
}

TEST_F(ShubSecondary, ShortMessageIsDroppedWithAText) {
    // A 10-byte message is too short and is dropped with a log, and the message after it is still
    // decoded.
    chip().slaveQueue().push_back(Bytes(10, 0xEF));
    message(packet(1, 0, {}));
    ASSERT_EQ(qel_qmt15xxx_poll_secondary(&st_), 0);
    EXPECT_TRUE(said(4, "Secondary interface: dropping a message of 10 bytes"));
    EXPECT_EQ(events_.size(), 1u);
}

TEST_F(ShubSecondary, UnfinishedFrameIsGivenUpAfterItsTime) {
    // Only the first of id 11's two packets arrives, so the frame cannot complete.
    message(packet(11, 0, {}));
    const uint64_t t0 = simUs();
    ASSERT_EQ(qel_qmt15xxx_poll_secondary(&st_), 0);
    EXPECT_TRUE(events_.empty());
    // The poll waits exactly 100 ms of simulated time before giving up on the frame.
    EXPECT_EQ(simUs() - t0, 100000u);
    EXPECT_TRUE(said(4, "Secondary interface: incomplete frame dropped"));
}

TEST_F(ShubSecondary, HubStreamReachesTheHostThroughTheSlavePort) {
    // End to end: a 20 ms period over 100 ms gives 5 events, all delivered through the slave port.
    ASSERT_EQ(qel_qmt15xxx_set_sensor_period(&st_, 1, 20000), 0);
    ASSERT_EQ(qel_qmt15xxx_enable_sensor(&st_, 1, 1), 0);
    simUs() += 100000;
    ASSERT_EQ(qel_qmt15xxx_poll_secondary(&st_), 0);
    EXPECT_EQ(events_.size(), 5u);
}

}  // namespace
}  // namespace shubtest
