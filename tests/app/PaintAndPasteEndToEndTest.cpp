// The real program on an X server of its own, driven through XTEST: quick
// paint strokes over a modifier's channel buttons and over its key set's
// keyboard set everything the pointer passed, also the buttons and keys it
// crossed between two frames, as the editor shows and the stop's backup
// keeps; and a text pasted from another program's clipboard, in characters
// the font atlas did not have, shows with its own glyphs in the very first
// frame that draws it.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ProgramProcess.h"
#include "model/Presets.h"
#include "model/Route.h"
#include "ui/NoteNames.h"
// Last: Xlib defines macros (None, Status, ...) that other headers would meet.
#include "ModifierEditorStart.h"

namespace {

using namespace ProgramTest;
using RealInput::Driver;
using RealInput::Dump;
using RealInput::DumpItem;
using ModifierEditorStart::ShownChannels;

using PaintAndPasteEndToEndTest = RealInput::DrivenProgramTest;

TEST_F(PaintAndPasteEndToEndTest, QuickStrokesPaintWhatThePointerPassedAndAPasteShowsAtOnce)
{
    // One route with one transpose on every channel and no key, loaded at the
    // start with its modifier editor open.
    const std::filesystem::path appDir = AppDir();
    const Route route = ModifierEditorStart::WriteRouteWithItsEditorOpen(appDir, "Paint", "Painted", 0xFFFF);

    ASSERT_TRUE(StartProgram());
    Driver& d = *driver;
    const auto buttons = d.WaitFor(
        [](const Dump& dump) {
            const auto shown = ShownChannels(dump);
            return shown && shown->size() == 16;
        },
        std::chrono::seconds(60));
    ASSERT_TRUE(buttons) << "the modifier editor's channel buttons were never drawn; " << d.DescribeLastFrame();
    ASSERT_TRUE(FocusProgramWindow());

    // Channels 9 to 12 in one move, 16 back to 14 in another: each crosses
    // buttons between two frames.
    // Each control is pointed at first: a pane still settling after the
    // wheel moves it.
    float px = 0.0f;
    float py = 0.0f;
    const DumpItem nine = *buttons->Find("channel_button", 8);
    ASSERT_TRUE(d.ScrollTo("channel_button", 15, nine.CenterX(), nine.CenterY()));
    ASSERT_TRUE(d.PointAtItem("channel_button", 8, px, py));
    const auto at = [&](int channel) { return *d.Last().Find("channel_button", static_cast<std::uint64_t>(channel - 1)); };
    ASSERT_TRUE(d.Drag(at(9).CenterX(), at(9).CenterY(), at(12).CenterX() - at(9).CenterX(), 0.0f, 1));
    ASSERT_TRUE(d.Drag(at(16).CenterX(), at(16).CenterY(), at(14).CenterX() - at(16).CenterX(), 0.0f, 1));
    const std::vector<int> expected = {1, 2, 3, 4, 5, 6, 7, 8, 13};
    EXPECT_TRUE(d.WaitFor([&](const Dump& dump) { return ShownChannels(dump) == expected; }))
        << "the editor shows other channels; " << d.DescribeLastFrame();

    // Along the white keys' lower half from C3 to C4 in one move: every white
    // key between is set, no black key.
    ASSERT_TRUE(d.ScrollTo("key_mask_keyboard", route.uniqueId, nine.CenterX(), nine.CenterY()));
    ASSERT_TRUE(d.PointAtItem("key_mask_keyboard", route.uniqueId, px, py));
    const DumpItem keyboard = *d.Last().Find("key_mask_keyboard", route.uniqueId);
    const auto whiteKeyX = [&](int note) { return ModifierEditorStart::WhiteKeyX(keyboard, note); };
    const float lowerHalf = keyboard.y0 + 0.85f * (keyboard.y1 - keyboard.y0);
    ASSERT_TRUE(d.Drag(whiteKeyX(60), lowerHalf, whiteKeyX(72) - whiteKeyX(60), 0.0f, 1));
    EXPECT_TRUE(d.WaitFor([&](const Dump& dump) {
        const DumpItem* keys = dump.Find("key_mask_keyboard", route.uniqueId);
        return keys != nullptr && keys->value == 8.0;
    })) << "the keyboard shows another number of keys; " << d.DescribeLastFrame();

    // Another program holds a text in characters no text on screen uses;
    // Ctrl+V pastes it into the save dialog's name. No frame draws it with a
    // missing glyph.
    RealInput::ClipboardOwner clipboard;
    std::string error;
    ASSERT_TRUE(clipboard.Hold(x.display, "钢琴", error)) << error;
    ASSERT_TRUE(d.WaitFor([](const Dump& dump) { return !dump.wantsText && !dump.buttons[0]; }));
    input.Tap(XK_s, {XK_Control_L});
    const auto dialog = d.WaitFor([](const Dump& dump) { return dump.wantsText && dump.Find("preset_name"); });
    ASSERT_TRUE(dialog) << "no save dialog with its name field focused; " << d.DescribeLastFrame();
    const std::uint64_t missingBefore = dialog->textsWithMissingGlyphs;
    input.Tap(XK_v, {XK_Control_L});
    const auto pasted = d.WaitFor([](const Dump& dump) {
        const DumpItem* name = dump.Find("preset_name");
        return name != nullptr && name->text.find("钢琴") != std::string::npos;
    });
    ASSERT_TRUE(pasted) << "nothing was pasted (" << clipboard.Reads() << " reads); " << d.DescribeLastFrame();
    EXPECT_EQ(pasted->textsWithMissingGlyphs, missingBefore) << "a frame drew the pasted text with a missing glyph";
    EXPECT_EQ(clipboard.Reads(), 1) << "the paste read the clipboard once";

    // The stop backs the edited routes up: the masks as painted.
    ASSERT_TRUE(StopProgram());
    std::vector<std::filesystem::path> backups;
    for (const auto& entry : std::filesystem::directory_iterator(appDir / Tavrin::kBackupsFolderName))
        backups.push_back(entry.path());
    ASSERT_FALSE(backups.empty()) << "no backup";
    std::sort(backups.begin(), backups.end());
    const nlohmann::json saved = nlohmann::json::parse(ReadText(backups.back()));
    const Route kept = saved.at("routes").at(0).get<Route>();
    ASSERT_EQ(kept.modifiers.size(), 1u);
    EXPECT_EQ(kept.modifiers[0].channelMask, 0x10FF);
    std::vector<int> keys;
    for (int note = 0; note < 128; ++note)
        if (note < 64 ? (kept.modifiers[0].keyMask.m0 >> note) & 1 : (kept.modifiers[0].keyMask.m1 >> (note - 64)) & 1)
            keys.push_back(note);
    EXPECT_EQ(keys, (std::vector<int>{60, 62, 64, 65, 67, 69, 71, 72}));
}

} // namespace
