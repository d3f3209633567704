// Message printer: level filter, clamping, and the standard-error printer's tags.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "device/qel_msg.h"
#include "support/capture.h"

namespace {

// One call as the printer saw it: its level and the fully formatted text.
struct Recorded {
    int level;
    std::string text;
};
std::vector<Recorded> g_recorded;

// Formats into a 256-byte buffer and returns 42, so a test can tell that the printer's result came
// back through qel_msg.
int recordingPrinter(int level, const char* format, va_list args) {
    char buf[256];
    std::vsnprintf(buf, sizeof buf, format, args);
    g_recorded.push_back({level, buf});
    return 42;
}

class QelMsgTest : public ::testing::Test {
protected:
    void SetUp() override { g_recorded.clear(); }
    // Resets to level OFF with no printer, so the next test does not inherit this one's printer.
    void TearDown() override { qel_msg_setup(QEL_MSG_LEVEL_OFF, nullptr); }
};

}  // namespace

TEST_F(QelMsgTest, NothingIsPrintedBeforeSetup) {
    qel_msg_setup(QEL_MSG_LEVEL_OFF, nullptr);
    EXPECT_EQ(0, qel_msg(QEL_MSG_LEVEL_ERROR, "x"));
    EXPECT_EQ(0, qel_msg_get_level());
}

TEST_F(QelMsgTest, LevelFilter) {
    const struct {
        int current;
        int level;
        bool printed;
    } cases[] = {
        {5, 0, false},  // level 0 is never printed
        {6, 0, false},
        {5, -1, false},
        {2, 3, false},
        {2, 2, true},
        {2, 1, true},
        {5, 5, true},
        {6, 6, true},
        {0, 1, false},
        {4, 5, false},
    };
    // A message is printed only when 1 <= level <= current. For example, current 2 prints levels 1
    // and 2 but not 3, and current 0 prints nothing. When printed, qel_msg returns the printer's
    // result (42); otherwise it returns 0.
    for (const auto& c : cases) {
        g_recorded.clear();
        qel_msg_setup(c.current, recordingPrinter);
        const int rc = qel_msg(c.level, "value %d", 7);
        if (c.printed) {
            EXPECT_EQ(42, rc) << c.current << "/" << c.level;
            ASSERT_EQ(1u, g_recorded.size()) << c.current << "/" << c.level;
            EXPECT_EQ(c.level, g_recorded[0].level);
            EXPECT_EQ("value 7", g_recorded[0].text);
        } else {
            EXPECT_EQ(0, rc) << c.current << "/" << c.level;
            EXPECT_TRUE(g_recorded.empty()) << c.current << "/" << c.level;
        }
    }
}

TEST_F(QelMsgTest, NoPrinterDropsEverything) {
    qel_msg_setup(QEL_MSG_LEVEL_DEBUG, nullptr);
    EXPECT_EQ(0, qel_msg(QEL_MSG_LEVEL_ERROR, "x"));
    // The level is stored even when there is no printer.
    EXPECT_EQ(QEL_MSG_LEVEL_DEBUG, qel_msg_get_level());
}

TEST_F(QelMsgTest, SetupClampsTheLevel) {
    const struct {
        int given;
        int stored;
    } cases[] = {{-3, 0}, {-1, 0}, {0, 0}, {2, 2}, {6, 6}, {7, 6}, {9, 6}};
    // The level is clamped to 0..6: -3 is stored as 0 and 9 as 6.
    for (const auto& c : cases) {
        qel_msg_setup(c.given, recordingPrinter);
        EXPECT_EQ(c.stored, qel_msg_get_level()) << c.given;
    }
}

class QelMsgStderrTest : public qeltest::CaptureFixture {
protected:
    void TearDown() override {
        // The stderr printer is detached before the capture fixture finishes its own teardown.
        qel_msg_setup(QEL_MSG_LEVEL_OFF, nullptr);
        CaptureFixture::TearDown();
    }
};

TEST_F(QelMsgStderrTest, TagTextAndLineEndPerLevel) {
    qel_msg_setup(QEL_MSG_LEVEL_MAX, qel_msg_print_stderr);
    qel_msg(QEL_MSG_LEVEL_ERROR, "err %d", 1);
    qel_msg(QEL_MSG_LEVEL_WARNING, "warn %s", "two");
    qel_msg(QEL_MSG_LEVEL_INFO, "info");
    qel_msg(QEL_MSG_LEVEL_VERBOSE, "verbose");
    qel_msg(QEL_MSG_LEVEL_DEBUG, "debug %.1f", 2.5);
    qel_msg(QEL_MSG_LEVEL_MAX, "max");
    // Each level below MAX gets a " [X] " tag and MAX gets none. The printer adds the line end
    // after every message.
    EXPECT_EQ(" [E] err 1\n [W] warn two\n [I] info\n [V] verbose\n [D] debug 2.5\nmax\n", capturedErr());
    EXPECT_EQ("", capturedOut());
}

TEST_F(QelMsgStderrTest, WarningLevelDropsInfoAndPrintsWarning) {
    qel_msg_setup(QEL_MSG_LEVEL_WARNING, qel_msg_print_stderr);
    qel_msg(QEL_MSG_LEVEL_INFO, "dropped");
    qel_msg(QEL_MSG_LEVEL_WARNING, "Ignoring value");
    EXPECT_EQ(" [W] Ignoring value\n", capturedErr());
}

// Messages from several threads, mixed with other text on standard error, stay whole lines.
TEST_F(QelMsgStderrTest, LinesFromSeveralThreadsStayWhole) {
    qel_msg_setup(QEL_MSG_LEVEL_MAX, qel_msg_print_stderr);
    constexpr int kLines = 2000;
    std::thread messages([] {
        for (int i = 0; i < kLines; ++i) qel_msg(QEL_MSG_LEVEL_ERROR, "poll failed %d", i);
    });
    for (int i = 0; i < kLines; ++i) std::fprintf(stderr, "Wrong command argument.\n");
    messages.join();
    std::istringstream in(capturedErr());
    std::string line;
    int fromThread = 0;
    int fromMain = 0;
    // The thread's lines must arrive whole and in their own order, because the expected number
    // follows fromThread. Any torn or mixed line is reported.
    while (std::getline(in, line)) {
        if (line == "Wrong command argument.") {
            ++fromMain;
        } else if (line == " [E] poll failed " + std::to_string(fromThread)) {
            ++fromThread;
        } else {
            ADD_FAILURE() << "broken line: '" << line << "'";
        }
    }
    EXPECT_EQ(fromThread, kLines);
    EXPECT_EQ(fromMain, kLines);
}
