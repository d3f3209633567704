// The sensor control, configuration, register and flash commands of the real quorix binary on
// the dummy target: their output texts, wrong arguments, device errors, and the device calls
// they make (seen in the dummy device's debug log).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/quorix_run.h"

namespace {

using qeltest::RunResult;
using qeltest::describe;

// Every refused argument prints this one line to standard error, so the tests build their expected
// error text by repeating it once per wrong command.
const std::string kWrongArgument = "Wrong command argument. Try \"help\".\n";

// quorix on the dummy target running the commands (then quit); with debug, the device log
// (level 5) goes to standard error.
RunResult quorix(const std::vector<std::string>& commands, bool debug = false,
                 const std::string& workDir = "") {
    // With debug, "-l debug" is added so the dummy device's log lines reach standard error for
    // deviceCalls to read. Without it, standard error holds only the commands' own error texts,
    // which several tests compare byte for byte.
    return qeltest::runQuorixOnDummy(commands, workDir,
                                     debug ? std::vector<std::string>{"-l", "debug"}
                                           : std::vector<std::string>{});
}

// Standard output by command: the text after each "Executing command '...'..." line, without
// event lines of sensors that run meanwhile.
std::map<std::string, std::string> byCommand(const std::string& out) {
    // Keyed by the command text. operator[] returns the entry already there, so a command given
    // twice gets both outputs appended under one key.
    std::map<std::string, std::string> sections;
    // Stays null until the first "Executing command" line, so anything printed before the first
    // command is dropped.
    std::string* current = nullptr;
    const std::string head = "Executing command '";
    const std::string tail = "'...";
    for (const std::string& line : qeltest::splitLines(out)) {
        // The length check keeps head and tail from overlapping before the suffix compare.
        // Example: "Executing command 'ids'..." is 26 characters, with a head of 19 and a tail of
        // 4, so the key is the 3 characters "ids".
        if (line.rfind(head, 0) == 0 && line.size() >= head.size() + tail.size() &&
            line.compare(line.size() - tail.size(), tail.size(), tail) == 0) {
            current = &sections[line.substr(head.size(), line.size() - head.size() - tail.size())];
            continue;
        }
        // Sensors started by an earlier command print events and statistics asynchronously, so
        // those lines are skipped to keep each command's section fixed.
        if (line.rfind("EVENT ", 0) == 0 || line.rfind("    STATS ", 0) == 0) continue;
        // Lines are put back with their newline, so a one-line answer reads "text\n", as the
        // expectations spell it.
        if (current) *current += line + "\n";
    }
    return sections;
}

// The dummy device's own log lines ("device_dummy::..."), pings left out unless asked for.
std::vector<std::string> deviceCalls(const std::string& err, bool withPings = false) {
    std::vector<std::string> calls;
    for (const std::string& line : qeltest::splitLines(err)) {
        // The prefix may sit anywhere in the line, after whatever the logger puts in front.
        const std::size_t at = line.find("device_dummy::");
        if (at == std::string::npos) continue;
        // 14 is the length of "device_dummy::", so call starts at the method name, e.g.
        // "start_sensor(SENSOR_TAP)".
        const std::string call = line.substr(at + 14);
        // The "all" forms ping each type before acting on it, so pings are dropped by default to
        // keep call lists short; tests that count every call pass withPings.
        if (!withPings && call.rfind("ping_sensor(", 0) == 0) continue;
        calls.push_back(call);
    }
    return calls;
}

TEST(SensorCommandsE2e, IdsVersionAndPing) {
    const RunResult r = quorix({"ids", "getversion", "ping acc", "ping wacc", "ping 0x80000004",
                                "ping 2", "ping", "ping all", "ping xyz"});
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    EXPECT_EQ(r.err, "");
    // A command with no section reads back as an empty string through operator[], so a missing
    // section fails as a text mismatch rather than a crash.
    auto out = byCommand(r.out);

    const std::vector<std::string> ids = qeltest::splitLines(out["ids"]);
    // 70 rows of sensor types plus the two wake-up hint lines checked at the end.
    ASSERT_EQ(ids.size(), 72u) << out["ids"];
    EXPECT_EQ(ids[0], "  1 [0x01] acc - SENSOR_ACCELEROMETER");
    EXPECT_EQ(ids[19], "  0 [0x00] reserved - SENSOR_RESERVED");
    EXPECT_EQ(ids[39], " 32 [0x20] racc - SENSOR_RAW_ACCELEROMETER");
    EXPECT_EQ(ids[69], " 56 [0x38] cust7 - SENSOR_CUSTOM7");
    EXPECT_EQ(ids[70], "For wake-up variant, add 'w' prefix to short name.");
    EXPECT_EQ(ids[71], "eg: 'wacc' for wake-up acclerometer.");

    EXPECT_EQ(out["getversion"], "FW VERSION: 6.6.6 CRC: 0x0\n");
    EXPECT_EQ(out["ping acc"], "Ping OK - SENSOR_ACCELEROMETER (id: 1)\n");
    // The wake-up variant has the top bit set: 0x80000001 read as a signed 32-bit id is
    // -2147483647, and 0x80000004 likewise gives -2147483644.
    EXPECT_EQ(out["ping wacc"], "Ping OK - SENSOR_ACCELEROMETER_WU (id: -2147483647)\n");
    EXPECT_EQ(out["ping 0x80000004"], "Ping OK - SENSOR_GYROSCOPE_WU (id: -2147483644)\n");
    EXPECT_EQ(out["ping 2"], "Ping OK - SENSOR_MAGNETOMETER (id: 2)\n");
    // The dummy answers every type: the list forms all name 1..69 as OK.
    for (const char* form : {"ping", "ping all", "ping xyz"}) {
        const std::vector<std::string> listed = qeltest::splitLines(out[form]);
        // "ping xyz" names no type and lists like the bare form, so all three forms give the same
        // 69 lines.
        ASSERT_EQ(listed.size(), 69u) << form;
        EXPECT_EQ(listed[0], "Ping OK - SENSOR_ACCELEROMETER (id: 1)") << form;
        EXPECT_EQ(listed[68], "Ping OK - SENSOR_TAP (id: 69)") << form;
    }
}

TEST(SensorCommandsE2e, SensorCommandsAndAliasesReachTheDeviceInOrder) {
    const RunResult r =
        quorix({"pollingperiod -1", "en racc 20", "en racc 1/50 1,000", "en wacc",
                "en 0x80000004 2.5", "start 33 1/1000", "odr acc 1/100", "period mag 250",
                "batch gyr 500", "timeout acc 7", "flush gyr", "dis acc", "stop wacc", "power run",
                "power off", "setmatrix gyr", "setmatrix acc 0 1 0 -1 0 0 0 0 1", "setbias gyr"},
               true);
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    // withoutLogLines removes the debug log, so no command may have printed an error of its own.
    EXPECT_EQ(qeltest::withoutLogLines(r.err), "");
    // The period argument is in milliseconds and becomes microseconds: 20 gives 20000 and 2.5
    // gives 2500. A "1/x" form is a rate, so 1/50 also gives 20000 and 1/1000 gives 1000. A
    // timeout passes unscaled, and "1,000" reads as 1000. A bare "en wacc" sets no period, only
    // starts.
    const std::vector<std::string> expected = {
        "set_sensor_period(SENSOR_RAW_ACCELEROMETER,20000)",
        "start_sensor(SENSOR_RAW_ACCELEROMETER)",
        "set_sensor_period(SENSOR_RAW_ACCELEROMETER,20000)",
        "set_sensor_timeout(SENSOR_RAW_ACCELEROMETER,1000)",
        "start_sensor(SENSOR_RAW_ACCELEROMETER)",
        "start_sensor(SENSOR_ACCELEROMETER_WU)",
        "set_sensor_period(SENSOR_GYROSCOPE_WU,2500)",
        "start_sensor(SENSOR_GYROSCOPE_WU)",
        "set_sensor_period(SENSOR_RAW_GYROSCOPE,1000)",
        "start_sensor(SENSOR_RAW_GYROSCOPE)",
        "set_sensor_period(SENSOR_ACCELEROMETER,10000)",
        "set_sensor_period(SENSOR_MAGNETOMETER,250000)",
        "set_sensor_timeout(SENSOR_GYROSCOPE,500)",
        "set_sensor_timeout(SENSOR_ACCELEROMETER,7)",
        "flush_sensor(SENSOR_GYROSCOPE)",
        "stop_sensor(SENSOR_ACCELEROMETER)",
        "stop_sensor(SENSOR_ACCELEROMETER_WU)",
        "set_running_state(1)",
        "set_running_state(0)",
        "set_mounting_matrix(SENSOR_GYROSCOPE,[1.000000 0.000000 0.000000 ; 0.000000 1.000000 "
        "0.000000 ; 0.000000 0.000000 1.000000])",
        "set_mounting_matrix(SENSOR_ACCELEROMETER,[0.000000 1.000000 0.000000 ; -1.000000 "
        "0.000000 0.000000 ; 0.000000 0.000000 1.000000])",
        "set_sensor_bias(SENSOR_GYROSCOPE,[0.000000 0.000000 0.000000])",
    };
    // Pings are excluded here, so the list holds only the calls the commands themselves make.
    EXPECT_EQ(deviceCalls(r.err), expected);
}

TEST(SensorCommandsE2e, AllAndWallActOnEveryTypeThatAnswers) {
    const RunResult r = quorix({"pollingperiod -1", "en all 100", "dis wall", "flush all"}, true);
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    // Pings are kept because the call layout below depends on them.
    const std::vector<std::string> calls = deviceCalls(r.err, true);
    // Per type 1..69: "en all 100" makes ping, period, start (3 calls). "dis wall" and "flush all"
    // each make ping and action (2 calls). That is 207 + 138 + 138 = 483.
    ASSERT_EQ(calls.size(), 69u * 3 + 69u * 2 + 69u * 2) << r.err;
    for (int type = 1; type <= 69; ++type) {
        // The enable block starts at index 0, with three calls per type: type 1 at 0..2 and type
        // 69 at 204..206.
        const std::size_t i = static_cast<std::size_t>(type - 1) * 3;
        EXPECT_EQ(calls[i].rfind("ping_sensor(", 0), 0u) << calls[i];
        EXPECT_EQ(calls[i + 1].rfind("set_sensor_period(", 0), 0u) << calls[i + 1];
        // 100 ms becomes the period 100000.
        EXPECT_NE(calls[i + 1].find(",100000)"), std::string::npos) << calls[i + 1];
        EXPECT_EQ(calls[i + 2].rfind("start_sensor(", 0), 0u) << calls[i + 2];
        // The disable block starts at 207 with pairs of ping then stop. The stop for type t sits
        // at 207 + 2(t-1) + 1, and it must name the _WU variant.
        const std::string& stop = calls[69 * 3 + static_cast<std::size_t>(type - 1) * 2 + 1];
        EXPECT_EQ(stop.rfind("stop_sensor(", 0), 0u) << stop;
        EXPECT_NE(stop.find("_WU)"), std::string::npos) << stop;
    }
    EXPECT_EQ(calls[0], "ping_sensor(SENSOR_ACCELEROMETER)");
    EXPECT_EQ(calls[69 * 3 - 1], "start_sensor(SENSOR_TAP)");
    EXPECT_EQ(calls[69 * 3], "ping_sensor(SENSOR_ACCELEROMETER_WU)");
    EXPECT_EQ(calls.back(), "flush_sensor(SENSOR_TAP)");
    // Type 0 (reserved) is never touched by the "all" forms.
    EXPECT_EQ(
        std::count_if(calls.begin(), calls.end(),
                      [](const std::string& c) { return c.find("RESERVED") != std::string::npos; }),
        0);
}

// Each case lacks an argument, has one too many, or has a value out of range, e.g. type 70 past
// the last type 69, a zero or negative rate, or a timeout of 2^32.
TEST(SensorCommandsE2e, WrongArgumentsReachNoDevice) {
    const std::vector<std::string> wrong = {"en",
                                            "en xyz",
                                            "en 70",
                                            "en acc 1/0",
                                            "en acc 1/-5",
                                            "en acc -5",
                                            "en acc 20 -1",
                                            "dis",
                                            "odr acc",
                                            "odr acc 1/0",
                                            "batch acc",
                                            "batch acc 4294967296",
                                            "flush",
                                            "getdata",
                                            "power",
                                            "power standby",
                                            "setbias acc 1 2 x",
                                            "getbias",
                                            "setmatrix",
                                            "setmatrix gyr 0 1 0 -1 0 0 0 0 x",
                                            "selftest",
                                            "pollingperiod",
                                            "pollingperiod x",
                                            "watchdogpollper 1.5",
                                            "sleep -1",
                                            "sleep 1 2",
                                            "setconfig acc",
                                            "setconfig acc 100",
                                            "getconfig",
                                            "getconfig acc fsr",
                                            "writememsreg racc 6b",
                                            "writememsreg racc 10000 01",
                                            "readmemsreg racc",
                                            "readmemsreg racc 75 x",
                                            "dumpflash compare",
                                            "dumpflash details",
                                            "start",
                                            "timeout acc",
                                            "period acc",
                                            "stop"};
    // Debug is on, so any device call, even a ping, would show up in the log checked below.
    const RunResult r = quorix(wrong, true);
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    std::string expected;
    for (std::size_t i = 0; i < wrong.size(); ++i) expected += kWrongArgument;
    EXPECT_EQ(qeltest::withoutLogLines(r.err), expected);
    // No call may appear, pings included, so each argument is refused before the device is asked
    // anything.
    EXPECT_EQ(deviceCalls(r.err, true), std::vector<std::string>{});
}

TEST(SensorCommandsE2e, DeviceErrorsAndMissingRoutines) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"selftest acc", "Not implemented: Error during device self-test"},
        {"readmemsreg racc 75", "Not implemented: Error while reading MEMS register"},
        {"writememsreg racc 6b 01", "Not implemented: Error writing to MEMS register"},
        {"getconfig acc powermode",
         "Not implemented: Fail to get sensor configuration 'powermode'"},
        {"setconfig acc fsr=4", "Not implemented: Fail to set FSR"},
        {"setconfig acc 01 ff", "Invalid arguments: Unknown setting"},
        {"setconfig acc mmatrix=2 0 0 0 1 0 0 0 1",
         "Invalid arguments: Invalid argument for 'mmatrix' setting"},
        {"setmatrix gyr 2 0 0 0 1 0 0 0 1", "Invalid arguments: Device setting command fail"},
        {"getbias ori", "Unspecified error: Device setting command fail"},
        {"getdata all", "Unspecified error: Device setting command fail"},
    };
    std::vector<std::string> commands;
    std::string expected;
    for (const auto& c : cases) {
        commands.push_back(c.first);
        // A device failure is reported per command in this form and the run goes on, so the exit
        // code stays 0 after all ten.
        expected +=
            "Caught exception '" + c.second + "' after executing command '" + c.first + "'\n";
    }
    // Without debug, standard error must hold exactly these lines and nothing else.
    const RunResult r = quorix(commands);
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    EXPECT_EQ(r.err, expected);
}

TEST(SensorCommandsE2e, BiasByNameDecimalAndHexadecimalValue) {
    const RunResult r =
        quorix({"setbias wacc 1.5 -2 0.25", "getbias acc", "setbias 0x80000004 1,000 2 3",
                "getbias 4", "setbias 2 1 2", "getbias mag", "getbias wmag"});
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    EXPECT_EQ(r.err, "");
    auto out = byCommand(r.out);
    // The bias set through the wake-up name wacc reads back through acc.
    EXPECT_EQ(out["getbias acc"],
              "GET BIAS SENSOR_ACCELEROMETER (1) bias: 1.500000 -2.000000 0.250000\n");
    // "1,000" is read as 1000, and the bias set on 0x80000004 reads back through type 4.
    EXPECT_EQ(out["getbias 4"],
              "GET BIAS SENSOR_GYROSCOPE (4) bias: 1000.000000 2.000000 3.000000\n");
    // "setbias 2 1 2" gives only two values. It prints no error, and both magnetometer variants
    // still read zeros.
    EXPECT_EQ(out["getbias mag"],
              "GET BIAS SENSOR_MAGNETOMETER (2) bias: 0.000000 0.000000 0.000000\n");
    EXPECT_EQ(out["getbias wmag"],
              "GET BIAS SENSOR_MAGNETOMETER_WU (-2147483646) bias: 0.000000 0.000000 0.000000\n");
}

TEST(SensorCommandsE2e, GetDataReadsTheLastSample) {
    // Each GET DATA line is written whole, also while event lines of the running sensor flow.
    const RunResult r = quorix({"odr acc 20", "en acc", "sleep 100", "getdata acc", "dis acc",
                                "getdata wacc", "getdata 0x80000020"});
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    EXPECT_EQ(r.err, "");
    auto out = byCommand(r.out);
    const std::string head = "GET DATA SENSOR_ACCELEROMETER (1) t: ";
    const std::string& line = out["getdata acc"];
    // The acc section must start with this head, and the timestamp follows it.
    ASSERT_EQ(line.rfind(head, 0), 0u) << r.out;
    // A single newline shows the GET DATA line was not split by interleaved event lines.
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
    const std::string rest = line.substr(head.size());
    // stoull skips the padding before the digits, so rest parses even when it starts with blanks.
    // After sleeping 100 ms with acc running, the last sample's time is above 0.
    EXPECT_GT(std::stoull(rest), 0u) << line;
    const std::size_t data = rest.find(" data: ");
    ASSERT_NE(data, std::string::npos) << line;
    // The text before " data: " must be exactly the padded rendering of that same time.
    EXPECT_EQ(rest.substr(0, data), qeltest::paddedTime(std::stoull(rest))) << line;
    // Never started: timestamp 0.
    const std::map<std::string, std::string> neverStarted = {
        {"getdata wacc", "GET DATA SENSOR_ACCELEROMETER_WU (-2147483647) t:          0 data: "},
        {"getdata 0x80000020",
         "GET DATA SENSOR_RAW_ACCELEROMETER_WU (-2147483616) t:          0 data: "}};
    // 0x80000020 is the wake-up raw accelerometer (type 32 with the top bit), printed as
    // -2147483616; both never-started types print time 0 padded to width 10.
    for (const auto& c : neverStarted) {
        EXPECT_EQ(out[c.first].rfind(c.second, 0), 0u) << c.first << "\n" << r.out;
        EXPECT_EQ(std::count(out[c.first].begin(), out[c.first].end(), '\n'), 1) << out[c.first];
    }
}

TEST(SensorCommandsE2e, PollersAndSleep) {
    const RunResult r =
        quorix({"pollingperiod -1", "pollingperiod 0", "pollingperiod 5", "watchdogpollper -1",
                "watchdogpollper 100", "sleep 10", "sleep 1,0"});
    // Only silence and a normal exit are checked: -1, 0 and positive values are all accepted by
    // both pollers, as is "1,0" for sleep.
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    EXPECT_EQ(r.err, "");
}

TEST(SensorCommandsE2e, DumpFlashOfTheDummyWritesAndComparesZeros) {
    qeltest::TempDir dir;
    // 16 zeros, 0x01 at 0x10, 0xffee zeros, and 0x80 last: 16 + 1 + 65518 + 1 = 65536 bytes, so
    // the second difference is at 0xffff.
    qeltest::writeFile(dir.file("ones.bin"),
                       std::string(0x10, '\0') + "\x01" + std::string(0xffee, '\0') + "\x80");
    // Relative names resolve in dir. The two names that cannot be opened (nosuch.bin, no/such/dir)
    // each print "Could not open file.", which gives the two lines expected on standard error.
    const RunResult r = quorix(
        {"dumpflash", "dumpflash image.bin", "dumpflash compare image.bin",
         "dumpflash details image.bin", "dumpflash compare ones.bin", "dumpflash details ones.bin",
         "dumpflash compare nosuch.bin", "dumpflash no/such/dir.bin"},
        false, dir.path());
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    EXPECT_EQ(r.err, "Could not open file.\nCould not open file.\n");
    auto out = byCommand(r.out);
    // The dummy flash is 65536 zero bytes, written as is to the named file.
    EXPECT_EQ(qeltest::readFile(dir.file("image.bin")), std::string(65536, '\0'));
    EXPECT_EQ(out["dumpflash compare image.bin"],
              "The contents of flash and the input file are the same\n");
    EXPECT_EQ(out["dumpflash details image.bin"],
              "The contents of flash and the input file are the same\n");
    EXPECT_EQ(out["dumpflash compare ones.bin"],
              "The contents of flash and the input file are different!\n");
    EXPECT_EQ(out["dumpflash details ones.bin"],
              "Difference found at address 0x0010. Expected 0x01, Actual 0x00\n"
              "Difference found at address 0xffff. Expected 0x80, Actual 0x00\n");

    std::vector<std::string> dumps;
    for (const std::string& name : qeltest::filesIn(dir.path())) {
        if (name.rfind("flash_", 0) == 0) dumps.push_back(name);
    }
    // Only the bare "dumpflash" picks its own name, so exactly one flash_ file appears.
    ASSERT_EQ(dumps.size(), 1u);
    // flash_YYYY-MM-DD-hh-mm-ss.bin
    const std::string& name = dumps[0];
    // "flash_" is 6 characters, the date-time is 19 and ".bin" is 4, 29 in all. The dashes at 10,
    // 13, 16, 19 and 22 separate year, month, day, hour, minute and second.
    ASSERT_EQ(name.size(), 29u) << name;
    for (std::size_t i : {10u, 13u, 16u, 19u, 22u}) EXPECT_EQ(name[i], '-') << name;
    EXPECT_EQ(name.substr(25), ".bin");
    EXPECT_EQ(qeltest::readFile(dir.file(name)), std::string(65536, '\0'));
}

// A file that opens but cannot be read (a directory; /proc/self/mem, whose first page is never
// mapped) is an error about the file, and nothing is compared; one that cannot be opened keeps
// its own message.
TEST(SensorCommandsE2e, DumpFlashCompareOfAnUnreadableFileComparesNothing) {
    qeltest::TempDir dir;
    ASSERT_TRUE(std::filesystem::create_directory(dir.file("adir")));
    const struct {
        const char* command;
        const char* err;
    } cases[] = {
        {"dumpflash compare adir", "Cannot read file 'adir'\n"},
        {"dumpflash details adir", "Cannot read file 'adir'\n"},
        {"dumpflash compare /proc/self/mem", "Cannot read file '/proc/self/mem'\n"},
        {"dumpflash details /proc/self/mem", "Cannot read file '/proc/self/mem'\n"},
        {"dumpflash details adir/none.bin", "Could not open file.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        // A separate run per case keeps one error text from following another into the next
        // comparison.
        const RunResult r = quorix({c.command}, false, dir.path());
        ASSERT_EQ(r.exitCode, 0) << describe(r);
        EXPECT_EQ(r.err, c.err);
        // Standard output holds only the two Executing lines, so the comparison printed no result.
        EXPECT_EQ(r.out, std::string("Executing command '") + c.command + "'...\nExecuting command 'quit'...\n");
    }
}

TEST(SensorCommandsE2e, ConfigKeysThroughTheDefaultHandling) {
    // The dummy has no configuration routines: every known key reaches "Not implemented",
    // an unknown key the client refuses, so the command reports a wrong argument.
    const RunResult r = quorix({"setconfig acc reset=1", "setconfig acc gain=1 0 0",
                                "getconfig acc", "getconfig acc a b"});
    // Two errors from the device are followed by two refused arguments: the bare getconfig and the
    // one with an extra word.
    ASSERT_EQ(r.exitCode, 0) << describe(r);
    EXPECT_EQ(r.err,
              "Caught exception 'Not implemented: Fail to set reset' after executing command "
              "'setconfig acc reset=1'\n"
              "Caught exception 'Invalid arguments: Invalid argument for 'gain' setting' after "
              "executing command 'setconfig acc gain=1 0 0'\n" +
                  kWrongArgument + kWrongArgument);
}

}  // namespace
