// The Cortex-M4F deliverable objects run on an emulated Cortex-M4F (QEMU mps2-an386): per module
// folder, the comparison driver built into a bare-metal image with the delivered objects prints
// the same lines as the driver built for the host against the host build of the modules.
// Integers equal bit for bit; floats marked with a bound (libm-dependent) within that many
// units in the last place. A copy of an object with one constant changed must make it fail.
#include <gtest/gtest.h>
#include "support/build_paths.h"

#include <cmath>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <map>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/run_binary.h"

namespace {

using Strings = std::vector<std::string>;

const std::string kModulesDir = QEL_MODULES_DIR;
const std::string kImagesDir = kModulesDir + "/images";
// Most one run (the emulated image, or the host driver) may take. The host driver of cmodels
// takes about a minute under the thread sanitizer on a machine busy with the rest of the suite.
const std::chrono::milliseconds kEmulatorLimit{250000};

Strings words(const std::string& text)
{
    Strings out;
    std::istringstream in(text);
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

Strings lines(const std::string& text)
{
    Strings out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// ---- comparison --------------------------------------------------------------------------------

// Distance in units in the last place between two floats or doubles given by their bits; both
// NaN is distance 0 (x86 and ARM make NaNs of different sign and payload).
uint64_t ulpDistance(char kind, uint64_t a, uint64_t b)
{
    const int bitsCount = kind == 'f' ? 32 : 64;
    const uint64_t sign = 1ULL << (bitsCount - 1);
    const uint64_t expMask = kind == 'f' ? 0x7F800000ULL : 0x7FF0000000000000ULL;
    const uint64_t fracMask = kind == 'f' ? 0x007FFFFFULL : 0x000FFFFFFFFFFFFFULL;
    const auto isNan = [&](uint64_t v) { return (v & expMask) == expMask && (v & fracMask) != 0; };
    if (isNan(a) || isNan(b)) return isNan(a) && isNan(b) ? 0 : UINT64_MAX;
    // Map to a monotonic integer line: negatives below positives, -0 and +0 together.
    const auto ordered = [&](uint64_t v) -> int64_t {
        const int64_t mag = (int64_t)(v & ~sign);
        return (v & sign) ? -mag : mag;
    };
    const int64_t d = ordered(a) - ordered(b);
    return (uint64_t)(d < 0 ? -d : d);
}

struct Token {
    char kind = 'i';  // 'i' integer, 'f' float, 'd' double
    uint64_t bound = 0;
    uint64_t bits = 0;
};

bool parseToken(const std::string& w, Token* t)
{
    std::string hex = w;
    if (w.size() > 2 && (w[0] == 'f' || w[0] == 'd' || w[0] == 'i') && (w[1] == ':' || w[1] == '~')) {
        t->kind = w[0];
        const size_t colon = w.find(':');
        if (colon == std::string::npos) return false;
        t->bound = w[1] == '~' ? std::stoull(w.substr(2, colon - 2)) : 0;
        hex = w.substr(colon + 1);
    }
    if (hex.empty() || hex.find_first_not_of("0123456789abcdef") != std::string::npos) return false;
    t->bits = std::stoull(hex, nullptr, 16);
    return true;
}

// Why two result tokens differ, or "" when they agree.
std::string tokenDifference(const std::string& host, const std::string& target)
{
    if (host == target) return "";
    Token h, t;
    if (!parseToken(host, &h) || !parseToken(target, &t)) return "malformed token";
    if (h.kind != t.kind || h.bound != t.bound) return "different token kinds";
    if (h.kind == 'i') {
        const int64_t d = (int64_t)(int32_t)h.bits - (int64_t)(int32_t)t.bits;
        const uint64_t distance = (uint64_t)(d < 0 ? -d : d);
        if (distance <= h.bound) return "";
        return h.bound ? std::to_string(distance) + " apart, bound " + std::to_string(h.bound) : "integers differ";
    }
    const uint64_t d = ulpDistance(h.kind, h.bits, t.bits);
    if (d <= h.bound) return "";
    return d == UINT64_MAX ? "one side NaN" : std::to_string(d) + " ulp apart, bound " + std::to_string(h.bound);
}

struct Comparison {
    size_t lines = 0;
    Strings mismatches;  // the first few, each "host | target: reason"
    size_t mismatchCount = 0;
};

// The lines of a text as views into it (tens of megabytes: no copies).
std::vector<std::string_view> lineViews(const std::string& text)
{
    std::vector<std::string_view> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        out.emplace_back(text.data() + start, end - start);
        start = end + 1;
    }
    return out;
}

Comparison compareOutputs(const std::string& hostText, const std::string& targetText)
{
    const std::vector<std::string_view> host = lineViews(hostText), target = lineViews(targetText);
    Comparison c;
    c.lines = host.size();
    const auto note = [&](std::string_view h, std::string_view t, const std::string& why) {
        if (c.mismatches.size() < 20)
            c.mismatches.push_back("host:   " + std::string(h) + "\ntarget: " + std::string(t) + "\n  " + why);
        ++c.mismatchCount;
    };
    const size_t n = std::min(host.size(), target.size());
    for (size_t i = 0; i < n; ++i) {
        if (host[i] == target[i]) continue;
        const Strings hw = words(std::string(host[i])), tw = words(std::string(target[i]));
        if (hw.size() != tw.size() || hw.size() < 2 || hw[0] != tw[0] || hw[1] != tw[1]) {
            note(host[i], target[i], "different lines");
            continue;
        }
        for (size_t k = 2; k < hw.size(); ++k) {
            const std::string why = tokenDifference(hw[k], tw[k]);
            if (!why.empty()) {
                note(host[i], target[i], "value " + std::to_string(k - 1) + ": " + why);
                break;
            }
        }
    }
    if (host.size() != target.size())
        note(std::to_string(host.size()) + " lines", std::to_string(target.size()) + " lines",
             "output lengths differ" +
                 (n < target.size() ? " (target goes on: " + std::string(target[n]) + ")" : std::string()));
    return c;
}

std::string describe(const Comparison& c)
{
    std::string s = std::to_string(c.mismatchCount) + " of " + std::to_string(c.lines) + " lines differ:\n";
    for (const std::string& m : c.mismatches) s += m + "\n";
    return s;
}

struct CompareCase {
    const char* name;
    const char* host;
    const char* target;
    bool agree;
};

void PrintTo(const CompareCase& c, std::ostream* os) { *os << c.name; }

class LineComparison : public ::testing::TestWithParam<CompareCase> {};

TEST_P(LineComparison, AgreesOnlyWithinTheWrittenRules)
{
    const CompareCase& c = GetParam();
    const Comparison r = compareOutputs(c.host, c.target);
    EXPECT_EQ(r.mismatchCount == 0, c.agree) << describe(r);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LineComparison,
    ::testing::Values(
        CompareCase{"Identical", "e 0: 00000001 f:3f800000\n", "e 0: 00000001 f:3f800000\n", true},
        CompareCase{"IntegerOneBitOff", "e 0: 00000001\n", "e 0: 00000000\n", false},
        CompareCase{"ExactFloatOneUlpOff", "e 0: f:3f800000\n", "e 0: f:3f800001\n", false},
        CompareCase{"BoundedFloatWithinBound", "e 0: f~2:3f800000\n", "e 0: f~2:3f7ffffe\n", true},
        CompareCase{"BoundedFloatBeyondBound", "e 0: f~2:3f800000\n", "e 0: f~2:3f800003\n", false},
        CompareCase{"BoundAcrossZero", "e 0: f~2:00000001\n", "e 0: f~2:80000000\n", true},
        CompareCase{"BoundedDoubleWithinBound", "e 0: d~1:3ff0000000000000\n", "e 0: d~1:3ff0000000000001\n", true},
        CompareCase{"NaNsOfEitherSign", "e 0: f:7fc00000\n", "e 0: f:ffc00000\n", true},
        CompareCase{"NaNAgainstNumber", "e 0: f~9:7fc00000\n", "e 0: f~9:3f800000\n", false},
        CompareCase{"InfinityAgainstMax", "e 0: f~1:7f800000\n", "e 0: f~1:7f7fffff\n", true},
        CompareCase{"MissingLine", "e 0: 00000001\ne 1: 00000002\n", "e 0: 00000001\n", false},
        CompareCase{"ExtraLine", "e 0: 00000001\n", "e 0: 00000001\ntarget fault: HardFault\n", false},
        CompareCase{"DifferentEntry", "e 0: 00000001\n", "g 0: 00000001\n", false},
        CompareCase{"MissingValue", "e 0: 00000001 00000002\n", "e 0: 00000001\n", false},
        CompareCase{"BoundedIntegerWithinBound", "e 0: i~3:00000001\n", "e 0: i~3:fffffffe\n", true},
        CompareCase{"BoundedIntegerBeyondBound", "e 0: i~3:00000001\n", "e 0: i~3:fffffffd\n", false},
        CompareCase{"BoundChangedOnOneSide", "e 0: f~2:3f800000\n", "e 0: f:3f800001\n", false}),
    [](const ::testing::TestParamInfo<CompareCase>& info) { return info.param.name; });

// ---- runs --------------------------------------------------------------------------------------

std::string imagePath(const std::string& folder) { return kImagesDir + "/qel_vectors_" + folder + ".elf"; }
std::string hostDriverPath(const std::string& folder) { return std::string(QEL_TEST_BIN_DIR) + "/qel_vectors_" + folder; }

struct TargetRun {
    qeltest::RunResult run;
    std::string results;  // what the image wrote to its results file
};

// The image under QEMU; it writes its results to the host file named by -append (semihosting
// file output, which QEMU never drops, unlike console output to a slow pipe).
TargetRun runOnTarget(const std::string& image)
{
    qeltest::TempDir tmp;
    qeltest::RunOptions options;
    options.timeout = kEmulatorLimit;
    TargetRun t;
    t.run = qeltest::runBinary(QEL_QEMU_ARM,
                               {"-M", "mps2-an386", "-nographic", "-monitor", "none", "-semihosting-config",
                                "enable=on,target=native", "-kernel", image, "-append", tmp.file("results")},
                               options);
    if (std::filesystem::exists(tmp.file("results"))) t.results = qeltest::readFile(tmp.file("results"));
    return t;
}

qeltest::RunResult runOnHost(const std::string& folder)
{
    qeltest::RunOptions options;
    options.timeout = kEmulatorLimit;
    return qeltest::runBinary(hostDriverPath(folder), {}, options);
}

// Host output of a folder's driver, run once per test program.
const std::string& hostOutput(const std::string& folder)
{
    static std::map<std::string, std::string> outputs;
    auto it = outputs.find(folder);
    if (it == outputs.end()) {
        const qeltest::RunResult r = runOnHost(folder);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        it = outputs.emplace(folder, r.out).first;
    }
    return it->second;
}

class EmulatedModules : public ::testing::TestWithParam<std::string> {};

TEST_P(EmulatedModules, TargetResultsEqualTheHostResults)
{
    const std::string& folder = GetParam();
    ASSERT_TRUE(std::filesystem::exists(imagePath(folder))) << imagePath(folder) << " was not built";
    const std::string& host = hostOutput(folder);
    ASSERT_GT(lineViews(host).size(), 1000u) << "the host driver printed almost nothing";
    const TargetRun target = runOnTarget(imagePath(folder));
    ASSERT_FALSE(target.run.timedOut) << "the emulated run did not finish within the limit";
    EXPECT_EQ(target.run.exitCode, 0) << "the image reported a failure\n" << target.run.err
                                      << target.results.substr(target.results.size() > 2000 ? target.results.size() - 2000 : 0);
    const Comparison c = compareOutputs(host, target.results);
    EXPECT_EQ(c.mismatchCount, 0u) << describe(c);
}

INSTANTIATE_TEST_SUITE_P(Folders, EmulatedModules, ::testing::ValuesIn(words(QELV_FOLDERS)),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

TEST(EmulatedModules, EveryDeclaredModuleHasAnInputTable)
{
    for (const std::string& m : words(QELV_MISSING))
        ADD_FAILURE() << m << " is declared in its folder's modules.cmake but has no input table: add tests/modules/"
                      << m.substr(m.find('/') + 1) << "_vectors.cpp (see tests/modules/vectors/QelVectors.cmake)";
}

TEST(EmulatedModules, AFaultOnTheTargetFailsTheRunAndIsReported)
{
    const TargetRun target = runOnTarget(kImagesDir + "/qel_fault.elf");
    ASSERT_FALSE(target.run.timedOut);
    EXPECT_NE(target.run.exitCode, 0);
    EXPECT_NE(target.results.find("before the fault 0:\n"), std::string::npos) << target.results;
    EXPECT_NE(target.results.find("target fault: UsageFault CFSR=01000000"), std::string::npos) << target.results;
    EXPECT_EQ(target.results.find("after the fault"), std::string::npos) << target.results;
}

// Changes the first occurrence of a 32-bit little-endian word in a file; false when absent.
bool replaceWord(const std::string& path, uint32_t from, uint32_t to)
{
    std::string bytes = qeltest::readFile(path);
    const char f[4] = {(char)(from & 0xFF), (char)((from >> 8) & 0xFF), (char)((from >> 16) & 0xFF), (char)(from >> 24)};
    const size_t at = bytes.find(std::string(f, 4));
    if (at == std::string::npos) return false;
    for (int i = 0; i < 4; ++i) bytes[at + i] = (char)((to >> (8 * i)) & 0xFF);
    qeltest::writeFile(path, bytes);
    return true;
}

TEST(EmulatedModules, AnObjectWithOneConstantChangedFailsTheComparison)
{
    // 1/sqrt(2) in q30, a literal of marbet's inverse square roots, one LSB up in a copy of the
    // delivered marbet.o; the math image linked again from that copy with the same arguments.
    qeltest::TempDir tmp;
    const std::string original = kModulesDir + "/marbet.o";
    const std::string broken = tmp.file("marbet.o");
    std::filesystem::copy_file(original, broken);
    ASSERT_TRUE(replaceWord(broken, 0x2d413ccdu, 0x2d413cceu)) << "1/sqrt(2) not found in " << original;
    ASSERT_NE(qeltest::readFile(broken), qeltest::readFile(original));

    Strings args = lines(qeltest::readFile(kImagesDir + "/qel_vectors_math.link"));
    bool replaced = false;
    for (std::string& a : args)
        if (a == original) {
            a = broken;
            replaced = true;
        }
    ASSERT_TRUE(replaced) << original << " is not among the link arguments";
    args.erase(std::remove(args.begin(), args.end(), std::string()), args.end());
    args.push_back("-o");
    args.push_back(tmp.file("broken.elf"));
    const qeltest::RunResult link = qeltest::runBinary(std::string(QEL_ARM_TOOL_DIR) + "/arm-none-eabi-gcc", args);
    ASSERT_EQ(link.exitCode, 0) << link.err;

    const TargetRun target = runOnTarget(tmp.file("broken.elf"));
    ASSERT_FALSE(target.run.timedOut);
    const Comparison c = compareOutputs(hostOutput("math"), target.results);
    ASSERT_GT(c.mismatchCount, 0u) << "a changed constant went unnoticed";
    EXPECT_NE(c.mismatches.front().find("qeln_math_"), std::string::npos) << describe(c);
}

}  // namespace
