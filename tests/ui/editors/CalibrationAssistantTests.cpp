#include "ui/editors/CalibrationAssistant.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/EventPump.h"
#include "engine/ActivityRecording.h"
#include "ui/editors/ModifierSectionTestSupport.h"
#include "ui/editors/ModifierSettings.h"

namespace {

using Tavrin::CurveType;
using Tavrin::Modifier;
using Points = std::vector<Modifier::CurvePoint>;

constexpr std::uint64_t kPianoPort = 5;
constexpr std::uint64_t kOtherPort = 6;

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
        state.sampleCount = c.samples;
        EXPECT_EQ(CalibrationAssistant::MeanVelocity(state), c.mean) << c.samples;
    }
}

class CalibrationAssistantTest : public TavrinTest::ModifierSectionTest {
protected:
    void SetUp() override
    {
        ModifierSectionTest::SetUp();
        ActivityRecording::ResetForTesting();
        g_ports = {InputPort(kPianoPort, "Piano"), InputPort(kOtherPort, "Pads")};
    }
    void TearDown() override
    {
        ActivityRecording::ResetForTesting();
        ModifierSectionTest::TearDown();
    }

    static const CalibrationAssistantState& State() { return g_calibrationAssistant; }
    static const CalibrationAssistant::Shown& Shown() { return CalibrationAssistant::ShownForTesting(); }

    // Note-ons from `port` at these velocities, through the tick's queue.
    void Play(std::initializer_list<double> velocities, std::uint64_t port = kPianoPort)
    {
        for (const double velocity : velocities) {
            Event event;
            event.type = EventType::Input;
            event.isNoteOn = true;
            event.portId = port;
            event.stages[kNoteStageSent] = NoteStage{60, velocity};
            ASSERT_TRUE(g_events.TryEnqueue(event));
        }
        EventPump::CollectMonitoringData(TavrinTest::g_modifierSectionNowMs);
        ui->Frames(2, draw);
    }
    void PlayTimes(int times, double velocity)
    {
        for (int i = 0; i < times; ++i)
            Play({velocity});
    }
    void Press(std::string_view name, std::uint64_t key = 0)
    {
        ui->Advance(1.0);
        ui->Click(TavrinTest::ProbeCenter(name, key), draw);
        ui->Frames(2, draw);
    }
    void PickPort(std::size_t row)
    {
        Press("calibration_input_port");
        ui->Frames(2, draw);
        ui->Click(TavrinTest::ProbeCenter("filtered_popup_row", row), draw);
        ui->Frames(2, draw);
    }
    // Opens the assistant on the modifier `id` and begins measuring on the
    // first listed port.
    void OpenAndBegin(std::uint64_t id)
    {
        ui->Frames(12, draw);
        Press("modifier_calibration_assistant", id);
        PickPort(1);
        Press("calibration_begin");
        ASSERT_EQ(State().phase, kCalibrationPhaseMeasuring);
    }
    bool ModalShown() const { return ItemProbe::DrawnInLastFrame("calibration_cancel"); }

    std::function<void()> draw = DrawFrame;
};

TEST_F(CalibrationAssistantTest, MeasuresEachLevelAndWritesTheMeansOnFinish)
{
    const Modifier simple = Calibration(CurveType::CalibrationSimple);
    UseChain({simple});
    Settle();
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
    g_calibrationAssistant.sampleCount = 3;
    PickPort(1);
    EXPECT_EQ(State().sampleCount, 3u);
    PickPort(2);
    EXPECT_EQ(State().inputPortId, kOtherPort);
    EXPECT_EQ(State().sampleCount, 0u);
    PickPort(1);

    Press("calibration_begin");
    ASSERT_EQ(State().phase, kCalibrationPhaseMeasuring);
    ASSERT_EQ(State().capturedVelocities.size(), 3u);

    // Nine notes are not enough; notes of other ports do not count.
    PlayTimes(9, 20);
    Play({100}, kOtherPort);
    EXPECT_EQ(Shown().count, 9);
    EXPECT_EQ(Shown().mean, 20);
    Press("calibration_continue");
    EXPECT_EQ(State().step, 0u);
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
    PlayTimes(5, 60);
    PlayTimes(5, 61);
    EXPECT_EQ(Shown().mean, 61) << "60.5 rounds away from zero";
    Press("calibration_continue");
    PlayTimes(10, 110);
    Press("calibration_continue");
    ASSERT_EQ(State().phase, kCalibrationPhaseComplete);
    EXPECT_EQ(State().capturedVelocities, (std::vector<std::uint8_t>{12, 61, 110}));

    Press("calibration_finish");
    EXPECT_EQ(Chain()[0].curvePoints, (Points{{12, 5}, {61, 60}, {110, 127}}));
    EXPECT_FALSE(State().open);
    EXPECT_EQ(State().modifierId, ~std::uint64_t{0});
    ui->Frames(2, draw);
    EXPECT_FALSE(ModalShown());
}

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
    UseChain({});
    TheRoute().inputs = {kPianoPort};
    TheRoute().inputModifiers[kPianoPort] = {simple};
    ModifierEditorState editor;
    editor.editorVisible = true;
    draw = [&editor] {
        Tavrin::MainFrame::LayOutDockSpace();
        Route& route = g_routes[0];
        RenderModifierEditor(&route, "input_modifiers", &route.inputModifiers[kPianoPort], &editor, "Piano",
                             ModifierPreviewStage::InputPort, kPianoPort);
        Dock::EndLayout();
    };
    OpenAndBegin(simple.uniqueId);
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

} // namespace
