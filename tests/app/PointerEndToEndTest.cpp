// The real program on an X server of its own, driven through XTEST the way
// remote desktops, software KVMs and input tests drive it: such a pointer
// makes only the window's own motion events, never the raw input events the
// toolkit's back end takes the global pointer from. Hover and drags must
// follow it all the same.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

// Last: Xlib defines macros (None, Status, ...) that other headers would meet.
#include "RealInput.h"

namespace {

using namespace ProgramTest;
using RealInput::Driver;
using RealInput::Dump;

using PointerEndToEndTest = RealInput::DrivenProgramTest;

TEST_F(PointerEndToEndTest, HoverAndADragFollowAnXtestPointer)
{
    ASSERT_TRUE(StartProgram());
    Driver& driver = *this->driver;
    const std::filesystem::path appDir = AppDir();

    // The default layout, with the routing window's tool bar and the
    // on-screen keyboard's knobs in sight.
    const auto knob = driver.WaitForItem("keyboard_velocity");
    ASSERT_TRUE(knob) << "the on-screen keyboard was never drawn";
    ASSERT_TRUE(driver.WaitForItem("add_route"));
    ASSERT_TRUE(FocusProgramWindow());

    const auto stored = [&] {
        try {
            return nlohmann::json::parse(ReadText(appDir / "editor.json")).at("onscreenKeyboardVelocity").get<int>();
        } catch (const std::exception&) {
            return -1;
        }
    };
    // XTEST motion first, then warps to absolute positions.
    for (const bool warp : {false, true}) {
        SCOPED_TRACE(warp ? "pointer warped" : "XTEST motion");
        input.SetWarp(warp);

        // Hover: motion alone, no button. The toolkit's pointer follows, and
        // the control under it is the hovered one, for two controls in turn.
        for (const char* name : {"add_route", "load_routes", "add_route"}) {
            SCOPED_TRACE(name);
            const auto item = driver.WaitForItem(name);
            ASSERT_TRUE(item);
            ASSERT_TRUE(driver.PointAt(item->CenterX(), item->CenterY())) << "the toolkit's pointer stayed away";
            const std::uint32_t id = item->id;
            EXPECT_TRUE(driver.WaitFor([id](const Dump& d) { return d.hovered == id; })) << "not hovered";
        }

        // A drag: the keyboard's velocity knob pulled down step by step. Its
        // value follows the pointer while the button is held, and the lazy
        // editor-state save writes it once the button is up.
        const auto face = driver.WaitForItem("keyboard_velocity");
        ASSERT_TRUE(face && face->value);
        const double before = *face->value;
        ASSERT_TRUE(driver.PointAt(face->CenterX(), face->CenterY()));
        // The press before was on this very spot: a second one within the
        // toolkit's double-click time would open the knob's value entry.
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        ASSERT_TRUE(driver.Button(true));
        double seen = before;
        for (int step = 1; step <= 4; ++step) {
            ASSERT_TRUE(driver.PointAt(face->CenterX(), face->CenterY() + 10.0f * static_cast<float>(step)));
            const auto during = driver.WaitFor([&](const Dump& d) {
                const RealInput::DumpItem* k = d.Find("keyboard_velocity");
                return k != nullptr && k->value && *k->value < seen;
            });
            ASSERT_TRUE(during) << "the knob did not follow the drag at step " << step << " (it shows "
                                << (driver.Last().Find("keyboard_velocity") && driver.Last().Find("keyboard_velocity")->value
                                        ? *driver.Last().Find("keyboard_velocity")->value
                                        : -1.0)
                                << ", was " << seen << "; " << driver.DescribeLastFrame() << ")";
            seen = *during->Find("keyboard_velocity")->value;
        }
        ASSERT_TRUE(driver.Button(false));
        EXPECT_LT(seen, before - 10.0);
        EXPECT_TRUE(
            WaitWhileRunning(pid, [&] { return stored() == static_cast<int>(seen); }, std::chrono::seconds(30)))
            << "editor.json holds " << stored() << ", the knob showed " << seen;
    }

    EXPECT_TRUE(StopProgram());
}

} // namespace
