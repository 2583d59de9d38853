/*
 * Drives the calibration assistant with simulated clicks and queued notes, then checks its global
 * state, the values it displays and the curve points it writes. Notes travel from g_events through
 * EventPump and are counted by the time frames have been drawn, so the helpers enqueue, pump and
 * draw in that order. A full run picks an input port, begins, gathers ten samples per level with a
 * rising mean, and finishes, which stores the means in the modifier's chain. Other tests change
 * the modifier midway, calibrate an input port's chain, lose the port, or play the on-screen
 * keyboard, whose notes take a different path.
 */
#include "ui/editors/CalibrationAssistant.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/EventPump.h"
#include "engine/ActivityRecording.h"
#include "app/OnscreenKeyboardNotes.h"
#include "midi/MidiSession.h"
#include "support/KeyboardMessages.h"
#include "ui/windows/KeyboardWindow.h"
#include "ui/editors/ModifierSectionTestSupport.h"
#include "ui/editors/ModifierSettings.h"

namespace {

using Tavrin::CurveType;
using Tavrin::Modifier;
using Points = std::vector<Modifier::CurvePoint>;

constexpr std::uint64_t kPianoPort = 5;
constexpr std::uint64_t kOtherPort = 6;

// The id is left as Modifier sets it. Tests read uniqueId from the returned object to find its
// assistant button, so they must keep the same object that they pass to UseChain.
Modifier Calibration(CurveType type)
{
    Modifier m;
    m.type = Tavrin::ModifierType::Velocity;
    m.curveType = type;
    m.curvePoints = Modifier::DefaultCurvePoints(type);
    return m;
}

Port InputPort(std::uint64_t id, const char* name)
{
    Port port;
    port.uniqueId = id;
    port.name = name;
    port.direction = 1;
    port.available = true;
    port.enabled = true;
    return port;
}

TEST(CalibrationMean, RoundsHalfAwayFromZeroOverWholeCounts)
{
    const struct {
        std::vector<std::pair<int, float>> histogram;
        std::uint32_t samples;
        int mean;
    } cases[] = {
        {{}, 0, 0},
        {{{10, 1}, {11, 1}}, 2, 11},          // 10.5
        {{{10, 2}, {11, 1}}, 3, 10},          // 10.33
        {{{20, 1.9f}, {40, 1}}, 2, 30},       // a fraction of a count counts as none
        {{{127, 30}}, 10, 127},               // a sample count below the histogram's: clamped
    };
    for (const auto& c : cases) {
        CalibrationAssistantState state;
        for (const auto& [velocity, count] : c.histogram)
            state.histogram[static_cast<std::size_t>(velocity)] = count;
        // Set apart from the histogram, so that a case can make the two disagree.
        state.sampleCount = c.samples;
        EXPECT_EQ(CalibrationAssistant::MeanVelocity(state), c.mean) << c.samples;
    }
}

// Shares one draw callback and a fixed port list between the tests. The assistant's state is
// global, so helpers and tests all look at the same session.
class CalibrationAssistantTest : public TavrinTest::ModifierSectionTest {
protected:
    void SetUp() override
    {
        ModifierSectionTest::SetUp();
        ActivityRecording::ResetForTesting();
        // The order decides the popup rows: row 0 is the entry for no port, Piano is row 1 and
        // Pads row 2. A port appended later becomes row 3.
        g_ports = {InputPort(kPianoPort, "Piano"), InputPort(kOtherPort, "Pads")};
    }
    void TearDown() override
    {
        ActivityRecording::ResetForTesting();
        ModifierSectionTest::TearDown();
    }

    // A reference to the live global, so a value needed for a later comparison has to be copied
    // first.
    static const CalibrationAssistantState& State() { return g_calibrationAssistant; }
    static const CalibrationAssistant::Shown& Shown() { return CalibrationAssistant::ShownForTesting(); }

    // Note-ons from `port` at these velocities, through the tick's queue.
    void Play(std::initializer_list<double> velocities, std::uint64_t port = kPianoPort)
    {
        // All the velocities are queued before the pump runs once, so one call with two values
        // tests two notes arriving in the same tick.
        for (const double velocity : velocities) {
            Event event;
            event.type = EventType::Input;
            event.isNoteOn = true;
            event.portId = port;
            // The key is 60 throughout; these tests vary velocity and port, not the note.
            event.stages[kNoteStageSent] = NoteStage{60, velocity};
            // A failed ASSERT here leaves Play but not the calling test, which goes on with fewer
            // notes than it asked for.
            ASSERT_TRUE(g_events.TryEnqueue(event));
        }
        EventPump::CollectMonitoringData(TavrinTest::g_modifierSectionNowMs);
        ui->Frames(2, draw);
    }
    // Unlike one Play with many velocities, this pumps and draws after every note, so the samples
    // build up over many frames.
    void PlayTimes(int times, double velocity)
    {
        for (int i = 0; i < times; ++i)
            Play({velocity});
    }
    // The item must have been drawn before this call, because its position comes from the probe.
    // The key tells apart items that share a name, such as the assistant buttons of different
    // modifiers or the rows of a popup.
    void Press(std::string_view name, std::uint64_t key = 0)
    {
        // Lets time pass so that two presses of the same button in a row do not count as a double
        // click.
        ui->Advance(1.0);
        ui->Click(TavrinTest::ProbeCenter(name, key), draw);
        ui->Frames(2, draw);
    }
    void PickPort(std::size_t row)
    {
        Press("calibration_input_port");
        // The popup has to be drawn before its rows have a position to click.
        ui->Frames(2, draw);
        ui->Click(TavrinTest::ProbeCenter("filtered_popup_row", row), draw);
        ui->Frames(2, draw);
    }
    // Opens the assistant on the modifier `id` and begins measuring on the
    // first listed port.
    void OpenAndBegin(std::uint64_t id)
    {
        // Gives the layout time to settle, so that the button no longer moves between the probe
        // and the click.
        ui->Frames(12, draw);
        Press("modifier_calibration_assistant", id);
        PickPort(1);
        Press("calibration_begin");
        ASSERT_EQ(State().phase, kCalibrationPhaseMeasuring);
    }
    // Takes the Cancel button as the sign of the modal. It reports the last frame, so draw after a
    // change before asking.
    bool ModalShown() const { return ItemProbe::DrawnInLastFrame("calibration_cancel"); }

    // The helpers draw through this member, so a test that replaces it changes what all of them
    // render. It must be replaced before the first frame of that test.
    std::function<void()> draw = DrawFrame;
};

TEST_F(CalibrationAssistantTest, MeasuresEachLevelAndWritesTheMeansOnFinish)
{
    const Modifier simple = Calibration(CurveType::CalibrationSimple);
    UseChain({simple});
    Settle();
    // Opening alone selects no input: the session is tied to the modifier and its route, while the
    // port label still reads None.
    Press("modifier_calibration_assistant", simple.uniqueId);
    EXPECT_TRUE(State().open);
    EXPECT_EQ(State().modifierId, simple.uniqueId);
    EXPECT_EQ(State().routeId, TheRoute().uniqueId);
    EXPECT_EQ(Shown().portLabel, "None");

    Press("calibration_begin");
    EXPECT_EQ(State().phase, kCalibrationPhaseIntroduction) << "Begin waits for a port";

    // A different port clears the samples, the same one does not.
    PickPort(1);
    EXPECT_EQ(State().inputPortId, kPianoPort);
    // Written straight into the state so that keeping or clearing the samples shows up without
    // having to measure first.
    g_calibrationAssistant.sampleCount = 3;
    PickPort(1);
    EXPECT_EQ(State().sampleCount, 3u);
    PickPort(2);
    EXPECT_EQ(State().inputPortId, kOtherPort);
    EXPECT_EQ(State().sampleCount, 0u);
    PickPort(1);

    Press("calibration_begin");
    ASSERT_EQ(State().phase, kCalibrationPhaseMeasuring);
    // The slots for all three levels exist from the start, and Continue fills the one at the
    // current step.
    ASSERT_EQ(State().capturedVelocities.size(), 3u);

    // Nine notes are not enough; notes of other ports do not count.
    PlayTimes(9, 20);
    Play({100}, kOtherPort);
    EXPECT_EQ(Shown().count, 9);
    EXPECT_EQ(Shown().mean, 20);
    Press("calibration_continue");
    EXPECT_EQ(State().step, 0u);
    // Brings the total to eleven, past the ten that are needed, with both notes in one tick. The
    // mean stays 20, and Continue is now accepted.
    Play({20, 20});
    EXPECT_EQ(Shown().count, 10) << "the knob stops at ten, the mean takes them all";
    Press("calibration_continue");
    ASSERT_EQ(State().step, 1u);
    EXPECT_EQ(State().capturedVelocities[0], 20);
    EXPECT_EQ(State().sampleCount, 0u);
    EXPECT_NE(Shown().prompt.find(kCurvePointNames[3]), std::string::npos) << "mp, the second of ppp, mp, fff";
    // The level's mark is also shown large enough to read, not only inline.
    EXPECT_GE(Shown().levelGlyphSize, 2.0f * ImGui::GetTextLineHeight());

    // The same mean as the level before is refused, naming that level.
    PlayTimes(10, 20);
    EXPECT_NE(Shown().mustIncrease.find(kCurvePointNames[0]), std::string::npos) << Shown().mustIncrease;
    Press("calibration_continue");
    EXPECT_EQ(State().step, 1u);
    Press("calibration_reset_step");
    EXPECT_EQ(State().sampleCount, 0u);
    EXPECT_TRUE(Shown().mustIncrease.empty());

    // Back measures the first level again; Continue overwrites it.
    Play({40});
    Press("calibration_back");
    EXPECT_EQ(State().step, 0u);
    EXPECT_EQ(State().sampleCount, 0u);
    PlayTimes(10, 12);
    Press("calibration_continue");
    // Five notes at 60 and five at 61 sum to 605, and 605 / 10 is the half that has to round up to
    // 61.
    PlayTimes(5, 60);
    PlayTimes(5, 61);
    EXPECT_EQ(Shown().mean, 61) << "60.5 rounds away from zero";
    Press("calibration_continue");
    PlayTimes(10, 110);
    Press("calibration_continue");
    ASSERT_EQ(State().phase, kCalibrationPhaseComplete);
    EXPECT_EQ(State().capturedVelocities, (std::vector<std::uint8_t>{12, 61, 110}));

    Press("calibration_finish");
    // The first number of each pair is the measured mean and the second the output for that level.
    // Nothing is compared with the chain before Finish.
    EXPECT_EQ(Chain()[0].curvePoints, (Points{{12, 5}, {61, 60}, {110, 127}}));
    EXPECT_FALSE(State().open);
    // All bits set marks no modifier, since 0 could be mistaken for an id.
    EXPECT_EQ(State().modifierId, ~std::uint64_t{0});
    ui->Frames(2, draw);
    EXPECT_FALSE(ModalShown());
}

// Each case measures one level first, so there is a captured velocity that could be written by
// mistake, and then alters the chain behind the open assistant.
TEST_F(CalibrationAssistantTest, AChangedModifierEndsTheAssistantWithoutWriting)
{
    const struct {
        const char* name;
        std::function<void(std::vector<Modifier>&)> change;
    } cases[] = {
        {"switched to power", [](std::vector<Modifier>& chain) { chain[0].curveType = CurveType::Power; }},
        {"another calibration type (a loaded route set, an undo)",
         [](std::vector<Modifier>& chain) {
             chain[0] = Calibration(CurveType::CalibrationAdvanced);
             // Keeps the old id, so a lookup by id still succeeds and only the different curve
             // type can end the session.
             chain[0].uniqueId = g_calibrationAssistant.modifierId;
         }},
        {"removed", [](std::vector<Modifier>& chain) { chain.clear(); }},
    };
    for (const auto& c : cases) {
        const Modifier standard = Calibration(CurveType::CalibrationStandard);
        UseChain({standard});
        OpenAndBegin(standard.uniqueId);
        PlayTimes(10, 30);
        Press("calibration_continue");
        ASSERT_EQ(State().step, 1u) << c.name;
        EXPECT_NE(Shown().prompt.find(kCurvePointNames[2]), std::string::npos) << c.name << ": p, after ppp";

        std::vector<Modifier>& chain = Chain();
        c.change(chain);
        // Copied after the change, so the later comparison detects a write by the assistant and
        // not the change itself. For the removed case it is an empty chain.
        const std::vector<Modifier> before = chain;
        ui->Frames(3, draw);
        EXPECT_FALSE(State().open) << c.name;
        EXPECT_EQ(State().phase, kCalibrationPhaseIntroduction) << c.name;
        EXPECT_TRUE(State().capturedVelocities.empty()) << c.name;
        EXPECT_FALSE(ModalShown()) << c.name;
        EXPECT_EQ(Chain(), before) << c.name;
        Play({90});
        EXPECT_EQ(State().sampleCount, 0u) << c.name << ": nothing measured any more";
    }
}

TEST_F(CalibrationAssistantTest, CalibratesAModifierOfAnInputPortChain)
{
    const Modifier simple = Calibration(CurveType::CalibrationSimple);
    // Empties the route's own chain, so the modifier being calibrated exists only in the port's
    // chain.
    UseChain({});
    TheRoute().inputs = {kPianoPort};
    TheRoute().inputModifiers[kPianoPort] = {simple};
    ModifierEditorState editor;
    editor.editorVisible = true;
    // Captures the local editor state by reference, so this callback must not run once the test
    // body has returned.
    draw = [&editor] {
        Tavrin::MainFrame::LayOutDockSpace();
        Route& route = g_routes[0];
        RenderModifierEditor(&route, "input_modifiers", &route.inputModifiers[kPianoPort], &editor, "Piano",
                             ModifierPreviewStage::InputPort, kPianoPort);
        Dock::EndLayout();
    };
    OpenAndBegin(simple.uniqueId);
    // The velocities rise from level to level because a mean that does not increase is refused.
    // The third Continue completes the run and makes Finish available.
    for (const double velocity : {15.0, 70.0, 120.0}) {
        PlayTimes(10, velocity);
        Press("calibration_continue");
    }
    Press("calibration_finish");
    EXPECT_EQ(TheRoute().inputModifiers[kPianoPort][0].curvePoints, (Points{{15, 5}, {70, 60}, {120, 127}}));
}

TEST_F(CalibrationAssistantTest, AVanishedPortIsShownMissingAndCannotBegin)
{
    const Modifier standard = Calibration(CurveType::CalibrationStandard);
    UseChain({standard});
    Settle();
    Press("modifier_calibration_assistant", standard.uniqueId);
    PickPort(1);
    EXPECT_EQ(Shown().portLabel, "Piano");
    // The port stays in the list and keeps its id; only its availability changes, so the selection
    // is still there but shown as missing.
    g_ports[0].available = false;
    ui->Frames(2, draw);
    EXPECT_TRUE(Shown().portMissing);
    EXPECT_EQ(Shown().portLabel, "Missing port");
    Press("calibration_begin");
    EXPECT_EQ(State().phase, kCalibrationPhaseIntroduction);

    // Cancel resets everything and closes the modal.
    Press("calibration_cancel");
    EXPECT_FALSE(State().open);
    EXPECT_EQ(State().inputPortId, ~std::uint64_t{0});
    EXPECT_FALSE(ModalShown());
}

// The assistant is modal, so the on-screen keyboard window behind it takes
// no clicks. With that keyboard as the measured input the assistant offers
// keys and a velocity knob of its own: they play through the keyboard's
// input, a key sounds while it is held (also with the keyboard window
// closed), and each note-on played counts as a sample (the keyboard's notes
// are never recorded as input events, which a device's note-ons are).
TEST_F(CalibrationAssistantTest, TheOnscreenKeyboardIsPlayableInsideTheAssistant)
{
    using TavrinTest::KeyboardMessage;
    BackendWorker::ResetForTesting();
    OnscreenKeyboardNotes::ResetForTesting();
    Port keyboard = InputPort(Midi::kVirtualKeyboardPortId, "On-screen Keyboard");
    g_ports.push_back(keyboard);
    // With the keyboard window closed, the messages checked below must come from the assistant's
    // own keys.
    g_editorState.keyboardVisible = false;
    const Modifier simple = Calibration(CurveType::CalibrationSimple);
    UseChain({simple});
    draw = [] {
        Tavrin::MainFrame::LayOutDockSpace();
        RenderModifierEditor(&g_routes[0], {}, nullptr, nullptr, {}, ModifierPreviewStage::Route, ~0ull);
        RenderKeyboardWindow();
        Dock::EndLayout();
    };
    ui->Frames(12, draw);
    Press("modifier_calibration_assistant", simple.uniqueId);
    PickPort(3); // none, Piano, Pads, the keyboard
    EXPECT_EQ(State().inputPortId, Midi::kVirtualKeyboardPortId);
    EXPECT_FALSE(ItemProbe::DrawnInLastFrame("calibration_keyboard")) << "only while measuring";
    Press("calibration_begin");
    ASSERT_TRUE(ItemProbe::DrawnInLastFrame("calibration_keyboard"));
    // Discards what was sent so far, so the exact comparisons below see just the notes from the
    // following clicks.
    TavrinTest::TakeKeyboardMessages();

    // The lowest key, held for a while, then let go.
    const ImRect keys = ItemProbe::Find("calibration_keyboard")->rect;
    // Just inside the lower left corner, where a white key is not covered by a black one. This is
    // note 48 in the messages below.
    const ImVec2 lowest(keys.Min.x + 4.0f, keys.Max.y - 4.0f);
    const int velocity = g_editorState.onscreenKeyboardVelocity;
    // Moves the mouse a frame before pressing, so the key is already hovered when the button goes
    // down.
    ui->SetMousePos(lowest);
    ui->Frame(draw);
    ui->SetMouseButton(0, true);
    ui->Frames(5, draw);
    // Five frames of holding must give a single note-on, with no repeats and no note-off until the
    // release.
    EXPECT_EQ(TavrinTest::TakeKeyboardMessages(), std::vector<KeyboardMessage>{KeyboardMessage::On(48, velocity)});
    ui->SetMouseButton(0, false);
    ui->Frames(2, draw);
    EXPECT_EQ(TavrinTest::TakeKeyboardMessages(), std::vector<KeyboardMessage>{KeyboardMessage::Off(48)});
    EXPECT_EQ(Shown().count, 1);
    EXPECT_EQ(Shown().mean, velocity);

    // Its velocity knob sets the keyboard's velocity for the next notes.
    ui->Advance(1.0);
    const ImVec2 face = ItemProbe::Find("calibration_keyboard_velocity")->rect.GetCenter();
    // Screen y grows downwards, so adding 60 drags the knob down and lowers the velocity.
    ui->Drag(face, ImVec2(face.x, face.y + 60.0f), 4, draw);
    ui->Frames(2, draw);
    const int softer = g_editorState.onscreenKeyboardVelocity;
    EXPECT_LT(softer, velocity);
    ui->Advance(1.0);
    ui->Click(lowest, draw);
    ui->Frames(2, draw);
    EXPECT_EQ(TavrinTest::TakeKeyboardMessages(),
              (std::vector<KeyboardMessage>{KeyboardMessage::On(48, softer), KeyboardMessage::Off(48)}));
    EXPECT_EQ(Shown().count, 2);
    // Adding 1 before the integer division rounds a half up, as the assistant's mean does. For
    // example, 100 and 81 give 182 / 2 = 91 for a mean of 90.5.
    EXPECT_EQ(Shown().mean, (velocity + softer + 1) / 2);

    // Ten notes at one level: the level is measured and can be taken.
    for (int i = 0; i < 8; ++i) {
        // Eight more clicks on top of the two notes already counted reach the ten that Continue
        // needs.
        ui->Advance(1.0);
        ui->Click(lowest, draw);
    }
    ui->Frames(2, draw);
    EXPECT_EQ(Shown().count, 10);
    Press("calibration_continue");
    EXPECT_EQ(State().step, 1u);
}

} // namespace
