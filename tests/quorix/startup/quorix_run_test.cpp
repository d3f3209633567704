// The run of quorix on a scripted device: command list, set-up and clean-up failures, the
// debugger hook, poll failures, exceptions escaping the run, and that nothing keeps running
// after it.
#include <Poco/AutoPtr.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "adapters/core/host_adapter_client.h"
#include "adapters/totalphase/totalphase_binding.h"
#include "platform/broken_pipe.h"
#include "console/current_device.h"
#include "platform/key_wait.h"
#include "quorix/quorix.h"
#include "quorix/target_table.h"
#include "device/device_client.h"
#include "sim/fake_client.h"
#include "sim/fake_device.h"
#include "support/capture.h"
#include "support/run_binary.h"

using qelsim::FakeDevice;
using qelsim::ScriptedClient;
using qeltest::CaptureFixture;

namespace {

// Quorix on the scripted device; the debugger hook only records.
class TestQuorix : public Quorix {
public:
    // Installs the recording hook in place of the usual debugger hook, so runs with -d or jtag=y
    // do not wait for a line as DebuggerPrompt does; the fake is held by reference and must
    // outlive the application.
    explicit TestQuorix(FakeDevice& fake) : hook_(*this), fake_(fake) { debuggerHook_ = &hook_; }

    std::vector<size_t> hookCalls;  // clean-up calls made before each hook call
    std::function<void()> beforeClient;  // may throw

protected:
    // Keeps the spec for later checks, runs beforeClient, whose throw leaves through the run as
    // the exception tests need, and otherwise returns a scripted client over the shared fake.
    std::unique_ptr<DeviceClient> createDeviceClient(const TargetSpec& spec) override {
        lastSpec = spec;
        if (beforeClient) beforeClient();
        return std::make_unique<ScriptedClient>(fake_);
    }

public:
    TargetSpec lastSpec;

private:
    struct RecordingHook : DeviceDebuggerHook {
        explicit RecordingHook(TestQuorix& app) : app(app) {}
        // Records how many clean-up calls the fake has seen so far; 0 means the hook ran before
        // any clean-up.
        void call(DeviceClient*) override {
            app.hookCalls.push_back(app.fake_.count(FakeDevice::CLEANUP));
        }
        TestQuorix& app;
    };
    RecordingHook hook_;
    FakeDevice& fake_;
};

// Puts the program name in front as argv[0], since parseCommandLine takes the whole vector.
std::vector<std::string> args(std::vector<std::string> a) {
    a.insert(a.begin(), "quorix");
    return a;
}

// Standard input of the prompt, for the duration of a test.
class StdinText {
public:
    // Members are initialised in declaration order, so buffer_ exists before its address is handed
    // to std::cin.
    explicit StdinText(const std::string& text) : buffer_(text), old_(std::cin.rdbuf(&buffer_)) {}
    // The destructor body runs before buffer_ is destroyed, so cin never points at a dead buffer.
    ~StdinText() { std::cin.rdbuf(old_); }

private:
    std::stringbuf buffer_;
    std::streambuf* old_;
};

// Whether the device is still being polled a while after the run.
bool stillPolled(FakeDevice& fake) {
    // Counts polls, waits 30 ms and counts again: any poll in that window means a poller outlived
    // the run.
    const size_t before = fake.count(FakeDevice::POLL);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    return fake.count(FakeDevice::POLL) != before;
}

class QuorixRunTest : public CaptureFixture {
protected:
    FakeDevice fake;
};

}  // namespace

TEST_F(QuorixRunTest, CommandListRunsInOrderThenCleanUp) {
    Poco::AutoPtr<TestQuorix> app = new TestQuorix(fake);
    app->parseCommandLine(args({"-t", "dummy,logfile=stdout", "-a", "dummy", "-c", "alias z help",
                                "-c", "quit; alias y help", "-c", "alias list"}));
    // quit in the command list ends the run with 0 without opening the prompt.
    EXPECT_EQ(0, app->mainBody());
    // Each -c entry is announced before it runs; "quit" in the second entry does not stop the
    // rest: y is still defined and the third entry still lists the aliases, built-in ones
    // included.
    EXPECT_EQ("Executing command 'alias z help'...\n"
              "Executing command 'quit; alias y help'...\n"
              "Executing command 'alias list'...\n"
              "exit = 'quit'\nperiod = 'odr'\nstart = 'en'\nstop = 'dis'\ntimeout = 'batch'\n"
              "y = 'help'\nz = 'help'\n",
              capturedOut());
    EXPECT_EQ("", capturedErr());  // "quit" in the list: no prompt
    EXPECT_EQ(1u, fake.count(FakeDevice::SETUP));
    EXPECT_EQ(1u, fake.count(FakeDevice::CLEANUP));
    EXPECT_TRUE(app->hookCalls.empty());
    EXPECT_EQ(nullptr, currentDevice());
    EXPECT_FALSE(stillPolled(fake));
    // The factory got the options of the command line, and the adapter was opened.
    EXPECT_EQ(findTargetFamily(kQuorixTargets, "dummy"), app->lastSpec.family);
    EXPECT_EQ(app->adapter(), app->lastSpec.adapter);
    EXPECT_TRUE(app->adapter()->opened());
    // "logfile=stdout" gives the spec a logger.
    EXPECT_NE(nullptr, app->lastSpec.logger);
}

// An adapter that cannot be opened ends the run with 1 before any device object is built; the
// report for the i2cslave adapter spells "opening", the one for the other two "openning".
TEST_F(QuorixRunTest, AdapterThatCannotBeOpenedEndsTheRunWithOne) {
    // The vendor libraries are looked for in an empty folder: every Total Phase adapter is missing.
    struct LibraryFolder {
        qeltest::TempDir empty;
        // Points the library search at the empty temporary folder for this scope and resets it
        // when the scope ends.
        LibraryFolder() { totalphase::setLibraryDirectory(empty.path()); }
        ~LibraryFolder() { totalphase::setLibraryDirectory(""); }
    } noLibraries;
    const std::string notFound = "Caught exception 'Cannot find the device' while ";
    // "-l none": the adapter's own level-1 report is left out; ours remains.
    const struct {
        std::vector<std::string> args;
        std::string err;
        bool adapterOpened;
    } cases[] = {
        {{"-l", "none", "-t", "dummy", "-a", "aardvarki2c"}, notFound + "openning serial interface\n", false},
        {{"-l", "none", "-t", "dummy", "-a", "dummy", "-a2", "aardvarki2c"},
         notFound + "openning serial interface\n", true},
        {{"-l", "none", "-t", "dummy", "-a", "dummy", "--i2cslave=aardvarki2c"},
         notFound + "opening serial interface\n", true},
    };
    for (const auto& c : cases) {
        const std::string label = ::testing::PrintToString(c.args);
        recapture();
        int built = 0;
        Poco::AutoPtr<TestQuorix> app = new TestQuorix(fake);
        // Counts factory calls; the run must fail on the adapter before any client is built, so
        // the count stays 0.
        app->beforeClient = [&built] { ++built; };
        app->parseCommandLine(args(c.args));
        EXPECT_EQ(1, app->mainBody()) << label;
        EXPECT_EQ(c.err, capturedErr()) << label;
        // The first adapter is open in the rows where the second or the i2cslave adapter fails.
        EXPECT_EQ(c.adapterOpened, app->adapter()->opened()) << label;
        EXPECT_EQ(0, built) << label;
    }
    // Across all three runs the fake saw no call at all.
    EXPECT_EQ(0u, fake.calls().size());
}

// The prompt is written to standard error once per line read plus once more when input ends: two
// lines give three prompts; a line with quit, or "exit", the alias of quit, ends at once.
TEST_F(QuorixRunTest, PromptReadsUntilQuitOrEndOfInput) {
    const struct {
        const char* input;
        const char* err;
    } cases[] = {
        {"", "quorix> "},
        {"alias a1 help\nalias list\n", "quorix> quorix> quorix> "},
        {"alias a1 help; quit; alias a2 help\nalias a3 help\n", "quorix> "},
        {"bogus\nexit\nalias a3 help\n", "quorix> Undefined command: \"bogus\". Try \"help\".\nquorix> "},
    };
    for (const auto& c : cases) {
        // A fresh fake per case, so the clean-up count starts at zero.
        FakeDevice device;
        recapture();
        StdinText in(c.input);
        Poco::AutoPtr<TestQuorix> app = new TestQuorix(device);
        app->parseCommandLine(args({"-t", "dummy", "-a", "dummy"}));
        EXPECT_EQ(0, app->mainBody()) << c.input;
        EXPECT_EQ(c.err, capturedErr()) << c.input;
        EXPECT_EQ(1u, device.count(FakeDevice::CLEANUP));
        EXPECT_FALSE(stillPolled(device));
    }
}

TEST_F(QuorixRunTest, PollsRunBetweenSetUpAndCleanUp) {
    // Counts polls, sleeps 20 ms and recounts inside clean-up; a change means the poller was still
    // running when clean-up began.
    fake.onCall(FakeDevice::CLEANUP, [this](const FakeDevice::Call&) {
        const size_t polls = fake.count(FakeDevice::POLL);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(polls, fake.count(FakeDevice::POLL)) << "polled during clean-up";
        return 0;
    });
    StdinText in("");
    Poco::AutoPtr<TestQuorix> app = new TestQuorix(fake);
    app->parseCommandLine(args({"-t", "dummy", "-a", "dummy", "-c", "alias"}));
    EXPECT_EQ(0, app->mainBody());
    EXPECT_EQ(1u, fake.count(FakeDevice::CLEANUP));
}

TEST_F(QuorixRunTest, SetUpFailureReportsCleansUpAndGivesOne) {
    // -d, jtag=y and debug=enable arm the hook; jtag=Y does not.
    const struct {
        std::vector<std::string> extra;  // further options
        bool hook;                       // the debugger hook is armed
    } cases[] = {
        {{}, false},
        {{"-d"}, true},
        {{"-o", "jtag=y"}, true},
        {{"-o", "debug=enable"}, true},
        {{"-o", "jtag=Y"}, false},  // case-sensitive
    };
    for (const auto& c : cases) {
        FakeDevice device;
        // Set-up is scripted to answer with the timeout error, which the client turns into an
        // exception.
        device.script(FakeDevice::SETUP, {QEL_ERROR_TIMEOUT});
        recapture();
        std::vector<std::string> a = {"-t", "dummy", "-a", "dummy"};
        a.insert(a.end(), c.extra.begin(), c.extra.end());
        Poco::AutoPtr<TestQuorix> app = new TestQuorix(device);
        app->parseCommandLine(args(a));
        EXPECT_EQ(1, app->mainBody());
        const std::string label = ::testing::PrintToString(c.extra);
        EXPECT_EQ(std::string("Got '") + qel_error_str(QEL_ERROR_TIMEOUT) +
                      ": Device setup failed' exception while setting-up the device\n",
                  capturedErr())
            << label;
        EXPECT_EQ(1u, device.count(FakeDevice::CLEANUP)) << label;
        if (c.hook) {
            // Once by the client during its set-up, once more on the failure before the clean-up.
            EXPECT_EQ((std::vector<size_t>{0, 0}), app->hookCalls) << label;
        } else {
            EXPECT_TRUE(app->hookCalls.empty()) << label;
        }
        // No poll ever runs when set-up failed.
        EXPECT_EQ(0u, device.count(FakeDevice::POLL)) << label;
        EXPECT_FALSE(stillPolled(device));
        EXPECT_EQ(nullptr, currentDevice());
    }
}

TEST_F(QuorixRunTest, SetUpFailureWithoutStandardExceptionIsUnknown) {
    // An exception that is not a standard one is reported as "Unknown"; clean-up still runs once.
    fake.onCall(FakeDevice::SETUP, [](const FakeDevice::Call&) -> int { throw 42; });
    Poco::AutoPtr<TestQuorix> app = new TestQuorix(fake);
    app->parseCommandLine(args({"-t", "dummy", "-a", "dummy"}));
    EXPECT_EQ(1, app->mainBody());
    EXPECT_EQ("Got 'Unknown' exception while setting-up the device\n", capturedErr());
    EXPECT_EQ(1u, fake.count(FakeDevice::CLEANUP));
}

TEST_F(QuorixRunTest, CleanUpFailureGivesOne) {
    // The run ends normally through quit, then the failing clean-up alone turns the result into 1.
    fake.script(FakeDevice::CLEANUP, {QEL_ERROR_IO});
    Poco::AutoPtr<TestQuorix> app = new TestQuorix(fake);
    app->parseCommandLine(args({"-t", "dummy", "-a", "dummy", "-c", "quit"}));
    EXPECT_EQ(1, app->mainBody());
    EXPECT_EQ(std::string("Caught exception '") + qel_error_str(QEL_ERROR_IO) +
                  ": Device cleanup failed' on device clean-up\n",
              capturedErr());
    EXPECT_FALSE(stillPolled(fake));
}

TEST_F(QuorixRunTest, CleanUpFailureAfterFailedSetUpEscapesTheRunAndStopsEverything) {
    fake.script(FakeDevice::SETUP, {QEL_ERROR_TIMEOUT});
    fake.script(FakeDevice::CLEANUP, {QEL_ERROR_IO});
    Poco::AutoPtr<TestQuorix> app = new TestQuorix(fake);
    app->parseCommandLine(args({"-t", "dummy", "-a", "dummy"}));
    // run() is used rather than mainBody, since the clean-up exception escapes mainBody and run
    // reports it as unhandled.
    EXPECT_EQ(1, app->run());
    const std::string err = capturedErr();
    EXPECT_NE(std::string::npos, err.find("exception while setting-up the device\n"
                                          "Caught unhandled exception\n"))
        << err;
    EXPECT_NE(std::string::npos, err.find("Device cleanup failed\n")) << err;
    EXPECT_FALSE(stillPolled(fake));
    EXPECT_EQ(nullptr, currentDevice());
}

TEST_F(QuorixRunTest, ExceptionEscapingTheRunIsShownWithItsText) {
    const struct {
        std::vector<std::string> args;
        std::function<void()> beforeClient;
        std::string err;
    } cases[] = {
        {{"-t", "dummy,logfile=/nonexistent-dir/x.log", "-a", "dummy"}, nullptr,
         "Caught unhandled exception\nCannot open '/nonexistent-dir/x.log' for logging device messages\n"},
        {{"-t", "dummy", "-a", "dummy"}, [] { throw std::runtime_error("image will not parse"); },
         "Caught unhandled exception\nimage will not parse\n"},
        {{"-t", "dummy", "-a", "dummy"}, [] { throw 7; }, "Caught unhandled exception\n"},
    };
    // Each case throws before set-up: the log file cannot be opened, or the factory throws a
    // standard exception or an int, the last shown with no text.
    for (const auto& c : cases) {
        recapture();
        Poco::AutoPtr<TestQuorix> app = new TestQuorix(fake);
        app->beforeClient = c.beforeClient;
        app->parseCommandLine(args(c.args));
        EXPECT_EQ(1, app->run());
        EXPECT_EQ(c.err, capturedErr());
        EXPECT_EQ(0u, fake.count(FakeDevice::SETUP));
    }
}

TEST_F(QuorixRunTest, StopFlagEndsTheRunBeforeAnything) {
    const struct {
        std::vector<std::string> args;
        int code;
    } cases[] = {
        {{"-t", "dummy", "-a", "dummy", "-v"}, 0},
        {{"-a", "list"}, 0},
        {{"-t", "nonexistent", "-a", "dummy"}, 64},
        {{"-t", "dummy"}, 64},  // no adapter
    };
    for (const auto& c : cases) {
        Poco::AutoPtr<TestQuorix> app = new TestQuorix(fake);
        app->parseCommandLine(args(c.args));
        EXPECT_EQ(c.code, app->run());
    }
    // Stopping lines never touch the fake.
    EXPECT_EQ(0u, fake.calls().size());
}

// ---- the device error handler and the debugger hook ----

namespace {

// Blocks the reader (the prompt) long enough for the data poller to fail.
class SlowInput : public std::streambuf {
protected:
    // Blocks the prompt for 10 s, so the failing poller ends the process before input ends.
    int_type underflow() override {
        std::this_thread::sleep_for(std::chrono::seconds(10));
        return traits_type::eof();
    }
};

}  // namespace

TEST(QuorixRunDeathTest, PollFailureEndsTheProcessWithOne) {
    // The threadsafe style runs the death test in a fresh process, which the poller thread needs.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            FakeDevice device;
            device.onCall(FakeDevice::POLL, [](const FakeDevice::Call&) -> int {
                throw std::runtime_error("bus gone");
            });
            SlowInput slow;
            std::cin.rdbuf(&slow);
            Poco::AutoPtr<TestQuorix> app = new TestQuorix(device);
            app->parseCommandLine(args({"-t", "dummy", "-a", "dummy"}));
            app->mainBody();
            std::exit(0);
        },
        ::testing::ExitedWithCode(1),
        "Got error 'bus gone' while polling device.\nAborting program execution.\n");
}

TEST(QuorixRunDeathTest, OnErrorExitsAtOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            PollErrorExit handler;
            handler.onError(nullptr, std::runtime_error("No answer"));
        },
        ::testing::ExitedWithCode(1),
        "^Got error 'No answer' while polling device.\nAborting program execution.\n$");
}

TEST(QuorixRunDeathTest, DebuggerHookWaitsForALineOnStandardInputWithoutTerminal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ::setsid();  // no controlling terminal from here on
            StdinText in("go on\nnext line\n");
            DebuggerPrompt prompt;
            prompt.call(nullptr);
            std::string rest;
            std::getline(std::cin, rest);
            std::fprintf(stderr, "then '%s'\n", rest.c_str());
            std::exit(rest == "next line" ? 3 : 4);
        },
        ::testing::ExitedWithCode(3), "^Attach debugger now if you wish...\nthen 'next line'\n$");
}

TEST(KeyWait, ReadsOneLineFromTheTerminal) {
    qeltest::TempDir dir;
    const std::string tty = dir.file("tty");
    qeltest::writeFile(tty, "x\ny\n");
    StdinText in("kept\n");
    // With a readable file as terminal it reads from that file and leaves std::cin untouched.
    waitForEnterKey(tty.c_str());
    std::string line;
    std::getline(std::cin, line);
    EXPECT_EQ("kept", line);  // standard input untouched

    // No terminal: one line of standard input; at the end of input it returns at once.
    StdinText in2("first\nsecond\n");
    // No terminal: the first line of standard input is consumed, so the next read sees "second".
    waitForEnterKey(dir.file("no-such-tty").c_str());
    std::getline(std::cin, line);
    EXPECT_EQ("second", line);
    StdinText empty("");
    // At the end of input it returns at once; otherwise this test would hang.
    waitForEnterKey(dir.file("no-such-tty").c_str());
}

TEST(BrokenPipe, SignalIsIgnoredForTheProcess) {
    struct sigaction dfl {};
    // Sets the default action first, so the result proves ignoreBrokenPipeSignal changed it; the
    // old action is restored at the end.
    dfl.sa_handler = SIG_DFL;
    struct sigaction old {};
    ASSERT_EQ(0, ::sigaction(SIGPIPE, &dfl, &old));
    ignoreBrokenPipeSignal();
    struct sigaction now {};
    ASSERT_EQ(0, ::sigaction(SIGPIPE, nullptr, &now));
    EXPECT_EQ(SIG_IGN, now.sa_handler);
    ::sigaction(SIGPIPE, &old, nullptr);
}
