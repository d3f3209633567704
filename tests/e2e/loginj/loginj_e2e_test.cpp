// The event log, UDP forwarding, probes and data injection of the real quorix binary on the
// dummy target. UDP datagrams go only to loopback ports this test opened.
#include <gtest/gtest.h>

#include <Poco/DateTimeFormatter.h>
#include <Poco/Net/DatagramSocket.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Timespan.h>
#include <Poco/Timestamp.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/quorix_run.h"

namespace {

using qeltest::RunOptions;
using qeltest::RunResult;
using qeltest::filesIn;

// The exact stderr line for a refused argument; tests concatenate it once per refusal, in the
// order the commands ran.
const std::string kWrongArgument = "Wrong command argument. Try \"help\".\n";

// Runs the command list on the dummy target; relative log file names given in the commands are
// created under workDir.
RunResult quorix(const std::vector<std::string>& commands, const std::string& workDir = "") {
    return qeltest::runQuorixOnDummy(commands, workDir);
}

// Event runs write long outputs: the first part is enough to see what went wrong.
std::string summary(const RunResult& r) { return qeltest::describe(r, 4000); }

// Splits on any run of whitespace, so a right-padded time such as "   10000" becomes the single
// word "10000".
std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> out;
    std::istringstream in(line);
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// The accelerometer at 100 Hz for a while; log on/off around it.
const std::vector<std::string> kAccRun = {"odr acc 10", "en acc", "sleep 150", "dis acc",
                                          "sleep 20"};

// Takes both lists by value so the caller's lists stay unchanged; {"log on"} and {"log off"} give
// "log on", the five accelerometer commands, then "log off".
std::vector<std::string> withAcc(std::vector<std::string> before, std::vector<std::string> after) {
    before.insert(before.end(), kAccRun.begin(), kAccRun.end());
    before.insert(before.end(), after.begin(), after.end());
    return before;
}

// ---- log ----

TEST(LogE2e, DefaultNameAndLineFormat) {
    qeltest::TempDir dir;
    // The file name is taken between the two clock readings; the fixed-width, zero-padded fields
    // make plain string comparison order the names by time.
    const std::string before =
        Poco::DateTimeFormatter::format(Poco::Timestamp(), "log_%Y-%m-%d-%H-%M-%S.txt");
    // The second accelerometer run after "log off" must reach the console but not the file.
    const RunResult r = quorix(withAcc({"log on"}, {"log off", "odr acc 10", "en acc", "sleep 150"}),
                               dir.path());
    const std::string after =
        Poco::DateTimeFormatter::format(Poco::Timestamp(), "log_%Y-%m-%d-%H-%M-%S.txt");
    ASSERT_EQ(r.exitCode, 0) << summary(r);
    EXPECT_EQ(qeltest::withoutLogLines(r.err), "");

    const std::vector<std::string> files = filesIn(dir.path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_GE(files[0], before);
    EXPECT_LE(files[0], after);
    EXPECT_TRUE(std::regex_match(files[0], std::regex(R"(log_\d{4}-\d\d-\d\d-\d\d-\d\d-\d\d\.txt)")))
        << files[0];

    const std::string text = qeltest::readFile(dir.file(files[0]));
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    const std::vector<std::string> logged = qeltest::splitLines(text);
    // At least the start marker and two samples.
    ASSERT_GE(logged.size(), 3u) << text;
    // The start marker, then samples every 10 ms with the dummy's ramp; the time padded as printed.
    const std::regex first(
        R"(S SENSOR_ACCELEROMETER 0x00000001 1 ( *\d+) 0\.000000 0\.000000 0\.000000 0)");
    const std::regex sample(
        R"(D SENSOR_ACCELEROMETER 0x00000001 0 ( *\d+) (\d+\.\d{6}) (\d+\.\d{6}) (\d+\.\d{6}) (\d+))");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(logged[0], m, first)) << logged[0];
    // The marker's time is the base that each following sample must advance by one period.
    unsigned long long previous = std::stoull(m[1]);
    EXPECT_EQ(m[1], qeltest::paddedTime(previous));
    for (std::size_t i = 1; i < logged.size(); ++i) {
        SCOPED_TRACE(logged[i]);
        ASSERT_TRUE(std::regex_match(logged[i], m, sample));
        const unsigned long long t = std::stoull(m[1]);
        EXPECT_EQ(m[1], qeltest::paddedTime(t));
        // Consecutive samples differ by exactly 10000 in the time field, the 10 ms period of "odr
        // acc 10".
        EXPECT_EQ(t, previous + 10000);
        previous = t;
        EXPECT_EQ(std::stoi(m[5]), static_cast<int>(i % 256));
    }
    // 29 characters are three " 0.x00000" fields of 9 characters plus " 1"; the first sample
    // carries these values.
    EXPECT_EQ(logged[1].substr(logged[1].size() - 29), " 0.100000 0.200000 0.300000 1");

    // Logging stopped: the second run of the sensor shows on the console only.
    std::size_t laterEvents = 0;
    // Console lines starting with "EVENT " carry the time as the seventh word (w[6]); any later
    // than the last logged time prove the sensor ran again after logging stopped.
    for (const std::string& line : qeltest::splitLines(r.out)) {
        if (line.rfind("EVENT ", 0) != 0) continue;
        const std::vector<std::string> w = words(line);
        if (w.size() > 6 && std::stoull(w[6]) > previous) ++laterEvents;
    }
    EXPECT_GT(laterEvents, 0u);
}

// Single and double quotes both keep a blank inside one file name, with "log on/off" and "log
// start/stop" used as pairs.
TEST(LogE2e, QuotedNamesWithBlanks) {
    qeltest::TempDir dir;
    const RunResult r =
        quorix(withAcc({"log on 'my file.txt'"}, {"log off", "log start \"other one.txt\"", "odr acc 10",
                                                 "en acc", "sleep 150", "log stop"}),
               dir.path());
    ASSERT_EQ(r.exitCode, 0) << summary(r);
    EXPECT_EQ(qeltest::withoutLogLines(r.err), "");
    for (const char* name : {"my file.txt", "other one.txt"}) {
        const std::string text = qeltest::readFile(dir.file(name));
        ASSERT_FALSE(text.empty()) << name;
        EXPECT_EQ(text.rfind("S SENSOR_ACCELEROMETER 0x00000001 1 ", 0), 0u) << name << ":\n" << text;
        EXPECT_EQ(text.back(), '\n');
    }
    // Exactly two files, so no name was split at its blank into extra files.
    EXPECT_EQ(filesIn(dir.path()).size(), 2u);
}

// Each refusal writes one stderr line and the later commands still run: an unopenable path, "ON"
// in capitals, an extra argument, then a second "log on" while a file is open.
TEST(LogE2e, RefusalsKeepTheRunGoing) {
    qeltest::TempDir dir;
    const RunResult r = quorix({"log on /nonexistent-dir/x.txt", "log ON", "log on a b",
                                "log on first.txt", "log on second.txt", "getversion", "log off"},
                               dir.path());
    ASSERT_EQ(r.exitCode, 0) << summary(r);
    EXPECT_EQ(qeltest::withoutLogLines(r.err),
              "Cannot open file '/nonexistent-dir/x.txt'\n" + kWrongArgument + kWrongArgument +
                  "Already logging. Ignoring command.\n");
    EXPECT_NE(r.out.find("FW VERSION: 6.6.6 CRC: 0x0\n"), std::string::npos);
    // Only the first accepted file is created; "second.txt" was refused.
    EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"first.txt"});
}

// ---- udpfwd ----

class Receiver {
public:
    // Port 0 lets the system pick a free port on loopback; port() reports the one bound.
    explicit Receiver(uint16_t port = 0) : socket_(Poco::Net::SocketAddress("127.0.0.1", port)) {}
    uint16_t port() const { return socket_.address().port(); }
    // Every datagram received so far (the sender has finished).
    std::vector<std::vector<uint8_t>> drain() {
        std::vector<std::vector<uint8_t>> all;
        // 200 ms without a datagram ends the drain, so it collects whatever is already queued and
        // then returns.
        socket_.setReceiveTimeout(Poco::Timespan(0, 200000));
        for (;;) {
            // A fresh buffer each pass, because the previous one was shrunk to the received length
            // before being stored.
            std::vector<uint8_t> buffer(1500);
            try {
                const int n = socket_.receiveBytes(buffer.data(), static_cast<int>(buffer.size()));
                buffer.resize(static_cast<std::size_t>(n));
            } catch (const Poco::TimeoutException&) {
                return all;
            }
            all.push_back(buffer);
        }
    }

private:
    Poco::Net::DatagramSocket socket_;
};

// The 80-byte record of a log line written with the payload decoded as 64 bytes.
std::vector<uint8_t> recordOfLogLine(const std::string& line) {
    // Expects the marker, sensor name, hex id, status and time, then 64 decoded payload values;
    // any other word count returns an empty vector, which fails the callers' size check of 80.
    const std::vector<std::string> w = words(line);
    if (w.size() != 5 + 64) return {};
    std::vector<uint8_t> record(80, 0);
    const uint32_t sensor = static_cast<uint32_t>(std::stoul(w[2], nullptr, 16));
    const uint32_t status = static_cast<uint32_t>(std::stoul(w[3]));
    const uint64_t timestamp = std::stoull(w[4]);
    // Sensor id, status and time are copied in host byte order into bytes 0-3, 4-7 and 8-15; for
    // the start marker "0x00000001 1" this gives 1,0,0,0,1,0,0,0 on a little-endian host.
    std::memcpy(&record[0], &sensor, 4);
    std::memcpy(&record[4], &status, 4);
    std::memcpy(&record[8], &timestamp, 8);
    // Each decoded value is read as a decimal and narrowed to one byte for payload bytes 16-79.
    for (int i = 0; i < 64; ++i) record[16 + i] = static_cast<uint8_t>(std::stod(w[5 + i]));
    return record;
}

TEST(UdpForwardE2e, DatagramsEqualTheRecordsOffAndOnAgain) {
    qeltest::TempDir dir;
    Receiver receiver;
    const std::string port = std::to_string(receiver.port());
    // "decode acc u8[64]" makes every log line carry 64 payload values so it can be rebuilt as an
    // 80-byte record; forwarding is switched off for 300 ms, then back on with the host omitted
    // (":port").
    const RunResult r = quorix({"decode acc u8[64]", "log on all.txt", "udpfwd on 127.0.0.1:" + port,
                                "odr acc 10", "en acc", "sleep 150", "udpfwd off", "sleep 300",
                                "udpfwd on :" + port, "sleep 150", "dis acc", "sleep 30",
                                "udpfwd stop", "log off"},
                               dir.path());
    ASSERT_EQ(r.exitCode, 0) << summary(r);
    EXPECT_EQ(qeltest::withoutLogLines(r.err), "");

    std::vector<std::vector<uint8_t>> logged;
    for (const std::string& line : qeltest::splitLines(qeltest::readFile(dir.file("all.txt")))) {
        logged.push_back(recordOfLogLine(line));
        ASSERT_EQ(logged.back().size(), 80u) << line;
    }
    const auto datagrams = receiver.drain();
    ASSERT_GE(logged.size(), 10u);
    ASSERT_GE(datagrams.size(), 2u);
    for (const auto& d : datagrams) ASSERT_EQ(d.size(), 80u);

    // The datagrams are the logged records, in order, with one gap while forwarding was off:
    // a leading run and a trailing run.
    std::size_t lead = 0;
    while (lead < datagrams.size() && lead < logged.size() && datagrams[lead] == logged[lead]) ++lead;
    // The datagrams after the matching prefix must equal the tail of the log, which leaves room
    // for one gap between the two runs.
    const std::size_t trail = datagrams.size() - lead;
    ASSERT_GT(lead, 0u);
    ASSERT_GT(trail, 0u);
    // Fewer datagrams than logged records shows that records produced while forwarding was off
    // were not queued and sent later.
    ASSERT_LT(datagrams.size(), logged.size()) << "nothing was held back while off";
    for (std::size_t i = 0; i < trail; ++i) {
        EXPECT_EQ(datagrams[lead + i], logged[logged.size() - trail + i]) << i;
    }
    // The first record is the start marker of sensor 1.
    EXPECT_EQ((std::vector<uint8_t>(datagrams[0].begin(), datagrams[0].begin() + 8)),
              (std::vector<uint8_t>{1, 0, 0, 0, 1, 0, 0, 0}));
}

TEST(UdpForwardE2e, DefaultPortForms) {
    std::unique_ptr<Receiver> receiver;
    try {
        // 6666 is the port used when no port is given; if it cannot be bound on loopback the test
        // is skipped rather than failed.
        receiver.reset(new Receiver(6666));
    } catch (const Poco::Exception& e) {
        GTEST_SKIP() << "port 6666 on 127.0.0.1 is in use (" << e.displayText()
                     << "): default-port forms not checked";
    }
    // One form gives neither host nor port, the other a host without a port; both must reach the
    // same receiver.
    for (const char* form : {"udpfwd on", "udpfwd start 127.0.0.1"}) {
        SCOPED_TRACE(form);
        const RunResult r = quorix(withAcc({form}, {"udpfwd off"}));
        ASSERT_EQ(r.exitCode, 0) << summary(r);
        EXPECT_EQ(qeltest::withoutLogLines(r.err), "");
        // The same receiver serves both runs, so each drain sees only the datagrams of the run
        // just finished.
        const auto datagrams = receiver->drain();
        ASSERT_GE(datagrams.size(), 2u);
        for (const auto& d : datagrams) {
            ASSERT_EQ(d.size(), 80u);
            EXPECT_EQ(d[0], 1);  // sensor 1, little-endian
        }
    }
}

TEST(UdpForwardE2e, WrongFormsAndUnresolvableHost) {
    Receiver receiver;
    const std::string port = std::to_string(receiver.port());
    // "a..b" has an empty label: the resolver refuses it without sending a query.
    const RunResult r = quorix(withAcc({"udpfwd on host_name", "udpfwd on :70000", "udpfwd on :0",
                                        "udpfwd on a..b:" + port, "udpfwd on :" + port,
                                        "udpfwd on :" + port},
                                       {"udpfwd off"}));
    ASSERT_EQ(r.exitCode, 0) << summary(r);
    EXPECT_EQ(qeltest::withoutLogLines(r.err), kWrongArgument + kWrongArgument + kWrongArgument +
                                  "Caught exception 'Host not found' after executing command "
                                  "'udpfwd on a..b:" + port + "'\n" +
                                  "Already connected. Ignoring command.\n");
    // Despite the refusals, forwarding from the accepted command still delivered datagrams.
    EXPECT_GE(receiver.drain().size(), 2u);
}

// ---- probe ----

TEST(ProbeE2e, ProbeLinesAndInvalidTypes) {
    // A bare "probe" is a wrong argument; an unknown type "xyz" raises an exception whether alone
    // or after valid types; "probe on" then enables all probes.
    const RunResult r = quorix(withAcc({"probe", "probe on xyz", "probe off poll buffer xyz", "probe on"},
                                       {"probe off buffer"}));
    ASSERT_EQ(r.exitCode, 0) << summary(r);
    EXPECT_EQ(qeltest::withoutLogLines(r.err),
              kWrongArgument +
                  "Caught exception 'Invalid probe type 'xyz'' after executing command 'probe on "
                  "xyz'\n"
                  "Caught exception 'Invalid probe type 'xyz'' after executing command 'probe off "
                  "poll buffer xyz'\n");
    const std::regex poll(R"(polling: {1,6}\d+ us / sleeping: {1,6}\d+ us)");
    const std::regex buffer(R"(buffer: {1,6}\d+ (\+\+|--))");
    std::size_t polls = 0, pushes = 0, pops = 0;
    for (const std::string& line : qeltest::splitLines(r.out)) {
        if (line.rfind("polling:", 0) == 0) {
            EXPECT_TRUE(std::regex_match(line, poll)) << line;
            // "polling: " is 9 characters and the number fills 6 right-aligned columns, so " us /
            // " starts at index 15.
            EXPECT_EQ(line.find(" us / "), 15u) << line;  // right-aligned in 6 columns
            ++polls;
        } else if (line.rfind("buffer:", 0) == 0) {
            EXPECT_TRUE(std::regex_match(line, buffer)) << line;
            // "buffer: " (8 characters), 6 columns of number and " ++" or " --" make 17
            // characters.
            EXPECT_EQ(line.size(), 17u) << line;
            (line.back() == '+' ? pushes : pops)++;
        }
    }
    EXPECT_GT(polls, 5u);
    EXPECT_GT(pushes, 5u);
    EXPECT_GT(pops, 5u);
    // Before "probe on" there was nothing to show.
    const std::size_t on = r.out.find("Executing command 'probe on'...");
    ASSERT_NE(on, std::string::npos);
    EXPECT_EQ(r.out.substr(0, on).find("polling:"), std::string::npos);
}

TEST(ProbeE2e, CleanShutDownWithProbesOn) {
    // Quit with both probes on and events flowing; also at the end of standard input.
    const RunResult r = quorix({"probe on", "odr acc 1", "en acc", "sleep 100"});
    EXPECT_EQ(r.exitCode, 0) << summary(r);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(qeltest::withoutLogLines(r.err), "");

    RunOptions options = qeltest::isolatedRunOptions();
    options.stdinText = "probe on\nodr acc 1\nen acc\nsleep 100\n";
    // The same commands arrive on standard input, and the run ends when that input ends instead of
    // at the end of a command list.
    const RunResult s =
        qeltest::runBinary(qeltest::binPath("quorix"), {"-t", "dummy", "-a", "dummy"}, options);
    EXPECT_EQ(s.exitCode, 0) << summary(s);
    EXPECT_EQ(s.signal, 0);
    EXPECT_NE(s.out.find("buffer: "), std::string::npos);
}

// ---- datainj ----

TEST(DataInjE2e, DeviceWithoutFifoIsRefusedAndThePromptGoesOn) {
    qeltest::TempDir dir;
    qeltest::writeFile(dir.file("in.txt"), "1 2 3\n");
    // A missing file fails at "datainj start", "filedescriptor=xyz" and "datainj begin" are wrong
    // arguments, and with a readable file and "u8[3]" the start is refused because the dummy has
    // no injection FIFO.
    const RunResult r =
        quorix({"datainj filepath=" + dir.file("absent.txt"), "datainj start",
                "datainj filepath=" + dir.file("in.txt"), "datainj filedescriptor=xyz",
                "datainj filedescriptor=u8[3]", "datainj start", "datainj begin", "getversion"});
    ASSERT_EQ(r.exitCode, 0) << summary(r);
    EXPECT_EQ(qeltest::withoutLogLines(r.err),
              "Caught exception 'Cannot open file '" + dir.file("absent.txt") +
                  "'' after executing command 'datainj start'\n" + kWrongArgument +
                  "Caught exception 'Data injection refused: the device has no FIFO for injected "
                  "data (FIFO size 0)' after executing command 'datainj start'\n" +
                  kWrongArgument);
    // The version line after the refusals shows that commands keep being executed.
    EXPECT_NE(r.out.find("FW VERSION: 6.6.6 CRC: 0x0\n"), std::string::npos);
}

}  // namespace
