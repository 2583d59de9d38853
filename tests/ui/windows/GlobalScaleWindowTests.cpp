#include "ui/WidgetTestSupport.h"

#include <string>

#include "app/ProgramState.h"
#include "engine/Scales.h"
#include "model/EditorState.h"
#include "model/Hash.h"
#include "support/ItemProbeSupport.h"
#include "ui/DockLayout.h"
#include "ui/PianoKeyboard.h"
#include "ui/windows/GlobalScaleWindow.h"

namespace {

using GlobalScaleWindow::ShownForTesting;
using TavrinTest::ProbeCenter;

constexpr std::uint16_t kDMajor = 0xAD6; // D E F# G A B C#

class GlobalScaleWindowTest : public TavrinTest::WidgetTest {
protected:
    void SetUp() override
    {
        WidgetTest::SetUp();
        ProgramState::ResetForTesting();
        Dock::ResetForTesting();
        PianoKeyboard::ResetForTesting();
        GlobalScaleWindow::ResetForTesting();
        g_editorState = EditorState{};
        g_editorState.globalScaleVisible = true;
    }
    void TearDown() override
    {
        GlobalScaleWindow::ResetForTesting();
        PianoKeyboard::ResetForTesting();
        Dock::ResetForTesting();
        ProgramState::ResetForTesting();
        g_editorState = EditorState{};
        WidgetTest::TearDown();
    }

    static void Draw() { RenderGlobalScaleWindow(); }

    static std::uint16_t KeyboardPitchClasses()
    {
        return static_cast<std::uint16_t>(g_globalScaleKeyboardMask.m0 & 0x0FFF);
    }

    TavrinTest::ItemProbeScope probe;
};

TEST_F(GlobalScaleWindowTest, ChoosingMajorThenRootDSetsBothMasks)
{
    // Notes the pitch classes do not cover keep their state.
    g_globalScaleKeyboardMask.m0 &= ~(std::uint64_t{1} << 40);
    g_globalScaleKeyboardMask.m1 = 0x1234;
    ui->Frames(2, Draw);

    ui->Click(ProbeCenter("global_scale_type"), Draw);
    ui->Click(ProbeCenter("filtered_popup_row", 1), Draw); // "Main / Major"
    ui->Frame(Draw);
    EXPECT_EQ(g_editorState.globalScaleType, 1);
    EXPECT_EQ(g_globalScalePitchMask.load(), 0xAB5);
    EXPECT_EQ(ShownForTesting().typeLabel, "Main / Major");

    ui->Click(ProbeCenter("global_scale_root"), Draw);
    ui->Click(ProbeCenter("filtered_popup_row", 2), Draw); // "D"
    ui->Frame(Draw);
    EXPECT_EQ(g_editorState.globalScaleRoot, 2);
    EXPECT_EQ(g_globalScalePitchMask.load(), kDMajor);
    EXPECT_EQ(KeyboardPitchClasses(), kDMajor);
    EXPECT_EQ(g_globalScaleKeyboardMask.m0 >> 12, (~std::uint64_t{0} >> 12) & ~(std::uint64_t{1} << 28));
    EXPECT_EQ(g_globalScaleKeyboardMask.m1, 0x1234u);
    EXPECT_EQ(g_globalScaleKeyboardMask.min, 0);
    EXPECT_EQ(g_globalScaleKeyboardMask.max, 11);
    EXPECT_EQ(g_globalScaleRoot.load(), 2);
    EXPECT_EQ(ShownForTesting().rootLabel, "D");
    EXPECT_EQ(ShownForTesting().typeLabel, "Main / Major");
}

TEST_F(GlobalScaleWindowTest, TheLabelNamesTheScaleThePitchMaskHolds)
{
    g_editorState.globalScaleRoot = 2;
    g_editorState.globalScaleType = 1;
    g_globalScalePitchMask.store(kDMajor);
    ui->Frames(2, Draw);
    ASSERT_EQ(KeyboardPitchClasses(), kDMajor);

    // A key toggled on the keyboard (its set is what the keyboard edits)
    // leaves the named scales; toggling it back returns.
    g_globalScaleKeyboardMask.m0 ^= 1u << 3; // D#
    ui->Frames(2, Draw);
    EXPECT_EQ(g_globalScalePitchMask.load(), kDMajor | 8u);
    EXPECT_EQ(ShownForTesting().typeLabel, "Custom");
    g_globalScaleKeyboardMask.m0 ^= 1u << 3;
    ui->Frames(2, Draw);
    EXPECT_EQ(g_globalScalePitchMask.load(), kDMajor);
    EXPECT_EQ(ShownForTesting().typeLabel, "Main / Major");

    // Set elsewhere (a preset load, undo): mirrored on the next frame, named
    // after the first scale that matches, the stored type untouched.
    const std::uint16_t dDorian = Tavrin::GetAbsoluteNoteScalePitchMask(2, 5);
    g_globalScalePitchMask.store(dDorian);
    ui->Frames(2, Draw);
    EXPECT_EQ(KeyboardPitchClasses(), dDorian);
    EXPECT_EQ(ShownForTesting().typeLabel, "Modes / Dorian");
    EXPECT_EQ(g_editorState.globalScaleType, 1);
}

TEST_F(GlobalScaleWindowTest, ShownScalePrefersTheStoredTypeAndTakesTheRootModulo12)
{
    const std::uint16_t cMajor = 0xAB5;
    struct Case {
        int storedType;
        int root;
        std::uint16_t mask;
        int shown;
    };
    const Case cases[] = {
        {1, 0, cMajor, 1},
        {21, 0, cMajor, 21},  // Ionian is the stored type: it wins over Major
        {5, 0, cMajor, 1},    // stored Dorian does not match: the first that does
        {1, 14, kDMajor, 1},  // root 14 counts as D
        {200, 0, 0x589, 119}, // a type past the table is its last scale
        {1, 0, 0x001, -1},    // no named scale
    };
    for (const Case& c : cases)
        EXPECT_EQ(GlobalScaleWindow::ShownScaleIndex(static_cast<std::uint8_t>(c.storedType),
                                                     static_cast<std::uint8_t>(c.root), c.mask),
                  c.shown)
            << c.storedType << " " << c.root;
}

TEST_F(GlobalScaleWindowTest, DrawingAnOddStoredStateChangesNothingStored)
{
    // A hand-edited "editor.json"; start-up hands its root to the engine.
    g_editorState.globalScaleRoot = 14;
    g_editorState.globalScaleType = 200;
    g_globalScaleRoot.store(14);
    g_globalScalePitchMask.store(0x0123);
    const std::uint64_t editorHash = HashEditorState();
    const std::uint64_t routesHash = HashAllRoutes(false);
    ui->Frames(12, Draw);
    EXPECT_EQ(HashEditorState(), editorHash);
    EXPECT_EQ(HashAllRoutes(false), routesHash);
    EXPECT_EQ(g_globalScalePitchMask.load(), 0x0123);
    // What is shown is what sounds: the root modulo 12.
    EXPECT_EQ(ShownForTesting().rootLabel, "D");
    EXPECT_EQ(ShownForTesting().typeLabel, "Custom");
}

TEST_F(GlobalScaleWindowTest, LockTogglesAndItsTooltipTellsTheNewState)
{
    ui->Frames(2, Draw);
    ui->Click(ProbeCenter("global_scale_lock"), Draw);
    for (int i = 0; i < 20; ++i)
        ui->Frame(Draw);
    EXPECT_TRUE(g_editorState.globalScaleLocked);
    EXPECT_EQ(Tooltip::LastTextForTesting(), Tavrin::Localization::Get("global_scale.locked"));
    ui->Click(ProbeCenter("global_scale_lock"), Draw);
    for (int i = 0; i < 20; ++i)
        ui->Frame(Draw);
    EXPECT_FALSE(g_editorState.globalScaleLocked);
    EXPECT_EQ(Tooltip::LastTextForTesting(), Tavrin::Localization::Get("global_scale.unlocked"));
}

} // namespace
