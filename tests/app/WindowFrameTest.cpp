#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/WindowFrame.h"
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

TEST(WindowFrameTest, FramesOffEveryDisplayComeBackOntoTheNearestArea)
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
    };
    for (const Case& c : cases) {
        const Frame out = BringOntoDisplays(c.in, displays);
        EXPECT_DOUBLE_EQ(out.x, c.out.x) << c.in.x << "," << c.in.y;
        EXPECT_DOUBLE_EQ(out.y, c.out.y) << c.in.x << "," << c.in.y;
        EXPECT_DOUBLE_EQ(out.width, c.out.width);
        EXPECT_DOUBLE_EQ(out.height, c.out.height);
    }
    const Frame lost{-9000, -9000, 800, 600};
    const Frame same = BringOntoDisplays(lost, {});
    EXPECT_DOUBLE_EQ(same.x, lost.x) << "no display known: unchanged";
}

} // namespace
