// Instructions executed per call of three hot entry points on the emulated Cortex-M4F, from
// QEMU's execution trace with one instruction per translation block (the image
// tests/modules/vectors/target/icount.cpp brackets each call with an empty marker function).
// A first estimate of the cost on the target; the figures are printed and recorded with the
// test, and checked only for plausibility (a call that executes no instruction, or runs away,
// shows a broken measurement).
#include <gtest/gtest.h>
#include "support/build_paths.h"

#include <algorithm>
#include <fstream>
#include <numeric>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_binary.h"

namespace {

const std::string kImage = std::string(QEL_MODULES_DIR) + "/images/qel_icount.elf";

uint64_t markerAddress()
{
    const qeltest::RunResult nm =
        qeltest::runBinary(std::string(QEL_ARM_TOOL_DIR) + "/arm-none-eabi-nm", {"--defined-only", kImage});
    EXPECT_EQ(nm.exitCode, 0) << nm.err;
    std::istringstream lines(nm.out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream f(line);
        std::string address, type, name;
        f >> address >> type >> name;
        if (name == "qel_icount_mark") return std::stoull(address, nullptr, 16);
    }
    ADD_FAILURE() << "qel_icount_mark not in " << kImage;
    return 0;
}

struct Figure {
    std::string entry;
    std::vector<uint64_t> counts;
};

TEST(EmulatedInstructionCount, HotEntryPointsPerCall)
{
    const uint64_t marker = markerAddress();
    ASSERT_NE(marker, 0u);
    qeltest::TempDir tmp;
    qeltest::RunOptions options;
    options.timeout = std::chrono::milliseconds(100000);
    const qeltest::RunResult run = qeltest::runBinary(
        QEL_QEMU_ARM,
        {"-M", "mps2-an386", "-nographic", "-monitor", "none", "-semihosting-config", "enable=on,target=native",
         "-kernel", kImage, "-append", tmp.file("results"), "-singlestep", "-d", "exec,nochain", "-D", tmp.file("trace")},
        options);
    ASSERT_EQ(run.exitCode, 0) << run.err;

    // The image's lines name the measured entry points in order: "<entry> <calls>:".
    std::vector<Figure> figures;
    size_t pairs = 0;
    {
        std::istringstream lines(qeltest::readFile(tmp.file("results")));
        for (std::string line; std::getline(lines, line);) {
            std::istringstream f(line);
            std::string entry, calls;
            f >> entry >> calls;
            const size_t n = std::stoul(calls);
            figures.push_back({entry, std::vector<uint64_t>(n)});
            pairs += n;
        }
    }
    ASSERT_EQ(figures.size(), 4u);
    ASSERT_EQ(figures[0].entry, "baseline");
    ASSERT_EQ(pairs, 0u + 3 * figures[1].counts.size());
    ++pairs;  // the baseline pair

    // Trace lines "Trace 0: <host> [<cs base>/<pc>/<flags>/<cflags>] <symbol>", one per instruction.
    std::vector<size_t> marks;
    {
        std::ifstream trace(tmp.file("trace"));
        size_t index = 0;
        for (std::string line; std::getline(trace, line);) {
            const size_t open = line.find('['), slash = line.find('/', open);
            if (line.rfind("Trace ", 0) != 0 || open == std::string::npos || slash == std::string::npos) continue;
            if (std::strtoull(line.c_str() + slash + 1, nullptr, 16) == marker) marks.push_back(index);
            ++index;
        }
    }
    ASSERT_EQ(marks.size(), 2 * pairs) << "marker calls in the trace";
    const uint64_t baseline = marks[1] - marks[0] - 1;  // the second marker's call
    size_t pair = 1;
    for (size_t f = 1; f < figures.size(); ++f)
        for (uint64_t& c : figures[f].counts) {
            c = marks[2 * pair + 1] - marks[2 * pair] - 1 - baseline;
            ++pair;
        }

    const struct {
        const char* entry;
        uint64_t low, high;  // plausible per-call range
    } expected[] = {{"qeln_math_quat_mult_fxp", 20, 400}, {"qeln_math_inv_sqrt_q30_fxp", 20, 1000},
                    {"rls_core_Bierman4_fxp", 200, 20000}};
    for (size_t f = 1; f < figures.size(); ++f) {
        const Figure& fig = figures[f];
        EXPECT_EQ(fig.entry, expected[f - 1].entry);
        const uint64_t lo = *std::min_element(fig.counts.begin(), fig.counts.end());
        const uint64_t hi = *std::max_element(fig.counts.begin(), fig.counts.end());
        const double mean = std::accumulate(fig.counts.begin(), fig.counts.end(), 0.0) / fig.counts.size();
        std::ostringstream text;
        text << fig.entry << ": instructions per call min " << lo << ", mean " << mean << ", max " << hi << " over "
             << fig.counts.size() << " calls";
        std::cout << text.str() << "\n";
        ::testing::Test::RecordProperty(fig.entry, text.str());
        EXPECT_GE(lo, expected[f - 1].low) << text.str();
        EXPECT_LE(hi, expected[f - 1].high) << text.str();
    }
}

}  // namespace
