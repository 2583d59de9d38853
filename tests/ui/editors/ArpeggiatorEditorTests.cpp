/*
 * Drives the arpeggiator editor and its preset bar as a user would, with simulated mouse and keys,
 * and checks what ends up in the stored settings. AddRoute puts routes into the global g_routes
 * and marks their editors open in g_editorState, and DrawEditors draws from these two on each
 * frame. Show has to run before a click, because clicks are aimed at positions the item probe took
 * from drawn frames, and most controls need FoldFiltering first. The tests then read the globals
 * back, or the preset files in a temporary folder. Some checks call the value, title and preset
 * functions directly, without a frame.
 */
#include "ui/editors/ArpeggiatorEditor.h"

#include <SDL_scancode.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/Log.h"
#include "app/Platform.h"
#include "app/ProgramState.h"
#include "engine/ArpeggiatorSteps.h"
#include "model/EditorState.h"
#include "model/Hash.h"
#include "model/Presets.h"
#include "support/ItemProbeSupport.h"
#include "support/TempAppData.h"
#include "ui/DockLayout.h"
#include "ui/Knob.h"
#include "ui/WidgetTestSupport.h"
#include "ui/editors/ArpeggiatorPresets.h"
#include "ui/editors/ScaleModeProperties.h"

namespace {

using ArpeggiatorEditor::ShowControls;
using TavrinTest::ProbeCenter;

// Empties the global queue, so a second call returns only what was logged in between. Tests use it
// both to check for messages and to throw away earlier ones.
std::vector<std::string> DrainLog()
{
    std::vector<std::string> messages;
    PendingLogEntry entry;
    while (g_pendingLogEntries.TryDequeue(entry))
        messages.push_back(entry.message);
    return messages;
}

// Built from the two unique ids and not from names or positions, so it stays the same when a route
// is renamed: route 3 with processor 8 gives "processor_3_8". Window names and probe keys are both
// derived from it.
std::string EditorId(const Route& route, const Tavrin::Processor& processor)
{
    return "processor_" + std::to_string(route.uniqueId) + "_" + std::to_string(processor.uniqueId);
}

// The lengths of the fourteen step lanes.
std::vector<std::size_t> LaneLengths(const Tavrin::ArpeggiatorSettings& s)
{
    // Controller lanes are left out, as their length is steps times subdivisions and not the step
    // count. A step lane missing from this list would escape the length checks in the steps knob
    // test.
    return {s.stepOffsets.size(),           s.stepMuted.size(),
            s.stepTies.size(),              s.stepVelocityOffsets.size(),
            s.stepPitchRandomnessMin.size(), s.stepPitchRandomnessMax.size(),
            s.stepVelocityRandomnessMin.size(), s.stepVelocityRandomnessMax.size(),
            s.stepGateLength.size(),        s.stepGateRandomnessMin.size(),
            s.stepGateRandomnessMax.size(), s.stepTimingOffsetsMs.size(),
            s.stepTimingRandomnessMinMs.size(), s.stepTimingRandomnessMaxMs.size()};
}

// Settings that differ from a new arpeggiator's in every part.
Tavrin::ArpeggiatorSettings BusySettings()
{
    Tavrin::ArpeggiatorSettings s;
    s.channelMask = 0x00F0;
    s.keyMask.min = 36;
    s.keyMask.max = 84;
    s.stepCount = 6;
    s.stepRateIndex = 16;
    s.globalDelayMs = -120;
    s.legatoDelayMs = 55;
    s.swingPercent = 40;
    s.velocityHumanizeMinOffset = -10;
    s.velocityHumanizeMaxOffset = 12;
    s.timingHumanizeMinMs = -5;
    s.timingHumanizeMaxMs = 7;
    s.mode = Tavrin::ArpeggiatorMode::Chord;
    s.octaveRepeats = -2;
    s.scaleMode = true;
    s.scaleUsesGlobal = true;
    s.scaleRoot = 9;
    s.scaleType = 44;
    s.scaleSnappingMode = Tavrin::ScaleSnappingMode::AlwaysDown;
    // Comes before the indexed writes below, which reach up to index 5 and need six entries in
    // their lanes.
    s.EnsureStepStorage(6);
    s.stepOffsets[5] = -7;
    s.stepTies[2] = 2;
    s.stepGateLength[1] = 40;
    s.stepTimingOffsetsMs[3] = 80;
    Tavrin::ArpeggiatorCcLane lane;
    lane.controller = 74;
    lane.channel = 3;
    lane.subdivisions = 2;
    // Twelve values: six steps with two subdivisions each.
    lane.values = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    s.ccLanes = {lane};
    return s;
}

// The state under test is global, so it is reset both before and after a test: neither leftovers
// from elsewhere nor those of this test can leak. Tests name their first route by index 0 and
// therefore need g_routes to start empty.
class ArpeggiatorEditorTest : public TavrinTest::WidgetTest {
protected:
    void SetUp() override
    {
        WidgetTest::SetUp();
        ResetState();
        probe = std::make_unique<TavrinTest::ItemProbeScope>();
    }
    void TearDown() override
    {
        // Undoes SetUp in reverse order: the probe ends first, then the globals are reset, and the
        // base fixture goes last.
        probe.reset();
        ResetState();
        WidgetTest::TearDown();
    }

    static void ResetState()
    {
        ProgramState::ResetForTesting();
        Presets::ResetForTesting();
        Dock::ResetForTesting();
        ArpeggiatorPresets::ResetForTesting();
        ScaleModeProperties::ResetForTesting();
        Tavrin::Platform::ResetForTesting();
        Tavrin::Logging::ResetForTesting();
        g_editorState = EditorState{};
    }

    // Appends a route holding one arpeggiator per settings record, each with
    // its editor open; returns the route's index.
    static std::size_t AddRoute(std::vector<Tavrin::ArpeggiatorSettings> settings, const char* name = "Lead")
    {
        Route route;
        route.name = name;
        for (Tavrin::ArpeggiatorSettings& s : settings) {
            Tavrin::Processor processor;
            processor.settings = std::move(s);
            // Stored under the same two ids that DrawEditors looks up. Without this flag the
            // editor would be skipped and the probe would find none of its items.
            g_editorState.routeStates[route.uniqueId].processorEditors[processor.uniqueId].editorVisible = true;
            route.processors.push_back(std::move(processor));
        }
        // Adding a route may move the others in memory, so references from ProcessorAt must be
        // taken after the last AddRoute.
        g_routes.push_back(std::move(route));
        return g_routes.size() - 1;
    }

    static Tavrin::Processor& ProcessorAt(std::size_t route, std::size_t index)
    {
        // No bounds check. The reference points into the vectors and ends with the next change to
        // their size, but it sees edits made through the editor, which the tests rely on.
        return g_routes[route].processors[index];
    }
    static std::uint64_t Key(std::size_t route, std::size_t index)
    {
        // Tells apart items of the same name when two editors are open. The scale items and popup
        // rows are looked up without it, so those lookups suit a single open editor.
        return ArpeggiatorEditorProbeKey(EditorId(g_routes[route], ProcessorAt(route, index)));
    }

    // Every open editor, side by side (the second one partly off the
    // display, its preset bar in view).
    static std::function<void()> DrawEditors()
    {
        // Captures nothing and reads the globals on each call, so a route renamed or an editor
        // hidden between frames shows up in the next one.
        return [] {
            int placed = 0;
            for (Route& route : g_routes) {
                for (Tavrin::Processor& processor : route.processors) {
                    ModifierEditorState& state =
                        g_editorState.routeStates[route.uniqueId].processorEditors[processor.uniqueId];
                    // Hidden editors take no place: the first visible one is at x = 10 and the
                    // second at 10 + 910 = 920, whatever their route index. The rate knob test
                    // uses this to bring one editor after another to the left edge.
                    if (!state.editorVisible)
                        continue;
                    ImGui::SetNextWindowPos(ImVec2(10.0f + 910.0f * static_cast<float>(placed++), 5.0f),
                                            ImGuiCond_Always);
                    RenderArpeggiatorProcessorEditor(route, processor, EditorId(route, processor), state);
                }
            }
        };
    }

    // Shows the editors tall enough for the controls, settled.
    void Show()
    {
        // The first frame creates the windows, because setting a size by name has no effect on a
        // window that does not exist yet. The second sets the size before drawing, and the last
        // three let layout and probe positions catch up. The name may start at "###" since ImGui
        // takes the id from there on, so the visible title is not needed.
        const auto draw = DrawEditors();
        ui->Frame(draw);
        ui->Frame([&] {
            for (const Route& route : g_routes)
                for (const Tavrin::Processor& processor : route.processors)
                    ImGui::SetWindowSize(("###processor_editor_" + EditorId(route, processor)).c_str(),
                                         ImVec2(900.0f, 790.0f));
            draw();
        });
        ui->Frames(3, draw);
    }

    void ClickAt(ImVec2 pos)
    {
        // The position was worked out by the caller from the last drawn frame. The two frames
        // after the click let a popup open or close and refresh the probe before the next lookup.
        const auto draw = DrawEditors();
        ui->Click(pos, draw);
        ui->Frames(2, draw);
    }

    // Closes the filtering section of an editor, which brings its controls
    // into view.
    void FoldFiltering(std::uint64_t key) { ClickAt(ProbeCenter("arpeggiator_filtering_header", key)); }

    // The face centre of a large knob named for the probe: the probe holds
    // its caption, the last item a knob draws, centred below the face.
    static ImVec2 KnobFace(const char* name, std::uint64_t key)
    {
        const ItemProbe::Item* item = ItemProbe::Find(name, key);
        // A function that returns a value cannot use a fatal assertion, so the failure is recorded
        // and the test goes on. The point far off the display keeps the following drag or click
        // from hitting some other control.
        if (item == nullptr) {
            ADD_FAILURE() << "no knob \"" << name << "\"";
            return ImVec2(-10000.0f, -10000.0f);
        }
        // Goes up from the top of the caption by the item spacing and half the face. With the
        // caption at y = 300, a spacing of 4 and a diameter of 60 this gives 300 - 4 - 30 = 266.
        return ImVec2(item->rect.GetCenter().x, item->rect.Min.y - ImGui::GetStyle().ItemSpacing.y -
                                                    KnobDiameter(KnobMode::Large) * 0.5f);
    }

    void DragUp(ImVec2 from, float pixels)
    {
        const auto draw = DrawEditors();
        // Screen y grows downwards, so up is a subtraction, and a negative pixel count drags down.
        ui->Drag(from, ImVec2(from.x, from.y - pixels), 4, draw);
        ui->Frames(2, draw);
    }

    void TypeIntoKnob(ImVec2 face, const char* text)
    {
        const auto draw = DrawEditors();
        ui->Advance(1.0); // no double click with an earlier click
        // The double click turns the knob into a text field. The frame after it lets the field
        // appear before the text arrives, and Return then commits the number.
        ui->DoubleClick(face, draw);
        ui->Frame(draw);
        ui->AddText(text);
        ui->Frame(draw);
        ui->PressKey(SDL_SCANCODE_RETURN, draw);
        ui->Frames(2, draw);
    }

    // Replaces the text of the focused name field.
    void TypeName(const char* text)
    {
        const auto draw = DrawEditors();
        // Ctrl+A selects the old text so that the typed text replaces it. Ctrl is released before
        // typing, or the characters could be taken as shortcuts. The field must already have the
        // focus, from the popup opening or from a click.
        ui->SetModifiers(true, false);
        ui->PressKey(SDL_SCANCODE_A, draw);
        ui->SetModifiers(false, false);
        ui->AddText(text);
        ui->Frames(2, draw);
    }

    std::filesystem::path PresetsFolder() const { return appData.AppDir() / "presets"; }

    void WritePresetText(const std::string& fileName, const std::string& text)
    {
        // Creates the folder, as a test may write a preset before anything else has made it. The
        // stream is a temporary, so the file is flushed and closed at the end of the next
        // statement and can be read at once.
        std::filesystem::create_directories(PresetsFolder());
        std::ofstream(PresetsFolder() / fileName, std::ios::binary) << text;
    }

    // A member, so the folder exists before SetUp and outlasts TearDown, and the resets at both
    // ends run while it is there.
    TavrinTest::TempAppData appData;
    // Held by pointer so that probing starts and ends inside SetUp and TearDown instead of living
    // as long as the fixture.
    std::unique_ptr<TavrinTest::ItemProbeScope> probe;
};

TEST_F(ArpeggiatorEditorTest, ControlsShowStoredValuesWithinTheirRanges)
{
    struct Case {
        const char* what;
        // Plain function pointers are enough because the lambdas in the table capture nothing.
        // Their auto parameters take their types from these two signatures.
        void (*set)(Tavrin::ArpeggiatorSettings&);
        void (*check)(const ArpeggiatorEditor::ShownControls&);
    };
    const Case cases[] = {
        {"1/64 triplet plays as 1/64", [](auto& s) { s.stepRateIndex = 13; },
         [](const auto& v) { EXPECT_STREQ(ArpeggiatorEditor::rateLabels[v.ratePosition], "1/64"); }},
        {"past the table", [](auto& s) { s.stepRateIndex = 25; },
         [](const auto& v) { EXPECT_STREQ(ArpeggiatorEditor::rateLabels[v.ratePosition], "1/64 Dotted"); }},
        {"1/128 stays", [](auto& s) { s.stepRateIndex = 7; },
         [](const auto& v) { EXPECT_STREQ(ArpeggiatorEditor::rateLabels[v.ratePosition], "1/128"); }},
        {"default rate", [](auto& s) { s.stepRateIndex = 4; },
         [](const auto& v) { EXPECT_STREQ(ArpeggiatorEditor::rateLabels[v.ratePosition], "1/16"); }},
        {"a dotted row after the skipped one", [](auto& s) { s.stepRateIndex = 14; },
         [](const auto& v) { EXPECT_STREQ(ArpeggiatorEditor::rateLabels[v.ratePosition], "1/2 Dotted"); }},
        {"swing above 100", [](auto& s) { s.swingPercent = 150; },
         [](const auto& v) { EXPECT_EQ(v.swingPercent, 100); }},
        {"velocity offset -128", [](auto& s) {
             // Only the end outside the range moves: -128 is shown as -127 while 10 stays as it
             // is.
             s.velocityHumanizeMinOffset = -128;
             s.velocityHumanizeMaxOffset = 10;
         },
         [](const auto& v) {
             EXPECT_EQ(v.velocityHumanizeLow, -127);
             EXPECT_EQ(v.velocityHumanizeHigh, 10);
         }},
        {"crossed velocity pair", [](auto& s) {
             s.velocityHumanizeMinOffset = 10;
             s.velocityHumanizeMaxOffset = -20;
         },
         [](const auto& v) {
             EXPECT_EQ(v.velocityHumanizeLow, -20);
             EXPECT_EQ(v.velocityHumanizeHigh, 10);
         }},
        {"timing ends beyond 30 and crossed", [](auto& s) {
             // Needs both corrections: 100 and -40 are put in order as -40 and 100, then limited
             // to -30 and 30.
             s.timingHumanizeMinMs = 100;
             s.timingHumanizeMaxMs = -40;
         },
         [](const auto& v) {
             EXPECT_EQ(v.timingHumanizeLow, -30);
             EXPECT_EQ(v.timingHumanizeHigh, 30);
         }},
        {"no steps", [](auto& s) { s.stepCount = 0; }, [](const auto& v) { EXPECT_EQ(v.steps, 1); }},
        {"too many steps", [](auto& s) { s.stepCount = 1000; }, [](const auto& v) { EXPECT_EQ(v.steps, 128); }},
        {"a mode without a name", [](auto& s) { s.mode = static_cast<Tavrin::ArpeggiatorMode>(9); },
         [](const auto& v) { EXPECT_EQ(v.mode, 2); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Fresh for each case, so one odd value is tested against defaults and not on top of the
        // previous case.
        Tavrin::ArpeggiatorSettings settings;
        c.set(settings);
        c.check(ShowControls(settings));
    }
    // Every offered rate is named after the row it stores.
    for (std::size_t i = 0; i < ArpeggiatorEditor::rateLabels.size(); ++i)
        EXPECT_STREQ(ArpeggiatorEditor::rateLabels[i],
                     Tavrin::kArpeggiatorStepRates[Tavrin::kSelectableArpeggiatorStepRateIndices[i]].label);
}

TEST_F(ArpeggiatorEditorTest, DrawingWritesNothingButTheFirstEditStoresThePairInOrder)
{
    // Values the controls cannot show as stored: zero steps, an unoffered rate, swing above 100
    // and two crossed pairs. The second record adds a step count above 128. A control that wrote
    // its corrected value back while drawing would change them.
    Tavrin::ArpeggiatorSettings odd;
    odd.stepCount = 0;
    odd.stepRateIndex = 13;
    odd.swingPercent = 150;
    odd.velocityHumanizeMinOffset = 10;
    odd.velocityHumanizeMaxOffset = -20;
    odd.timingHumanizeMinMs = 20;
    odd.timingHumanizeMaxMs = -10;
    Tavrin::ArpeggiatorSettings many;
    many.stepCount = 300;
    AddRoute({odd, many});
    // Taken before the first frame. The routes are compared after drawing and folding, the editor
    // hash only at the very end, so neither showing, folding nor dragging may change what it
    // covers.
    const std::uint64_t routesHash = HashAllRoutes(false);
    const std::uint64_t editorHash = HashEditorState();
    const std::vector<Route> before = g_routes;
    Show();
    FoldFiltering(Key(0, 0));
    ui->Frames(12, DrawEditors());
    EXPECT_TRUE(ItemProbe::DrawnInLastFrame("arpeggiator_timing_humanize", Key(0, 0)));
    EXPECT_TRUE(ItemProbe::DrawnInLastFrame("processor_scale_snapping"));
    EXPECT_EQ(g_routes, before);
    EXPECT_EQ(HashAllRoutes(false), routesHash);

    // Moving the velocity knob moves the shown range -20..10 and stores it
    // in order; the timing pair stays crossed until it is edited itself.
    DragUp(KnobFace("arpeggiator_velocity_humanize", Key(0, 0)), 20.0f);
    const Tavrin::ArpeggiatorSettings& s = ProcessorAt(0, 0).settings;
    EXPECT_GT(s.velocityHumanizeMinOffset, -20);
    // The range moves as a whole: it was 10 - (-20) = 30 wide and must stay so, whereas storing
    // just one end would change the width.
    EXPECT_EQ(s.velocityHumanizeMaxOffset - s.velocityHumanizeMinOffset, 30);
    EXPECT_EQ(s.timingHumanizeMinMs, 20);
    EXPECT_EQ(s.timingHumanizeMaxMs, -10);
    // Editing one knob must not store the corrected values of the others: the step count is shown
    // as 1 but stays 0, and the rate is shown as 1/64 but stays at row 13.
    EXPECT_EQ(s.stepCount, 0u);
    EXPECT_EQ(s.stepRateIndex, 13);
    EXPECT_EQ(HashEditorState(), editorHash);
}

TEST_F(ArpeggiatorEditorTest, RateKnobStoresTheOfferedRows)
{
    struct Case {
        std::uint8_t stored;
        // 19 positions are 18 steps, so a step takes about 11 pixels and a drag of 15 covers 1.35
        // steps, which moves the knob by one position.
        float drag; // pixels up; 200 sweep all 19 positions
        std::uint8_t expected;
    };
    // One position up from the 1/64 triplet (shown as 1/64) is 1/128; one up
    // from the 1/32 triplet skips the unoffered row to the 1/2 dotted.
    const Case cases[] = {{13, 15.0f, 7}, {12, 15.0f, 14}, {25, -15.0f, 18}};
    // One route per case, so the index i below stands for both the case and its route. They are
    // all added before Show, which sizes the windows while every editor is still open.
    for (const Case& c : cases) {
        Tavrin::ArpeggiatorSettings settings;
        settings.stepRateIndex = c.stored;
        AddRoute({settings});
    }
    Show();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(static_cast<int>(cases[i].stored));
        // Only the editor under test is open: windows side by side overlap.
        for (std::size_t r = 0; r < g_routes.size(); ++r)
            g_editorState.routeStates[g_routes[r].uniqueId]
                .processorEditors[ProcessorAt(r, 0).uniqueId]
                .editorVisible = r == i;
        // The editor just made visible has to be drawn at the left edge before FoldFiltering asks
        // the probe where its header is.
        ui->Frames(2, DrawEditors());
        FoldFiltering(Key(i, 0));
        DragUp(KnobFace("arpeggiator_rate", Key(i, 0)), cases[i].drag);
        EXPECT_EQ(ProcessorAt(i, 0).settings.stepRateIndex, cases[i].expected);
    }
}

TEST_F(ArpeggiatorEditorTest, StepsKnobGrowsTheLanesAndNeverShrinksThem)
{
    Tavrin::ArpeggiatorSettings settings;
    Tavrin::ArpeggiatorCcLane lane;
    lane.subdivisions = 2;
    // Eight values fit the four steps of a new arpeggiator with two subdivisions each. At 12 steps
    // the lane must hold 12 x 2 = 24.
    lane.values.assign(8, 64);
    settings.ccLanes = {lane};
    AddRoute({settings});
    Show();
    FoldFiltering(Key(0, 0));

    TypeIntoKnob(KnobFace("arpeggiator_steps", Key(0, 0)), "12");
    Tavrin::ArpeggiatorSettings& s = ProcessorAt(0, 0).settings;
    ASSERT_EQ(s.stepCount, 12u);
    for (const std::size_t length : LaneLengths(s))
        EXPECT_EQ(length, 12u);
    // A step added by growing gets a gate length of 100, not zero.
    EXPECT_EQ(s.stepGateLength[11], 100);
    EXPECT_EQ(s.ccLanes[0].values.size(), 24u);
    // Marks a step that the next edit puts out of use. With three steps, index 10 no longer plays,
    // but its value has to survive so that raising the count again brings it back.
    s.stepOffsets[10] = 5;

    TypeIntoKnob(KnobFace("arpeggiator_steps", Key(0, 0)), "3");
    EXPECT_EQ(s.stepCount, 3u);
    for (const std::size_t length : LaneLengths(s))
        EXPECT_EQ(length, 12u);
    EXPECT_EQ(s.stepOffsets[10], 5);
    EXPECT_EQ(s.ccLanes[0].values.size(), 24u);
}

TEST_F(ArpeggiatorEditorTest, ScalePropertiesAnswerOnlyInScaleMode)
{
    AddRoute({Tavrin::ArpeggiatorSettings{}});
    Show();
    FoldFiltering(Key(0, 0));
    Tavrin::ArpeggiatorSettings& s = ProcessorAt(0, 0).settings;

    // Shown, but a press opens no list.
    ASSERT_TRUE(ItemProbe::DrawnInLastFrame("processor_scale_source"));
    // Scale mode is off in new settings, so this press must do nothing. The same press after the
    // mode is switched on opens the list, which shows that the position was right.
    ClickAt(ProbeCenter("processor_scale_source"));
    EXPECT_EQ(ItemProbe::Find("filtered_popup_row", 1), nullptr);

    ClickAt(ProbeCenter("arpeggiator_scale_mode", Key(0, 0)));
    EXPECT_TRUE(s.scaleMode);
    ClickAt(ProbeCenter("processor_scale_source"));
    // The second row selects the global scale.
    ClickAt(ProbeCenter("filtered_popup_row", 1));
    EXPECT_TRUE(s.scaleUsesGlobal);

    // A Shift-click turns scale mode off whatever it was.
    for (int i = 0; i < 2; ++i) {
        // Runs twice because scale mode is on in the first round and off in the second. A plain
        // toggle would pass the first and turn it back on in the second.
        ui->SetModifiers(false, true);
        ClickAt(ProbeCenter("arpeggiator_scale_mode", Key(0, 0)));
        ui->SetModifiers(false, false);
        EXPECT_FALSE(s.scaleMode);
    }
}

TEST_F(ArpeggiatorEditorTest, TitleFollowsTheRouteNameWhileTheWindowStays)
{
    const std::size_t index = AddRoute({Tavrin::ArpeggiatorSettings{}}, "Bass");
    const std::string id = EditorId(g_routes[index], ProcessorAt(index, 0));
    EXPECT_EQ(ArpeggiatorEditor::WindowTitle(g_routes[index], id),
              IconLabel("\xEF\x8B\x9B", "processor.arpeggiator") + " (Bass)###processor_editor_" + id);
    Show();
    const std::string stableName = "###processor_editor_" + id;
    ImGuiWindow* window = ImGui::FindWindowByName(stableName.c_str());
    ASSERT_NE(window, nullptr);
    const ImGuiID windowId = window->ID;

    // A name with its own "###" is the hard case: ImGui restarts the id at each "###", so the last
    // one, in front of the editor id, decides and the window stays the same.
    g_routes[index].name = "Lead ### Line";
    ui->Frames(2, DrawEditors());
    // Looked up by name again instead of reusing the pointer, which shows that the stable name
    // still leads to this window.
    window = ImGui::FindWindowByName(stableName.c_str());
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->ID, windowId);
    EXPECT_EQ(ArpeggiatorEditor::WindowTitle(g_routes[index], id),
              IconLabel("\xEF\x8B\x9B", "processor.arpeggiator") + " (Lead ### Line)###processor_editor_" + id);

    // The close button (the title bar's last) clears the editor's flag.
    const ImRect title = window->TitleBarRect();
    // Aims at the middle of the button: in from the right edge by the frame padding and half a
    // font size. The window spans x = 10 to 910, so with a padding of 4 and a 13 pixel font this
    // is 910 - 4 - 6.5 = 899.5.
    ClickAt(ImVec2(title.Max.x - ImGui::GetStyle().FramePadding.x - ImGui::GetFontSize() * 0.5f,
                   title.GetCenter().y));
    EXPECT_FALSE(g_editorState.routeStates[g_routes[index].uniqueId]
                     .processorEditors[ProcessorAt(index, 0).uniqueId]
                     .editorVisible);
}

// ---- Presets and clipboard ----------------------------------------------------

TEST_F(ArpeggiatorEditorTest, PresetsRoundTripAndFillTheSavePopup)
{
    AddRoute({BusySettings(), Tavrin::ArpeggiatorSettings{}});
    // One working record that the direct calls and the bar share. Saving takes the name and
    // metadata from it, and only the settings are passed in.
    ArpeggiatorPresetBarState& working = ArpeggiatorPresetState();
    std::snprintf(working.newArpeggiatorPresetName, sizeof working.newArpeggiatorPresetName, "%s", "Busy");
    working.newArpeggiatorPresetMetadata.group = "Leads";
    working.newArpeggiatorPresetMetadata.icon = "bell";
    working.newArpeggiatorPresetMetadata.color = {0.25f, 0.5f, 0.75f};
    RefreshArpeggiatorPresetList();
    ASSERT_TRUE(SaveArpeggiatorPreset(ProcessorAt(0, 0).settings));
    EXPECT_FALSE(working.refreshPresets);

    nlohmann::json file;
    std::ifstream(PresetsFolder() / "Busy.arpeggiator.json") >> file;
    EXPECT_EQ(file["metadata"]["group"], "Leads");
    EXPECT_EQ(file["settings"], nlohmann::json(ProcessorAt(0, 0).settings));

    // Others' presets share the folder but are not listed.
    WritePresetText("Chain.modifiers.json", R"({"modifiers": [], "metadata": {}})");
    WritePresetText("Set.routes.json", R"({"routes": [], "metadata": {}})");
    // Valid JSON but without the ".arpeggiator.json" ending, so the list must go by the ending and
    // not merely by the folder.
    WritePresetText("Plain.json", "{}");
    RefreshArpeggiatorPresetList();
    EXPECT_EQ(working.presets, std::vector<std::string>{"Busy"});

    // Clears the name and metadata typed above, so that the values checked after loading can only
    // have come from the file.
    working = ArpeggiatorPresetBarState{};
    RefreshArpeggiatorPresetList();
    LoadArpeggiatorPreset(ProcessorAt(0, 1).settings, "Busy");
    EXPECT_EQ(ProcessorAt(0, 1).settings, ProcessorAt(0, 0).settings);
    EXPECT_STREQ(working.newArpeggiatorPresetName, "Busy");
    EXPECT_EQ(working.newArpeggiatorPresetMetadata.group, "Leads");
    EXPECT_EQ(working.newArpeggiatorPresetMetadata.icon, "bell");
    // These fractions are exact in binary, so comparing them without a tolerance after the trip
    // through JSON text is sound.
    EXPECT_EQ(working.newArpeggiatorPresetMetadata.color, (std::array<float, 3>{0.25f, 0.5f, 0.75f}));
}

TEST_F(ArpeggiatorEditorTest, UnreadablePresetsLeaveTheSettingsAlone)
{
    // Four kinds of file: metadata without settings, JSON that breaks off, a field of the wrong
    // type, and a list where an object is expected. The first is accepted, the other three are
    // refused.
    WritePresetText("NoSettings.arpeggiator.json", R"({"metadata": {"icon": "star"}})");
    WritePresetText("Broken.arpeggiator.json", R"({"settings": {"stepCount": 3}, )");
    WritePresetText("WrongType.arpeggiator.json", R"({"settings": {"stepCount": "many"}, "metadata": {}})");
    WritePresetText("List.arpeggiator.json", R"([{"settings": {}}])");
    AddRoute({BusySettings()});
    RefreshArpeggiatorPresetList();
    Tavrin::ArpeggiatorSettings& settings = ProcessorAt(0, 0).settings;
    const Tavrin::ArpeggiatorSettings busy = settings;
    ArpeggiatorPresetBarState& working = ArpeggiatorPresetState();

    // A failed load leaves the settings as they were but still puts the chosen name into the name
    // field. "Missing" has no file at all, and none of the four writes to the log.
    for (const char* name : {"Missing", "Broken", "WrongType", "List"}) {
        LoadArpeggiatorPreset(settings, name);
        EXPECT_EQ(settings, busy) << name;
        EXPECT_STREQ(working.newArpeggiatorPresetName, name);
    }
    EXPECT_TRUE(DrainLog().empty());

    // Absent settings count as defaults, not as a failure, so the busy values are replaced and the
    // metadata is still taken over.
    LoadArpeggiatorPreset(settings, "NoSettings");
    Tavrin::ArpeggiatorSettings fresh;
    fresh.EnsureStepStorage(0);
    EXPECT_EQ(settings, fresh);
    EXPECT_EQ(working.newArpeggiatorPresetMetadata.icon, "star");

    // A long name is cut to what the field holds, on a character boundary.
    const std::string longName(200, 'x');
    LoadArpeggiatorPreset(settings, longName);
    // There is no such file either, but the name is set all the same: 127 of the 200 characters
    // stay, with room left for the terminating null.
    EXPECT_EQ(std::string(working.newArpeggiatorPresetName), longName.substr(0, 127));
}

TEST_F(ArpeggiatorEditorTest, LoadAndSaveThroughTheBar)
{
    // Written before Show, as the list is expected to hold it after the first frames without an
    // explicit refresh. The file has no metadata, which loading has to accept.
    WritePresetText("Other.arpeggiator.json", nlohmann::json{{"settings", BusySettings()}}.dump());
    AddRoute({Tavrin::ArpeggiatorSettings{}});
    const std::uint64_t key = Key(0, 0);
    const std::uint64_t processorId = ProcessorAt(0, 0).uniqueId;
    Show();
    EXPECT_EQ(ArpeggiatorPresetState().presets, std::vector<std::string>{"Other"});

    ClickAt(ProbeCenter("arpeggiator_preset_load", key));
    ClickAt(ProbeCenter("filtered_popup_row", 0));
    EXPECT_EQ(ProcessorAt(0, 0).settings, BusySettings());
    // Loading replaces the settings inside the processor and not the processor itself, so windows
    // and editor state keyed by its id stay attached.
    EXPECT_EQ(ProcessorAt(0, 0).uniqueId, processorId);

    // A name that is no file name: Save is refused, the popup stays open
    // and says why.
    ClickAt(ProbeCenter("arpeggiator_preset_save", key));
    ArpeggiatorPresetBarState& working = ArpeggiatorPresetState();
    EXPECT_STREQ(working.newArpeggiatorPresetName, "Other");
    // Typed without a click first: the popup gives its name field the focus when it opens. The
    // slash is what makes the name unusable.
    TypeName("a/b");
    // Drops whatever was logged so far, so the check below speaks for the press on Save alone.
    DrainLog();
    EXPECT_TRUE(ItemProbe::DrawnInLastFrame("preset_name_problem"));
    ClickAt(ProbeCenter("preset_save_button"));
    EXPECT_TRUE(DrainLog().empty());
    EXPECT_TRUE(ItemProbe::DrawnInLastFrame("preset_save_button"));

    // The press on Save took the focus away, so the field has to be clicked before TypeName can
    // select its text.
    ClickAt(ProbeCenter("preset_name"));
    TypeName("Mine");
    ClickAt(ProbeCenter("preset_save_button"));
    EXPECT_FALSE(ItemProbe::DrawnInLastFrame("preset_save_button"));
    Tavrin::ArpeggiatorSettings written;
    ASSERT_TRUE(ReadArpeggiatorPresetFile("Mine", written));
    EXPECT_EQ(written, ProcessorAt(0, 0).settings);
    // Listed again on the next frame.
    EXPECT_EQ(working.presetInfos.size(), 2u);
}

TEST_F(ArpeggiatorEditorTest, CopyPasteAndInitializeChangeOnlyTheSettings)
{
    AddRoute({BusySettings()});
    AddRoute({Tavrin::ArpeggiatorSettings{}}, "Other");
    // Sets fields outside the settings to unusual values. If paste or initialize replaced the
    // whole processor, these would change and the comparisons with the target would fail.
    ProcessorAt(1, 0).sourcePortId = 77;
    ProcessorAt(1, 0).active = false;
    const Tavrin::Processor target = ProcessorAt(1, 0);
    Show();

    // Paste is disabled until something was copied.
    ClickAt(ProbeCenter("arpeggiator_paste", Key(1, 0)));
    EXPECT_EQ(ProcessorAt(1, 0), target);

    ClickAt(ProbeCenter("arpeggiator_copy", Key(0, 0)));
    EXPECT_TRUE(g_hasArpeggiatorSettingsClipboard);
    ClickAt(ProbeCenter("arpeggiator_paste", Key(1, 0)));
    // Builds the expected result from the untouched copy with just the settings exchanged, so a
    // single comparison covers both what must change and what must not.
    Tavrin::Processor expected = target;
    expected.settings = BusySettings();
    EXPECT_EQ(ProcessorAt(1, 0), expected);

    // Initialize: four steps and no controller lanes, the rest of the
    // processor as it was.
    ClickAt(ProbeCenter("arpeggiator_preset_more", Key(1, 0)));
    ClickAt(ProbeCenter("arpeggiator_initialize", Key(1, 0)));
    expected.settings = Tavrin::ArpeggiatorSettings{};
    EXPECT_EQ(ProcessorAt(1, 0), expected);
    EXPECT_EQ(ProcessorAt(1, 0).settings.stepCount, 4u);
    EXPECT_TRUE(ProcessorAt(1, 0).settings.ccLanes.empty());
    // The source of the copy must not follow the changes made to the route it was pasted into.
    EXPECT_EQ(ProcessorAt(0, 0).settings, BusySettings());

    // Open folder makes the folder first and hands it to the desktop.
    std::vector<std::string> opened;
    // Stands in for the desktop so that no file manager starts. It writes to a local vector
    // through a reference and so must not be called once the test body has ended.
    Tavrin::Platform::SetUrlOpenerForTesting([&opened](const std::string& url) {
        opened.push_back(url);
        return true;
    });
    // Removed first, so that finding the folder afterwards shows the click created it.
    std::filesystem::remove_all(PresetsFolder());
    ClickAt(ProbeCenter("arpeggiator_preset_more", Key(0, 0)));
    ClickAt(ProbeCenter("arpeggiator_open_folder", Key(0, 0)));
    EXPECT_TRUE(std::filesystem::is_directory(PresetsFolder()));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_NE(opened[0].find("presets"), std::string::npos);
}

} // namespace

