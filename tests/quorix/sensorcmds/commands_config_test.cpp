// Configuration, register and flash commands against the fake device and a client with a flash
// image.
#include "quorix/commands_config.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "console/command_set.h"
#include "device/errors.h"
#include "sensorcmd_fixture.h"
#include "support/run_binary.h"

namespace {

using sensorcmdtest::CommandTest;
using sensorcmdtest::FakeDevice;

class ConfigCommandTest : public CommandTest {
protected:
    // Registers all five commands so that every test, including the help-text lookups through
    // set.find, works on the same CommandSet.
    ConfigCommandTest() {
        set.add(new CommandSetConfig);
        set.add(new CommandGetConfig);
        set.add(new CommandWriteMemsReg);
        set.add(new CommandReadMemsReg);
        set.add(new CommandDumpFlash);
    }
    // Sends a whole command line through the set's parser, so argument splitting is tested as
    // well; the cases expect 0 on success and -2 for refused arguments.
    int run(const std::string& line) { return set.execute(line); }

    CommandSet set;
};

// ---- setconfig ----------------------------------------------------------------------------------

struct SetConfigCase {
    const char* line;
    int result;
    const char* key;  // when a setting reached the client
    // A std::string so that raw values holding a zero byte, such as 00 10, keep their full length,
    // which a const char* would cut at the NUL.
    std::string value;
};

// Hex words become raw CUSTOM bytes and words that are not hex are skipped, so "01 ff zz 7" gives
// the bytes 01 ff 07. With '=', the text before the first '=' is the key and the rest of the line,
// spaces and later '=' included, is the value: "powermode=LP fsr=4" gives powermode and "LP
// fsr=4".
const SetConfigCase kSetConfigCases[] = {
    {"setconfig acc 01 ff zz 7", 0, "CUSTOM", std::string("\x01\xff\x07", 3)},
    {"setconfig acc 00 0x10", 0, "CUSTOM", std::string("\x00\x10", 2)},
    {"setconfig acc zz", 0, "CUSTOM", ""},
    {"setconfig acc mmatrix=1 0 0 0 1 0 0 0 1", 0, "mmatrix", "1 0 0 0 1 0 0 0 1"},
    {"setconfig acc powermode=LP fsr=4", 0, "powermode", "LP fsr=4"},
    {"setconfig acc a=b=c", 0, "a", "b=c"},
    {"setconfig acc =5", 0, "", "5"},
    {"setconfig wacc fsr=", 0, "fsr", ""},
    {"setconfig acc 01 100", -2, nullptr, ""},  // 0x100 does not fit in a byte
    {"setconfig acc", -2, nullptr, ""},
    {"setconfig xyz 01", -2, nullptr, ""},
    {"setconfig", -2, nullptr, ""},
};

// sets is cleared before each case so that a refused case can show that nothing reached the
// client; SCOPED_TRACE tags each failure with its line.
TEST_F(ConfigCommandTest, SetConfigPassesKeyAndValueOrRawBytes) {
    client.recordSets = true;
    for (const SetConfigCase& c : kSetConfigCases) {
        SCOPED_TRACE(c.line);
        client.sets.clear();
        EXPECT_EQ(run(c.line), c.result);
        if (c.key == nullptr) {
            EXPECT_TRUE(client.sets.empty());
            continue;
        }
        ASSERT_EQ(client.sets.size(), 1u);
        EXPECT_EQ(client.sets[0].key, c.key);
        EXPECT_EQ(client.sets[0].value, c.value);
    }
}

// The client's false answer becomes -2, yet the call did reach it, with sensor 1 for acc.
TEST_F(ConfigCommandTest, SetConfigResultIsTheClients) {
    client.recordSets = true;
    client.setResult = false;
    EXPECT_EQ(run("setconfig acc fsr=4"), -2);
    ASSERT_EQ(client.sets.size(), 1u);
    EXPECT_EQ(client.sets[0].sensor, 1);
}

// Every key spelling here is reported under 'mmatrix'. A value above 1, below -1, NaN, or 1e9
// throws before the client is called.
TEST_F(ConfigCommandTest, SetConfigMatrixOutsideMinusOneToOneIsRefused) {
    client.recordSets = true;
    for (const char* line : {"setconfig acc mmatrix=2 0 0 0 1 0 0 0 1",
                             "setconfig acc Mounting-Matrix=1 0 0 0 1 0 0 0 -1.5",
                             "setconfig acc matrix=1 0 0 0 nan 0 0 0 1",
                             "setconfig acc mounting_matrix=1 0 0 0 1 0 0 0 1e9"}) {
        EXPECT_EQ(thrown([&] { run(line); }),
                  "Invalid arguments: Invalid argument for 'mmatrix' setting")
            << line;
    }
    EXPECT_TRUE(client.sets.empty());
    // In range, and a value the client itself has to judge, pass.
    EXPECT_EQ(run("setconfig acc MMATRIX=-1 0 0 0 1 0 0 0 1"), 0);
    // Only three values, which the command lets through for the client to judge.
    EXPECT_EQ(run("setconfig acc mmatrix=5 0 0"), 0);
    EXPECT_EQ(client.sets.size(), 2u);
}

// Without recordSets the setting goes on to the fake device's SET_SENSOR_CONFIG, whose recorded
// integer and float arguments are checked; the nine matrix values arrive in the order given.
TEST_F(ConfigCommandTest, SetConfigThroughTheDefaultKeys) {
    EXPECT_EQ(run("setconfig acc mmatrix=0 1 0 1 0 0 0 0 1"), 0);
    const auto calls = fake.callsTo(FakeDevice::SET_SENSOR_CONFIG);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args, (std::vector<long long>{1, 36}));
    EXPECT_EQ(calls[0].floats(), (std::vector<float>{0, 1, 0, 1, 0, 0, 0, 0, 1}));

    // Raw bytes with no key the default path knows throw "Unknown setting", while the numeric key
    // 17 only returns -2; a null device entry point throws a "Not implemented" error naming the
    // FSR.
    EXPECT_EQ(thrown([&] { run("setconfig acc 01"); }), "Invalid arguments: Unknown setting");
    EXPECT_EQ(run("setconfig acc 17=1 x"), -2);
    fake.setNull(FakeDevice::SET_SENSOR_CONFIG);
    EXPECT_EQ(thrown([&] { run("setconfig acc fsr=4"); }), "Not implemented: Fail to set FSR");
}

// ---- getconfig ----------------------------------------------------------------------------------

TEST_F(ConfigCommandTest, GetConfigPrintsTextOrCustomBytes) {
    // A CUSTOM answer prints as unpadded hex bytes, so 0x00 shows as 0x0, and a text answer prints
    // as it is.
    client.configAnswers["CUSTOM"] = std::string("\x01\x02\xff\x00", 4);
    client.configAnswers["mode"] = "fast";
    // The client has no powermode answer, so that query reaches the fake device, and its answer of
    // 0 prints as "LP (Low Power 0)".
    fake.setConfigAnswer({0});
    EXPECT_EQ(run("getconfig acc"), 0);
    EXPECT_EQ(run("getconfig wacc a b"), 0);  // more than two words: CUSTOM as well
    EXPECT_EQ(run("getconfig gyr mode"), 0);
    EXPECT_EQ(run("getconfig acc powermode"), 0);  // the default key
    EXPECT_EQ(capturedOut(),
              "GET_CONFIG(SENSOR_ACCELEROMETER) : CUSTOM=\n 0x1 0x2 0xff 0x0\n"
              "GET_CONFIG(SENSOR_ACCELEROMETER_WU) : CUSTOM=\n 0x1 0x2 0xff 0x0\n"
              "GET_CONFIG(SENSOR_GYROSCOPE) : mode=\nfast\n"
              "GET_CONFIG(SENSOR_ACCELEROMETER) : powermode=\nLP (Low Power 0)\n");
    // Three client reads: acc CUSTOM, wacc CUSTOM and gyr mode; the powermode read went to the
    // device instead.
    ASSERT_EQ(client.gets.size(), 3u);
    // The wacc id 0x80000001 read as a signed int is -2147483647, the same number the register log
    // shows for wacc.
    EXPECT_EQ(client.gets[1].sensor, static_cast<int>(0x80000001u));
    EXPECT_EQ(client.gets[1].key, "CUSTOM");
}

// Wrong or missing arguments and keys the client cannot answer return -2, while a null device call
// throws; none of them prints anything.
TEST_F(ConfigCommandTest, GetConfigWrongArgumentsAndUnknownKeys) {
    EXPECT_EQ(run("getconfig"), -2);
    EXPECT_EQ(run("getconfig xyz powermode"), -2);
    EXPECT_EQ(run("getconfig acc fsr"), -2);  // the client does not know it
    EXPECT_EQ(run("getconfig acc"), -2);      // nor CUSTOM
    fake.setNull(FakeDevice::GET_SENSOR_CONFIG);
    EXPECT_EQ(thrown([&] { run("getconfig acc powermode"); }),
              "Not implemented: Fail to get sensor configuration 'powermode'");
    EXPECT_EQ(capturedOut(), "");
}

// ---- writememsreg / readmemsreg -----------------------------------------------------------------

struct RegisterCase {
    const char* line;
    int result;
    // Expected entries of the fake's call log, empty where the command refuses before reaching the
    // device.
    std::vector<std::string> calls;
};

// Register addresses are hex up to 0xffff and the log shows them in decimal (0x1234 is 4660).
// Written data words that are not hex are skipped. racc logs as sensor 32. A read length of 1000
// comes out as 256 and "1,0" as 10, while a negative or oversized length is refused.
const RegisterCase kRegisterCases[] = {
    {"writememsreg racc 6b 01 80", 0, {"write_mems_register(32,107,2,{01 80})"}},
    {"writememsreg racc 0x1234 ff zz 0x7", 0, {"write_mems_register(32,4660,2,{ff 07})"}},
    {"writememsreg racc 6b zz", 0, {"write_mems_register(32,107,0)"}},
    {"writememsreg wacc ffff 00", 0, {"write_mems_register(-2147483647,65535,1,{00})"}},
    {"writememsreg racc 6b", -2, {}},
    {"writememsreg racc zz 01", -2, {}},
    {"writememsreg racc 10000 01", -2, {}},  // beyond 16 bits
    {"writememsreg racc 6b 100", -2, {}},    // beyond a byte
    {"writememsreg 70 6b 01", -2, {}},
    {"readmemsreg racc 75", 0, {"read_mems_register(32,117,1)"}},
    {"readmemsreg racc 0x75 1000", 0, {"read_mems_register(32,117,256)"}},
    {"readmemsreg racc 75 4 x", 0, {"read_mems_register(32,117,1)"}},  // length only as 3rd of 3
    {"readmemsreg racc 75 1,0", 0, {"read_mems_register(32,117,10)"}},
    {"readmemsreg racc 75 0", 0, {"read_mems_register(32,117,0)"}},
    {"readmemsreg racc", -2, {}},
    {"readmemsreg racc x", -2, {}},
    {"readmemsreg racc 10000", -2, {}},
    {"readmemsreg racc 75 x", -2, {}},
    {"readmemsreg racc 75 -1", -2, {}},
    {"readmemsreg racc 75 99999999999", -2, {}},
    {"readmemsreg xyz 75", -2, {}},
};

// The call log is cleared before each case so that callLog holds only that command's device calls.
TEST_F(ConfigCommandTest, RegisterCommandsReadTheirArguments) {
    for (const RegisterCase& c : kRegisterCases) {
        SCOPED_TRACE(c.line);
        fake.clearCalls();
        EXPECT_EQ(run(c.line), c.result);
        EXPECT_EQ(callLog(), c.calls);
    }
    // An empty write still hands the device a buffer.
    fake.clearCalls();
    run("writememsreg racc 6b zz");
    ASSERT_EQ(fake.count(FakeDevice::WRITE_MEMS_REGISTER), 1u);
    EXPECT_FALSE(fake.callsTo(FakeDevice::WRITE_MEMS_REGISTER)[0].nullData);
}

TEST_F(ConfigCommandTest, ReadMemsRegPrintsTheBytesRead) {
    // Byte i is i + 0x68 cut to 8 bits, so the first reads print 0x68 0x69 0x6a and byte 255
    // prints 0x67.
    std::vector<uint8_t> answer(300);
    for (std::size_t i = 0; i < answer.size(); ++i) answer[i] = static_cast<uint8_t>(i + 0x68);
    fake.setRegisterAnswer(answer);
    EXPECT_EQ(run("readmemsreg racc 75"), 0);
    EXPECT_EQ(run("readmemsreg wacc 0x0A 3"), 0);
    EXPECT_EQ(run("readmemsreg racc 75 0"), 0);
    // Registers print as unpadded lowercase hex (0x0A shows as 0xa), and a zero-length read prints
    // only "=".
    EXPECT_EQ(capturedOut(),
              "READ MEMS REG(SENSOR_RAW_ACCELEROMETER) 0x75[1]= 0x68\n"
              "READ MEMS REG(SENSOR_ACCELEROMETER_WU) 0xa[3]= 0x68 0x69 0x6a\n"
              "READ MEMS REG(SENSOR_RAW_ACCELEROMETER) 0x75[0]=\n");
    // Drops the output checked so far, so the long read is checked on its own.
    recapture();
    EXPECT_EQ(run("readmemsreg racc 75 1000"), 0);
    const std::string out = capturedOut();
    EXPECT_EQ(out.rfind("READ MEMS REG(SENSOR_RAW_ACCELEROMETER) 0x75[256]= 0x68 0x69", 0), 0u);
    EXPECT_EQ(std::count(out.begin(), out.end(), 'x'), 257);  // the register and 256 bytes
    EXPECT_EQ(out.substr(out.size() - 6), " 0x67\n");         // byte 255 = 0x167 & 0xff
}

// A null read entry point throws "Not implemented", and the transport error code from a write
// throws with a "Transport error" prefix; neither prints output.
TEST_F(ConfigCommandTest, RegisterDeviceErrorsRaise) {
    fake.setNull(FakeDevice::READ_MEMS_REGISTER);
    fake.setDefaultResult(FakeDevice::WRITE_MEMS_REGISTER, QEL_ERROR_TRANSPORT);
    EXPECT_EQ(thrown([&] { run("readmemsreg racc 75"); }),
              "Not implemented: Error while reading MEMS register");
    EXPECT_EQ(thrown([&] { run("writememsreg racc 6b 00"); }),
              "Transport error: Error writing to MEMS register");
    EXPECT_EQ(capturedOut(), "");
}

// ---- dumpflash ----------------------------------------------------------------------------------

class DumpFlashTest : public ConfigCommandTest {
protected:
    void SetUp() override {
        ConfigCommandTest::SetUp();
        // Fills the whole flash image, 65536 bytes judging by the zero-dump test. The (i*7 +
        // (i>>8)) pattern makes neighbouring bytes differ and shifts each 256-byte page by one:
        // byte 0x100 is (0x700 + 1) & 0xff = 0x01.
        client.flash.resize(CommandDumpFlash::kFlashSize);
        for (std::size_t i = 0; i < client.flash.size(); ++i)
            client.flash[i] = static_cast<uint8_t>((i * 7 + (i >> 8)) & 0xff);
    }
    // The flash as a string, for direct comparison with readFile.
    std::string flashText() const { return std::string(client.flash.begin(), client.flash.end()); }

    qeltest::TempDir dir;
};

TEST_F(DumpFlashTest, DumpWritesTheWholeFlashToTheNamedFile) {
    const std::string path = dir.file("image.bin");
    // The old file is longer than the flash, so any leftover tail would make the comparison below
    // fail.
    qeltest::writeFile(path, std::string(100000, 'z'));  // truncated first
    EXPECT_EQ(run("dumpflash " + path), 0);
    EXPECT_EQ(qeltest::readFile(path), flashText());
    // dumps counts the client's flash reads.
    EXPECT_EQ(client.dumps, 1);
    EXPECT_EQ(capturedOut(), "");
    EXPECT_EQ(capturedErr(), "");
}

TEST_F(DumpFlashTest, DumpWithoutANameUsesTheCurrentUtcTime) {
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    // The default name is relative, so the working directory moves into the temp dir; it is
    // restored before the result is checked so that a failed expectation cannot leave it changed.
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    // The precise wall clock, as the name is made from: time() reads a coarse clock that may
    // still show the previous second when the name already shows the next one.
    const auto wallSeconds = [] {
        return std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    };
    const std::time_t before = wallSeconds();
    const int result = run("dumpflash");
    const std::time_t after = wallSeconds();
    ASSERT_EQ(chdir(old), 0);
    EXPECT_EQ(result, 0);

    std::vector<std::string> names;
    // Collects every entry except the dot names; the dump must be the only file.
    if (DIR* d = opendir(dir.path().c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        closedir(d);
    }
    ASSERT_EQ(names.size(), 1u);
    // flash_YYYY-MM-DD-hh-mm-ss.bin, naming a second between before and after.
    std::tm tm{};
    // strptime must consume the whole timestamp and leave exactly ".bin".
    const char* rest = strptime(names[0].c_str(), "flash_%Y-%m-%d-%H-%M-%S", &tm);
    ASSERT_NE(rest, nullptr) << names[0];
    EXPECT_STREQ(rest, ".bin");
    EXPECT_EQ(names[0].size(), std::string("flash_2024-01-02-03-04-05.bin").size());
    // timegm reads the parsed fields as UTC, so the name must fall between the two clock samples
    // taken around the command.
    const std::time_t named = timegm(&tm);
    EXPECT_GE(named, before);
    EXPECT_LE(named, after);
    EXPECT_EQ(qeltest::readFile(dir.file(names[0])), flashText());
    // The default name is built relative to the current directory.
    EXPECT_EQ(CommandDumpFlash::defaultFileName().rfind("./flash_", 0), 0u);
}

// An empty client flash still yields a full-size file, all zero bytes.
TEST_F(DumpFlashTest, ADeviceWithoutFlashAccessDumpsZeros) {
    client.flash.clear();
    const std::string path = dir.file("zeros.bin");
    EXPECT_EQ(run("dumpflash " + path), 0);
    EXPECT_EQ(qeltest::readFile(path), std::string(65536, '\0'));
}

TEST_F(DumpFlashTest, CompareSaysSameOrDifferent) {
    const std::string path = dir.file("ref.bin");
    qeltest::writeFile(path, flashText());
    EXPECT_EQ(run("dumpflash compare " + path), 0);
    std::string changed = flashText();
    // Flipping bits at two addresses makes the second compare report a difference.
    changed[0x1234] = static_cast<char>(changed[0x1234] ^ 0x5a);
    changed[0xfff0] = static_cast<char>(changed[0xfff0] ^ 0x01);
    qeltest::writeFile(path, changed);
    EXPECT_EQ(run("dumpflash compare " + path), 0);
    EXPECT_EQ(capturedOut(),
              "The contents of flash and the input file are the same\n"
              "The contents of flash and the input file are different!\n");
    // Each compare reads the flash again.
    EXPECT_EQ(client.dumps, 2);
}

TEST_F(DumpFlashTest, DetailsListsEveryDifferenceWithFileAndFlashBytes) {
    const std::string path = dir.file("ref.bin");
    std::string changed = flashText();
    changed[0x0005] = '\x00';
    changed[0x1234] = '\xab';
    changed[0xffff] = '\x11';
    qeltest::writeFile(path, changed);
    EXPECT_EQ(run("dumpflash details " + path), 0);
    char expected[512];
    // The Actual bytes come from the flash itself, while the Expected bytes are the ones written
    // into the file; addresses show as four hex digits.
    std::snprintf(expected, sizeof expected,
                  "Difference found at address 0x0005. Expected 0x00, Actual 0x%02x\n"
                  "Difference found at address 0x1234. Expected 0xab, Actual 0x%02x\n"
                  "Difference found at address 0xffff. Expected 0x11, Actual 0x%02x\n",
                  client.flash[0x0005], client.flash[0x1234], client.flash[0xffff]);
    EXPECT_EQ(capturedOut(), expected);

    recapture();
    qeltest::writeFile(path, flashText());
    EXPECT_EQ(run("dumpflash details " + path), 0);
    EXPECT_EQ(capturedOut(), "The contents of flash and the input file are the same\n");
}

// Compare reports a shorter file as different, and details names both lengths.
TEST_F(DumpFlashTest, AShorterFileNeverComparesEqual) {
    const std::string path = dir.file("short.bin");
    qeltest::writeFile(path, flashText().substr(0, 1000));
    EXPECT_EQ(run("dumpflash compare " + path), 0);
    EXPECT_EQ(run("dumpflash details " + path), 0);
    EXPECT_EQ(capturedOut(),
              "The contents of flash and the input file are different!\n"
              "The input file ends after 1000 bytes; flash holds 65536 bytes.\n");
}

TEST_F(DumpFlashTest, FilesThatCannotBeOpenedAreReportedWithoutAskingTheDevice) {
    // Paths that cannot be opened, and the extra-word forms, report "Could not open file." on
    // stderr yet return 0, and the flash is never read.
    for (const std::string& line :
         {"dumpflash " + dir.file("no/such/dir.bin"), "dumpflash compare " + dir.file("none"),
          "dumpflash details " + dir.file("none"), std::string("dumpflash a b"),
          std::string("dumpflash compare a b")}) {
        SCOPED_TRACE(line);
        recapture();
        EXPECT_EQ(run(line), 0);
        EXPECT_EQ(capturedErr(), "Could not open file.\n");
        EXPECT_EQ(capturedOut(), "");
    }
    EXPECT_EQ(client.dumps, 0);
}

TEST_F(DumpFlashTest, FilesThatOpenButCannotBeReadAreReportedWithoutAskingTheDevice) {
    // A directory and /proc/self/mem both open, but reading them fails; the message names the path
    // and the device is not asked.
    for (const std::string& path : {dir.path(), std::string("/proc/self/mem")}) {
        for (const char* form : {"compare", "details"}) {
            SCOPED_TRACE(std::string(form) + " " + path);
            recapture();
            EXPECT_EQ(run(std::string("dumpflash ") + form + " " + path), 0);
            EXPECT_EQ(capturedErr(), "Cannot read file '" + path + "'\n");
            EXPECT_EQ(capturedOut(), "");
        }
    }
    EXPECT_EQ(client.dumps, 0);
}

// A dump that cannot be written whole is reported, never passed over as done.
TEST_F(DumpFlashTest, AFailedWriteIsReported) {
    // /dev/full opens for writing, but every write to it fails.
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no writable /dev/full here";
    EXPECT_EQ(run("dumpflash /dev/full"), 0);
    EXPECT_EQ(capturedErr(), "Could not write file.\n");
    EXPECT_EQ(capturedOut(), "");
    // The flash was read before the write failed.
    EXPECT_EQ(client.dumps, 1);
}

TEST_F(DumpFlashTest, CompareOrDetailsWithoutAFileIsAWrongArgument) {
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    const int compare = run("dumpflash compare");
    const int details = run("dumpflash details");
    ASSERT_EQ(chdir(old), 0);
    EXPECT_EQ(compare, -2);
    EXPECT_EQ(details, -2);
    EXPECT_EQ(client.dumps, 0);
    EXPECT_EQ(access(dir.file("compare").c_str(), F_OK), -1);
}

TEST_F(DumpFlashTest, ADeviceErrorLeavesTheCommand) {
    // Its flash read throws, and both the plain dump and compare let the exception out of run
    // unchanged.
    struct ThrowingClient : sensorcmdtest::TestClient {
        using TestClient::TestClient;
        void dumpFlash(uint8_t*) override { throw std::runtime_error("Transport error: flash"); }
    } throwing(fake);
    setCurrentDevice(&throwing);
    EXPECT_EQ(thrown([&] { run("dumpflash " + dir.file("x.bin")); }), "Transport error: flash");
    EXPECT_EQ(thrown([&] { run("dumpflash compare " + dir.file("x.bin")); }),
              "Transport error: flash");
}

// Help texts are compared exactly, including the leading space in getconfig's short help.
TEST_F(ConfigCommandTest, HelpTexts) {
    EXPECT_EQ(set.find("setconfig")->shortHelp, "configure sensor");
    EXPECT_EQ(set.find("getconfig")->shortHelp, " retrieve sensor configuration");
    EXPECT_EQ(set.find("writememsreg")->shortHelp, "Write to mems register");
    EXPECT_EQ(set.find("readmemsreg")->shortHelp, "Read from mems register");
    EXPECT_EQ(set.find("dumpflash")->shortHelp, "dump or compare flash memory");
    EXPECT_EQ(set.find("readmemsreg")->longHelp, "Synopsys: readmemsreg sensor_id register [len]");
}

}  // namespace
