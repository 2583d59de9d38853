/*
 * Covers a route's settings and trigger sections: renaming, the modifier button, voice splitting,
 * and the rows that edit, fire and remove triggers. Tests draw a section through Settings() or
 * Triggers(), act by click or key, and compare the stored route with what is shown. Shown() gives
 * a trigger row as it was drawn, which may differ from the stored trigger when that holds an
 * out-of-range value. Route hashes taken before and after frames show that drawing does not write
 * to the route.
 */
#include "ui/routing/RouteSectionTestSupport.h"

#include <SDL_scancode.h>

#include <string>

#include "model/Hash.h"
#include "ui/Theme.h"

namespace {

using TavrinTest::kBoth;
using TavrinTest::kOutA;
using TavrinTest::kOutB;
using TavrinTest::kOutOff;
using TavrinTest::kUnknown;
using TavrinTest::ProbeCenter;
using RouteSettingsSection::ShownTriggersForTesting;

class RouteSettingsSectionTest : public TavrinTest::RouteSectionTest {
protected:
    std::function<void()> Settings() { return Body(DrawRouteSettingsSection); }
    std::function<void()> Triggers() { return Body(DrawRouteTriggersSection); }

    // A row that was not drawn is reported as a failure that does not stop the test, and a default
    // row is returned so the caller never reads past the end. That row is static because the
    // result is a reference.
    const RouteSettingsSection::ShownTrigger& Shown(std::size_t i)
    {
        static const RouteSettingsSection::ShownTrigger none;
        const auto& shown = ShownTriggersForTesting();
        if (i >= shown.size()) {
            ADD_FAILURE() << "trigger " << i << " not drawn";
            return none;
        }
        return shown[i];
    }

    // Opens the rename popup, whose field holds the current name, selected,
    // and types over it (an empty text erases it).
    void TypeNewName(const char* text)
    {
        const auto draw = Settings();
        ui->Frames(2, draw);
        ui->Click(ProbeCenter("rename_route", 7), draw);
        // The popup has to be open and its field ready before text is sent to it.
        ui->Frames(2, draw);
        // Adding an empty text would leave the selected name in place, so Backspace deletes the
        // selection instead.
        if (text[0] != '\0')
            ui->AddText(text);
        else
            ui->PressKey(SDL_SCANCODE_BACKSPACE, draw);
        ui->Frames(2, draw);
    }
};

TEST_F(RouteSettingsSectionTest, RenameSavesTheTextAsTypedAndAnyOtherCloseKeepsTheName)
{
    const auto draw = Settings();

    TypeNewName("Pads");
    ui->Click(ProbeCenter("rename_route_save", 7), draw);
    ui->Frames(2, draw);
    EXPECT_EQ(TheRoute().name, "Pads");
    EXPECT_FALSE(ItemProbe::DrawnInLastFrame("new_route_name", 7)) << "the popup closed";

    // A click outside, or one Escape while typing, closes the popup
    // without saving.
    TypeNewName("Lost");
    // This point lies inside the 900 by 700 window but away from the popup.
    ui->Click(ImVec2(850, 650), draw);
    ui->Frames(2, draw);
    EXPECT_EQ(TheRoute().name, "Pads");
    EXPECT_FALSE(ItemProbe::DrawnInLastFrame("new_route_name", 7));
    TypeNewName("Gone");
    ui->PressKey(SDL_SCANCODE_ESCAPE, draw);
    ui->Frames(2, draw);
    EXPECT_EQ(TheRoute().name, "Pads");
    EXPECT_FALSE(ItemProbe::DrawnInLastFrame("new_route_name", 7));

    // An empty text is a name too.
    TypeNewName("");
    ui->Click(ProbeCenter("rename_route_save", 7), draw);
    ui->Frames(2, draw);
    EXPECT_EQ(TheRoute().name, "");
}

// The tint needs both conditions: the route's modifier chain switched on and at least one modifier
// active in it.
TEST_F(RouteSettingsSectionTest, EditModifiersIsTintedOnlyWhileTheChainIsOnAndHasAnActiveModifier)
{
    struct Case {
        bool modifiersActive;
        bool anyActive;
        bool tinted;
    };
    const Case cases[] = {{true, true, true}, {true, false, false}, {false, true, false}, {false, false, false}};
    const auto draw = Settings();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.modifiersActive << c.anyActive);
        TheRoute().modifiersActive = c.modifiersActive;
        TheRoute().modifiers.assign(2, Tavrin::Modifier{});
        // The first modifier stays inactive in all cases, so the button is tinted only if the
        // section looks past the first entry.
        TheRoute().modifiers[0].active = false;
        TheRoute().modifiers[1].active = c.anyActive;
        ui->Frames(2, draw);
        const ItemProbe::Item* button = ItemProbe::Find("edit_modifiers", 7);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(DrawnInColour("sections", button->rect, g_uiContrastColors.accentText), c.tinted);
    }

    // A click opens and closes the route's modifier editor.
    ui->Click(ProbeCenter("edit_modifiers", 7), draw);
    EXPECT_TRUE(g_editorState.routeStates[7].editorVisible);
    ui->Click(ProbeCenter("edit_modifiers", 7), draw);
    EXPECT_FALSE(g_editorState.routeStates[7].editorVisible);
}

// A stored 7 is shown as the last choice, top down, but is not corrected to 2. Only a pick
// replaces it, and picking row 1 stores 1.
TEST_F(RouteSettingsSectionTest, VoiceSplittingAboveTwoShowsTheThirdChoiceAndIsKeptUntilPicked)
{
    TheRoute().voiceSplitting = 7;
    const auto draw = Settings();
    const std::uint64_t hash = HashRoute(TheRoute());
    ui->Frames(2, draw);
    ui->SetMousePos(ProbeCenter("voice_splitting", 7));
    ui->Frames(20, draw);
    EXPECT_EQ(Tooltip::LastTextForTesting(), std::string(Tavrin::Localization::Get("routing.top_down")) + "\n\n" +
                                                 Tavrin::Localization::Get("routing.voice_splitting_help"));
    EXPECT_EQ(TheRoute().voiceSplitting, 7);
    EXPECT_EQ(HashRoute(TheRoute()), hash);

    Pick(draw, "voice_splitting", 7, 1);
    EXPECT_EQ(TheRoute().voiceSplitting, 1);
}

// The add button is keyed by the route's id, while controls in a trigger row are keyed by the
// row's index. Notes are named with 60 as C3, so 64 reads E3.
TEST_F(RouteSettingsSectionTest, ANewTriggerShowsANoteC3At100ToAllOutputsAndSwitchingMessagesKeepsTheValues)
{
    const auto draw = Triggers();
    ui->Frames(2, draw);
    ui->Click(ProbeCenter("add_trigger", 7), draw);
    ui->Frames(2, draw);
    ASSERT_EQ(TheRoute().triggers.size(), 1u);
    EXPECT_EQ(TheRoute().triggers[0], RouteTrigger{});
    EXPECT_EQ(Shown(0).messageFace, "N");
    EXPECT_EQ(Shown(0).note, "C3");
    EXPECT_EQ(Shown(0).velocity, 100);
    EXPECT_EQ(Shown(0).output.face, "All");
    EXPECT_EQ(Shown(0).output.label, "All");

    TheRoute().triggers[0].note = 64;
    TheRoute().triggers[0].velocity = 90;
    // Note, control change and program change keep their values in separate fields. Switching to
    // CC shows controller 1 and value 127, and switching back brings out the 64 and 90 set above.
    Pick(draw, "trigger_message", 0, 1);
    EXPECT_EQ(TheRoute().triggers[0].message, RouteTriggerMessage::ControlChange);
    EXPECT_EQ(Shown(0).messageFace, "CC");
    EXPECT_EQ(Shown(0).controller, 1);
    EXPECT_EQ(Shown(0).value, 127);
    Pick(draw, "trigger_message", 0, 0);
    EXPECT_EQ(Shown(0).messageFace, "N");
    EXPECT_EQ(Shown(0).note, "E3");
    EXPECT_EQ(Shown(0).velocity, 90);
    Pick(draw, "trigger_message", 0, 2);
    EXPECT_EQ(Shown(0).messageFace, "PC");
    EXPECT_EQ(Shown(0).program, 0);
}

// Row 0 stands for all outputs, with id -1, which is the all-ones port id cast to a signed number.
// The other rows keep the order of the route's outputs.
TEST_F(RouteSettingsSectionTest, OutputsAreListedWhenKnownAvailableEnabledAndAbleToSend)
{
    // Unknown, unavailable and input-only ports are not listed; a port of
    // both directions is.
    TheRoute().outputs = {kOutA, kUnknown, kOutOff, TavrinTest::kInA, kBoth, kOutB};
    const std::vector<FilteredPopupItem> items = TriggerOutputItems(TheRoute());
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0].label, "All");
    EXPECT_EQ(items[0].id, -1);
    EXPECT_EQ(items[1].id, static_cast<std::int64_t>(kOutA));
    EXPECT_EQ(items[2].label, "Both");
    EXPECT_EQ(items[3].label, "Out B");

    struct Case {
        std::uint64_t output;
        const char* face;
        const char* label;
    };
    // The face is the port's position among the listed rows, not among the route's outputs: Both
    // is fifth in the route but shows 2, since three ports before it are left out. An id without a
    // row gets a question mark.
    const Case cases[] = {{~std::uint64_t{0}, "All", "All"},
                          {kOutA, "1", "Out A"},
                          {kBoth, "2", "Both"},
                          {kOutB, "3", "Out B"},
                          {kOutOff, "?", "Missing port"},
                          {kUnknown, "?", "Missing port"}};
    for (const Case& c : cases) {
        const TriggerOutputLook look = TriggerOutputLookOf(items, c.output);
        EXPECT_EQ(look.face, c.face) << c.output;
        EXPECT_EQ(look.label, c.label) << c.output;
    }
}

TEST_F(RouteSettingsSectionTest, ATriggerOnTheSecondOutputShowsTwoThenAQuestionMarkOnceItIsDisabled)
{
    TheRoute().outputs = {kOutA, kOutB};
    TheRoute().triggers.push_back(RouteTrigger{});
    const auto draw = Triggers();
    // Row 2 is Out B, after All and Out A.
    Pick(draw, "trigger_output", 0, 2);
    EXPECT_EQ(TheRoute().triggers[0].outputPortId, kOutB);
    EXPECT_EQ(Shown(0).output.face, "2");
    EXPECT_EQ(Shown(0).output.label, "Out B");

    // A disabled output drops out of the list, so the trigger's stored id no longer matches a row.
    // The section must show that without resetting the id, or enabling the port again would not
    // restore the choice.
    for (Port& port : g_ports)
        if (port.uniqueId == kOutB)
            port.enabled = false;
    ui->Frames(2, draw);
    EXPECT_EQ(Shown(0).output.face, "?");
    EXPECT_EQ(Shown(0).output.label, "Missing port");
    EXPECT_EQ(TheRoute().triggers[0].outputPortId, kOutB) << "the choice is kept";
}

// Values past the end are limited only for display. Message 5 is shown as the last kind, PC, and
// program 200 as 127. Note 200 is shown as 127, which is 67 semitones above C3 and so reads G8.
TEST_F(RouteSettingsSectionTest, DrawingOutOfRangeTriggersChangesNothingStored)
{
    RouteTrigger odd;
    odd.message = static_cast<RouteTriggerMessage>(5);
    odd.when = static_cast<RouteTriggerWhen>(3);
    odd.program = 200;
    RouteTrigger loud;
    loud.note = 200;
    loud.velocity = 255;
    loud.outputPortId = kUnknown;
    TheRoute().triggers = {odd, loud};
    TheRoute().voiceSplitting = 9;
    const std::uint64_t hash = HashRoute(TheRoute());
    const std::uint64_t editorHash = HashEditorState();
    // Draws both sections in the same frame, so the hashes below cover the settings as well as the
    // triggers.
    const auto draw = [this] {
        Settings()();
        Triggers()();
    };
    for (int i = 0; i < 20; ++i) {
        // Moves the mouse diagonally from (20, 60) to (780, 250), one frame at each step, so that
        // hovering over controls is covered too. Nothing is clicked.
        ui->SetMousePos(ImVec2(20.0f + 40.0f * static_cast<float>(i), 60.0f + 10.0f * static_cast<float>(i)));
        ui->Frame(draw);
    }
    EXPECT_EQ(HashRoute(TheRoute()), hash);
    EXPECT_EQ(HashEditorState(), editorHash);
    EXPECT_EQ(Shown(0).messageFace, "PC");
    EXPECT_EQ(Shown(0).program, 127);
    EXPECT_EQ(Shown(1).note, "G8");
    EXPECT_EQ(Shown(1).velocity, 127);
}

// A trigger without a chosen output is sent once for each output of the route, in their order. The
// note therefore gives two commands, to Out A and Out B, and the control change gives one to Out
// B: three in total.
TEST_F(RouteSettingsSectionTest, FireSendsTheLoadTriggersThroughTheWorkerAndRemoveTakesOneRow)
{
    TheRoute().outputs = {kOutA, kOutB};
    RouteTrigger note;
    RouteTrigger control;
    control.message = RouteTriggerMessage::ControlChange;
    control.controller = 7;
    control.value = 90;
    control.outputPortId = kOutB;
    TheRoute().triggers = {note, control};
    const auto draw = Triggers();
    ui->Frames(2, draw);
    ui->Click(ProbeCenter("fire_triggers", 7), draw);

    const std::vector<BackendCommand> commands = DrainCommands();
    // Stops the test here if the number differs, since the checks below index up to 2.
    ASSERT_EQ(commands.size(), 3u);
    for (const BackendCommand& command : commands) {
        EXPECT_EQ(command.kind, kBackendCommandSendTrigger);
        EXPECT_EQ(command.route.uniqueId, 7u);
    }
    EXPECT_EQ(commands[0].outputPortId, kOutA);
    EXPECT_EQ(commands[1].outputPortId, kOutB);
    EXPECT_TRUE(commands[0].packet.IsNoteOn());
    EXPECT_EQ(commands[0].packet.Note(), 60);
    EXPECT_EQ(commands[2].outputPortId, kOutB);
    EXPECT_TRUE(commands[2].packet.IsControlChange());
    EXPECT_EQ(commands[2].packet.CCNumber(), 7);

    // The key is a row index, so this removes the note trigger and the control change becomes row
    // 0.
    ui->Click(ProbeCenter("remove_trigger", 0), draw);
    ASSERT_EQ(TheRoute().triggers.size(), 1u);
    EXPECT_EQ(TheRoute().triggers[0], control);
}

} // namespace
