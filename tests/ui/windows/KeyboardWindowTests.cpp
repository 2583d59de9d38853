/*
 * Drives the on-screen keyboard window through headless frames and checks what it sends, stores
 * and shows. Tests set g_editorState and the held-note globals directly, draw frames, click
 * controls located by their ImGui id, then compare the messages from TakeKeyboardMessages, which
 * empties the queue as it reads. Controls can be looked up once the window has been drawn, so
 * frames come before Find. The channel setting counts from 1 while messages and the held-note
 * globals count from 0: setting 3 is channel 2 in a message.
 */
#include "ui/windows/KeyboardWindow.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/Localization.h"
#include "model/Hash.h"
#include "support/ItemProbeSupport.h"
#include "support/KeyboardMessages.h"
#include "ui/Knob.h"
#include "ui/Monitoring.h"
#include "ui/windows/ToolWindowTestSupport.h"
#include "ui/windows/VisualizerWindow.h"

namespace {

using TavrinTest::KeyboardMessage;
using TavrinTest::TakeKeyboardMessages;

// Adds to the tool window fixture a way to draw the keyboard in its dock, to find and click its
// controls, and to fake held notes and highlights.
class KeyboardWindowTest : public TavrinTest::ToolWindowTest {
protected:
    // The base fixture is set up first and torn down last, so the keyboard window's state is reset
    // while the test environment still stands.
    void SetUp() override
    {
        ToolWindowTest::SetUp();
        KeyboardWindow::ResetForTesting();
    }
    void TearDown() override
    {
        KeyboardWindow::ResetForTesting();
        ToolWindowTest::TearDown();
    }

    // The frame's part that matters here: the dock layout with the keyboard
    // and the visualizer.
    static void DrawFrame()
    {
        // The dock layout is begun before the two windows are rendered and ended after them, so
        // both can take their place in it.
        Tavrin::MainFrame::LayOutDockSpace();
        RenderKeyboardWindow();
        RenderVisualizerWindow();
        Dock::EndLayout();
    }

    // ImGui hashes a window name from "###" onwards, so this finds the window whatever visible
    // title stands in front.
    static const char* Title() { return "###onscreen_keyboard"; }
    // The full name, visible title included, which Find needs as the root of its id path. It is
    // empty until the window has been drawn once.
    static std::string WindowName()
    {
        const ImGuiWindow* window = ImGui::FindWindowByName(Title());
        return window != nullptr ? window->Name : std::string();
    }

    // The line through the control row's buttons and knob faces.
    float ControlRowY() const
    {
        // The window must already exist here, so at least one frame has to be drawn before.
        const ImGuiWindow* window = ImGui::FindWindowByName(Title());
        const float L = ImGui::GetTextLineHeight();
        // Half a small knob below the top of the row, which starts an eighth of a text line under
        // the content start. With a 16 px line and a 24 px knob that is 2 + 12 = 14 px down.
        return window->DC.CursorStartPos.y + L / 8.0f + KnobDiameter(KnobMode::Small) / 2.0f;
    }

    // Where a control of the window answers the mouse.
    ImVec2 Find(std::initializer_list<std::variant<const char*, int>> path)
    {
        const std::string name = WindowName();
        const ImGuiID id = IdPath(name.c_str(), path);
        const ImGuiWindow* window = ImGui::FindWindowByName(Title());
        // Searches along the row's centre line from the window's left edge to its right edge, so a
        // control on a wrapped second row would not be met.
        const auto at = FindAlongLine(id, ControlRowY(), window->Pos.x, window->Pos.x + window->Size.x,
                                      [] { DrawFrame(); });
        // A non-void function cannot use ASSERT, so a missing control is recorded as a failure and
        // a point far off the screen is returned, where a following click hits no control.
        EXPECT_TRUE(at.has_value());
        return at.value_or(ImVec2(-1000.0f, -1000.0f));
    }

    void Click(ImVec2 at) { ui->Click(at, [] { DrawFrame(); }); }
    void ShiftClick(ImVec2 at)
    {
        // Shift is let go again afterwards, otherwise later plain clicks in the same test would
        // count as Shift-clicks.
        ui->SetModifiers(false, true);
        Click(at);
        ui->SetModifiers(false, false);
    }

    // Puts a pressed note, two latched notes and the pedal down on channel 2 by writing the
    // globals. No note-on is sent, so the messages that follow are the releases alone.
    static void HoldEverything()
    {
        g_onscreenKeyboardNote = {64, 2};
        g_latchedOnscreenKeyboardNotes = {{60, 2, 60}, {67, 2, 67}};
        g_onscreenKeyboardSustainChannel = 2;
    }
    // The order counts, as the vectors are compared element by element: the pressed note, the
    // latched notes in list order, then the pedal as controller 64 with value 0.
    static std::vector<KeyboardMessage> EverythingReleased()
    {
        return {KeyboardMessage::Off(64, 2), KeyboardMessage::Off(60, 2), KeyboardMessage::Off(67, 2),
                KeyboardMessage::Cc(64, 0, 2)};
    }

    // A highlight of route 1 with the same note sent and received. With held false the note is
    // still listed but no longer down.
    static KeyHighlight Held(int note, bool held = true)
    {
        KeyHighlight highlight;
        highlight.stages.stages[kNoteStageSent].note = static_cast<std::uint8_t>(note);
        highlight.stages.stages[kNoteStageReceived].note = static_cast<std::uint8_t>(note);
        highlight.routeUniqueId = 1;
        highlight.held = held;
        return highlight;
    }
};

TEST_F(KeyboardWindowTest, NothingStaysHeldWhereTheKeyboardCannotBeSeen)
{
    // Setting 3 matches channel 2. With another channel the pedal would be lifted by the channel
    // change, and the test would no longer show that hiding lifts it.
    g_editorState.onscreenKeyboardChannel = 3; // where HoldEverything's pedal went down
    ui->Frames(2, [] { DrawFrame(); });
    // Shown: the latched notes and the pedal stay down.
    g_latchedOnscreenKeyboardNotes = {{60, 2, 60}};
    g_onscreenKeyboardSustainChannel = 2;
    ui->Frames(2, [] { DrawFrame(); });
    EXPECT_TRUE(TakeKeyboardMessages().empty());

    // Hidden by its flag (the views menu).
    HoldEverything();
    g_editorState.keyboardVisible = false;
    // One frame must be enough: the releases are due in the first frame in which the keyboard is
    // not seen.
    ui->Frame([] { DrawFrame(); });
    EXPECT_EQ(TakeKeyboardMessages(), EverythingReleased());
    g_editorState.keyboardVisible = true;
    ui->Frames(2, [] { DrawFrame(); });

    // Behind another tab of its pane.
    const ImGuiID pane = Dock::GetWindowNode("onscreen_keyboard");
    // The pane is needed as the docking target below; 0 would mean the keyboard is not docked.
    ASSERT_NE(pane, 0u);
    g_editorState.visualizerVisible = true;
    Dock::DockWindow("visualizer", pane);
    Dock::FocusWindow("visualizer");
    ui->Frames(2, [] { DrawFrame(); });
    // Makes sure the visualizer's tab really covers the keyboard before the notes are held, while
    // keyboardVisible stays true.
    ASSERT_EQ(Dock::GetNodeInfo(pane).selected, "visualizer");
    HoldEverything();
    ui->Frame([] { DrawFrame(); });
    EXPECT_EQ(TakeKeyboardMessages(), EverythingReleased());

    // Floating and collapsed.
    Dock::ResetForTesting();
    // Drawn without the dock layout, the window floats. That alone must release nothing, hence the
    // empty queue before the collapse.
    ui->Frames(2, [] { RenderKeyboardWindow(); });
    EXPECT_TRUE(TakeKeyboardMessages().empty());
    HoldEverything();
    ui->Frame([] {
        // Applies to the next window begun, so it has to stand directly before the render call.
        ImGui::SetNextWindowCollapsed(true);
        RenderKeyboardWindow();
    });
    EXPECT_EQ(TakeKeyboardMessages(), EverythingReleased());
    // -1 stands for no pedal down. The state has to be cleared along with the sending, or the next
    // frame would release the same notes again.
    EXPECT_EQ(g_onscreenKeyboardSustainChannel, -1);
    EXPECT_TRUE(g_latchedOnscreenKeyboardNotes.empty());
}

TEST_F(KeyboardWindowTest, LatchSwitchedOffReleasesTheLatchedNotes)
{
    g_editorState.onscreenKeyboardLatch = true;
    ui->Frames(2, [] { DrawFrame(); });
    // Located before any note is latched, so the frames drawn during the search cannot affect the
    // notes under test.
    const ImVec2 latch = Find({"##tool_Latch"});
    g_latchedOnscreenKeyboardNotes = {{60, 0, 60}, {72, 0, 72}};
    // Empties the queue, so the next comparison sees what the click caused and nothing earlier.
    TakeKeyboardMessages();

    Click(latch);
    EXPECT_FALSE(g_editorState.onscreenKeyboardLatch);
    EXPECT_EQ(TakeKeyboardMessages(), (std::vector<KeyboardMessage>{KeyboardMessage::Off(60), KeyboardMessage::Off(72)}));

    Click(latch);
    EXPECT_TRUE(g_editorState.onscreenKeyboardLatch);
    // Switching latch on again sends nothing, as the list was emptied when it went off.
    EXPECT_TRUE(TakeKeyboardMessages().empty());
}

TEST_F(KeyboardWindowTest, SustainGoesDownOnTheChannelAndFollowsAChannelChange)
{
    g_editorState.onscreenKeyboardChannel = 3;
    ui->Frames(2, [] { DrawFrame(); });
    const ImVec2 sustain = Find({"##tool_Sustain"});
    TakeKeyboardMessages();

    Click(sustain);
    // Controller 64 is the sustain pedal: 127 presses it, 0 lifts it.
    EXPECT_EQ(TakeKeyboardMessages(), std::vector<KeyboardMessage>{KeyboardMessage::Cc(64, 127, 2)});
    EXPECT_EQ(g_onscreenKeyboardSustainChannel, 2);
    Click(sustain);
    EXPECT_EQ(TakeKeyboardMessages(), std::vector<KeyboardMessage>{KeyboardMessage::Cc(64, 0, 2)});
    EXPECT_EQ(g_onscreenKeyboardSustainChannel, -1);

    // Down, then the channel changes: the next frame lifts it where it went down.
    Click(sustain);
    TakeKeyboardMessages();
    g_editorState.onscreenKeyboardChannel = 9;
    ui->Frame([] { DrawFrame(); });
    // The lift goes to channel 2, where the pedal went down, and not to 8, which setting 9 means.
    // Sent there, it would leave the old channel sustaining.
    EXPECT_EQ(TakeKeyboardMessages(), std::vector<KeyboardMessage>{KeyboardMessage::Cc(64, 0, 2)});
    EXPECT_EQ(g_onscreenKeyboardSustainChannel, -1);
    ui->Frames(2, [] { DrawFrame(); });
    // The pedal is not pressed anew on the new channel.
    EXPECT_TRUE(TakeKeyboardMessages().empty());
}

TEST_F(KeyboardWindowTest, ResetReleasesAllAndRestoresTheDefaults)
{
    EditorState& s = g_editorState;
    s.onscreenKeyboardVelocity = 40;
    s.onscreenKeyboardRandomVelocityMin = -5;
    s.onscreenKeyboardRandomVelocityMax = 9;
    s.onscreenKeyboardChannel = 3;
    s.onscreenKeyboardLatch = true;
    s.onscreenKeyboardMonitoring = {kMonitorNoRoute, kMonitorWholeRoute, false};
    s.onscreenKeyboardPlaybackUniqueId = 0;
    s.onscreenKeyboardTranspose = 12;
    s.onscreenKeyboardFirstNote = 30;
    s.onscreenKeyboardLastNote = 50;
    ui->Frames(2, [] { DrawFrame(); });
    const ImVec2 reset = Find({"##tool_Reset"});
    // Sounding note 61 on channel 2 from key 49: the transpose of 12 is already in the first
    // number. The release must name 61, even though the reset also clears the transpose.
    g_latchedOnscreenKeyboardNotes = {{61, 2, 49}};
    g_onscreenKeyboardSustainChannel = 2;
    TakeKeyboardMessages();

    Click(reset);
    EXPECT_EQ(TakeKeyboardMessages(),
              (std::vector<KeyboardMessage>{KeyboardMessage::Off(61, 2), KeyboardMessage::Cc(64, 0, 2)}));
    // The whole state is compared, so a setting that the reset misses shows up. Route states and
    // the window's visibility are copied from the live state and so take no part in the
    // comparison.
    EditorState defaults;
    defaults.routeStates = s.routeStates;
    defaults.keyboardVisible = s.keyboardVisible;
    EXPECT_EQ(s, defaults);
}

TEST_F(KeyboardWindowTest, DrawingWritesNoSettingButEditsStoreTheirKnob)
{
    EditorState& s = g_editorState;
    // These values lie outside what the controls offer. Drawing has to cope with them without
    // writing a corrected value back.
    s.onscreenKeyboardVelocity = 300;
    s.onscreenKeyboardRandomVelocityMin = 20; // reversed: used as -30..20
    s.onscreenKeyboardRandomVelocityMax = -30;
    s.onscreenKeyboardChannel = 0;
    s.onscreenKeyboardTranspose = 99;
    s.onscreenKeyboardFirstNote = 110;
    s.onscreenKeyboardLastNote = 400;
    const std::uint64_t before = HashEditorState();
    ui->SetMousePos(ImVec2(640, 700)); // over the keyboard window, clicking nothing
    ui->Frames(12, [] { DrawFrame(); });
    EXPECT_EQ(HashEditorState(), before);

    // A Shift-click resets the random range: now both bounds are stored.
    const char* random = Tavrin::Localization::Get("keyboard.random_velocity_label");
    ShiftClick(Find({"velocity_controls", 1, random, "##bipolar_knob"}));
    EXPECT_EQ(s.onscreenKeyboardRandomVelocityMin, 0);
    EXPECT_EQ(s.onscreenKeyboardRandomVelocityMax, 0);
    // Editing one knob leaves its neighbour's odd value of 300 as it was.
    EXPECT_EQ(s.onscreenKeyboardVelocity, 300);

    // The end knob's list starts at the first note; past 108 its default is
    // its first entry.
    const char* end = Tavrin::Localization::Get("keyboard.range_end_label");
    ShiftClick(Find({"range_controls", 1, end, "##knob"}));
    // With the first note at 110 the list has no 108, so the reset takes 110 in place of the
    // stored 400.
    EXPECT_EQ(s.onscreenKeyboardLastNote, 110);
    EXPECT_EQ(s.onscreenKeyboardFirstNote, 110);
    EXPECT_EQ(s.onscreenKeyboardChannel, 0);
    EXPECT_EQ(s.onscreenKeyboardTranspose, 99);
}

TEST_F(KeyboardWindowTest, PlaybackAndMonitoringAreChosenFromTheirPopups)
{
    // Has to live while the popups are drawn, since ProbeCenter looks up the rows recorded then.
    TavrinTest::ItemProbeScope probe;
    // Two routes of one name: the second one's row is its own.
    Route first;
    first.uniqueId = 100;
    first.name = "Twin";
    Route second = first;
    second.uniqueId = 200;
    g_routes = {first, second};
    ui->Frames(2, [] { DrawFrame(); });

    Click(Find({"keyboard_playback", "##tool_No playback"}));
    Click(TavrinTest::ProbeCenter("filtered_popup_row", 1));
    EXPECT_EQ(g_editorState.onscreenKeyboardPlaybackUniqueId, 0u);
    ui->Frames(2, [] { DrawFrame(); });

    // All, none, then each route.
    Click(Find({"monitoring", "##tool_All Routes"}));
    // Rows count from 0: all routes, none, route 100, route 200. Row 3 is thus the second twin,
    // which its name alone could not tell apart.
    Click(TavrinTest::ProbeCenter("filtered_popup_row", 3));
    EXPECT_EQ(g_editorState.onscreenKeyboardMonitoring, (MonitoringTarget{200, kMonitorWholeRoute, false}));
    ui->Frames(2, [] { DrawFrame(); });
    // Further frames must keep id 200 and not fall back to the first route of that name.
    EXPECT_EQ(g_editorState.onscreenKeyboardMonitoring, (MonitoringTarget{200, kMonitorWholeRoute, false}));
}

TEST_F(KeyboardWindowTest, InTheSmallestMainWindowTheControlRowWrapsAndTheWindowScrollsToThePiano)
{
    // The visualizer holds the upper part of the default layout.
    g_editorState.visualizerVisible = true;
    // Set before drawing; several frames then give the layout and the scroll ranges, which ImGui
    // works out from the previous frame, time to settle.
    ui->IO().DisplaySize = ImVec2(720.0f, 480.0f);
    ui->Frames(4, [] { DrawFrame(); });
    const ImGuiWindow* window = ImGui::FindWindowByName(Title());
    ASSERT_NE(window, nullptr);
    // Every control of the row within the window's width, nothing to scroll
    // sideways to: the row wrapped.
    EXPECT_EQ(window->ScrollMax.x, 0.0f);
    // Half a pixel is allowed for rounding.
    EXPECT_LE(window->ContentSize.x, window->ContentRegionRect.GetWidth() + 0.5f);
    // The pane is lower than the row and the keyboard below it: the window
    // scrolls to them instead of squeezing them to nothing.
    EXPECT_GT(window->ScrollMax.y, 0.0f);
    const ImGuiWindow* content = nullptr;
    // ImGui builds a child window's name from its parent's name, its own and an id, so the child
    // is found by parent and part of the name.
    for (ImGuiWindow* child : GImGui->Windows)
        if (child->ParentWindow == window && std::string(child->Name).find("KeyboardContent") != std::string::npos)
            content = child;
    ASSERT_NE(content, nullptr);
    // The keyboard area keeps a height of at least three text lines.
    EXPECT_GE(content->Size.y, 3.0f * ImGui::GetTextLineHeightWithSpacing() - 0.5f);
}

TEST_F(KeyboardWindowTest, NotesLineNamesTheChordElseTheSortedNotes)
{
    // A default target covers all routes.
    const MonitoringTarget all;
    EXPECT_EQ(KeyboardWindow::NotesLine(all), "No notes");

    // Given out of order, with 71 already released. Counting it would add a B to C, E and G, and
    // the chord would no longer be plain C major.
    g_keyHighlights = {Held(67), Held(60), Held(64), Held(71, false)};
    EXPECT_EQ(KeyboardWindow::NotesLine(all), "Chord: C major");

    // Two highlights each (two outputs), no chord: names once, ascending.
    g_keyHighlights = {Held(62), Held(60), Held(62), Held(60)};
    EXPECT_EQ(KeyboardWindow::NotesLine(all), "Notes: C3, D3");

    EXPECT_EQ(KeyboardWindow::NotesLine({kMonitorNoRoute, kMonitorWholeRoute, false}), "No notes");
    // The highlights belong to route 1, so a target of route 2 finds none.
    EXPECT_EQ(KeyboardWindow::NotesLine({2, kMonitorWholeRoute, false}), "No notes");
    EXPECT_EQ(KeyboardWindow::NotesLine({1, kMonitorWholeRoute, false}), "Notes: C3, D3");
}

} // namespace
