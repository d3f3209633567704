// Data injection: lines packed into numbered records, batches sized by the device's free FIFO
// space, the end of a run, its refusals and time-out, and the datainj command.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <future>
#include <ios>
#include <istream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <system_error>
#include <vector>

#include "quorix/command_datainj.h"
#include "console/data_inj_poller.h"
#include "device/device_locker.h"
#include "device/qel_msg.h"
#include "fake_fifo_client.h"
#include "sim/fake_device.h"
#include "support/run_binary.h"

namespace {

using Bytes = std::vector<uint8_t>;
using loginjtest::FakeFifoClient;
using qelsim::FakeDevice;

// Messages of qel_msg, recorded while a test runs.
std::mutex g_msgMutex;
std::vector<std::string> g_messages;

int recordMessage(int, const char* format, va_list args) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    std::lock_guard<std::mutex> lock(g_msgMutex);
    g_messages.push_back(text);
    return 0;
}

std::vector<std::string> messages() {
    std::lock_guard<std::mutex> lock(g_msgMutex);
    return g_messages;
}

Bytes floatBytes(float f) {
    Bytes b(4);
    std::memcpy(b.data(), &f, 4);
    return b;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

std::string hex(const Bytes& bytes) {
    std::string s;
    char b[4];
    for (uint8_t v : bytes) {
        std::snprintf(b, sizeof b, "%02x ", v);
        s += b;
    }
    return s;
}

// A poller on a client whose FIFO holds `capacity` bytes, on a clock the test moves.
class InjectionTest : public ::testing::Test {
protected:
    explicit InjectionTest(uint16_t capacity = 1000) : client(fake, capacity), poller(&client) {
        client.locker = &locker;
        poller.setClock([this] { return nowMs; });
    }
    void SetUp() override {
        std::lock_guard<std::mutex> lock(g_msgMutex);
        g_messages.clear();
        qel_msg_setup(QEL_MSG_LEVEL_ERROR, recordMessage);
    }
    void TearDown() override { qel_msg_setup(QEL_MSG_LEVEL_OFF, nullptr); }

    // Writes the file and sets it with the descriptor.
    void prepare(const std::string& descriptor, const std::string& content) {
        qeltest::writeFile(dir.file("in.txt"), content);
        poller.setFilePath(dir.file("in.txt"));
        ASSERT_TRUE(poller.setDescriptor(descriptor)) << descriptor;
    }
    void cycles(int n) {
        for (int i = 0; i < n; ++i) poller.poll();
    }

    FakeDevice fake;
    DeviceLocker locker;
    FakeFifoClient client;
    DataInjPoller poller;
    qeltest::TempDir dir;
    int64_t nowMs = 0;
};

// A client and a poller of their own, for tests that run several injections or another FIFO.
struct OwnRun {
    OwnRun(DeviceLocker& locker, uint16_t capacity) : client(fake, capacity), poller(&client) {
        client.locker = &locker;
        client.setDrainPerRead(capacity);  // empty again at every cycle
    }
    // Writes the file and sets it with the descriptor; false when the descriptor is refused.
    bool prepare(const std::string& path, const std::string& content, const char* descriptor) {
        qeltest::writeFile(path, content);
        poller.setFilePath(path);
        return poller.setDescriptor(descriptor);
    }

    FakeDevice fake;
    FakeFifoClient client;
    DataInjPoller poller;
};

// ---- one line, one record ----

struct RecordCase {
    const char* descriptor;
    const char* line;
    Bytes fields;  // the record after its counter byte
};

class RecordBytes : public InjectionTest, public ::testing::WithParamInterface<RecordCase> {};

TEST_P(RecordBytes, LinePacksIntoCounterAndFields) {
    const RecordCase& c = GetParam();
    prepare(c.descriptor, std::string(c.line) + "\n");
    EXPECT_EQ(poller.recordBytes(), c.fields.size());
    poller.beginRun();
    poller.poll();
    const auto blocks = client.blocks();
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(hex(blocks[0]), hex(concat({{0x00}, c.fields})));
}

INSTANTIATE_TEST_SUITE_P(
    Descriptors, RecordBytes,
    ::testing::Values(
        // The fourth value is read but not injected.
        RecordCase{"int16_t[3] #int16_t", "1 -2 0x10 99", {0x01, 0x00, 0xfe, 0xff, 0x10, 0x00}},
        RecordCase{"f f f", "0.5 1e3 -2",
                   concat({floatBytes(0.5f), floatBytes(1000.0f), floatBytes(-2.0f)})},
        RecordCase{"u16be", "0x1234", {0x12, 0x34}},
        RecordCase{"u4 u4", "1 2", {0x21}},
        RecordCase{"u12 u4", "0xabc 0xd", {0xbc, 0xda}},
        RecordCase{"u32", "1,000", {0xe8, 0x03, 0x00, 0x00}},
        RecordCase{"s64", "-1", Bytes(8, 0xff)},
        RecordCase{"char[3]", "abc", {'a', 'b', 'c'}},
        RecordCase{"char[3]", "ab", {'a', 'b', 0x00}},
        // A skipped field between values keeps its (zero) room in the record.
        RecordCase{"u8 #u8 u8", "1 2 3", {0x01, 0x00, 0x03}},
        // Skipped fields after the last value take no room.
        RecordCase{"u8[2] #u8[4]", "1 2 3 4 5 6", {0x01, 0x02}},
        // Tabs and extra words.
        RecordCase{"u8 u8", "7\t\t8 9 10", {0x07, 0x08}}));

// ---- numbering, batches and bad lines ----

TEST_F(InjectionTest, CounterWrapsAfter255) {
    std::string content;
    for (int i = 0; i < 300; ++i) content += std::to_string(i) + "\n";
    prepare("u16", content);
    client.setDrainPerRead(1000);  // empty again at every cycle
    poller.beginRun();
    cycles(5);
    // 1000 bytes of room take 333 records of 3 bytes: all 300 lines go in one batch.
    ASSERT_EQ(client.blocks().size(), 1u);
    const Bytes all = client.injectedBytes();
    ASSERT_EQ(all.size(), 900u);
    for (int i = 0; i < 300; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(all[3 * i], static_cast<uint8_t>(i % 256));
        EXPECT_EQ(all[3 * i + 1] | (all[3 * i + 2] << 8), i);
    }
    EXPECT_FALSE(poller.runActive());
    EXPECT_EQ(poller.runError(), "");
}

class SmallFifo : public InjectionTest {
protected:
    SmallFifo() : InjectionTest(20) {}
};

TEST_F(SmallFifo, BatchesNeverExceedTheFreeSpace) {
    std::string content;
    for (int i = 0; i < 40; ++i) content += std::to_string(i) + "\n";
    prepare("u16", content);
    client.setDrainPerRead(20);
    client.scheduleDrains({0, 0, 0, 5});  // start, then a full FIFO for two cycles
    poller.beginRun();
    cycles(12);
    EXPECT_FALSE(client.overflowed());
    const auto blocks = client.blocks();
    ASSERT_GE(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].size(), 18u);  // six records of 3 bytes in 20 free bytes
    const Bytes all = client.injectedBytes();
    ASSERT_EQ(all.size(), 120u);
    for (int i = 0; i < 40; ++i) EXPECT_EQ(all[3 * i], i) << i;
    EXPECT_FALSE(poller.runActive());
}

TEST_F(InjectionTest, BadLinesAreDroppedAndTheirNumbersReused) {
    // A short line, unreadable words and an empty line; the good lines around them stay in the
    // same batch.
    prepare("u8 u8", "1 1\n2\nx y\n\n3 3\n0xZZ 1\n4 4\n");
    poller.beginRun();
    poller.poll();
    const auto blocks = client.blocks();
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(hex(blocks[0]), hex({0, 1, 1, 1, 3, 3, 2, 4, 4}));
    int errors = 0;
    for (const std::string& m : messages()) {
        if (m.rfind("Data injection error: ", 0) == 0) ++errors;
    }
    EXPECT_EQ(errors, 2);
}

TEST_F(InjectionTest, DroppedLineLeavesNoBitsInTheNextRecord) {
    // The short line writes its first value, then is dropped; the skipped field of the next
    // record must read zero.
    prepare("u8 #u8 u8", "255 255\n1 2 3\n");
    poller.beginRun();
    poller.poll();
    const auto blocks = client.blocks();
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(hex(blocks[0]), hex({0, 1, 0, 3}));
}

TEST_F(InjectionTest, LineEndsLfCrLfAndNoneAtTheEnd) {
    for (const char* content : {"1\n2\n", "1\r\n2\r\n", "1\n2"}) {
        SCOPED_TRACE(content);
        OwnRun run(locker, 100);
        ASSERT_TRUE(run.prepare(dir.file("le.txt"), content, "u8"));
        run.poller.beginRun();
        run.poller.poll();
        EXPECT_EQ(hex(run.client.injectedBytes()), hex({0, 1, 1, 2}));
        run.poller.poll();  // file read, FIFO drained: ends
        EXPECT_FALSE(run.poller.runActive());
    }
}

TEST_F(InjectionTest, DeviceErrorLosesOnlyThatBatch) {
    OwnRun run(locker, 4);  // two 2-byte records per batch
    ASSERT_TRUE(run.prepare(dir.file("e.txt"), "1\n2\n3\n4\n", "u8"));
    run.client.failNextInjections(1);
    run.poller.beginRun();
    run.poller.poll();
    run.poller.poll();
    EXPECT_EQ(hex(run.client.injectedBytes()), hex({2, 3, 3, 4}));
    const auto m = messages();
    ASSERT_FALSE(m.empty());
    EXPECT_EQ(m[0], "Data injection error: injection refused by the device");
}

// ---- files that are no line-structured text ----

std::string tooLongLineError(const std::string& path, int line) {
    return "Cannot read file '" + path + "': line " + std::to_string(line) +
           " is longer than 1048576 bytes, the most an injection file line may hold";
}

TEST_F(InjectionTest, LineOverTheBoundEndsTheRunOnceTheLinesBeforeItAreIn) {
    // A line of exactly the bound is read; the next, one byte longer, ends the run.
    const std::string atBound = "2" + std::string(DataInjPoller::kMaxLineBytes - 1, ' ');
    const std::string overBound = "3" + std::string(DataInjPoller::kMaxLineBytes, ' ');
    for (const bool injectionFails : {false, true}) {
        SCOPED_TRACE(injectionFails);
        OwnRun run(locker, 1000);
        ASSERT_TRUE(run.prepare(dir.file("long.txt"), "1\n" + atBound + "\n" + overBound + "\n4\n", "u8"));
        if (injectionFails) run.client.failNextInjections(1);
        run.poller.beginRun();
        run.poller.poll();
        // A refused batch is reported as any device error; the run ends at the next cycle.
        EXPECT_EQ(run.poller.runActive(), injectionFails);
        if (injectionFails) run.poller.poll();
        EXPECT_FALSE(run.poller.runActive());
        EXPECT_EQ(run.poller.runError(), tooLongLineError(dir.file("long.txt"), 3));
        EXPECT_EQ(hex(run.client.injectedBytes()), injectionFails ? "" : hex({0, 1, 1, 2}));
    }
}

TEST_F(InjectionTest, EndlessDeviceEndsTheRunInItsFirstCycle) {
    poller.setFilePath("/dev/zero");
    ASSERT_TRUE(poller.setDescriptor("u8"));
    poller.beginRun();
    poller.poll();
    EXPECT_FALSE(poller.runActive());
    EXPECT_EQ(poller.runError(), tooLongLineError("/dev/zero", 1));
    EXPECT_TRUE(client.blocks().empty());
}

// A file whose read fails once its content has been read: the buffer gives the content, then
// throws the error from every further read, as the file buffer does when a read of the file fails.
class FailingFile : public std::istream {
public:
    FailingFile(std::string content, std::exception_ptr error)
        : std::istream(nullptr), buffer_(std::move(content), std::move(error)) {
        rdbuf(&buffer_);
    }

private:
    struct Buffer : std::streambuf {
        Buffer(std::string text, std::exception_ptr failure) : content(std::move(text)), error(std::move(failure)) {
            setg(content.data(), content.data(), content.data() + content.size());
        }
        int_type underflow() override { std::rethrow_exception(error); }
        std::string content;
        std::exception_ptr error;
    };
    Buffer buffer_;
};

std::exception_ptr ioError(int number) {
    return std::make_exception_ptr(std::ios_base::failure("read failed", std::error_code(number, std::generic_category())));
}

// A read error ends the run in the cycle that meets it, with the file named (and the system's
// reason where the error gives one), after the records packed before it have gone in: no cycle
// reads the failed file again, and nothing but the run's error is reported.
TEST_F(InjectionTest, ReadErrorEndsTheRunOnceTheRecordsBeforeItAreIn) {
    struct Case {
        const char* what;
        std::string content;  // read before the error
        std::exception_ptr error;
        uint16_t capacity;
        int cycles;  // the cycle that ends the run
        Bytes injected;
        const char* reason;  // after the file's name
    };
    const Case cases[] = {
        {"whole lines", "1\n2\n3\n", ioError(EIO), 1000, 1, {0, 1, 1, 2, 2, 3}, ": Input/output error"},
        {"part of a line, dropped", "1\n2\n3", ioError(EIO), 1000, 1, {0, 1, 1, 2}, ": Input/output error"},
        {"at the first read", "", ioError(EISDIR), 1000, 1, {}, ": Is a directory"},
        {"in a later cycle", "1\n2\n3\n4\n5\n", ioError(EIO), 4, 3, {0, 1, 1, 2, 2, 3, 3, 4, 4, 5},
         ": Input/output error"},
        {"no system reason", "1\n", std::make_exception_ptr(std::ios_base::failure("read failed")), 1000, 1,
         {0, 1}, ""},
        {"not a system error", "1\n", std::make_exception_ptr(std::runtime_error("buffer lost")), 1000, 1, {0, 1},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            std::lock_guard<std::mutex> lock(g_msgMutex);
            g_messages.clear();
        }
        OwnRun run(locker, c.capacity);
        run.poller.setFilePath("recorded.txt");
        ASSERT_TRUE(run.poller.setDescriptor("u8"));
        int opened = 0;
        run.poller.setOpener([&](const std::string& path) -> std::unique_ptr<std::istream> {
            EXPECT_EQ(path, "recorded.txt");
            ++opened;
            return std::make_unique<FailingFile>(c.content, c.error);
        });
        run.poller.beginRun();
        for (int cycle = 1; cycle < c.cycles; ++cycle) {
            run.poller.poll();
            ASSERT_TRUE(run.poller.runActive()) << "ended at cycle " << cycle;
        }
        run.poller.poll();
        EXPECT_FALSE(run.poller.runActive());
        EXPECT_EQ(run.poller.runError(), std::string("Cannot read file 'recorded.txt'") + c.reason);
        EXPECT_EQ(hex(run.client.injectedBytes()), hex(c.injected));
        EXPECT_FALSE(run.client.overflowed());
        EXPECT_EQ(opened, 1);
        EXPECT_EQ(messages(), std::vector<std::string>{});
    }
}

// A path that opens but cannot be read: the system's own read error.
TEST_F(InjectionTest, DirectoryEndsTheRunInItsFirstCycleNamingIt) {
    poller.setFilePath(dir.path());
    ASSERT_TRUE(poller.setDescriptor("u8"));
    poller.beginRun();
    poller.poll();
    EXPECT_FALSE(poller.runActive());
    EXPECT_EQ(poller.runError(), "Cannot read file '" + dir.path() + "': Is a directory");
    EXPECT_TRUE(client.blocks().empty());
    EXPECT_EQ(messages(), std::vector<std::string>{});
}

// ---- when a batch is built, when the run ends ----

struct ThresholdCase {
    uint16_t capacity;
    uint32_t queued;  // bytes in the FIFO at the cycle
    bool injects;
};

class FreeSpaceThreshold : public InjectionTest,
                           public ::testing::WithParamInterface<ThresholdCase> {
protected:
    FreeSpaceThreshold() : InjectionTest(GetParam().capacity) {}
};

TEST_P(FreeSpaceThreshold, BatchOnlyAboveSeventyPercentFree) {
    const ThresholdCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(prepare("u8", "5\n"));
    poller.beginRun();
    client.setQueued(c.queued);
    poller.poll();
    EXPECT_EQ(client.blocks().size(), c.injects ? 1u : 0u);
    EXPECT_TRUE(poller.runActive());
}

INSTANTIATE_TEST_SUITE_P(Fill, FreeSpaceThreshold,
                         ::testing::Values(ThresholdCase{1000, 300, false},
                                           ThresholdCase{1000, 299, true},
                                           ThresholdCase{10, 3, false},
                                           ThresholdCase{10, 2, true}));

TEST_F(SmallFifo, RunEndsOnlyWhenFileReadAndFifoDrained) {
    prepare("u8", "1\n2\n");
    poller.beginRun();
    poller.poll();  // both records in: 4 of 20 bytes used, file read
    EXPECT_EQ(client.injectedBytes().size(), 4u);
    EXPECT_TRUE(poller.runActive());
    client.scheduleDrains({3});  // 19 free: drained but not empty
    poller.poll();
    EXPECT_TRUE(poller.runActive());
    client.scheduleDrains({1});
    poller.poll();
    EXPECT_FALSE(poller.runActive());
    EXPECT_EQ(poller.runError(), "");
    poller.waitDone();  // already signalled: returns at once
}

TEST_F(SmallFifo, DrainedFifoWithFileLeftGoesOn) {
    std::string content;
    for (int i = 0; i < 20; ++i) content += "1\n";
    prepare("u8", content);  // 2-byte records: ten per empty FIFO
    client.setDrainPerRead(20);
    poller.beginRun();
    poller.poll();
    EXPECT_TRUE(poller.runActive());
    poller.poll();
    EXPECT_TRUE(poller.runActive());
    poller.poll();
    EXPECT_FALSE(poller.runActive());
    EXPECT_EQ(client.injectedBytes().size(), 40u);
}

// ---- refusals and time-out ----

TEST_F(InjectionTest, MissingFileIsRefusedBeforeTouchingTheDevice) {
    poller.setFilePath(dir.file("absent.txt"));
    ASSERT_TRUE(poller.setDescriptor("u8"));
    try {
        poller.start();
        FAIL() << "started";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot open file '" + dir.file("absent.txt") + "'");
    }
    EXPECT_EQ(fake.count(FakeDevice::RESET), 0u);
    EXPECT_FALSE(poller.isRunning());
}

struct RefusalCase {
    uint16_t capacity;
    const char* descriptor;  // null: never set
    const char* message;     // empty: accepted
};

class StartRefusal : public InjectionTest, public ::testing::WithParamInterface<RefusalCase> {
protected:
    StartRefusal() : InjectionTest(GetParam().capacity) {}
};

TEST_P(StartRefusal, RefusedAtOnceWithBothSizes) {
    const RefusalCase& c = GetParam();
    if (c.descriptor != nullptr) {
        ASSERT_NO_FATAL_FAILURE(prepare(c.descriptor, "1\n"));
    } else {
        qeltest::writeFile(dir.file("in.txt"), "1\n");
        poller.setFilePath(dir.file("in.txt"));
    }
    if (*c.message == '\0') {
        EXPECT_NO_THROW(poller.beginRun());
        EXPECT_TRUE(poller.runActive());
        return;
    }
    try {
        poller.start();
        FAIL() << "started";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), c.message);
    }
    EXPECT_FALSE(poller.isRunning());
    EXPECT_FALSE(poller.runActive());
    EXPECT_TRUE(client.blocks().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, StartRefusal,
    ::testing::Values(
        RefusalCase{0, "u8",
                    "Data injection refused: the device has no FIFO for injected data (FIFO size 0)"},
        RefusalCase{10, "u8[10]",
                    "Data injection refused: a record of 11 bytes (counter included) does not fit "
                    "the device FIFO of 10 bytes"},
        RefusalCase{11, "u8[10]", ""},
        // Without a value field every record would be its counter byte alone.
        RefusalCase{1000, nullptr,
                    "Data injection refused: the record descriptor has no value field (set one "
                    "with \"datainj filedescriptor=...\")"},
        RefusalCase{1000, "#u8[4]",
                    "Data injection refused: the record descriptor has no value field (set one "
                    "with \"datainj filedescriptor=...\")"}));

TEST_F(SmallFifo, StalledFifoTimesOutAfterTenSeconds) {
    prepare("u8", "1\n2\n3\n");
    poller.beginRun();
    poller.poll();  // everything injected at t = 0; the device then never drains
    for (nowMs = 100; nowMs < 10000; nowMs += 100) {
        poller.poll();
        ASSERT_TRUE(poller.runActive()) << nowMs;
    }
    poller.poll();
    EXPECT_FALSE(poller.runActive());
    EXPECT_EQ(poller.runError(),
              "Data injection timed out: no progress for 10000 ms (14 of 20 FIFO bytes free)");
}

TEST_F(SmallFifo, SlowDrainIsProgress) {
    prepare("u8", "1\n2\n3\n");
    poller.setStallTimeout(1000);
    poller.beginRun();
    poller.poll();
    // One byte every 900 ms: slow, but never 1000 ms without a change.
    for (int i = 0; i < 6 && poller.runActive(); ++i) {
        nowMs += 900;
        client.scheduleDrains({1});
        poller.poll();
    }
    EXPECT_FALSE(poller.runActive());
    EXPECT_EQ(poller.runError(), "");
}

// ---- the command, with the poller's own thread ----

class DataInjCommand : public InjectionTest {
protected:
    DataInjCommand() : InjectionTest(16), command(&poller) {
        poller.setClock(nullptr);  // real time
        poller.setPeriod(1);
    }
    // Runs the command on a worker thread; a hang fails the test instead of blocking it.
    bool run(const std::string& args) {
        auto result = std::async(std::launch::async, [&] { return command.execute(args); });
        if (result.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << "datainj " << args << " did not return";
            poller.stop();
            std::abort();
        }
        return result.get();
    }
    CommandDataInjection command;
};

TEST_F(DataInjCommand, ArgumentForms) {
    struct Case {
        const char* args;
        bool result;
    };
    const Case cases[] = {
        {"", false},          {"begin", false},         {"Start", false},
        {"start now", false}, {"FILEPATH=x", false},    {"path=x", false},
        {"filepath", false},  {"filedescriptor=xyz", false},
        {"filepath=a b=c.txt", true}, {"filedescriptor=u8 s16", true},
    };
    for (const Case& c : cases) EXPECT_EQ(command.execute(c.args), c.result) << c.args;
    EXPECT_EQ(poller.filePath(), "a b=c.txt");
    // The failed descriptor left the one before it.
    EXPECT_EQ(poller.recordBytes(), 3u);
}

TEST_F(DataInjCommand, StartRunsToTheEndAndASecondStartRunsAgain) {
    std::string content;
    for (int i = 0; i < 50; ++i) content += std::to_string(i) + " " + std::to_string(1000 + i) + "\n";
    qeltest::writeFile(dir.file("in.txt"), content);
    ASSERT_TRUE(command.execute("filepath=" + dir.file("in.txt")));
    ASSERT_TRUE(command.execute("filedescriptor=u8 u16"));
    client.setDrainPerRead(5);  // the device consumes a little at every poll

    ASSERT_TRUE(run("start"));
    EXPECT_EQ(client.injectedBytes().size(), 200u);
    EXPECT_EQ(client.queued(), 0u);
    ASSERT_TRUE(run("start"));
    EXPECT_FALSE(client.overflowed());
    const Bytes all = client.injectedBytes();
    ASSERT_EQ(all.size(), 400u);
    for (int i = 0; i < 100; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(all[4 * i], i % 50);  // numbering restarts with each run
        EXPECT_EQ(all[4 * i + 1], i % 50);
        EXPECT_EQ(all[4 * i + 2] | (all[4 * i + 3] << 8), 1000 + i % 50);
    }
    EXPECT_EQ(fake.count(FakeDevice::RESET), 2u);
}

TEST_F(DataInjCommand, DeviceThatStopsDrainingEndsWithTimeOut) {
    std::string content;
    for (int i = 0; i < 50; ++i) content += "1\n";
    qeltest::writeFile(dir.file("in.txt"), content);
    ASSERT_TRUE(command.execute("filepath=" + dir.file("in.txt")));
    ASSERT_TRUE(command.execute("filedescriptor=u8"));
    poller.setStallTimeout(150);
    try {
        run("start");
        FAIL() << "no time-out";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Data injection timed out: no progress for ", 0), 0u)
            << e.what();
    }
    EXPECT_EQ(client.injectedBytes().size(), 16u);
}

TEST_F(DataInjCommand, DeviceWithoutFifoIsRefusedAtOnce) {
    FakeDevice f;
    FakeFifoClient noFifo(f, 0);
    noFifo.locker = &locker;
    DataInjPoller p(&noFifo);
    CommandDataInjection cmd(&p);
    qeltest::writeFile(dir.file("in.txt"), "1\n");
    ASSERT_TRUE(cmd.execute("filepath=" + dir.file("in.txt")));
    ASSERT_TRUE(cmd.execute("filedescriptor=u8"));
    EXPECT_THROW(cmd.execute("start"), std::runtime_error);
    EXPECT_FALSE(p.isRunning());
}

}  // namespace
