// The viewer's parts that need no display: command line, input reading, the die's turn, its face
// pictures, the angle text and the window layout.
#include "viewer/kubivo_die.h"
#include "viewer/kubivo_input.h"
#include "viewer/kubivo_options.h"
#include "viewer/window_layout.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <sstream>

using namespace kubivo;

namespace {

// ---------------------------------------------------------------- command line

struct CommandLineCase {
    // name labels the case in test output, through PrintTo and the suite's name generator; the
    // other fields are what parseCommandLine must return for args.
    const char* name;
    std::vector<std::string> args;
    Action action;
    std::string title;
    int width, height;
    float bg[3];
    bool euler;
};

// Traced rules: a size takes only its leading digits with their sign ("12px" gives 12, "-5" gives
// -5), text without digits gives 0, and a size beyond int is held at INT_MAX. --bg reads
// components until a comma is missing or a component is unreadable, and later components stay 0.
// Options match by prefix, so "--eulerangles" sets euler. The first of --version or --help decides
// the action, and options before it still apply: in "Version", width is 1 and height stays 480.
const CommandLineCase kCommandLineCases[] = {
    {"Defaults", {}, Action::Run, "kubivo", 640, 480, {0, 0, 0}, false},
    {"TitleSizeColourEuler",
     {"--title=kubivo: SENSOR_GAME_ROTATION_VECTOR", "--width=320", "--height=240", "--bg=0.9,0.8,0.7", "--euler"},
     Action::Run, "kubivo: SENSOR_GAME_ROTATION_VECTOR", 320, 240, {0.9f, 0.8f, 0.7f}, true},
    {"TitleWithoutEqualsIgnored", {"--title", "--titles"}, Action::Run, "kubivo", 640, 480, {0, 0, 0}, false},
    {"UnknownArgumentsIgnored", {"-t", "x", "--size=3"}, Action::Run, "kubivo", 640, 480, {0, 0, 0}, false},
    {"LaterValueWins", {"--width=100", "--width=200"}, Action::Run, "kubivo", 200, 480, {0, 0, 0}, false},
    {"SizeNotANumberIsZero", {"--height=abc", "--width="}, Action::Run, "kubivo", 0, 0, {0, 0, 0}, false},
    {"SizeLeadingDigitsOnly", {"--height=12px", "--width=-5"}, Action::Run, "kubivo", -5, 12, {0, 0, 0}, false},
    {"SizeBeyondIntIsHeld", {"--height=99999999999999"}, Action::Run, "kubivo", 640, INT_MAX, {0, 0, 0}, false},
    {"SingleColourSetsRedOnly", {"--bg=0.5"}, Action::Run, "kubivo", 640, 480, {0.5f, 0, 0}, false},
    {"MissingCommaEndsColour", {"--bg=0.1;0.2,0.3"}, Action::Run, "kubivo", 640, 480, {0.1f, 0, 0}, false},
    {"UnreadableComponentEndsColour", {"--bg=0.1,x,0.3"}, Action::Run, "kubivo", 640, 480, {0.1f, 0, 0}, false},
    {"FourthComponentIgnored", {"--bg=0.1,0.2,0.3,0.4"}, Action::Run, "kubivo", 640, 480, {0.1f, 0.2f, 0.3f}, false},
    {"EulerByPrefix", {"--eulerangles"}, Action::Run, "kubivo", 640, 480, {0, 0, 0}, true},
    {"Version", {"--width=1", "--version", "--help"}, Action::Version, "kubivo", 1, 480, {0, 0, 0}, false},
    {"VersionByPrefix", {"--versionX"}, Action::Version, "kubivo", 640, 480, {0, 0, 0}, false},
    {"HelpFirst", {"--helpme", "--version"}, Action::Help, "kubivo", 640, 480, {0, 0, 0}, false},
};

// Without this overload gtest would print the case as raw bytes; with it, failure messages name
// the case.
void PrintTo(const CommandLineCase& c, std::ostream* os) { *os << c.name; }

class CommandLineTest : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLineTest, Parses) {
    const CommandLineCase& c = GetParam();
    ParsedCommandLine parsed = parseCommandLine(c.args);
    EXPECT_EQ(parsed.action, c.action);
    EXPECT_EQ(parsed.options.title, c.title);
    EXPECT_EQ(parsed.options.width, c.width);
    EXPECT_EQ(parsed.options.height, c.height);
    // EXPECT_FLOAT_EQ allows a few units in the last place, so a value parsed from "0.9" matches
    // the literal 0.9f.
    for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(parsed.options.bg[i], c.bg[i]) << "component " << i;
    EXPECT_EQ(parsed.options.euler, c.euler);
    // The text strip is 30 pixels high with --euler and 0 without; the layout cases below use the
    // same 30.
    EXPECT_EQ(parsed.options.textHeight(), c.euler ? 30 : 0);
}

// The lambda makes each case's name the parameter name, so the names must be unique and usable as
// gtest identifiers.
INSTANTIATE_TEST_SUITE_P(Viewer, CommandLineTest, ::testing::ValuesIn(kCommandLineCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ViewerTexts, VersionAndUsage) {
    // The version text is compared whole, line end included.
    EXPECT_EQ(versionText(), "tumblo 3.9.17\n");
    std::istringstream usage(usageText());
    std::vector<std::string> lines;
    for (std::string line; std::getline(usage, line);) lines.push_back(line);
    // ASSERT rather than EXPECT, because the indexing and the slice below need all nine lines to
    // exist.
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_NE(lines[0].find("quaternion value (w, x, y, z)"), std::string::npos);
    EXPECT_NE(lines[0].find("standard input"), std::string::npos);
    EXPECT_EQ(lines[1], "");
    const std::vector<std::string> options = {
        "--help         - Displays this message and exits",
        "--version      - Print version information and exits",
        "--title='...'  - Specified title of the graphic window",
        "--height='...' - Specified height in pixel of the graphic window",
        "--width='...'  - Specified width in pixel of the graphic window",
        "--bg=r,g,b     - Specified background color of the graphic window",
        "--euler        - Enable Euler angles' display in the graphic window",
    };
    // begin() + 2 skips the description line and the blank line, so only the seven option lines
    // remain, in order.
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.end()), options);
}

// truncateTitle counts characters, not bytes: 100 ASCII letters keep 63 bytes, while a two-byte
// character counts once.
TEST(ViewerTitle, CutToSixtyThreeCharactersNeverInsideOne) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"kubivo: SENSOR_ROTATION_VECTOR", "kubivo: SENSOR_ROTATION_VECTOR"},
        {std::string(63, 'a'), std::string(63, 'a')},
        {std::string(100, 'a'), std::string(63, 'a')},
    };
    for (const Case& c : cases) EXPECT_EQ(truncateTitle(c.in), c.out) << c.in;

    std::string accents;
    // 70 two-byte characters, 140 bytes, follow the leading "x".
    for (int i = 0; i < 70; ++i) accents += "\xC3\xA9";  // é
    std::string cut = truncateTitle("x" + accents);
    // 63 characters are "x" plus 62 accented letters, so 1 + 124 = 125 bytes remain and the cut
    // falls between two characters.
    EXPECT_EQ(cut, "x" + accents.substr(0, 62 * 2));
}

// ---------------------------------------------------------------- window layout

TEST(ViewerLayout, NoWindowOfSizeZeroAndTextAlongTheBottom) {
    // Each case gives the requested width, height and text-strip height, and the expected main
    // window, GL area and text area.
    struct Case {
        int width, height, text;
        Rect main, gl;
        bool hasText;
        Rect textRect;
    } cases[] = {
        {320, 240, 0, {0, 0, 320, 240}, {0, 0, 320, 240}, false, {}},
        {320, 240, 30, {0, 0, 320, 240}, {0, 0, 320, 210}, true, {0, 210, 320, 30}},
        {0, 0, 0, {0, 0, 1, 1}, {0, 0, 1, 1}, false, {}},
        {320, 0, 30, {0, 0, 320, 1}, {0, 0, 320, 1}, true, {0, -29, 320, 30}},
        {320, 30, 30, {0, 0, 320, 30}, {0, 0, 320, 1}, true, {0, 0, 320, 30}},
        {-5, -7, 0, {0, 0, 1, 1}, {0, 0, 1, 1}, false, {}},
        {INT_MAX, 100000, 0, {0, 0, 32767, 32767}, {0, 0, 32767, 32767}, false, {}},
    };
    // Traced: with 320x240 and text 30, the GL area is 320x210 and the text sits at y 210. Sides
    // below 1 become 1, and sides above 32767 become 32767. With height 0 and text 30, the main
    // height is 1, the GL height is raised to 1, and the text y is 1 - 30 = -29. With height 30
    // and text 30, the GL height 0 is raised to 1.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " text " + std::to_string(c.text));
        WindowLayout l = layoutWindows(c.width, c.height, c.text);
        // Rects are compared field by field.
        auto same = [](const Rect& a, const Rect& b) {
            return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
        };
        EXPECT_TRUE(same(l.main, c.main));
        EXPECT_TRUE(same(l.gl, c.gl));
        EXPECT_EQ(l.hasText, c.hasText);
        // The text rectangle is checked only when a text area is expected, because the cases give
        // no value for l.text otherwise.
        if (c.hasText) {
            EXPECT_TRUE(same(l.text, c.textRect));
        }
    }
}

// The bounds sit where the window system and the software renderer stop: a side of 32767 is the
// largest window, and a GL area whose sides both round up to 32768 (a 4 GiB colour buffer) is the
// first the renderer cannot draw into. Sizes below 1 are the layout's to raise, not refused.
TEST(ViewerLayout, SizesTheWindowSystemAndTheRendererHold) {
    // windowSystemHolds is false once either side exceeds 32767, and sides below 1 pass. For
    // rendererHolds, 32767 x 32704 passes but 32705 x 32705 is the first square that fails. A
    // single side of 32768 against 240 passes the renderer but not the window system.
    struct Case {
        int width, height;
        bool windowSystem, renderer;
    } cases[] = {
        {320, 240, true, true},
        {0, -5, true, true},
        {20000, 20000, true, true},
        {32767, 240, true, true},
        {32767, 32704, true, true},
        {32704, 32767, true, true},
        {32705, 32705, true, false},
        {32767, 32767, true, false},
        {32768, 240, false, true},
        {240, 32768, false, true},
        {INT_MAX, INT_MAX, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        EXPECT_EQ(windowSystemHolds(c.width, c.height), c.windowSystem);
        EXPECT_EQ(rendererHolds({0, 0, c.width, c.height}), c.renderer);
    }
}

// ---------------------------------------------------------------- the die's turn

TEST(ViewerRotation, AngleAndScreenAxisOfAQuaternion) {
    // h is cos 45 degrees, which equals sin 45 degrees, so {h, h, 0, 0} is the unit quaternion for
    // a 90 degree turn about x.
    const float h = 0.70710678f;
    struct Case {
        const char* what;
        // Components in (w, x, y, z) order.
        float q[4];
        float angle;
        float axis[3];  // direction only; checked when the angle is not 0 or 360
    } cases[] = {
        {"identity", {1, 0, 0, 0}, 0, {0, 0, 0}},
        {"90 about x stays screen x", {h, h, 0, 0}, 90, {1, 0, 0}},
        {"90 about z is screen y", {h, 0, 0, h}, 90, {0, 1, 0}},
        {"90 about y is screen -z", {h, 0, h, 0}, 90, {0, 0, -1}},
        {"180 about x", {0, 1, 0, 0}, 180, {1, 0, 0}},
        {"not normalised, no turn", {2, 0, 0, 0}, 0, {0, 0, 0}},
        {"not normalised, 90 about x", {1, 1, 0, 0}, 90, {1, 0, 0}},
        {"w a little above 1", {1.0000001f, 0, 0, 0}, 0, {0, 0, 0}},
        {"w a little above 1 with a tiny axis", {1.0000001f, 1e-8f, 0, 0}, 0, {0, 0, 0}},
        {"minus identity is a full turn", {-1, 0, 0, 0}, 360, {0, 0, 0}},
        {"all zero: no turn", {0, 0, 0, 0}, 0, {0, 0, 0}},
        {"not a number: no turn", {NAN, 0, 0, 0}, 0, {0, 0, 0}},
        {"infinite: no turn", {1, INFINITY, 0, 0}, 0, {0, 0, 0}},
        {"huge but finite", {FLT_MAX, FLT_MAX, 0, 0}, 90, {1, 0, 0}},
    };
    // The expected angles are 2 * acos(w / |q|) in degrees. {1, 1, 0, 0} normalises to (h, h, 0,
    // 0), which gives 90. {-1, 0, 0, 0} gives 2 * 180 = 360. w just above 1 must give 0, not NaN.
    // Zero, NaN or infinite input gives no turn. FLT_MAX pairs must give 90, so the length may not
    // overflow. The quaternion axes map to the screen as x to x, z to y and y to -z.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DieRotation r = dieRotation(c.q[0], c.q[1], c.q[2], c.q[3]);
        // Finiteness is asserted first, so a NaN result stops the case with a clear failure
        // instead of failing the comparisons below.
        ASSERT_TRUE(std::isfinite(r.angleDeg));
        for (float a : r.axis) ASSERT_TRUE(std::isfinite(a));
        EXPECT_NEAR(r.angleDeg, c.angle, 0.01);
        // At 0 or 360 degrees any axis describes the same turn, so only its finiteness is checked.
        if (c.angle != 0 && c.angle != 360) {
            // The axis is compared as a direction, divided by its length, so dieRotation may
            // return any nonzero length.
            float len = std::sqrt(r.axis[0] * r.axis[0] + r.axis[1] * r.axis[1] + r.axis[2] * r.axis[2]);
            ASSERT_GT(len, 0.0f);
            for (int i = 0; i < 3; ++i) EXPECT_NEAR(r.axis[i] / len, c.axis[i], 1e-4) << "axis " << i;
        }
    }
}

// ---------------------------------------------------------------- angle text

TEST(ViewerAngleText, ThreeDecimalsPerAngle) {
    EXPECT_EQ(angleText(0, 0, 0), "Yaw: 0.000 Pitch: 0.000 Roll: 0.000");
    // Each value is rounded to three decimals: 359.9996 shows as 360.000.
    EXPECT_EQ(angleText(359.9996f, 20.5f, -30.25f), "Yaw: 360.000 Pitch: 20.500 Roll: -30.250");
    // Non-finite values are printed as nan, inf and -inf.
    EXPECT_EQ(angleText(NAN, INFINITY, -INFINITY), "Yaw: nan Pitch: inf Roll: -inf");
    // The widest float still fits the line whole.
    std::string widest = angleText(-FLT_MAX, -FLT_MAX, -FLT_MAX);
    EXPECT_LE(widest.size(), kMaxAngleTextChars);
    EXPECT_EQ(widest.substr(widest.size() - 4), ".000");
    // FLT_MAX begins 3.40e38, hence the "-340" after "Yaw: ".
    EXPECT_EQ(widest.substr(0, 9), "Yaw: -340");
}

// ---------------------------------------------------------------- input

class RecordingSink : public SampleSink {
public:
    // Each callback becomes one string, "q w x y z" or "a yaw pitch roll", so a whole run compares
    // as one ordered vector.
    void setQuaternion(float w, float x, float y, float z) override { record("q", w, x, y, z); }
    void setAngles(float yaw, float pitch, float roll) override { record("a", yaw, pitch, roll); }
    std::vector<std::string> seen;

private:
    template <typename... T>
    void record(const char* kind, T... v) {
        std::ostringstream s;
        s << kind;
        ((s << ' ' << v), ...);
        seen.push_back(s.str());
    }
};

std::vector<std::string> readAll(const std::string& text, bool euler) {
    RecordingSink sink;
    // fmemopen takes a writable pointer, so the text is copied into buffer, which must outlive the
    // stream.
    std::string buffer = text;
    // fmemopen may refuse a zero-length buffer, so empty text reads from /dev/null instead.
    std::FILE* in = text.empty() ? std::fopen("/dev/null", "r") : fmemopen(buffer.data(), buffer.size(), "r");
    EXPECT_NE(in, nullptr);
    // The EXPECT above has already recorded the failure; an empty vector lets the caller's
    // comparison continue.
    if (!in) return {};
    readInput(in, euler, sink);
    std::fclose(in);
    return sink.seen;
}

struct InputCase {
    const char* name;
    bool euler;
    std::string text;
    std::vector<std::string> seen;
};

// Traced rules: numbers run on across line ends, so "1 2 3\n4 5 6 7" gives q 1 2 3 4, and the
// three left over at the end send nothing. A non-number drops the rest of its line together with
// any numbers already read from it. Quaternions that are NaN, infinite, all zero or beyond float
// range (1e39) are dropped, while a tiny nonzero one is kept. With euler, three angles follow each
// quaternion and are sent even when the quaternion was dropped. A bad or unfinished angle group
// sends no angles.
const InputCase kInputCases[] = {
    {"Empty", false, "", {}},
    {"OneLineAsTheConsoleWritesIt", false, "0.7071 0.7071 0 0 \n", {"q 0.7071 0.7071 0 0"}},
    {"LastLineWithoutLineEnd", false, "1 0 0 0 \n0 1 0 0", {"q 1 0 0 0", "q 0 1 0 0"}},
    {"BlankLinesBetween", false, "1 0 0 0\n\n\n  0 0 1 0\n", {"q 1 0 0 0", "q 0 0 1 0"}},
    {"NonNumericLineSkipped", false, "abc def\n0.5 0.5 0.5 0.5 \n", {"q 0.5 0.5 0.5 0.5"}},
    {"NumbersThenGarbageSkipsTheRestOfTheLine", false, "1 2 x 3 4 5 6\n0 0 0 1\n", {"q 0 0 0 1"}},
    {"ValueTakenFromTheNextLine", false, "1 2 3\n4 5 6 7\n", {"q 1 2 3 4"}},
    // Without --euler nothing marks angles as such: they are read as the next numbers.
    {"AnglesWithoutEulerAreTheNextNumbers", false, "1 0 0 0 10 20 30 \n0 1 0 0 \n",
     {"q 1 0 0 0", "q 10 20 30 0"}},
    {"UnusableQuaternionsDropped", false,
     "nan 0 0 0\n1 inf 0 0\n0 0 0 0\n1e39 0 0 0\n0 0 -1e-30 0\n",
     {"q 0 0 -1e-30 0"}},
    {"QuaternionAndAngles", true, "1 0 0 0 10 20.5 -30 \n", {"q 1 0 0 0", "a 10 20.5 -30"}},
    {"BadAnglesSkipTheRestOfTheLine", true, "1 0 0 0 x 2 3\n0 1 0 0 4 5 6\n",
     {"q 1 0 0 0", "q 0 1 0 0", "a 4 5 6"}},
    {"AnglesKeptWhenQuaternionDropped", true, "nan 0 0 0 1 2 3\n", {"a 1 2 3"}},
    {"InputEndsInsideAngles", true, "1 0 0 0 5 6", {"q 1 0 0 0"}},
};

void PrintTo(const InputCase& c, std::ostream* os) { *os << c.name; }

class InputTest : public ::testing::TestWithParam<InputCase> {};

TEST_P(InputTest, Reads) {
    const InputCase& c = GetParam();
    // The whole sequence of calls is compared, order included.
    EXPECT_EQ(readAll(c.text, c.euler), c.seen);
}

INSTANTIATE_TEST_SUITE_P(Viewer, InputTest, ::testing::ValuesIn(kInputCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- face pictures

Rgb pictureAt(const std::vector<std::uint8_t>& image, int px, int py) {
    // Rows are stored bottom-up, pixels as blue, green, red.
    std::size_t at = (static_cast<std::size_t>(kFaceImageSize - 1 - py) * kFaceImageSize + px) * 3;
    // at points to a pixel's first, blue, byte. For py 0, the picture's top, the pixel comes from
    // the last stored row, kFaceImageSize - 1.
    return {image[at + 2], image[at + 1], image[at]};
}

bool same(Rgb a, Rgb b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

// The two sample points must show the face's own colour, not a pip.
TEST(ViewerFaces, ColourAndPipsInTheUpperLeftQuarter) {
    for (int face = 0; face < kFaceCount; ++face) {
        SCOPED_TRACE("face " + std::to_string(face));
        std::vector<std::uint8_t> image = makeFaceImage(face);
        ASSERT_EQ(image.size(), static_cast<std::size_t>(kFaceImageSize * kFaceImageSize * 3));
        EXPECT_TRUE(same(pictureAt(image, 128, 128), kFaceColours[face]));
        EXPECT_TRUE(same(pictureAt(image, 200, 200), kFaceColours[face]));

        // Count the pips as connected areas of pip colour; each must lie in the upper-left quarter.
        std::vector<int> mark(kFaceImageSize * kFaceImageSize, 0);
        int pips = 0;
        for (int py = 0; py < kFaceImageSize; ++py) {
            for (int px = 0; px < kFaceImageSize; ++px) {
                // An unmarked pip pixel starts a new area, which the explicit stack fills through
                // its four neighbours.
                if (mark[py * kFaceImageSize + px] || !same(pictureAt(image, px, py), kPipColour)) continue;
                ++pips;
                std::vector<std::pair<int, int>> todo{{px, py}};
                mark[py * kFaceImageSize + px] = 1;
                while (!todo.empty()) {
                    auto [x, y] = todo.back();
                    todo.pop_back();
                    // Every pixel of every pip, not only its first, must lie in the left half and
                    // the top half; py counts from the top.
                    EXPECT_LT(x, kFaceImageSize / 2);
                    EXPECT_LT(y, kFaceImageSize / 2);
                    const int step[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
                    for (auto& s : step) {
                        int nx = x + s[0], ny = y + s[1];
                        if (nx < 0 || ny < 0 || nx >= kFaceImageSize || ny >= kFaceImageSize) continue;
                        if (mark[ny * kFaceImageSize + nx] || !same(pictureAt(image, nx, ny), kPipColour)) continue;
                        mark[ny * kFaceImageSize + nx] = 1;
                        todo.push_back({nx, ny});
                    }
                }
            }
        }
        // Face n carries n + 1 pips, so face 0 shows one.
        EXPECT_EQ(pips, face + 1);
    }
}

// Every pair of face colours, and each face colour against the pip colour, must differ by at least
// 60 in some channel. This leaves room for the small colour tolerances the window checks use.
TEST(ViewerFaces, ColoursTellTheFacesApart) {
    for (int a = 0; a < kFaceCount; ++a) {
        for (int b = a + 1; b < kFaceCount; ++b) {
            const Rgb &p = kFaceColours[a], &q = kFaceColours[b];
            int spread = std::max({std::abs(p.r - q.r), std::abs(p.g - q.g), std::abs(p.b - q.b)});
            EXPECT_GE(spread, 60) << "faces " << a << " and " << b;
        }
        const Rgb& p = kFaceColours[a];
        EXPECT_GE(std::max({std::abs(p.r - kPipColour.r), std::abs(p.g - kPipColour.g), std::abs(p.b - kPipColour.b)}),
                  60);
    }
}

}  // namespace
