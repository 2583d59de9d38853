#include <gtest/gtest.h>

#include <csignal>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "app/WindowFrame.h"
#include "model/AtomicFile.h"
#include "support/TempAppData.h"

namespace {

using namespace Tavrin::WindowFrame;

TEST(WindowFrameTest, ParseAcceptsOnlyFourFiniteNumbersWithPositiveSizes)
{
    struct Case {
        const char* text;
        bool valid;
    };
    const Case cases[] = {
        {R"({"x": -20, "y": 30, "width": 1280, "height": 800})", true},
        {R"({"x": 1.5, "y": 2.25, "width": 720.5, "height": 480.0, "extra": "kept out"})", true},
        {R"({"x": 0, "y": 0, "width": 0, "height": 800})", false},
        {R"({"x": 0, "y": 0, "width": 1280, "height": -1})", false},
        {R"({"x": "0", "y": 0, "width": 1280, "height": 800})", false},
        {R"({"x": 0, "y": 0, "width": 1280})", false},
        {R"({"x": null, "y": 0, "width": 1280, "height": 800})", false},
        {R"({"x": 1e400, "y": 0, "width": 1280, "height": 800})", false},
        // Beyond any display, and beyond the window system's integers.
        {R"({"x": 1e300, "y": 0, "width": 1280, "height": 800})", false},
        {R"({"x": 0, "y": 0, "width": 3.5e38, "height": 800})", false},
        {R"({"x": -1000000, "y": 1000000, "width": 1000000, "height": 1})", true},
        {R"({"x": 0, "y": -1000001, "width": 1280, "height": 800})", false},
        {R"([0, 0, 1280, 800])", false},
        {"", false},
        {"{", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseFrame(c.text).has_value(), c.valid) << c.text;
}

TEST(WindowFrameTest, FormatWritesFloatsInKeyOrderWithoutFinalLineEnd)
{
    EXPECT_EQ(FormatFrame({10, -5, 1280, 800}),
              "{\n  \"height\": 800.0,\n  \"width\": 1280.0,\n  \"x\": 10.0,\n  \"y\": -5.0\n}");
}

TEST(WindowFrameTest, WriteThenReadRoundTripsAndReplacesTheFile)
{
    TavrinTest::TempAppData appData;
    EXPECT_FALSE(ReadFrame().has_value());
    ASSERT_TRUE(WriteFrame({1.5, 2, 3000, 2000}));
    ASSERT_TRUE(WriteFrame({100, 200, 900, 600}));
    const auto frame = ReadFrame();
    ASSERT_TRUE(frame);
    EXPECT_DOUBLE_EQ(frame->x, 100);
    EXPECT_DOUBLE_EQ(frame->y, 200);
    EXPECT_DOUBLE_EQ(frame->width, 900);
    EXPECT_DOUBLE_EQ(frame->height, 600);
    std::ifstream in(appData.AppDir() / kWindowFrameFile);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), FormatFrame({100, 200, 900, 600}));
}

TEST(WindowFrameTest, UnusableFramesAreNotWritten)
{
    TavrinTest::TempAppData appData;
    ASSERT_TRUE(WriteFrame({0, 0, 1280, 800}));
    EXPECT_FALSE(WriteFrame({0, 0, 0, 800}));
    EXPECT_FALSE(WriteFrame({std::numeric_limits<double>::infinity(), 0, 1280, 800}));
    EXPECT_FALSE(WriteFrame({0, 0, 1280, 1e7}));
    const auto frame = ReadFrame();
    ASSERT_TRUE(frame);
    EXPECT_DOUBLE_EQ(frame->width, 1280);
}

// The frame is written at every move and resize; a kill in the middle of a
// write must never leave a file that the next start cannot read. A child
// process writes frames without pause and is killed at random moments.
TEST(WindowFrameTest, AKillDuringAWriteNeverTearsTheFile)
{
    TavrinTest::TempAppData appData;
    ASSERT_TRUE(WriteFrame({1, 2, 1280, 800}));
    std::mt19937 random(19);
    std::uniform_int_distribution<int> delayUs(0, 1500);
    constexpr int kKills = 250;
    for (int kill = 0; kill < kKills; ++kill) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (int i = 0;; ++i)
                WriteFrame({double(i % 500), double(i % 300), 720.0 + i % 1000, 480.0 + i % 700});
        }
        std::this_thread::sleep_for(std::chrono::microseconds(delayUs(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(ReadFrame().has_value()) << "torn after kill " << kill;
    }
    // Each kill may leave the writer's temporary file; start-up removes them.
    Tavrin::RemoveLeftoverTemporaryFiles(appData.AppDir(), std::filesystem::file_time_type::clock::now());
    for (const auto& entry : std::filesystem::directory_iterator(appData.AppDir()))
        EXPECT_EQ(entry.path().filename(), kWindowFrameFile);
}

TEST(WindowFrameTest, FramesWhoseTitleBarIsOffEveryDisplayComeBackOntoTheNearestArea)
{
    const std::vector<DisplayArea> displays = {{0, 0, 1920, 1050}, {1920, 0, 1280, 1024}};
    struct Case {
        Frame in;
        Frame out;
    };
    const Case cases[] = {
        // On screen, or partly off it but reachable: unchanged.
        {{100, 100, 1280, 800}, {100, 100, 1280, 800}},
        {{-1200, 50, 1280, 800}, {-1200, 50, 1280, 800}},
        {{2500, 900, 1280, 800}, {2500, 900, 1280, 800}},
        // Off every display: moved onto the nearest, shrunk when larger.
        {{-5000, 100, 1280, 800}, {0, 100, 1280, 800}},
        {{4000, 300, 900, 600}, {3200 - 900, 300, 900, 600}},
        {{100, 3000, 2400, 1500}, {0, 0, 1920, 1050}},
        // Only a sliver would show: not reachable.
        {{3150, -790, 1280, 800}, {1920, 0, 1280, 800}},
        // Most of the window shows, but its title bar (the frame's top) is
        // above or below every display: it could not be grabbed.
        {{100, -200, 1280, 800}, {100, 0, 1280, 800}},
        {{100, 1040, 900, 600}, {100, 450, 900, 600}},
        {{100, 1025, 900, 600}, {100, 1025, 900, 600}},
    };
    for (const Case& c : cases) {
        const Frame out = BringOntoDisplays(c.in, displays);
        EXPECT_DOUBLE_EQ(out.x, c.out.x) << c.in.x << "," << c.in.y;
        EXPECT_DOUBLE_EQ(out.y, c.out.y) << c.in.x << "," << c.in.y;
        EXPECT_DOUBLE_EQ(out.width, c.out.width);
        EXPECT_DOUBLE_EQ(out.height, c.out.height);
    }
    // Known decorations count: a 30 px title bar at 1025 reaches below the
    // first display; brought back, the whole frame fits.
    const Frame low = BringOntoDisplays({100, 1025, 900, 600}, displays, {30, 2, 4, 2});
    EXPECT_DOUBLE_EQ(low.y, 1050 - (600 + 34));
    EXPECT_DOUBLE_EQ(low.x, 100);
    const Frame wide = BringOntoDisplays({-5000, 0, 1920, 1050}, displays, {30, 2, 4, 2});
    EXPECT_DOUBLE_EQ(wide.x, 0);
    EXPECT_DOUBLE_EQ(wide.width, 1920 - 4) << "shrunk so the frame fits";
    EXPECT_DOUBLE_EQ(wide.height, 1050 - 34);

    const Frame lost{-9000, -9000, 800, 600};
    const Frame same = BringOntoDisplays(lost, {});
    EXPECT_DOUBLE_EQ(same.x, lost.x) << "no display known: unchanged";
}

// A frame that with the window manager's frame around it is larger than the
// work area it lies on comes back whole, its place kept as far as it can be;
// one that fits in size is left where the user put it.
TEST(WindowFrameTest, AFrameLargerThanItsWorkAreaIsShrunkOntoItWhole)
{
    const std::vector<DisplayArea> displays = {{0, 0, 1366, 768}, {1366, 0, 1920, 1050}};
    const Decorations openbox{25, 1, 5, 1};
    struct Case {
        const char* name;
        Frame in;
        Decorations decorations;
        Frame out;
        bool wholeAfter;
    };
    const Case cases[] = {
        {"as tall as the screen without its title bar", {69, 0, 1228, 768}, openbox, {69, 0, 1228, 738}, true},
        {"fits with its frame", {69, 0, 1228, 738}, openbox, {69, 0, 1228, 738}, true},
        {"fits, but hangs off the bottom where the user left it", {69, 100, 1228, 700}, openbox,
         {69, 100, 1228, 700}, false},
        {"too tall and low down", {300, 400, 900, 800}, openbox, {300, 0, 900, 738}, true},
        {"too wide", {-50, 10, 1400, 600}, openbox, {0, 10, 1364, 600}, true},
        {"decorations not known yet", {69, 0, 1228, 768}, {}, {69, 0, 1228, 768}, true},
        {"on the second display, taller than it", {1500, 0, 1900, 1050}, openbox, {1384, 0, 1900, 1020}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Frame out = ShrinkOntoDisplay(c.in, displays, c.decorations);
        EXPECT_DOUBLE_EQ(out.x, c.out.x);
        EXPECT_DOUBLE_EQ(out.y, c.out.y);
        EXPECT_DOUBLE_EQ(out.width, c.out.width);
        EXPECT_DOUBLE_EQ(out.height, c.out.height);
        EXPECT_EQ(FitsWhole(out, displays, c.decorations), c.wholeAfter);
    }
    EXPECT_FALSE(FitsWhole({69, 0, 1228, 768}, displays, openbox));
    EXPECT_TRUE(FitsWhole({69, 0, 1228, 768}, {}, openbox)) << "no area to check against";
    EXPECT_DOUBLE_EQ(ShrinkOntoDisplay({0, 0, 5000, 5000}, {}, openbox).width, 5000) << "no area: unchanged";
}

// Without a window manager nothing can move the window: a frame partly past
// a screen's edge comes wholly onto the screen holding most of it, one the
// screens cover together stays.
TEST(WindowFrameTest, WithoutAWindowManagerAFrameComesWhollyOntoTheScreens)
{
    const std::vector<DisplayArea> laptop = {{0, 0, 1280, 800}};
    const std::vector<DisplayArea> twoScreens = {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
    struct Case {
        const char* name;
        std::vector<DisplayArea> areas;
        Frame in;
        Frame out;
    };
    const Case cases[] = {
        {"saved on a wider screen: past the right edge", laptop, {69, 0, 1228, 760}, {52, 0, 1228, 760}},
        {"past the left and the bottom edge", laptop, {-30, 300, 900, 600}, {0, 200, 900, 600}},
        {"larger than the screen", laptop, {69, 0, 1400, 900}, {0, 0, 1280, 800}},
        {"wholly on it", laptop, {52, 0, 1228, 800}, {52, 0, 1228, 800}},
        {"across two screens side by side", twoScreens, {1500, 100, 900, 600}, {1500, 100, 900, 600}},
        {"across, but below the shorter screen's bottom", twoScreens, {1500, 500, 900, 560},
         {1920, 464, 900, 560}},
        {"no screen known", {}, {5000, 5000, 900, 600}, {5000, 5000, 900, 600}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Frame out = KeepOnDisplays(c.in, c.areas);
        EXPECT_DOUBLE_EQ(out.x, c.out.x);
        EXPECT_DOUBLE_EQ(out.y, c.out.y);
        EXPECT_DOUBLE_EQ(out.width, c.out.width);
        EXPECT_DOUBLE_EQ(out.height, c.out.height);
    }
}

} // namespace
