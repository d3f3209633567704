// quorix on the dummy target fed thousands of command lines drawn at random (fixed seed) from the
// synopses the commands give in their help: sensors on at every rate, probes, outputs switched,
// polling periods of 0, wrong words. After every hundred lines "getversion" must be answered at
// once: a console that freezes, or a device lock that a poller keeps to itself, fails here.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include "support/live_run.h"
#include "support/quorix_run.h"

namespace {

using namespace std::chrono_literals;

const std::string kPrompt = "quorix> ";

// Words a synopsis slot takes: good ones most of the time, and some that are wrong.
const std::vector<std::string> kSensors = {"acc", "gyr", "mag", "grv", "rv", "wacc", "wgyr",
                                           "1",   "4",   "15",  "99",  "all", "xyz", ""};
const std::vector<std::string> kPeriods = {"1", "5", "20", "200", "0", "1/100", "1/0", "-1",
                                           "4294967296", "x", ""};
const std::vector<std::string> kNumbers = {"0", "1", "-1.5", "2e3", "nan", "0x10", "y"};
const std::vector<std::string> kFiles = {"out.txt", "log.txt", "nofifo", "off", "/dev/full", "."};

// One synopsis: the command word, then slots; a slot is a list of choices, each a sequence of
// the markers below or literal words.
//   $S sensor  $P period  $N number  $F file
using Slot = std::vector<std::string>;
struct Synopsis {
    std::vector<Slot> slots;
};

std::vector<Synopsis> synopses(int udpPort) {
    const std::string udp = "127.0.0.1:" + std::to_string(udpPort);
    return {
        // Sensors on, at short periods most of all, come up more often than the rest.
        {{{"en", "start"}, {"$S"}, {"$P", ""}, {"$P", ""}}},
        {{{"en"}, {"all", "wall"}, {"1", "5"}}},
        {{{"en"}, {"all", "wall"}, {"1"}}},
        {{{"probe"}, {"on"}}},
        {{{"dis", "stop"}, {"$S"}}},
        {{{"odr", "period"}, {"$S"}, {"$P"}}},
        {{{"batch", "timeout"}, {"$S"}, {"$P"}}},
        {{{"flush"}, {"$S"}}},
        {{{"ping"}, {"$S", "all", ""}}},
        {{{"getdata"}, {"$S"}}},
        {{{"power"}, {"run", "on", "suspend", "off", "$N"}}},
        {{{"setbias"}, {"$S"}, {"", "$N $N $N", "$N"}}},
        {{{"getbias"}, {"$S"}}},
        {{{"setmatrix"}, {"$S"}, {"", "1 0 0 0 1 0 0 0 1", "$N $N $N $N $N $N $N $N $N", "$N"}}},
        {{{"selftest"}, {"$S"}}},
        {{{"setconfig"}, {"$S"}, {"odr=$N", "$N", "k=v k2=$N", ""}}},
        {{{"getconfig"}, {"$S"}, {"odr", ""}}},
        {{{"readmemsreg"}, {"$S"}, {"0x0f", "$N"}, {"2", ""}}},
        {{{"writememsreg"}, {"$S"}, {"0x10"}, {"0x01", "$N $N"}}},
        {{{"decode"}, {"$S"}, {"", "f f f", "s16le[3] u8", "#u32 d", "q", "u12"}}},
        {{{"pollingperiod"}, {"$P"}}},
        {{{"watchdogpollper"}, {"$P"}}},
        {{{"sleep"}, {"0", "1", "20", "50", "$N"}}},
        {{{"ids", "getversion", "help", "bogus", "", "   "}}},
        {{{"help"}, {"en", "disp", "probe", "xyz", "quit"}}},
        {{{"disp"}, {"on", "off"}, {"", "$S", "$S $S"}}},
        {{{"disp"}, {"stats", "hosttime"}, {"on", "off", "reset", ""}}},
        {{{"disp"}, {">", ">|", "file", "pipe"}, {"$F"}}},
        {{{"log"}, {"on", "start"}, {"$F", ""}}},
        {{{"log"}, {"off", "stop"}}},
        {{{"probe"}, {"on", "off", ""}, {"poll", "buffer", "", "poll buffer", "xyz"}}},
        {{{"udpfwd"}, {"on " + udp, "off", "on :0", "start " + udp}}},
        {{{"alias"}, {"list", "add a1 ids", "add a2 getversion;ids", "rm a1", "rm a2"}}},
        {{{"a1", "a2"}}},
    };
}

class LineMaker {
public:
    LineMaker(unsigned seed, int udpPort) : random_(seed), synopses_(synopses(udpPort)) {}

    std::string next() {
        const Synopsis& s = synopses_[pick(synopses_.size())];
        std::string line;
        for (const Slot& slot : s.slots) {
            const std::string word = expand(slot[pick(slot.size())]);
            if (word.empty()) continue;
            if (!line.empty()) line += ' ';
            line += word;
        }
        return line;
    }

private:
    std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }
    const std::string& any(const std::vector<std::string>& words) { return words[pick(words.size())]; }

    std::string expand(const std::string& choice) {
        std::string out;
        for (std::size_t i = 0; i < choice.size(); ++i) {
            if (choice[i] == '$' && i + 1 < choice.size()) {
                switch (choice[++i]) {
                    case 'S': out += any(kSensors); break;
                    case 'P': out += any(kPeriods); break;
                    case 'N': out += any(kNumbers); break;
                    case 'F': out += any(kFiles); break;
                    default: out += choice[i];
                }
            } else {
                out += choice[i];
            }
        }
        return out;
    }

    std::mt19937 random_;
    std::vector<Synopsis> synopses_;
};


// What one answer and a batch of lines may take at most. The thread sanitizer makes every step
// many times slower: on a loaded machine, with every sensor streaming with probes, `ping all`
// (one turn of the device per sensor, each behind a poll of up to 4,096 events) takes many
// seconds there. In the other builds a batch takes well under a second.
#if defined(__SANITIZE_THREAD__)
#define QEL_SOAK_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QEL_SOAK_THREAD_SANITIZER 1
#endif
#endif
#if defined(QEL_SOAK_THREAD_SANITIZER)
constexpr std::chrono::seconds kAnswerTime{120};
constexpr std::chrono::seconds kBatchTime{300};
#else
constexpr std::chrono::seconds kAnswerTime{30};
constexpr std::chrono::seconds kBatchTime{30};
#endif
#undef QEL_SOAK_THREAD_SANITIZER

TEST(SoakE2e, RandomCommandLinesNeverFreezeTheConsole) {
    constexpr unsigned kSeed = 17;
    constexpr int kBatches = 30;
    constexpr int kBatchLines = 100;
    const int port = qeltest::closedUdpPort();
    ASSERT_GT(port, 0);
    qeltest::TempDir work;
    // Standard output is read no faster than a terminal scrolls.
    qeltest::LiveOutput terminal;
    terminal.slowReader = true;
    qeltest::LiveRun run(qeltest::binPath("quorix"), {"-t", "dummy", "-a", "dummy"},
                         qeltest::isolatedRunOptions(work.path()), terminal);
    ASSERT_TRUE(run.waitForErr(kPrompt, 1, 10000ms)) << run.describe();
    LineMaker lines(kSeed, port);
    std::size_t sent = 0;
    std::vector<std::string> batch;
    for (int b = 0; b < kBatches; ++b) {
        batch.clear();
        for (int i = 0; i < kBatchLines; ++i) {
            batch.push_back(lines.next());
            ASSERT_TRUE(run.send(batch.back(), 10000ms)) << batch.back() << "\n" << run.describe(2000);
        }
        ++sent;  // the prompt after the batch's getversion; one per line before it
        sent += kBatchLines;
        ASSERT_TRUE(run.send("getversion"));
        // The batch's own lines may take their time (sleeps, a few device calls each), but a
        // console that works answers them one after another: a frozen one answers nothing more
        // at all, and one whose commands wait seconds for the device (an unfair lock) does not
        // answer a batch within kBatchTime.
        const auto batchStart = std::chrono::steady_clock::now();
        for (std::size_t seen = run.countErr(kPrompt); seen < sent + 1;
             seen = run.countErr(kPrompt)) {
            ASSERT_TRUE(run.waitForErr(kPrompt, seen + 1, kAnswerTime))
                << "no answer for " << kAnswerTime.count() << " s in batch " << b << " (" << seen
                << " prompts of " << sent + 1 << "; the batch ends with '" << batch.back()
                << "')\n"
                << run.describe(2000);
        }
        EXPECT_LT(std::chrono::steady_clock::now() - batchStart, kBatchTime)
            << "batch " << b << " ends with '" << batch.back() << "'";
    }
    ASSERT_TRUE(run.send("quit"));
    ASSERT_TRUE(run.waitExit(5000ms)) << run.describe(2000);
    EXPECT_EQ(run.exitCode(), 0) << run.describe(2000);
    // Every answer reached standard output, unless a line sent the display elsewhere or the
    // device was suspended: at least one of them did.
    EXPECT_GE(run.countOut("FW VERSION: "), 1u);
    EXPECT_EQ(run.countErr("Cannot lock"), 0u) << run.describe(2000);
}

}  // namespace
