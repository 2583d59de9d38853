// The real program on an X server of its own, driven through XTEST, in the
// gestures whose result the toolkit shows only on a later frame or after a
// second look: a quick click on the status bar's alert, whose last event is
// spent before the log can show; quick taps of Backspace and Escape in a save
// popup while its name is being typed in; a tab torn off and carried down over
// the status bar.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

// Last: Xlib defines macros (None, Status, ...) that other headers would meet.
#include "RealInput.h"

namespace {

using RealInput::Driver;
using RealInput::Dump;
using RealInput::DumpItem;
using RealInput::Tab;
using RealInput::WaitUntilStill;

// Every floating window drawn in the dump's frame lies above `top`.
bool FloatingWindowsAbove(const Dump& dump, float top, std::string& why)
{
    for (const DumpItem* window : dump.All("floating_window")) {
        if (window->y1 > top + 0.5f) {
            why = "a floating window reaches down to " + std::to_string(window->y1) + ", the status bar starts at " +
                  std::to_string(top);
            return false;
        }
    }
    return true;
}

using InterfaceEndToEndTest = RealInput::DrivenProgramTest;

TEST_F(InterfaceEndToEndTest, AlertClickEscapeAndATornOffWindowShowTheirResultAtOnce)
{
    // A port list that cannot be read: a warning in the log, and the status
    // bar's alert.
    std::ofstream(AppDir() / "config.json") << "not json";
    ASSERT_TRUE(StartProgram());
    Driver& driver = *this->driver;
    ASSERT_TRUE(driver.WaitForItem("log_alert")) << "no alert in the status bar; " << driver.DescribeLastFrame();
    const auto alertShown = std::chrono::steady_clock::now();
    ASSERT_TRUE(FocusProgramWindow());

    // 1. A quick click on the alert: press and release reach the program
    // together, and the pointer stays where it is. The log comes forward in
    // a frame drawn without any further event.
    {
        SCOPED_TRACE("the alert");
        float px = 0.0f;
        float py = 0.0f;
        ASSERT_TRUE(driver.PointAtItem("log_alert", 0, px, py));
        // Once the warning's toast has faded and the tooltip shows, nothing
        // more is drawn until something happens.
        std::this_thread::sleep_until(alertShown + std::chrono::milliseconds(6500));
        ASSERT_TRUE(WaitUntilStill(driver, std::chrono::milliseconds(500))) << driver.DescribeLastFrame();
        ASSERT_EQ(driver.Last().Find("log_clear"), nullptr) << "the log is not in sight before";
        const int before = driver.Last().frame;
        input.Button(1, true);
        input.Button(1, false);
        const std::optional<Dump> shown = driver.WaitFor(
            [before](const Dump& d) { return d.frame > before && d.Find("log_clear") != nullptr; },
            std::chrono::seconds(5));
        EXPECT_TRUE(shown) << "the log was not drawn after the click; " << driver.DescribeLastFrame();
        if (shown) {
            EXPECT_FLOAT_EQ(shown->pointerX, px) << "the pointer did not move";
            EXPECT_FALSE(shown->All("log_row").empty()) << "the log's rows are drawn";
        }
    }

    // 2. The routing window's own save popup, its name being typed in: each
    // quick tap is seen, and one Escape closes it.
    {
        SCOPED_TRACE("Escape");
        const std::optional<Dump> routing = driver.WaitFor([](const Dump& d) { return Tab(d, "routing") != nullptr; });
        ASSERT_TRUE(routing);
        const DumpItem* tab = Tab(*routing, "routing");
        ASSERT_TRUE(driver.ClickAt(tab->CenterX(), tab->CenterY()));
        ASSERT_TRUE(driver.Click("save_routes"));
        ASSERT_TRUE(driver.WaitFor([](const Dump& d) {
            return d.popups == 1 && d.wantsText && d.Find("preset_name") != nullptr;
        })) << "the save popup did not open with its name field being typed in; "
            << driver.DescribeLastFrame();
        // Keys tapped with nothing between press and release, as input
        // tools and remote desktops send them: both reach the program
        // before the frame that should see the key down. Two Backspaces
        // delete the last two of three letters typed.
        const auto nameReads = [](const Dump& d) {
            const DumpItem* name = d.Find("preset_name");
            return name != nullptr ? name->text : std::string("(no name field)");
        };
        const auto nameEndsWith = [nameReads](std::string end) {
            return [nameReads, end](const Dump& d) {
                const std::string name = nameReads(d);
                return name.size() >= end.size() && name.compare(name.size() - end.size(), end.size(), end) == 0;
            };
        };
        input.Type("xyz");
        ASSERT_TRUE(driver.WaitFor(nameEndsWith("xyz"))) << driver.DescribeLastFrame();
        input.Tap(XK_BackSpace);
        input.Tap(XK_BackSpace);
        EXPECT_TRUE(driver.WaitFor(nameEndsWith("x"), std::chrono::seconds(5)))
            << "the Backspaces were not both seen: the name reads \"" << nameReads(driver.Last()) << "\"; "
            << driver.DescribeLastFrame();
        const auto closed = [](const Dump& d) { return d.popups == 0 && d.Find("preset_name") == nullptr; };
        input.Tap(XK_Escape);
        EXPECT_TRUE(driver.WaitFor(closed, std::chrono::seconds(5)))
            << "one Escape left the popup open; " << driver.DescribeLastFrame();
        if (driver.Last().popups != 0) {
            input.Tap(XK_Escape);
            ASSERT_TRUE(driver.WaitFor(closed, std::chrono::seconds(5)));
        }
    }

    // 3. The MIDI ports tab torn off and carried down over the status bar:
    // the window stops above it, in every frame and once let go.
    {
        SCOPED_TRACE("torn off");
        const std::optional<Dump> start = driver.WaitFor(
            [](const Dump& d) { return Tab(d, "midi_ports") != nullptr && d.Find("clock_lock") != nullptr; });
        ASSERT_TRUE(start);
        const float statusTop = start->Find("clock_lock")->y0;
        const DumpItem* tab = Tab(*start, "midi_ports");
        const float fromX = tab->CenterX();
        const float fromY = tab->CenterY();
        const float toY = static_cast<float>(start->windowHeight) - 3.0f;
        ASSERT_TRUE(driver.PointAt(fromX, fromY));
        ASSERT_TRUE(driver.Button(true));
        std::string why;
        constexpr int kSteps = 8;
        for (int i = 1; i <= kSteps; ++i) {
            ASSERT_TRUE(driver.PointAt(fromX - 40.0f * i, fromY + (toY - fromY) * i / kSteps));
            EXPECT_TRUE(FloatingWindowsAbove(driver.Last(), statusTop, why)) << "step " << i << ": " << why;
        }
        ASSERT_TRUE(driver.Button(false));
        const std::optional<Dump> after = driver.NextFrame();
        ASSERT_TRUE(after);
        ASSERT_FALSE(after->All("floating_window").empty()) << "nothing floats; " << driver.DescribeLastFrame();
        EXPECT_TRUE(FloatingWindowsAbove(*after, statusTop, why)) << why;
        const DumpItem* clock = after->Find("clock_text");
        ASSERT_NE(clock, nullptr);
        EXPECT_TRUE(FloatingWindowsAbove(*after, clock->y0, why)) << "the tempo is hidden: " << why;
    }

    EXPECT_TRUE(StopProgram());
}

} // namespace
