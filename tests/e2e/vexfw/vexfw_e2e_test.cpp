// The real quorix on the default target against the firmware model on a pseudo-terminal: the
// wire it speaks, the set-up paths, commands with their answers and failures, and an unplug.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "board_run.h"
#include "sim/vexfw/vexfw_board.h"
#include "support/quorix_run.h"
#include "support/run_binary.h"

using qelsim::VexFwBoard;
using qelsim::VexFwKnobs;
using qelsim::VexFwModel;
using qeltest::describe;
using qeltest::RunResult;
using vexe2e::count;
using vexe2e::hostPackets;

namespace {

using Bytes = std::vector<uint8_t>;

// Runs quorix once against the board's pseudo-terminal, passing the port as an option of the
// target, as in "commonksd,port=<pty>", then one "-c" per command in the given order, so the
// program runs them in sequence. stdinText defaults to empty; the run gets the isolated options of
// the support library.
RunResult runOn(VexFwBoard& board, const std::string& target, const std::vector<std::string>& commands,
                const std::string& stdinText = "") {
    std::vector<std::string> args{"-t", target + ",port=" + board.port()};
    for (const std::string& c : commands) {
        args.push_back("-c");
        args.push_back(c);
    }
    qeltest::RunOptions options = qeltest::isolatedRunOptions();
    options.stdinText = stdinText;
    return qeltest::runBinary(qeltest::binPath("quorix"), args, options);
}

// Parameterised by the target name, so the same wire and output checks hold for each target listed
// in the instantiation below.
class VexFwE2e : public ::testing::TestWithParam<const char*> {};

TEST_P(VexFwE2e, StartStreamStopQuit) {
    VexFwBoard board;
    // Every packet the host sends starts with 0x03 and carries its command id in byte 1; the
    // checks below rely on that layout.
    const RunResult r = runOn(board, GetParam(), {"getversion", "en acc 20", "sleep 200", "dis acc", "quit"});
    EXPECT_EQ(0, r.exitCode) << describe(r);
    EXPECT_NE(std::string::npos, r.out.find("FW VERSION: 1.2.3-sim CRC: 0x0")) << r.out;
    EXPECT_GE(count(r.out, "EVENT D SENSOR_ACCELEROMETER id: 0x00000001"), 3u) << r.out;
    const std::vector<Bytes> p = hostPackets(board);
    // Seven packets at least, so that the fixed indexes 0 to 5 and the last packet are all present
    // and the last one is not one of them.
    ASSERT_GE(p.size(), 7u);
    // Reads parameter 4 (the handshake), in the same 0x22 0x00 form the injection test uses for
    // parameters 5 and 6.
    EXPECT_EQ(Bytes({0x03, 0x22, 0x00, 0x04}), p[0]);
    EXPECT_EQ(Bytes({0x03, 0x12}), p[1]);
    EXPECT_EQ(Bytes({0x03, 0x16}), p[2]);
    // Start-up of the accelerometer (sensor 1): the 20 of "en acc 20" leaves as 20000, i.e. 0x4E20
    // in a little-endian 32-bit word, 20 00 ... read as 20 4E 00 00.
    EXPECT_EQ(Bytes({0x03, 0x1B, 0x01, 0x20, 0x4E, 0x00, 0x00}), p[3]);
    EXPECT_EQ(Bytes({0x03, 0x19, 0x01}), p[4]);
    EXPECT_EQ(Bytes({0x03, 0x1A, 0x01}), p[5]);
    // Whatever was sent in between, the run's last packet is 0x13.
    EXPECT_EQ(Bytes({0x03, 0x13}), p.back());
    board.withModel([](VexFwModel& m) { EXPECT_TRUE(m.violations().empty()); });
    // Handshake answer 0: set-up goes on without flow control.
    const std::vector<bool> flow = board.hostFrameRtsCts();
    ASSERT_GE(flow.size(), 2u);
    EXPECT_FALSE(flow[1]);
}

INSTANTIATE_TEST_SUITE_P(Targets, VexFwE2e, ::testing::Values("commonksd", "ksdwrapqmt75xxx", "rvk"));

// A named change to the board's knobs; name becomes the test name, so it must stay a valid gtest
// identifier.
struct LineFault {
    const char* name;
    void (*apply)(VexFwKnobs& knobs);
};

class VexFwE2eLine : public ::testing::TestWithParam<LineFault> {};

// What the line does to the board's frames does not change what the user sees.
TEST_P(VexFwE2eLine, StreamingAndAnswersSurvive) {
    VexFwKnobs knobs;
    // The knobs are applied before the board is built, since the board takes them at construction.
    GetParam().apply(knobs);
    VexFwBoard board(knobs);
    const RunResult r = runOn(board, "commonksd", {"whoami", "getversion", "en acc 20", "sleep 200", "dis acc", "quit"});
    EXPECT_EQ(0, r.exitCode) << describe(r);
    EXPECT_NE(std::string::npos, r.out.find("FW VERSION: 1.2.3-sim CRC: 0x0")) << r.out;
    EXPECT_GE(count(r.out, "EVENT D SENSOR_ACCELEROMETER id: 0x00000001"), 3u) << r.out;
    // The line faults must be absorbed by the host's framing; a command that threw would show up
    // here even with exit code 0.
    EXPECT_EQ(std::string::npos, r.err.find("Caught exception")) << describe(r);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, VexFwE2eLine,
    ::testing::Values(LineFault{"GarbageBetweenFrames", [](VexFwKnobs& k) { k.garbage = {0x12, 0x55, 0x34}; }},
                      LineFault{"OneByteWrites", [](VexFwKnobs& k) { k.fragment = true; }},
                      LineFault{"CoalescedWrites", [](VexFwKnobs& k) { k.coalesce = true; }},
                      LineFault{"WrongGroupOnTheHandshake", [](VexFwKnobs& k) { k.wrongGroupOnce = true; }},
                      LineFault{"Async31BeforeAnAnswer", [](VexFwKnobs& k) { k.async31Once = true; }},
                      LineFault{"ClockNearWrap", [](VexFwKnobs& k) { k.clockStartUs = 0xFFFFFFFFu - 100000; }}),
    [](const ::testing::TestParamInfo<LineFault>& info) { return std::string(info.param.name); });

TEST(VexFwE2eCommands, ShortVersionAnswerIsAFrameSizeErrorAndATimeout) {
    VexFwKnobs knobs;
    // The answer to 0x16 (getversion) is cut to 10; the host then sees a 12-byte frame where it
    // expects 18, drops it, times out, and the run still ends with 0.
    knobs.shortAnswer[0x16] = 10;
    VexFwBoard board(knobs);
    const RunResult r = runOn(board, "commonksd", {"getversion", "quit"});
    EXPECT_EQ(0, r.exitCode) << describe(r);
    EXPECT_NE(std::string::npos, r.err.find("VexProtocol: Frame size error. size=12B (expected 18B)")) << describe(r);
    EXPECT_NE(std::string::npos, r.err.find("DeviceCommonKsd: timeout while waiting for response")) << describe(r);
    EXPECT_NE(std::string::npos, r.err.find("after executing command 'getversion'")) << describe(r);
}

TEST(VexFwE2eSetup, HandshakeOneReopensWithRtsCtsBeforeSetup) {
    VexFwKnobs knobs;
    knobs.handshake = 1;
    VexFwBoard board(knobs);
    // With handshake 1 the host reopens the port with RTS/CTS before it sends the set-up.
    const RunResult r = runOn(board, "commonksd", {"quit"});
    EXPECT_EQ(0, r.exitCode) << describe(r);
    const std::vector<Bytes> p = hostPackets(board);
    const std::vector<bool> flow = board.hostFrameRtsCts();
    ASSERT_GE(p.size(), 2u);
    // Equal sizes keep packet i and flag i about the same frame, so flow[1] is the set-up frame's
    // flag.
    ASSERT_EQ(p.size(), flow.size());
    EXPECT_EQ(Bytes({0x03, 0x12}), p[1]);
    EXPECT_TRUE(flow[1]);
}

TEST(VexFwE2eSetup, SetupStatusOtherThanZeroFails) {
    // Both a negative and a positive non-zero set-up status must end the run with 1 and the same
    // message.
    for (int8_t status : {int8_t{-1}, int8_t{3}}) {
        VexFwKnobs knobs;
        knobs.setupStatus = status;
        VexFwBoard board(knobs);
        const RunResult r = runOn(board, "commonksd", {"quit"});
        EXPECT_EQ(1, r.exitCode) << describe(r);
        EXPECT_NE(std::string::npos,
                  r.err.find("Got 'Unspecified error: kSD wrapper firmware did not start properly' exception while "
                             "setting-up the device"))
            << describe(r);
    }
}

TEST(VexFwE2eCommands, SilentStartIsATimeoutAndThePromptGoesOn) {
    VexFwKnobs knobs;
    // The board stays silent on 0x19, the start sent by "en acc 20": the command times out, whoami
    // still runs, and quit still sends 0x13.
    knobs.silentEids = {0x19};
    VexFwBoard board(knobs);
    const RunResult r = runOn(board, "commonksd", {"en acc 20", "whoami", "quit"});
    EXPECT_EQ(0, r.exitCode) << describe(r);
    EXPECT_NE(std::string::npos,
              r.err.find("Caught exception 'Timeout, action did not complete in time: Device setting command fail' "
                         "after executing command 'en acc 20'"))
        << describe(r);
    EXPECT_EQ(Bytes({0x03, 0x13}), hostPackets(board).back());
}

TEST(VexFwE2eCommands, BiasOnTheWireAndAnUnsetBias) {
    VexFwBoard board;
    const RunResult r = runOn(board, "commonksd", {"setconfig acc bias=0.5 -0.25 1", "getconfig acc bias",
                                                   "getbias gyr", "readmemsreg racc 75 4", "quit"});
    EXPECT_EQ(0, r.exitCode) << describe(r);
    const std::vector<Bytes> p = hostPackets(board);
    // Set-config (0x23) of sensor 1, setting 3, length field 0x0C, then the bias as little-endian
    // i16 at Q11: 0.5·2048 = 1024 is 00 04, −0.25·2048 = −512 is 00 FE, 1·2048 = 2048 is 00 08;
    // the rest of the 69 bytes is zero.
    Bytes bias{0x03, 0x23, 0x01, 0x03, 0x0C, 0x00, 0x04, 0x00, 0xFE, 0x00, 0x08};
    bias.resize(69, 0);
    int reads = 0;
    bool biasSeen = false;
    for (const Bytes& packet : p) {
        biasSeen = biasSeen || packet == bias;
        // Register reads are 4-byte packets with id 0x26; "readmemsreg racc 75 4" must give four
        // of them, matching its count of 4.
        reads += packet.size() == 4 && packet[1] == 0x26;
    }
    EXPECT_TRUE(biasSeen);
    EXPECT_EQ(4, reads);
    EXPECT_NE(std::string::npos, r.out.find("0.500000 -0.250000 1.000000")) << r.out;
    // No gyroscope bias was ever set, so getbias fails with a transport error while the prompt
    // goes on to the next command.
    EXPECT_NE(std::string::npos,
              r.err.find("Caught exception 'Transport error: Device setting command fail' after executing command "
                         "'getbias gyr'"))
        << describe(r);
}

TEST(VexFwE2eCommands, CustomSettingSizes) {
    VexFwBoard board;
    // 64 bytes is the largest custom value taken; the second command adds one byte and is refused
    // without a packet, hence exactly one custom packet (setting 4).
    const std::string b64(64, 'x');
    const RunResult r = runOn(board, "commonksd",
                              {"setconfig acc custom=" + b64, "setconfig acc custom=" + b64 + "y",
                               "setconfig acc algo_config=1,000 2 3", "quit"});
    EXPECT_EQ(0, r.exitCode) << describe(r);
    EXPECT_NE(std::string::npos,
              r.err.find("Invalid arguments: Invalid argument for 'custom' setting (too large input buffer)"))
        << describe(r);
    // "1,000" is read as 1000, which leaves as E8 03 00 00, followed by 2 and 3 as little-endian
    // 32-bit words.
    Bytes algo{0x03, 0x23, 0x01, 0x8A, 0x40, 0x0C, 0, 0, 0, 0xE8, 0x03, 0, 0, 0x02, 0, 0, 0, 0x03, 0, 0, 0};
    algo.resize(69, 0);
    int customs = 0;
    bool algoSeen = false;
    for (const Bytes& packet : hostPackets(board)) {
        customs += packet.size() == 69 && packet[3] == 0x04;
        algoSeen = algoSeen || packet == algo;
    }
    EXPECT_EQ(1, customs);
    EXPECT_TRUE(algoSeen);
}

TEST(VexFwE2eCommands, GetDataFlushMatrixAndAShortCustomAnswer) {
    // The flush marker comes before or after the flushed data depending on the knob; both orders
    // must give the same output, with exactly one "EVENT F" line.
    for (bool markerFirst : {false, true}) {
        VexFwKnobs knobs;
        knobs.flushMarkerFirst = markerFirst;
        VexFwBoard board(knobs);
        const RunResult r =
            runOn(board, "commonksd",
                  {"getdata acc", "flush acc", "setconfig acc matrix=0 1 0 -1 0 0 0 0 1", "getconfig acc matrix",
                   "setconfig acc custom=abcdefghijkl", "getconfig acc custom", "quit"});
        EXPECT_EQ(0, r.exitCode) << describe(r);
        EXPECT_NE(std::string::npos, r.out.find("GET DATA SENSOR_ACCELEROMETER (1)")) << r.out;
        // The board's accelerometer sample for getdata is 0 0 1 in the first three values.
        EXPECT_NE(std::string::npos, r.out.find("data: 0.000000 0.000000 1.000000 3")) << r.out;
        EXPECT_EQ(1u, count(r.out, "EVENT F SENSOR_ACCELEROMETER")) << r.out;
        EXPECT_NE(std::string::npos, r.out.find("matrix=\n0 1 0 -1 0 0 0 0 1\n")) << r.out;
        // A custom value of 12 bytes is sent, but reading it back fails on the board's short
        // answer.
        EXPECT_NE(std::string::npos,
                  r.err.find("Caught exception 'Transport error: Fail to get sensor configuration 'custom'' after "
                             "executing command 'getconfig acc custom'"))
            << describe(r);
        // The matrix leaves as Q30 words: 1.0 is 00 00 00 40.
        bool matrixSeen = false;
        for (const Bytes& packet : hostPackets(board)) {
            // Setting 1 of sensor 1 is the matrix; its data starts at byte 5, so bytes 9 to 12 are
            // the second element, which is 1 in this matrix. The flag is overwritten by each
            // matching packet, so the last one decides.
            if (packet.size() == 69 && packet[1] == 0x23 && packet[3] == 0x01) {
                matrixSeen = Bytes(packet.begin() + 9, packet.begin() + 13) == Bytes({0x00, 0x00, 0x00, 0x40});
            }
        }
        EXPECT_TRUE(matrixSeen);
    }
}

// A file of records (three int16 each) injected through the FIFO of the given size.
struct InjectRun {
    // The run's result, every packet the host sent, and the bytes the model took in through
    // injection, in arrival order.
    RunResult result;
    std::vector<Bytes> packets;
    Bytes injected;
};

// Writes lines of "i -i 2i", one per record. The board drains its FIFO at 40000 bytes a second,
// and refuse lists the injections it turns down.
InjectRun inject(uint16_t fifoSize, std::set<int> refuse, int lines) {
    qeltest::TempDir dir;
    const std::string file = dir.file("vectors.txt");
    {
        std::ofstream out(file);
        for (int i = 0; i < lines; ++i) out << i << " " << -i << " " << 2 * i << "\n";
    }
    VexFwKnobs knobs;
    knobs.fifoSize = fifoSize;
    knobs.drainBytesPerSecond = 40000;
    knobs.refuseInjectBlocks = refuse;
    VexFwBoard board(knobs);
    InjectRun run;
    run.result = runOn(board, "commonksd",
                       {"datainj filepath=" + file, "datainj filedescriptor=int16_t[3]", "datainj start", "quit"});
    run.packets = hostPackets(board);
    board.withModel([&](VexFwModel& m) { run.injected = m.injectedBytes(); });
    return run;
}

// Each record becomes 7 bytes: the low byte of its index, then the three values as little-endian
// int16. For example, i = 1 gives 01, 01 00, FF FF, 02 00.
Bytes expectedRecords(int from, int to) {
    Bytes all;
    for (int i = from; i < to; ++i) {
        all.push_back(static_cast<uint8_t>(i));
        for (int v : {i, -i, 2 * i}) {
            all.push_back(static_cast<uint8_t>(v));
            all.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8));
        }
    }
    return all;
}

TEST(VexFwE2eInjection, EveryRecordReachesTheFirmwareInOrder) {
    for (uint16_t fifo : {uint16_t{512}, uint16_t{2048}}) {
        SCOPED_TRACE(fifo);
        // 700 records of 7 bytes each, 4900 bytes in all, must arrive complete and in file order
        // at both FIFO sizes.
        const InjectRun run = inject(fifo, {}, 700);
        EXPECT_EQ(0, run.result.exitCode) << describe(run.result);
        EXPECT_EQ(std::string::npos, run.result.err.find("Data injection error")) << describe(run.result);
        EXPECT_EQ(expectedRecords(0, 700), run.injected);
        size_t firstInject = 0;
        for (size_t i = 0; i < run.packets.size(); ++i) {
            if (run.packets[i][1] == 0x27) {
                // Index 0 can stand for "not found yet" because packet 0 is the handshake read,
                // never an inject packet.
                if (firstInject == 0) firstInject = i;
                // An inject packet is 516 bytes: 4 header bytes, then up to 512 bytes of data
                // whose count is the little-endian 16-bit word in bytes 2 and 3.
                EXPECT_EQ(516u, run.packets[i].size());
                EXPECT_LE(run.packets[i][2] | (run.packets[i][3] << 8), 512);
            }
        }
        // The reset, then the FIFO size (parameters 5 and 6), before the first inject packet.
        size_t reset = run.packets.size();
        for (size_t i = 0; i < run.packets.size(); ++i) {
            // Takes the last reset seen. If there is none, reset stays at the packet count and the
            // assertion below fails.
            if (run.packets[i] == Bytes({0x03, 0x11})) reset = i;
        }
        ASSERT_LT(reset + 2, firstInject);
        EXPECT_EQ(Bytes({0x03, 0x22, 0x00, 0x05}), run.packets[reset + 1]);
        EXPECT_EQ(Bytes({0x03, 0x22, 0x00, 0x06}), run.packets[reset + 2]);
    }
}

TEST(VexFwE2eInjection, ARefusedPacketStopsItsBlockWithAMessage) {
    const InjectRun run = inject(2048, {1}, 400);
    EXPECT_NE(std::string::npos, run.result.err.find("Data injection error: ")) << describe(run.result);
    EXPECT_NE(std::string::npos, run.result.err.find("Fail to inject data")) << describe(run.result);
    // The first block is 292 records of 7 bytes (2044 bytes): packet 0 went in, packet 1 was
    // refused, and packets 2 and 3 of that block were never sent.
    int injectPackets = 0;
    // Counts inject packets (0x27) over the whole run, including those of the blocks after the
    // refused one.
    for (const Bytes& p : run.packets) injectPackets += p[1] == 0x27;
    const Bytes& injected = run.injected;
    ASSERT_GE(injected.size(), 512u);
    const Bytes first = expectedRecords(0, 292);
    // Only packet 0 of the refused block went in, so the first 512 injected bytes are the start of
    // records 0 to 291.
    EXPECT_EQ(Bytes(first.begin(), first.begin() + 512), Bytes(injected.begin(), injected.begin() + 512));
    // What follows comes from later blocks: records from 292 on, none of the refused block's.
    const Bytes later = expectedRecords(292, 400);
    // Whatever arrived after those 512 bytes must be a prefix of records 292 to 399, not the rest
    // of the refused block.
    const size_t rest = injected.size() - 512;
    ASSERT_LE(rest, later.size());
    EXPECT_EQ(Bytes(later.begin(), later.begin() + static_cast<long>(rest)), Bytes(injected.begin() + 512, injected.end()));
    EXPECT_GE(injectPackets, 2);
}

// A file that never ends a line (a device such as /dev/zero) ends the run in its first cycle with
// the bound named, and the console goes on; reading it stays within a few MiB of a run that
// injects a regular file.
TEST(VexFwE2eInjection, EndlessFileEndsTheRunAtOnceNamingTheBound) {
    // A small regular run sets the memory baseline; the endless file must stay under it plus 16 ×
    // 1024 KiB, i.e. 16 MiB, though a line may grow to 1048576 bytes before being refused.
    const InjectRun normal = inject(512, {}, 20);
    ASSERT_EQ(0, normal.result.exitCode) << describe(normal.result);
    VexFwBoard board;
    const RunResult r = runOn(board, "commonksd",
                              {"datainj filepath=/dev/zero", "datainj filedescriptor=int16_t[3]", "datainj start",
                               "getversion", "quit"});
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(0, r.exitCode) << describe(r, 4000);
    // Exact equality on the first 400 characters of standard error, with log lines removed, makes
    // this the first and only message there.
    EXPECT_EQ("Caught exception 'Cannot read file '/dev/zero': line 1 is longer than 1048576 bytes, the most an "
              "injection file line may hold' after executing command 'datainj start'\n",
              qeltest::withoutLogLines(r.err).substr(0, 400));
    EXPECT_NE(std::string::npos, r.out.find("FW VERSION: 1.2.3-sim CRC: 0x0")) << r.out;
    EXPECT_LT(r.maxRssKb, normal.result.maxRssKb + 16 * 1024);
    // The read failed before any record was made, so no inject packet (0x27) may be on the wire.
    for (const Bytes& packet : hostPackets(board)) EXPECT_NE(0x27, packet[1]);
}

// A path that opens but cannot be read (a directory) ends the run at its first read with one
// message naming it and the system's reason, and the console goes on.
TEST(VexFwE2eInjection, UnreadableFileEndsTheRunAtOnceNamingIt) {
    // A directory opens, but its first read fails with the system's "Is a directory".
    const qeltest::TempDir dir;
    VexFwBoard board;
    const RunResult r = runOn(board, "commonksd",
                              {"datainj filepath=" + dir.path(), "datainj filedescriptor=int16_t[3]", "datainj start",
                               "getversion", "quit"});
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(0, r.exitCode) << describe(r, 4000);
    EXPECT_EQ("Caught exception 'Cannot read file '" + dir.path() +
                  "': Is a directory' after executing command 'datainj start'\n",
              qeltest::withoutLogLines(r.err).substr(0, 400));
    // The failure comes from reading the file, not from an injection, so no injection error is
    // reported.
    EXPECT_EQ(std::string::npos, r.err.find("Data injection error")) << r.err.substr(0, 400);
    EXPECT_NE(std::string::npos, r.out.find("FW VERSION: 1.2.3-sim CRC: 0x0")) << r.out;
    for (const Bytes& packet : hostPackets(board)) EXPECT_NE(0x27, packet[1]);
}

TEST(VexFwE2eFailures, UnplugWhileStreamingAbortsTheRun) {
    VexFwBoard board;
    // The commands keep the program streaming while the board goes away.
    std::thread unplug([&board] {
        for (int i = 0; i < 500; ++i) {
            bool streaming = false;
            board.withModel([&](VexFwModel& m) { streaming = m.asyncFramesSent() > 5; });
            if (streaming) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        board.closeMaster();
    });
    const RunResult r = runOn(board, "commonksd", {"en acc 10", "sleep 3000", "quit"});
    // Joined before the checks so the thread never outlives the board it uses.
    unplug.join();
    EXPECT_EQ(1, r.exitCode) << describe(r);
    // The lost board surfaces as a polling error and ends the run with 1, not as the failure of a
    // command.
    EXPECT_NE(std::string::npos, r.err.find("while polling device.")) << describe(r);
    EXPECT_NE(std::string::npos, r.err.find("Aborting program execution.")) << describe(r);
}

}  // namespace
