// kubivo end to end: the real program on a private virtual X server, fed line by line, judged by
// what its window shows. The tests poll the screen until the expected picture is there (bounded),
// so they never rely on a fixed pause.
#include "support/wait_until.h"
#include "support/build_paths.h"
#include "viewer/kubivo_die.h"
#include "viewer/kubivo_options.h"
#include "viewer/window_layout.h"

#include "die_faces.h"
#include "support/run_binary.h"
#include "viewer_process.h"
#include "x_screen.h"
#include "xvfb_server.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <thread>
#include <utility>

using namespace kubivotest;
using namespace std::chrono_literals;

namespace {

constexpr auto kPatience = 15s;  // bound of every wait (window, picture, exit); reached only on failure

// Polls done every 20 ms until it returns true or the deadline passes, and returns whether it
// became true.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline = kPatience) {
    return qeltest::waitUntil(done, deadline, 20ms);
}

bool inside(const Image& image, int x, int y) { return x >= 0 && y >= 0 && x < image.width && y < image.height; }

// Used only in failure messages, to show the colour actually found.
std::string describe(const Image& image, int x, int y) {
    if (!inside(image, x, y)) return "(no picture there)";
    const Pixel& p = image.at(x, y);
    return "(" + std::to_string(p.r) + "," + std::to_string(p.g) + "," + std::to_string(p.b) + ")";
}

bool colourAt(const Image& image, int x, int y, int r, int g, int b) {
    // Matches only inside the picture, within a tolerance of 2 as judged by near.
    return inside(image, x, y) && near(image.at(x, y), r, g, b, 2);
}

// The face shown round the point, when the point and its neighbours agree; else -1.
int faceAround(const Image& image, int x, int y) {
    // Nine samples, 8 pixels apart, must all lie in the picture and agree. An edge or a pip under
    // any sample gives -1, so a point near a border never reports a face.
    if (!inside(image, x - 8, y - 8) || !inside(image, x + 8, y + 8)) return -1;
    int face = faceOf(image.at(x, y));
    for (int dy : {-8, 0, 8})
        for (int dx : {-8, 0, 8})
            if (faceOf(image.at(x + dx, y + dy)) != face) return -1;
    return face;
}

// Pixels of pip colour in the square of side 2 * half round the point.
int pipPixelsAround(const Image& image, int x, int y, int half = 10) {
    // The square has 2 * half + 1 = 21 pixels per side, 441 for the default. Outside the picture
    // it returns -1, which fails both the "> 50" and the "== 0" checks.
    if (!inside(image, x - half, y - half) || !inside(image, x + half, y + half)) return -1;
    int count = 0;
    for (int dy = -half; dy <= half; ++dy)
        for (int dx = -half; dx <= half; ++dx)
            if (near(image.at(x + dx, y + dy), kubivo::kPipColour.r, kubivo::kPipColour.g, kubivo::kPipColour.b, 30))
                ++count;
    return count;
}

// KUBIVO_SCREENSHOT_DIR comes from the build; the PNGs written below go there.
std::string screenshotPath(const std::string& name) { return std::string(KUBIVO_SCREENSHOT_DIR) + "/" + name; }

// One Xvfb server is shared by every test of the suite and of the fixtures derived from it. Each
// test gets its own XScreen connection and at most one viewer through showViewer.
class ViewerWindowTest : public ::testing::Test {
protected:
    // Without Xvfb, server_ stays null and SetUp skips each test. A failed start is kept in
    // serverError_, so each test fails with that message.
    static void SetUpTestSuite() {
        if (!XvfbServer::installed()) return;
        server_ = new XvfbServer;
        if (!server_->start()) serverError_ = server_->error();
    }
    static void TearDownTestSuite() {
        // server_ is null when Xvfb was not installed, and deleting null does nothing.
        delete server_;
        server_ = nullptr;
    }

    void SetUp() override {
        // The skip comes before any use of server_, which is null in this case.
        if (!XvfbServer::installed())
            GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb): the kubivo window tests need it";
        ASSERT_TRUE(serverError_.empty()) << serverError_;
        screen_ = std::make_unique<XScreen>(server_->display());
        ASSERT_TRUE(screen_->connected()) << "cannot reach " << server_->display();
    }

    // A title no other test uses.
    static std::string uniqueTitle() {
        // For a parameterised test the name holds a '/', as in FillsTheAreaRoundTheDie/Red. It
        // becomes '.' in the title.
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string title = std::string("kubivo: ") + info->name();
        for (char& c : title)
            if (c == '/') c = '.';
        return title;
    }

    // Starts the viewer (viewer_) with "--title=<title>" and the arguments on the test server; its
    // top-level window once shown under the title as cut, or 0 after the wait (a failure recorded).
    unsigned long showViewer(const std::vector<std::string>& args, const std::string& title = uniqueTitle()) {
        // The title comes first, ahead of the caller's arguments.
        std::vector<std::string> all{"--title=" + title};
        all.insert(all.end(), args.begin(), args.end());
        // Only DISPLAY is added; the rest of the environment is inherited.
        viewer_ = std::make_unique<ViewerProcess>(all, std::map<std::string, std::string>{
                                                           {"DISPLAY", server_->display()}});
        EXPECT_TRUE(viewer_->started());
        // The window is looked up under the title as truncateTitle cuts it, since that is the name
        // it gets.
        return waitForWindow(kubivo::truncateTitle(title), *viewer_);
    }

    // Ends the viewer's input: it must then leave with exit code 0.
    void expectExitAtEndOfInput() {
        // Closing standard input ends the viewer's input; the tests expect a normal exit with code
        // 0 then.
        viewer_->closeInput();
        EXPECT_EQ(viewer_->waitExit(kPatience), 0);
    }

    // The viewer's top-level window once it is on the screen with its GL area; 0 after the wait.
    unsigned long waitForWindow(const std::string& title, ViewerProcess& viewer) {
        unsigned long window = 0;
        // The lambda also returns true once the viewer has exited, so a viewer that dies ends the
        // wait at once. It is then reported with its stderr instead of after kPatience. A window
        // counts as shown only when it is viewable and already has a child, its GL area.
        bool shown = waitUntil([&] {
            if (!viewer.running()) return true;
            window = screen_->findWindow(title);
            return window && screen_->geometry(window).viewable && !screen_->children(window).empty();
        });
        if (!shown || !viewer.running()) {
            ADD_FAILURE() << "no window '" << title << "'; viewer stderr: " << viewer.err();
            return 0;
        }
        return window;
    }

    // Waits until the picture of the window satisfies the check; the last picture goes to image.
    bool waitForPicture(unsigned long window, const std::function<bool(const Image&)>& check, Image& image) {
        return waitUntil([&] {
            // A new picture is grabbed on each poll, so image keeps the last one for failure
            // messages. The width check rejects an empty grab.
            image = screen_->grab(window);
            return image.width > 0 && check(image);
        });
    }

    // What a failed wait for a picture may be explained by.
    std::string state() {
        return viewer_->running() ? " (viewer running)" : " (viewer ended: " + viewer_->err() + ")";
    }

    // Ink of the text line as the viewer shows it, inside the border of its text area.
    std::vector<std::string> shownText(const Image& image, int top, int height, int* left = nullptr) {
        int right = 0;
        // The crop leaves a 2-pixel border on each side. left is then moved back by 2 into window
        // coordinates, and right is not used.
        auto ink = inkOf(image.crop(2, top + 2, image.width - 4, height - 4), left, &right);
        if (left) *left += 2;
        return ink;
    }

    static XvfbServer* server_;
    static std::string serverError_;
    std::unique_ptr<XScreen> screen_;
    std::unique_ptr<ViewerProcess> viewer_;  // the one showViewer started
};

XvfbServer* ViewerWindowTest::server_ = nullptr;
std::string ViewerWindowTest::serverError_;

// ---------------------------------------------------------------- window, title, unturned die, exit

TEST_F(ViewerWindowTest, WindowOfTheAskedSizeAndCutTitleShowsTheUnturnedDieUntilInputEnds) {
    // 80 dashes push the title well past 63 characters.
    std::string title = uniqueTitle() + " " + std::string(80, '-');
    std::string shown = kubivo::truncateTitle(title);
    // The title is ASCII, so 63 characters are also 63 bytes.
    ASSERT_EQ(shown.size(), 63u);
    unsigned long window = showViewer({"--width=320", "--height=240"}, title);
    ASSERT_NE(window, 0u);

    Geometry g = screen_->geometry(window);
    EXPECT_EQ(g.width, 320);
    EXPECT_EQ(g.height, 240);
    EXPECT_EQ(screen_->wmName(window), shown);
    EXPECT_EQ(screen_->netWmName(window), shown);
    auto children = screen_->children(window);
    // Without --euler the window has only the GL area, which fills all of it.
    ASSERT_EQ(children.size(), 1u) << "only the GL area without --euler";
    Geometry gl = screen_->geometry(children[0]);
    EXPECT_EQ(gl.x, 0);
    EXPECT_EQ(gl.y, 0);
    EXPECT_EQ(gl.width, 320);
    EXPECT_EQ(gl.height, 240);

    // No input yet: face 0 in front, upright (its pip upper left), on the default black background.
    // The front face spans about x 88..232, y 48..192.
    Image image;
    bool drawn = waitForPicture(window, [](const Image& im) {
        // The centre must show face 0, and more than 50 of the 441 pixels round (124, 84), the
        // upper-left spot, must be pip coloured.
        return faceAround(im, 160, 120) == 0 && pipPixelsAround(im, 124, 84) > 50;
    }, image);
    EXPECT_TRUE(drawn) << "centre " << describe(image, 160, 120) << state();
    EXPECT_TRUE(colourAt(image, 3, 3, 0, 0, 0)) << describe(image, 3, 3);
    EXPECT_TRUE(colourAt(image, 160, 40, 0, 0, 0)) << "above the die " << describe(image, 160, 40);
    EXPECT_EQ(faceAround(image, 160, 70), 0) << "upper part of the front face";
    // No pip at the upper-right or lower-right spots: face 0 is upright and carries its single
    // pip.
    EXPECT_EQ(pipPixelsAround(image, 196, 84), 0);
    EXPECT_EQ(pipPixelsAround(image, 196, 156), 0);

    expectExitAtEndOfInput();
    EXPECT_EQ(viewer_->err(), "");
    // The viewer writes nothing on either stream for a normal run.
    EXPECT_EQ(viewer_->out(), "");
}

// ---------------------------------------------------------------- background colour

struct BackgroundCase {
    const char* name;
    std::string option;
    int r, g, b;
};

void PrintTo(const BackgroundCase& c, std::ostream* os) { *os << c.name; }

class ViewerBackgroundTest : public ViewerWindowTest, public ::testing::WithParamInterface<BackgroundCase> {};

// The corners and a point above the die at (160, 30) must all show the background colour.
TEST_P(ViewerBackgroundTest, FillsTheAreaRoundTheDie) {
    const BackgroundCase& c = GetParam();
    unsigned long window = showViewer({"--width=320", "--height=240", c.option});
    ASSERT_NE(window, 0u);
    Image image;
    bool drawn = waitForPicture(window, [&](const Image& im) {
        return faceAround(im, 160, 120) == 0 && near(im.at(3, 3), c.r, c.g, c.b, 2);
    }, image);
    EXPECT_TRUE(drawn) << "corner " << describe(image, 3, 3) << state();
    for (auto [x, y] : {std::pair{316, 3}, {3, 236}, {316, 236}, {160, 30}})
        EXPECT_TRUE(colourAt(image, x, y, c.r, c.g, c.b)) << x << "," << y << " " << describe(image, x, y);
    expectExitAtEndOfInput();
}

const BackgroundCase kBackgroundCases[] = {
    {"Red", "--bg=1,0,0", 255, 0, 0},
    {"OneNumberSetsRedOnly", "--bg=0.5", 128, 0, 0},
    {"ConsoleGrey", "--bg=0.9,0.9,0.9", 230, 230, 230},
    {"ThreeComponents", "--bg=0.2,0.4,0.6", 51, 102, 153},
};

INSTANTIATE_TEST_SUITE_P(Viewer, ViewerBackgroundTest, ::testing::ValuesIn(kBackgroundCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- which face is in front

TEST_F(ViewerWindowTest, FaceInFrontFollowsTheQuaternionLines) {
    struct Step {
        std::vector<std::string> lines;
        int face;
        int pipX = 0, pipY = 0;  // where the pip of face 0 must be, when checked
        const char* what;
    };
    // Steps run in order on one viewer, and each quaternion gives the die's whole turn. The "abc"
    // step writes two lines: the first must be skipped and the second shown. 1.5 0.5 0 0
    // normalises to about (0.949, 0.316), so 2 * acos(0.949) is about 37 degrees, too little to
    // change the front face.
    const Step steps[] = {
        {{"0.7071 0.7071 0 0 "}, 4, 0, 0, "90 degrees about x: +y comes to the front"},
        {{"0.7071 0 0 0.7071 "}, 2, 0, 0, "90 degrees about z: -x comes to the front"},
        {{"0 1 0 0 "}, 1, 0, 0, "180 degrees about x: -z comes to the front"},
        {{"0.7071 -0.7071 0 0 "}, 5, 0, 0, "-90 degrees about x: -y comes to the front"},
        {{"0.7071 0 0 -0.7071 "}, 3, 0, 0, "-90 degrees about z: +x comes to the front"},
        {{"0.7071 0 0.7071 0 "}, 0, 196, 84, "90 degrees about y: face 0 turned clockwise, pip upper right"},
        {{"abc", "0.7071 0.7071 0 0 "}, 4, 0, 0, "a line that is no number is skipped"},
        {{"1.5 0.5 0 0 "}, 0, 0, 0, "not of unit length: 37 degrees about x, not a turn by acos(1.5)"},
        {{"1.41421 1.41421 0 0 "}, 4, 0, 0, "not of unit length, 90 degrees about x"},
    };

    unsigned long window = showViewer({"--width=320", "--height=240"});
    ASSERT_NE(window, 0u);
    Image image;
    // The start-up picture is awaited first, so the first step changes a known state.
    ASSERT_TRUE(waitForPicture(window, [](const Image& im) { return faceAround(im, 160, 120) == 0; }, image));

    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        for (const std::string& line : step.lines) ASSERT_TRUE(viewer_->writeLine(line));
        bool shown = waitForPicture(window, [&](const Image& im) {
            // A pipX of 0 means the pip's place is not checked for that step.
            return faceAround(im, 160, 120) == step.face && (step.pipX == 0 || pipPixelsAround(im, step.pipX, step.pipY) > 50);
        }, image);
        EXPECT_TRUE(shown) << "centre " << describe(image, 160, 120) << " is face " << faceAround(image, 160, 120)
                           << ", not " << step.face << state();
        if (step.pipX) {
            // The mirrored spot (196 becomes 124) must be free of pips, so the face is turned and
            // does not merely show pips on both sides.
            EXPECT_EQ(pipPixelsAround(image, 320 - step.pipX, step.pipY), 0) << "pip on the other side";
        }
        // Only the step with the pip at the upper right (196 > 160) saves a screenshot.
        if (step.pipX > 160) {
            EXPECT_TRUE(writePng(screenshotPath("kubivo-face0-turned.png"), image));
        }
    }
    expectExitAtEndOfInput();
    EXPECT_EQ(viewer_->err(), "");
}

// ---------------------------------------------------------------- Euler text line

TEST_F(ViewerWindowTest, EulerLineUnderTheDieShowsTheLatestAngles) {
    // With --euler the window stays 240 high, and the bottom 30 pixels go to the text line.
    unsigned long window = showViewer({"--width=320", "--height=240", "--euler", "--bg=0.9,0.9,0.9"});
    ASSERT_NE(window, 0u);
    EXPECT_EQ(screen_->geometry(window).height, 240);
    auto children = screen_->children(window);
    ASSERT_EQ(children.size(), 2u);
    // children[0] is taken as the GL area and children[1] as the text area.
    Geometry gl = screen_->geometry(children[0]), text = screen_->geometry(children[1]);
    EXPECT_EQ(gl.width, 320);
    EXPECT_EQ(gl.height, 210);
    EXPECT_EQ(text.x, 0);
    EXPECT_EQ(text.y, 210);
    EXPECT_EQ(text.width, 320);
    EXPECT_EQ(text.height, 30);

    struct Step {
        const char* line;  // nullptr: none, the start-up state
        int face;
        const char* angles;
        bool square = true;  // the front face is seen square on
        // The default point (160, 105) is the centre of the 210-high GL area.
        int x = 160, y = 105;  // a point well inside the face
    } steps[] = {
        {nullptr, 0, "Yaw: 0.000 Pitch: 0.000 Roll: 0.000"},
        {"0.7071 0.7071 0 0 12.5 -45 180.25 ", 4, "Yaw: 12.500 Pitch: -45.000 Roll: 180.250"},
        {"nan 0 0 0 1 2 3 ", 4, "Yaw: 1.000 Pitch: 2.000 Roll: 3.000"},  // the quaternion is dropped
        {"1 0 0 0 359.9996 0.0004 -0.0004 ", 0, "Yaw: 360.000 Pitch: 0.000 Roll: -0.000"},
        {"0.92 0.28 0.12 0.24 30 -20 10 ", 0, "Yaw: 30.000 Pitch: -20.000 Roll: 10.000", false, 192, 142},
    };
    Image image;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.angles);
        if (step.line) {
            ASSERT_TRUE(viewer_->writeLine(step.line));
        }
        // textInk renders the expected text the way the screen draws it, so the line is compared
        // as ink and not read back as text.
        const std::vector<std::string> expected = screen_->textInk(step.angles);
        ASSERT_FALSE(expected.empty());
        bool shown = waitForPicture(window, [&](const Image& im) {
            // The strip starts at y 210, just below the GL area.
            return shownText(im, 210, 30) == expected && faceAround(im, step.x, step.y) == step.face;
        }, image);
        EXPECT_TRUE(shown) << "face " << faceAround(image, step.x, step.y) << state();
        // The die is centred in the GL area above the line, the line centred in its strip.
        if (step.square) {
            // (160, 36) lies above the die in the GL area and must show the 230 grey set by
            // --bg=0.9.
            EXPECT_TRUE(colourAt(image, 160, 36, 230, 230, 230)) << describe(image, 160, 36);
            EXPECT_EQ(faceAround(image, 160, 70), step.face);
        }
        int left = 0;
        std::vector<std::string> ink = shownText(image, 210, 30, &left);
        ASSERT_FALSE(ink.empty());
        int width = static_cast<int>(ink[0].size());
        // ink[0].size() is the ink's width, so its centre must be within 4 pixels of the window's
        // centre, 160.
        EXPECT_NEAR(left + width / 2.0, 160, 4);
    }
    EXPECT_TRUE(writePng(screenshotPath("kubivo-euler.png"), image));
    expectExitAtEndOfInput();
    EXPECT_EQ(viewer_->err(), "");
}

TEST_F(ViewerWindowTest, ResizedWindowKeepsTheLineAlongTheBottom) {
    unsigned long window = showViewer({"--width=320", "--height=240", "--euler"});
    ASSERT_NE(window, 0u);
    Image image;
    ASSERT_TRUE(waitForPicture(window, [](const Image& im) { return faceAround(im, 160, 105) == 0; }, image));

    // After the resize to 400x300, the GL area should be 400x270 and the text strip should sit at
    // y 270, 30 high.
    screen_->resize(window, 400, 300);
    auto children = screen_->children(window);
    ASSERT_EQ(children.size(), 2u);
    // The children's geometry is polled, because the viewer lays them out again only after it
    // receives the resize.
    bool moved = waitUntil([&] {
        Geometry gl = screen_->geometry(children[0]), text = screen_->geometry(children[1]);
        return gl.width == 400 && gl.height == 270 && text.y == 270 && text.width == 400 && text.height == 30;
    });
    EXPECT_TRUE(moved);
    const std::vector<std::string> expected = screen_->textInk("Yaw: 0.000 Pitch: 0.000 Roll: 0.000");
    bool redrawn = waitForPicture(window, [&](const Image& im) {
        // (200, 135) is the centre of the new 400x270 GL area.
        return im.width == 400 && faceAround(im, 200, 135) == 0 && shownText(im, 270, 30) == expected;
    }, image);
    EXPECT_TRUE(redrawn) << state();
    // The die keeps its size relative to the height: the front face spans 0.6 of the half height.
    if (redrawn) {
        // 0.6 of the half height is 135 * 0.6 = 81 pixels. A point 60 above the centre is inside
        // the front face; a point 95 above is outside it.
        EXPECT_EQ(faceAround(image, 200, 135 - 60), 0);
        EXPECT_NE(faceAround(image, 200, 135 - 95), 0);
    }
    expectExitAtEndOfInput();
}

// A window grown past what the renderer can draw into (32767 x 32767 here) keeps its GL area as it
// was, and the die in it keeps following the input.
TEST_F(ViewerWindowTest, WindowGrownBeyondTheRendererKeepsItsGlArea) {
    unsigned long window = showViewer({"--width=320", "--height=240"});
    ASSERT_NE(window, 0u);
    Image image;
    ASSERT_TRUE(waitForPicture(window, [](const Image& im) { return faceAround(im, 160, 120) == 0; }, image));

    // kMaxWindowSide, 32767, is the largest side the window system makes, and a GL area that size
    // is beyond the renderer.
    screen_->resize(window, kubivo::kMaxWindowSide, kubivo::kMaxWindowSide);
    Geometry g = screen_->geometry(window);
    ASSERT_EQ(g.width, kubivo::kMaxWindowSide);
    ASSERT_EQ(g.height, kubivo::kMaxWindowSide);
    auto children = screen_->children(window);
    ASSERT_EQ(children.size(), 1u);
    // Two turns, each shown in a frame of its own after the resize reached the viewer's queue; the
    // picture is the GL area's, as the window now reaches far beyond the screen.
    for (auto [line, face] : {std::pair{"0 1 0 0", 1}, std::pair{"1 0 0 0", 0}}) {
        SCOPED_TRACE(line);
        ASSERT_TRUE(viewer_->writeLine(line));
        // A structured binding cannot be captured by a lambda before C++20, hence the init-capture
        // copy. The GL area is grabbed, since the window now reaches far beyond the screen.
        EXPECT_TRUE(waitForPicture(children[0],
                                   [face = face](const Image& im) { return faceAround(im, 160, 120) == face; }, image))
            << state();
    }
    Geometry gl = screen_->geometry(children[0]);
    // The GL area keeps its 320x240 size after the resize.
    EXPECT_EQ(gl.width, 320);
    EXPECT_EQ(gl.height, 240);
    expectExitAtEndOfInput();
    EXPECT_EQ(viewer_->err(), "");
}

// ---------------------------------------------------------------- closing and odd sizes

TEST_F(ViewerWindowTest, CloseRequestLeavesTheViewerRunningUntilInputEnds) {
    const std::string title = uniqueTitle();
    unsigned long window = showViewer({"--width=320", "--height=240"}, title);
    ASSERT_NE(window, 0u);
    Image image;
    ASSERT_TRUE(waitForPicture(window, [](const Image& im) { return faceAround(im, 160, 120) == 0; }, image));

    // After the close request the viewer must still draw a new turn and keep its window under the
    // same title. Only the end of input ends it.
    screen_->requestClose(window);
    ASSERT_TRUE(viewer_->writeLine("0 1 0 0 "));
    EXPECT_TRUE(waitForPicture(window, [](const Image& im) { return faceAround(im, 160, 120) == 1; }, image))
        << "the viewer no longer draws after the close request" << state();
    EXPECT_TRUE(viewer_->running());
    EXPECT_EQ(screen_->findWindow(title), window);
    expectExitAtEndOfInput();
}

struct SizeCase {
    const char* name;
    std::vector<std::string> args;
    // Expected window width and height, and the height of the first child, the GL area.
    int width, height, glHeight;
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class ViewerSizeTest : public ViewerWindowTest, public ::testing::WithParamInterface<SizeCase> {};

// Sizes below 1 are raised to 1; large ones are made as asked, a GL area wider or taller than the GL
// viewport limit (16384 on the software renderer) included.
TEST_P(ViewerSizeTest, WindowOfTheSizeMade) {
    const SizeCase& c = GetParam();
    unsigned long window = showViewer(c.args);
    ASSERT_NE(window, 0u);
    Geometry g = screen_->geometry(window);
    EXPECT_EQ(g.width, c.width);
    EXPECT_EQ(g.height, c.height);
    auto children = screen_->children(window);
    ASSERT_FALSE(children.empty());
    EXPECT_EQ(screen_->geometry(children[0]).height, c.glHeight);
    expectExitAtEndOfInput();
    EXPECT_EQ(viewer_->err(), "");
}

// Traced: height 0 becomes 1. With euler, 0x0 becomes 1x1 with a GL height of 1. Height 20 with
// euler leaves 20 - 30, which is raised to 1. "tall" reads as 0, so 1. 20000 with euler gives a GL
// height of 20000 - 30 = 19970. Sides past the GL viewport limit are still made.
const SizeCase kSizeCases[] = {
    {"HeightZero", {"--height=0"}, 640, 1, 1},
    {"HeightZeroWithEuler", {"--width=0", "--height=0", "--euler"}, 1, 1, 1},
    {"LowerThanTheTextLine", {"--width=-20", "--height=20", "--euler"}, 1, 20, 1},
    {"HeightNotANumber", {"--width=50", "--height=tall"}, 50, 1, 1},
    {"WiderThanTheGlViewport", {"--width=20000", "--height=200"}, 20000, 200, 200},
    {"TallerThanTheGlViewportWithEuler", {"--width=200", "--height=20000", "--euler"}, 200, 20000, 19970},
    {"WidestTheWindowSystemMakes", {"--width=32767", "--height=240"}, 32767, 240, 240},
};

INSTANTIATE_TEST_SUITE_P(Viewer, ViewerSizeTest, ::testing::ValuesIn(kSizeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A window that the window system or the GL implementation cannot hold is refused before anything
// is made, while the input is still open: no window appears, and the viewer ends with 1.
struct RefusedSizeCase {
    const char* name;
    std::vector<std::string> args;
};

void PrintTo(const RefusedSizeCase& c, std::ostream* os) { *os << c.name; }

class ViewerRefusedSizeTest : public ViewerWindowTest, public ::testing::WithParamInterface<RefusedSizeCase> {};

// The viewer is a local object, so its destructor kills it if it still runs. Its title is unique,
// so the final findWindow check can only match this viewer's window.
TEST_P(ViewerRefusedSizeTest, CannotCreateWindow) {
    const std::string title = uniqueTitle();
    std::vector<std::string> args{"--title=" + title};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    ViewerProcess viewer(args, {{"DISPLAY", server_->display()}});
    ASSERT_TRUE(viewer.started());
    // The line is written and input stays open; the viewer must still exit with 1.
    ASSERT_TRUE(viewer.writeLine("1 0 0 0"));
    EXPECT_EQ(viewer.waitExit(kPatience), 1);
    EXPECT_EQ(viewer.err(), "Cannot create window\n");
    EXPECT_EQ(viewer.out(), "");
    EXPECT_EQ(screen_->findWindow(title), 0u);
}

// Traced: 40000 and 70000 exceed 32767, and 99999999999 reads as INT_MAX. 32768 is the first side
// refused. 32767x32767 passes the window system, but its GL area fails the renderer. 32705x32705
// is the smallest square refused. With euler, a 32767x32737 GL area is still refused.
const RefusedSizeCase kRefusedSizeCases[] = {
    {"BothSidesBeyondTheWindowSystem", {"--width=40000", "--height=40000"}},
    {"WiderThanTheWindowSystem", {"--width=40000", "--height=240"}},
    {"TallerThanTheWindowSystem", {"--width=320", "--height=40000"}},
    {"WidthBeyondSixteenBits", {"--width=70000", "--height=240"}},
    {"WidthBeyondInt", {"--width=99999999999", "--height=240"}},
    {"FirstSideBeyondTheWindowSystem", {"--width=32768", "--height=240"}},
    {"LargestWindowOfTheWindowSystem", {"--width=32767", "--height=32767"}},
    {"SmallestGlAreaBeyondTheRenderer", {"--width=32705", "--height=32705"}},
    {"GlAreaAboveTheAngleLineBeyondTheRenderer", {"--width=32767", "--height=32767", "--euler"}},
};

INSTANTIATE_TEST_SUITE_P(Viewer, ViewerRefusedSizeTest, ::testing::ValuesIn(kRefusedSizeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- failures

TEST(ViewerNoWindow, WithoutDisplayExitsOneWhileInputIsStillOpen) {
    // DISPLAY is either removed or pointed at a socket that cannot be reached.
    struct Case {
        const char* what;
        std::map<std::string, std::string> env;
        std::vector<std::string> unset;
    } cases[] = {
        {"no DISPLAY", {}, {"DISPLAY"}},
        {"a display that cannot be reached", {{"DISPLAY", "unix:/nonexistent/socket:0"}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Nothing is written, and standard input stays open, yet the viewer must end with 1.
        ViewerProcess viewer({"--title=none"}, c.env, c.unset);
        ASSERT_TRUE(viewer.started());
        EXPECT_EQ(viewer.waitExit(kPatience), 1);
        EXPECT_EQ(viewer.err(), "Cannot create window\n");
        EXPECT_EQ(viewer.out(), "");
    }
}

TEST(ViewerNoWindow, ServerWithoutGlExitsOneAfterTearingDown) {
    if (!XvfbServer::installed()) GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb)";
    XvfbServer server;
    // "-extension GLX" starts the server with GLX turned off.
    ASSERT_TRUE(server.start({"-extension", "GLX"})) << server.error();
    ViewerProcess viewer({"--title=no gl", "--euler"}, {{"DISPLAY", server.display()}});
    ASSERT_TRUE(viewer.started());
    EXPECT_EQ(viewer.waitExit(kPatience), 1);
    // Both messages appear, in this order: the GL failure, then the window failure.
    EXPECT_EQ(viewer.err(), "Can't Create A GL Device Context.\nCannot create window\n");
    // A fresh connection after the viewer ended checks that no window of its title remains.
    XScreen screen(server.display());
    ASSERT_TRUE(screen.connected());
    EXPECT_EQ(screen.findWindow("no gl"), 0u) << "the window is torn down";
}

TEST(ViewerTextOptions, VersionAndHelpNeedNoDisplay) {
    struct Case {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"--version"}, "tumblo 3.9.17\n"},
        {{"--title=x", "--versionX"}, "tumblo 3.9.17\n"},
        {{"--help"}, kubivo::usageText()},
        {{"--help", "--version"}, kubivo::usageText()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        qeltest::RunOptions options;
        options.unsetEnv = {"DISPLAY"};
        options.timeout = 10s;
        // The built kubivo runs with DISPLAY removed and a 10 s bound, and must print only to
        // standard output.
        qeltest::RunResult r = qeltest::runBinary(qeltest::binPath("kubivo"), c.args, options);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
    }
}

}  // namespace
