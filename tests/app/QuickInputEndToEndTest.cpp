// The real program on an X server of its own, driven through XTEST with input
// quicker than its frames, as a quick hand on a busy machine makes it: paint
// strokes let go right behind their last motion, several clicks sent in one
// go, and Ctrl+Z right after the first edit of the session.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "ProgramProcess.h"
#include "model/Presets.h"
#include "model/Route.h"
#include "model/UndoHistory.h"
#include "ui/NoteNames.h"
// Last: Xlib defines macros (None, Status, ...) that other headers would meet.
#include "ModifierEditorStart.h"

namespace {

using namespace ProgramTest;
using RealInput::Driver;
using RealInput::Dump;
using RealInput::DumpItem;
using ModifierEditorStart::ShownChannels;

// `count` points from (x0, y0) to (x1, y1), the last on the end, in root
// coordinates of the program's window as the dump places it.
std::vector<std::pair<int, int>> Path(const Dump& dump, float x0, float y0, float x1, float y1, int count)
{
    std::vector<std::pair<int, int>> path;
    for (int i = 1; i <= count; ++i) {
        const float t = static_cast<float>(i) / static_cast<float>(count);
        path.emplace_back(dump.windowX + static_cast<int>(std::lround(x0 + (x1 - x0) * t)),
                          dump.windowY + static_cast<int>(std::lround(y0 + (y1 - y0) * t)));
    }
    return path;
}

struct QuickInputEndToEndTest : RealInput::DrivenProgramTest {
    // Starts the program at its routing window with the pointer on Add Route.
    void StartPointingAtAddRoute()
    {
        ASSERT_TRUE(StartProgram());
        Driver& d = *driver;
        ASSERT_TRUE(d.WaitForItem("add_route")) << "the routing window was never drawn; " << d.DescribeLastFrame();
        ASSERT_TRUE(FocusProgramWindow());
        float x = 0.0f;
        float y = 0.0f;
        ASSERT_TRUE(d.PointAtItem("add_route", 0, x, y));
    }
};

TEST_F(QuickInputEndToEndTest, StrokesLetGoRightBehindTheirLastMotionSetEverythingPassed)
{
    // One route with one transpose on no channel and no key, loaded at the
    // start with its modifier editor open.
    const std::filesystem::path appDir = AppDir();
    const Route route = ModifierEditorStart::WriteRouteWithItsEditorOpen(appDir, "Flick", "Flicked", 0);

    ASSERT_TRUE(StartProgram());
    Driver& d = *driver;
    const auto drawn = d.WaitFor([](const Dump& dump) { return ShownChannels(dump) == std::vector<int>{}; },
                                 std::chrono::seconds(60));
    ASSERT_TRUE(drawn) << "the modifier editor's channel buttons were never drawn; " << d.DescribeLastFrame();
    ASSERT_TRUE(FocusProgramWindow());

    // Channels 3 to 14: the press, six moves and the release in one go.
    float px = 0.0f;
    float py = 0.0f;
    const DumpItem three = *drawn->Find("channel_button", 2);
    ASSERT_TRUE(d.ScrollTo("channel_button", 15, three.CenterX(), three.CenterY()));
    ASSERT_TRUE(d.PointAtItem("channel_button", 2, px, py));
    {
        const Dump& at = d.Last();
        const DumpItem fourteen = *at.Find("channel_button", 13);
        std::vector<std::pair<int, int>> path = {{at.windowX + static_cast<int>(px), at.windowY + static_cast<int>(py)}};
        for (const auto& point : Path(at, px, py, fourteen.CenterX(), fourteen.CenterY(), 6))
            path.push_back(point);
        input.Flick(path, true);
    }
    std::vector<int> expected;
    for (int channel = 3; channel <= 14; ++channel)
        expected.push_back(channel);
    EXPECT_TRUE(d.WaitFor([&](const Dump& dump) { return !dump.buttons[0] && ShownChannels(dump) == expected; },
                          std::chrono::seconds(10)))
        << "the editor shows other channels; " << d.DescribeLastFrame();

    // Keys C3 to C5 along the white keys' lower half: the press seen first,
    // then eight moves and the release in one go.
    ASSERT_TRUE(d.ScrollTo("key_mask_keyboard", route.uniqueId, three.CenterX(), three.CenterY()));
    ASSERT_TRUE(d.PointAtItem("key_mask_keyboard", route.uniqueId, px, py));
    const DumpItem keyboard = *d.Last().Find("key_mask_keyboard", route.uniqueId);
    const auto whiteKeyX = [&](int note) { return ModifierEditorStart::WhiteKeyX(keyboard, note); };
    const float lowerHalf = keyboard.y0 + 0.85f * (keyboard.y1 - keyboard.y0);
    ASSERT_LT(whiteKeyX(84), keyboard.clipX1) << "C5 is out of sight";
    ASSERT_TRUE(d.PointAt(whiteKeyX(60), lowerHalf));
    ASSERT_TRUE(d.Button(true));
    input.Flick(Path(d.Last(), whiteKeyX(60), lowerHalf, whiteKeyX(84), lowerHalf, 8), false);
    std::vector<int> whiteKeys;
    for (int note = 60; note <= 84; ++note)
        if (!Tavrin::IsBlackKey(note))
            whiteKeys.push_back(note);
    EXPECT_TRUE(d.WaitFor(
        [&](const Dump& dump) {
            const DumpItem* keys = dump.Find("key_mask_keyboard", route.uniqueId);
            return !dump.buttons[0] && keys != nullptr && keys->value == static_cast<double>(whiteKeys.size());
        },
        std::chrono::seconds(10)))
        << "the keyboard shows another number of keys; " << d.DescribeLastFrame();

    // The stop backs the edited routes up: the masks as painted.
    ASSERT_TRUE(StopProgram());
    std::vector<std::filesystem::path> backups;
    for (const auto& entry : std::filesystem::directory_iterator(appDir / Tavrin::kBackupsFolderName))
        backups.push_back(entry.path());
    ASSERT_FALSE(backups.empty()) << "no backup";
    std::sort(backups.begin(), backups.end());
    const Route kept =
        nlohmann::json::parse(ReadText(backups.back())).at("routes").at(0).get<Route>();
    ASSERT_EQ(kept.modifiers.size(), 1u);
    EXPECT_EQ(kept.modifiers[0].channelMask, 0x3FFC);
    std::vector<int> keys;
    for (int note = 0; note < 128; ++note)
        if (note < 64 ? (kept.modifiers[0].keyMask.m0 >> note) & 1 : (kept.modifiers[0].keyMask.m1 >> (note - 64)) & 1)
            keys.push_back(note);
    EXPECT_EQ(keys, whiteKeys);
}

// The routes the stop backed up (the routing window draws only the rows in
// sight), or -1.
int RoutesBackedUp(const std::filesystem::path& appDir)
{
    std::vector<std::filesystem::path> backups;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(appDir / Tavrin::kBackupsFolderName, error))
        backups.push_back(entry.path());
    if (backups.empty())
        return -1;
    std::sort(backups.begin(), backups.end());
    return static_cast<int>(nlohmann::json::parse(ReadText(backups.back())).at("routes").size());
}

// Waits until the program has handled all the input it was sent: Ctrl+1
// shows or hides the MIDI ports pane, and the program hands a key to the
// toolkit only after every click and key before it, each button change in a
// frame of its own. A pause in drawing says nothing: on a busy machine one
// frame can take a second.
bool HandledAllSent(Driver& d, RealInput::XTestInput& input)
{
    const bool portsShown = RealInput::Tab(d.Last(), "midi_ports") != nullptr;
    input.Tap(XK_1, {XK_Control_L});
    return d.WaitFor([&](const Dump& dump) { return (RealInput::Tab(dump, "midi_ports") != nullptr) != portsShown; },
                     std::chrono::seconds(60))
        .has_value();
}

TEST_F(QuickInputEndToEndTest, FiveClicksSentInOneGoAddFiveRoutes)
{
    ASSERT_NO_FATAL_FAILURE(StartPointingAtAddRoute());
    Driver& d = *driver;
    input.Clicks(5);
    ASSERT_TRUE(HandledAllSent(d, input)) << d.DescribeLastFrame();
    ASSERT_TRUE(StopProgram());
    EXPECT_EQ(RoutesBackedUp(AppDir()), 5);
}

TEST_F(QuickInputEndToEndTest, TheFirstEditAfterTheStartIsUndoneAtOnce)
{
    ASSERT_NO_FATAL_FAILURE(StartPointingAtAddRoute());
    Driver& d = *driver;
    // Ctrl+Z right behind the click, as a quick hand gives it: the program
    // has it before the edit is a second old, which would record the edit on
    // its own (and make any undo work).
    const auto clicked = std::chrono::steady_clock::now();
    input.Clicks(1);
    input.Tap(XK_z, {XK_Control_L});
    ASSERT_LT(std::chrono::steady_clock::now() - clicked, std::chrono::milliseconds(kUndoDebounceMs))
        << "Ctrl+Z came too late to tell";
    ASSERT_TRUE(HandledAllSent(d, input)) << d.DescribeLastFrame();
    EXPECT_TRUE(d.Last().Find("add_route") != nullptr && d.Last().All("route_name").empty())
        << "the added route stayed; " << d.DescribeLastFrame();
    // The click did add the route, and the undo kept it: redo brings it back.
    input.Tap(XK_y, {XK_Control_L});
    EXPECT_TRUE(d.WaitFor([](const Dump& dump) { return dump.All("route_name").size() == 1; }))
        << "redo brought back no route; " << d.DescribeLastFrame();
}

// What the program showed after it was started and the start-up toasts
// (no session bus, no JACK server) that lie over the panes have faded:
// the newest dump once nothing more is drawn.
std::optional<Dump> StillAfterTheToasts(Driver& d, const std::function<bool(const Dump&)>& drawn)
{
    const std::optional<Dump> first = d.WaitFor(drawn, std::chrono::seconds(60));
    if (!first)
        return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(6500));
    if (!RealInput::WaitUntilStill(d, std::chrono::milliseconds(500), std::chrono::seconds(40)) || !drawn(d.Last()))
        return std::nullopt;
    return d.Last();
}

TEST_F(QuickInputEndToEndTest, ATabDraggedAndLetGoInOneGoDocksWhereItWasLetGo)
{
    ASSERT_TRUE(StartProgram());
    Driver& d = *driver;
    const auto laidOut = [](const Dump& dump) {
        const DumpItem* ports = RealInput::Tab(dump, "midi_ports");
        return RealInput::Tab(dump, "routing") != nullptr && ports != nullptr &&
               dump.Find("dock_drop_box", ports->key) != nullptr;
    };
    ASSERT_TRUE(StillAfterTheToasts(d, laidOut)) << "the panes were never drawn; " << d.DescribeLastFrame();
    ASSERT_TRUE(FocusProgramWindow());
    // The log opens as a second tab of the routing pane: moving it leaves
    // every pane where it is.
    input.Tap(XK_8, {XK_Control_L});
    ASSERT_TRUE(d.WaitFor([](const Dump& dump) {
        const DumpItem* log = RealInput::Tab(dump, "log");
        const DumpItem* routing = RealInput::Tab(dump, "routing");
        return log != nullptr && routing != nullptr && log->y0 == routing->y0;
    })) << "the log did not open beside the routing window; " << d.DescribeLastFrame();

    struct Case {
        const char* name;
        // Where the log's tab is let go.
        std::function<std::pair<float, float>(const Dump&)> target;
        // Whether a dump shows the log's tab in that pane.
        std::function<bool(const Dump&)> docked;
    };
    const auto besideTab = [](const char* id) {
        return [id](const Dump& dump) {
            const DumpItem* log = RealInput::Tab(dump, "log");
            const DumpItem* tab = RealInput::Tab(dump, id);
            const DumpItem* ports = RealInput::Tab(dump, "midi_ports");
            if (log == nullptr || tab == nullptr || ports == nullptr || log->y0 != tab->y0)
                return false;
            // The strips of the upper panes lie in one row: the ports pane's
            // starts at its first tab.
            return std::string(id) == "midi_ports" ? log->x0 > ports->x0 : log->x1 <= ports->x0;
        };
    };
    const std::vector<Case> cases = {
        {"from the upper left pane onto the middle of the MIDI ports pane",
         [](const Dump& dump) {
             const DumpItem* box = dump.Find("dock_drop_box", RealInput::Tab(dump, "midi_ports")->key);
             return std::make_pair(box->CenterX(), box->CenterY());
         },
         besideTab("midi_ports")},
        {"from there back onto the routing pane's tab strip",
         [](const Dump& dump) {
             const DumpItem* routing = RealInput::Tab(dump, "routing");
             return std::make_pair(routing->CenterX(), routing->CenterY());
         },
         besideTab("routing")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(RealInput::WaitUntilStill(d, std::chrono::milliseconds(300))) << d.DescribeLastFrame();
        const Dump before = d.Last();
        const DumpItem* log = RealInput::Tab(before, "log");
        ASSERT_NE(log, nullptr) << d.DescribeLastFrame();
        const auto [toX, toY] = c.target(before);
        // The press on the tab, six moves and the release, in one go.
        std::vector<std::pair<int, int>> path = {{before.windowX + static_cast<int>(std::lround(log->CenterX())),
                                                  before.windowY + static_cast<int>(std::lround(log->CenterY()))}};
        for (const auto& point : Path(before, log->CenterX(), log->CenterY(), toX, toY, 6))
            path.push_back(point);
        input.Flick(path, true);
        EXPECT_TRUE(d.WaitFor(
            [&](const Dump& dump) { return !dump.buttons[0] && dump.All("floating_window").empty() && c.docked(dump); },
            std::chrono::seconds(15)))
            << "the log did not dock there; " << d.DescribeLastFrame()
            << (d.Last().All("floating_window").empty() ? "" : " (a window floats)");
    }
    EXPECT_TRUE(StopProgram());
}

// The rows of the MIDI ports list in sight: each port's key and the top of
// its row.
std::vector<std::pair<std::uint64_t, float>> PortRows(const Dump& dump)
{
    std::vector<std::pair<std::uint64_t, float>> rows;
    for (const DumpItem* row : dump.All("port_endpoint"))
        rows.emplace_back(row->key, row->y0);
    std::sort(rows.begin(), rows.end());
    return rows;
}

TEST_F(QuickInputEndToEndTest, TheWheelTurnedBehindAClickAndAMoveScrollsThePaneItTurnedOver)
{
    // The smallest window: the ports list and the keyboard pane both scroll.
    std::ofstream(AppDir() / "window.json") << R"({"width": 720, "height": 480, "x": 0, "y": 0})";
    input.MoveTo(1200, 780);
    ASSERT_TRUE(StartProgram());
    Driver& d = *driver;
    const auto drawn = [](const Dump& dump) {
        for (const DumpItem* row : dump.All("port_endpoint"))
            if (row->WhollyShown())
                return dump.Find("keyboard_velocity") != nullptr;
        return false;
    };
    const std::optional<Dump> still = StillAfterTheToasts(d, drawn);
    ASSERT_TRUE(still) << "the ports list and the keyboard were never drawn; " << d.DescribeLastFrame();
    ASSERT_TRUE(FocusProgramWindow());
    const std::vector<std::pair<std::uint64_t, float>> rows = PortRows(*still);
    const DumpItem* row = nullptr;
    for (const DumpItem* shown : still->All("port_endpoint"))
        if (row == nullptr && shown->WhollyShown())
            row = shown;
    const DumpItem knob = *still->Find("keyboard_velocity");

    // A click on a row of the ports list, a move onto the keyboard pane's
    // velocity knob and three notches down, in one go.
    using Input = RealInput::XTestInput;
    const auto at = [&](float x, float y) {
        return Input::MoveStep(still->windowX + static_cast<int>(std::lround(x)),
                               still->windowY + static_cast<int>(std::lround(y)));
    };
    std::vector<Input::Step> gesture = {at(row->CenterX(), row->CenterY()), Input::DownStep(), Input::UpStep(),
                                        at(knob.CenterX(), knob.CenterY())};
    for (int notch = 0; notch < 3; ++notch) {
        gesture.push_back(Input::DownStep(5));
        gesture.push_back(Input::UpStep(5));
    }
    input.Send(gesture);
    const auto knobMoved = [&](const Dump& dump) {
        const DumpItem* now = dump.Find("keyboard_velocity");
        return now == nullptr || now->y0 < knob.y0 - 1.0f;
    };
    EXPECT_TRUE(d.WaitFor(knobMoved, std::chrono::seconds(10))) << "the keyboard pane did not scroll; " << d.DescribeLastFrame();
    ASSERT_TRUE(RealInput::WaitUntilStill(d, std::chrono::milliseconds(500))) << d.DescribeLastFrame();
    EXPECT_EQ(PortRows(d.Last()), rows) << "the ports list scrolled; " << d.DescribeLastFrame();

    // The list could scroll: the same notches over it do.
    float px = 0.0f;
    float py = 0.0f;
    ASSERT_TRUE(d.PointAtItem("port_endpoint", row->key, px, py));
    input.Send({Input::DownStep(5), Input::UpStep(5), Input::DownStep(5), Input::UpStep(5)});
    EXPECT_TRUE(d.WaitFor([&](const Dump& dump) { return PortRows(dump) != rows; }, std::chrono::seconds(10)))
        << "the ports list does not scroll here: nothing above was shown; " << d.DescribeLastFrame();
    EXPECT_TRUE(StopProgram());
}

} // namespace
