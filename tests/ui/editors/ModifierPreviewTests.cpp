/*
 * Checks the preview of a modifier chain on two levels. The first tests call the lookups directly:
 * NewestMatchingEvent picks the note to follow out of g_eventsDisplay, and PreviewChain joins the
 * chains that note passes on its way to the edited one. The later tests draw the windows frame by
 * frame and compare docking, titles, kept chains and routes with fresh results or earlier copies.
 * Routes, events and editor flags are globals, so a test fills them before it draws.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/CoreEntryPoints.h"
#include "model/Hash.h"
#include "model/UndoHistory.h"
#include "support/ItemProbeSupport.h"
#include "support/TempAppData.h"
#include "ui/editors/CurveGraph.h"
#include "ui/editors/ModifierEditor.h"
#include "ui/windows/ToolWindowTestSupport.h"

namespace {

using ModifierPreview::NewestMatchingEvent;
using ModifierPreview::PreviewChain;
using ModifierPreview::PreviewNote;

constexpr std::uint64_t kRouteId = 7;
// Stands for no port: the route stage has none to name, and an event carrying it as input matches
// none of the route's. The ~0ull passed to RenderModifierEditor is the same value.
constexpr std::uint64_t kNone = ~std::uint64_t{0};

// The sent note lies 12 above the received one, so a preview that read the wrong stage would show
// 52 instead of 40. The cast is needed because the sum is an int, which braces do not narrow.
Event Sent(std::uint64_t route, std::uint64_t input, std::uint64_t output, std::uint8_t receivedNote)
{
    Event e;
    e.type = EventType::Output;
    e.isNoteOn = true;
    e.routeId = route;
    e.inputPortId = input;
    e.portId = output;
    e.stages[kNoteStageSent] = {static_cast<std::uint8_t>(receivedNote + 12), 90.0};
    e.stages[kNoteStageReceived] = {receivedNote, 80.0};
    return e;
}

Port MakePort(std::uint64_t id, const char* name, std::uint8_t direction)
{
    Port port;
    port.uniqueId = id;
    port.name = name;
    port.direction = direction;
    port.available = true;
    return port;
}

Tavrin::Modifier Numbered(std::uint32_t number, bool active = true)
{
    Tavrin::Modifier m;
    m.number = number;
    m.active = active;
    return m;
}

// "number" or "number-" for an inactive modifier, in chain order.
std::string Road(const std::vector<Tavrin::Modifier>& chain)
{
    std::string text;
    for (const Tavrin::Modifier& m : chain)
        text += std::to_string(m.number) + (m.active ? "" : "-") + " ";
    return text;
}

// Numbers tell where an entry came from: 11 and 12 from the inputs 101 and 102, 21 and 22 from the
// route itself. Active and inactive ones are mixed to show whether the flags survive.
class ModifierPreviewRoadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        MonitoringData::ResetForTesting();
        route.uniqueId = kRouteId;
        route.inputs = {101, 102};
        route.outputs = {201, 202};
        route.inputModifiers[101] = {Numbered(11)};
        route.inputModifiers[102] = {Numbered(12, false)};
        route.modifiers = {Numbered(21), Numbered(22, false)};
    }
    void TearDown() override { MonitoringData::ResetForTesting(); }

    Route route;
};

TEST_F(ModifierPreviewRoadTest, TheNewestEventOfTheStageGivesTheReceivedNote)
{
    // The list runs from oldest to newest, so later entries win. Notes 41 and 44 belong to routes
    // 8 and 9 and must be passed over, even though 44 is the newest of them all.
    g_eventsDisplay = {Sent(kRouteId, 101, 201, 40), Sent(8, 102, 202, 41), Sent(kRouteId, 102, 202, 42),
                       Sent(kRouteId, 101, 202, 43), Sent(9, 101, 201, 44)};
    // Input 101 fits 40 and 43, and the later one wins. Output 201 is left with 40, since 43 went
    // to 202 and 44 is another route's. A port without events gives 255, outside the MIDI note
    // range of 0 to 127.
    const struct {
        ModifierPreviewStage stage;
        std::uint64_t port;
        std::uint8_t note;
    } cases[] = {
        {ModifierPreviewStage::InputPort, 101, 43},  {ModifierPreviewStage::InputPort, 102, 42},
        {ModifierPreviewStage::InputPort, 999, 255}, {ModifierPreviewStage::Route, kNone, 43},
        {ModifierPreviewStage::OutputPort, 201, 40}, {ModifierPreviewStage::OutputPort, 202, 43},
        {ModifierPreviewStage::OutputPort, 203, 255},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PreviewNote(NewestMatchingEvent(route, c.stage, c.port)), c.note)
            << static_cast<int>(c.stage) << " port " << c.port;
    g_eventsDisplay.clear();
    EXPECT_EQ(NewestMatchingEvent(route, ModifierPreviewStage::Route, kNone), nullptr);
}

TEST_F(ModifierPreviewRoadTest, TheChainCopyFollowsTheNoteUpToTheEditedChain)
{
    const std::vector<Tavrin::Modifier> edited{Numbered(31), Numbered(32, false)};
    const Event from102 = Sent(kRouteId, 102, 202, 60);
    const Event fromNowhere = Sent(kRouteId, kNone, 202, 60);
    struct Case {
        const char* name;
        ModifierPreviewStage stage;
        const Event* newest;
        bool modifiersActive;
        bool withInputs;
        std::string road;
    };
    // The input's chain comes first, then the route's, then the output's, ending at the edited
    // stage. With the route switched off and no note, the first input supplies 11, and 21 and 22
    // follow, both inactive: "11 21- 22- ". The switch touches the route's entries alone; 11 and
    // 31 keep their flags.
    const Case cases[] = {
        {"input chain alone, own flags", ModifierPreviewStage::InputPort, &from102, false, true, "31 32- "},
        {"route, the note's input", ModifierPreviewStage::Route, &from102, true, true, "12- 21 22- "},
        {"route, no note: first input", ModifierPreviewStage::Route, nullptr, true, true, "11 21 22- "},
        {"route, note of no input", ModifierPreviewStage::Route, &fromNowhere, true, true, "11 21 22- "},
        {"route switched off", ModifierPreviewStage::Route, nullptr, false, true, "11 21- 22- "},
        {"output, route off, ports keep theirs", ModifierPreviewStage::OutputPort, nullptr, false, true,
         "11 21- 22- 31 32- "},
        {"output, no inputs", ModifierPreviewStage::OutputPort, &fromNowhere, true, false, "21 22- 31 32- "},
    };
    for (const Case& c : cases) {
        // Each row changes its own copy. Clearing inputs leaves the chains in inputModifiers, so
        // the last row also shows that the chain of an input no longer listed is not used.
        Route r = route;
        r.modifiersActive = c.modifiersActive;
        if (!c.withInputs)
            r.inputs.clear();
        const std::vector<Tavrin::Modifier>& chain = c.stage == ModifierPreviewStage::Route ? r.modifiers : edited;
        EXPECT_EQ(Road(PreviewChain(r, chain, c.stage, c.newest)), c.road) << c.name;
        EXPECT_TRUE(r.modifiers[0].active) << "the copy, never the route, is switched off";
    }
}

class ModifierPreviewWindowTest : public TavrinTest::ToolWindowTest {
protected:
    void SetUp() override
    {
        ToolWindowTest::SetUp();
        ModifierEditor::ResetForTesting();
        CurveGraph::ResetForTesting();
        ChangeHashes::ResetForTesting();
        UndoHistory::ResetForTesting();
        probe = std::make_unique<TavrinTest::ItemProbeScope>();
    }
    void TearDown() override
    {
        probe.reset();
        ModifierEditor::ResetForTesting();
        CurveGraph::ResetForTesting();
        UndoHistory::ResetForTesting();
        ToolWindowTest::TearDown();
    }

    TavrinTest::TempAppData appData;
    std::unique_ptr<TavrinTest::ItemProbeScope> probe;
};

TEST_F(ModifierPreviewWindowTest, PreviewAloneDocksRightAndKeepsItsDisplayModePerEditor)
{
    Route route;
    route.modifiers = {Numbered(1)};
    g_routes = {route};
    g_editorState.routeStates[route.uniqueId].modifierPreviewVisible = true; // the editor itself is closed
    const std::string id = std::to_string(route.uniqueId);
    const auto draw = [] {
        Tavrin::MainFrame::LayOutDockSpace();
        // One call serves both windows, and the preview must appear although the editor's flag is
        // off. With an empty id and a null chain the route's own chain is meant, and the windows
        // are named after the route's id.
        RenderModifierEditor(&g_routes[0], {}, nullptr, nullptr, {}, ModifierPreviewStage::Route, ~0ull);
        Dock::EndLayout();
    };
    ui->Frames(3, draw);
    // A window that was not drawn reports node 0, as the editor does below, so without this check
    // two zeros would compare equal and pass.
    ASSERT_NE(g_defaultRightDockNodeId, 0u);
    EXPECT_EQ(Dock::GetWindowNode(("modifier_preview_" + id).c_str()), g_defaultRightDockNodeId);
    EXPECT_EQ(Dock::GetWindowNode(("modifier_editor_" + id).c_str()), 0u) << "the closed editor is not drawn";

    ui->Click(TavrinTest::ProbeCenter("modifier_preview_display"), draw);
    ui->Frames(2, draw);
    ui->Click(TavrinTest::ProbeCenter("filtered_popup_row", 2), draw);
    EXPECT_EQ(ModifierPreview::DisplayMode(id), 2);
    EXPECT_EQ(ModifierPreview::DisplayMode("input_modifiers_1_2"), 0);
}

// The preview keeps its chain copy from frame to frame; every change of a
// source of that chain must reach the next frame's curve.
TEST_F(ModifierPreviewWindowTest, TheKeptChainFollowsEveryChangeOfItsSources)
{
    Route route;
    route.inputs = {101, 102};
    route.inputModifiers[101] = {Numbered(11)};
    route.inputModifiers[102] = {Numbered(12)};
    route.modifiers = {Numbered(21)};
    g_routes = {route};
    std::vector<Tavrin::Modifier> portChain{Numbered(31)};
    const std::string routeEditor = std::to_string(route.uniqueId);
    const std::string portEditor = "output_modifiers_test";
    bool routeVisible = true;
    bool portVisible = true;
    // Captures by reference because the steps below change portChain between frames. The preview
    // gets the address of the vector, which stays valid when push_back moves the elements.
    const auto draw = [&] {
        Tavrin::MainFrame::LayOutDockSpace();
        RenderModifierPreview(&g_routes[0], routeEditor, nullptr, &routeVisible, ModifierPreviewStage::Route, kNone);
        RenderModifierPreview(&g_routes[0], portEditor, &portChain, &portVisible, ModifierPreviewStage::OutputPort,
                              201);
        Dock::EndLayout();
    };
    // Builds both chains anew from the current sources and compares them with the kept ones. A
    // failed ASSERT leaves just this lambda, so the remaining steps still run.
    const auto expectFresh = [&](const char* step) {
        Route& r = g_routes[0];
        const auto* routeRoad = ModifierPreview::PreviewRoadForTesting(routeEditor);
        const auto* portRoad = ModifierPreview::PreviewRoadForTesting(portEditor);
        ASSERT_NE(routeRoad, nullptr) << step;
        ASSERT_NE(portRoad, nullptr) << step;
        EXPECT_EQ(*routeRoad, PreviewChain(r, r.modifiers, ModifierPreviewStage::Route,
                                           NewestMatchingEvent(r, ModifierPreviewStage::Route, kNone)))
            << step;
        EXPECT_EQ(*portRoad, PreviewChain(r, portChain, ModifierPreviewStage::OutputPort,
                                          NewestMatchingEvent(r, ModifierPreviewStage::OutputPort, 201)))
            << step;
    };
    ui->Frames(2, draw);
    expectFresh("first frames");

    // The steps build on each other. After the fourth the route preview holds 11-, 21- and 22-;
    // the note from 102 puts 12 in place of 11-, and removing that input's chain leaves 21- and
    // 22-. The port chain grows to 31 and 32-, then becomes 33 and 32-.
    const struct {
        const char* name;
        std::function<void()> change;
    } steps[] = {
        {"route modifier's curve", [] { g_routes[0].modifiers[0].curveType = Tavrin::CurveType::Custom; }},
        {"route modifier added", [] { g_routes[0].modifiers.push_back(Numbered(22)); }},
        {"route's modifiers switched off", [] { g_routes[0].modifiersActive = false; }},
        {"the first input's chain", [] { g_routes[0].inputModifiers[101][0].active = false; }},
        {"a note from the other input", [] { g_eventsDisplay = {Sent(g_routes[0].uniqueId, 102, 201, 60)}; }},
        {"that input's chain removed", [] { g_routes[0].inputModifiers.erase(102); }},
        {"the port editor's chain", [&] { portChain.push_back(Numbered(32, false)); }},
        {"a modifier of the port chain", [&] { portChain[0].number = 33; }},
    };
    for (const auto& step : steps) {
        step.change();
        // One frame and no more: a copy that caught up a frame late would fail here.
        ui->Frame(draw);
        expectFresh(step.name);
    }
}

TEST_F(ModifierPreviewWindowTest, OpeningEveryEditorAndPreviewChangesNoRoute)
{
    Route route;
    route.name = "Keys";
    route.inputs = {101, 102};
    route.outputs = {201, 202};
    Tavrin::Modifier custom = Numbered(1);
    custom.curveType = Tavrin::CurveType::Custom; // no points yet: the graph fits a copy's
    Tavrin::Modifier calibration = Numbered(2);
    calibration.curveType = Tavrin::CurveType::CalibrationAdvanced;
    Tavrin::Modifier lua = Numbered(3);
    lua.type = Tavrin::ModifierType::Lua;
    Tavrin::Modifier unknown = Numbered(4);
    unknown.type = static_cast<Tavrin::ModifierType>(12);
    route.modifiers = {custom, calibration, lua, unknown};
    route.inputModifiers[101] = {calibration};
    g_ports = {MakePort(101, "In", 1), MakePort(201, "Out", 2)};
    g_routes = {route};
    g_eventsDisplay = {Sent(route.uniqueId, 101, 201, 60)};
    g_eventsDisplay[0].steadyTimeMs = 100000;
    // Taken before the first frame, so that a change made by the very first drawing counts too.
    const std::uint64_t hash = HashAllRoutes(false);
    const std::vector<Route> before = g_routes;
    const auto frame = [] { Tavrin::RenderUserInterface(); };
    ui->Frames(2, frame);

    // One window after the other, so that each comes up as the selected tab
    // of its dock node and is drawn: the route's, two inputs (102 has no
    // chain) and two outputs (202 is no known port).
    RouteState& state = g_editorState.routeStates[route.uniqueId];
    // The pointers are collected while further entries are still being added, which needs maps
    // whose elements stay put on insertion. Editors land on even places and previews on odd ones,
    // as the loop below expects: 0 and 1 are the route's, 2 and 3 belong to input 101, 8 and 9 to
    // output 202.
    std::vector<bool*> flags{&state.editorVisible, &state.modifierPreviewVisible};
    for (const std::uint64_t port : {101, 102}) {
        flags.push_back(&state.inputModifierEditors[port].editorVisible);
        flags.push_back(&state.inputModifierEditors[port].modifierPreviewVisible);
    }
    for (const std::uint64_t port : {201, 202}) {
        flags.push_back(&state.outputModifierEditors[port].editorVisible);
        flags.push_back(&state.outputModifierEditors[port].modifierPreviewVisible);
    }
    for (std::size_t i = 0; i < flags.size(); ++i) {
        *flags[i] = true;
        const std::uint64_t samples = CurveGraph::SampleCountForTesting();
        ui->Frames(3, frame);
        if (i % 2 == 1)
            EXPECT_GT(CurveGraph::SampleCountForTesting(), samples) << "preview " << i;
        else
            EXPECT_TRUE(ItemProbe::DrawnInLastFrame("modifier_add")) << "editor " << i;
    }
    // Copied after the loop, since the loop itself changed the flags; from here on drawing must
    // leave the editor state as it is.
    const auto routeStates = g_editorState.routeStates;
    ui->Frames(10, frame);
    EXPECT_EQ(HashAllRoutes(false), hash);
    EXPECT_EQ(g_routes, before);
    EXPECT_EQ(g_editorState.routeStates, routeStates);
}

TEST_F(ModifierPreviewWindowTest, TitlesNameTheRouteThePortAndKeepTheirIds)
{
    Route route;
    route.name = "Keys";
    g_routes = {route};
    ModifierEditorState portState{true, false};
    g_editorState.routeStates[route.uniqueId].editorVisible = true;
    ui->Frames(2, [&] {
        RenderModifierEditor(&g_routes[0], {}, nullptr, nullptr, {}, ModifierPreviewStage::Route, ~0ull);
        std::vector<Tavrin::Modifier> scratch;
        RenderModifierEditor(&g_routes[0], "output_modifiers_1_2", &scratch, &portState, "Output: Missing port",
                             ModifierPreviewStage::OutputPort, 2);
    });
    // ImGui takes the id from the part starting at ###, so the window is found by that part alone
    // and keeps its identity when the visible title changes.
    const std::string own = "###modifier_editor_" + std::to_string(route.uniqueId);
    const ImGuiWindow* routeWindow = ImGui::FindWindowByName(own.c_str());
    ASSERT_NE(routeWindow, nullptr);
    EXPECT_EQ(std::string(routeWindow->Name), "\xEF\x87\x9E  Modifiers (Keys)" + own);
    const ImGuiWindow* portWindow = ImGui::FindWindowByName("###modifier_editor_output_modifiers_1_2");
    ASSERT_NE(portWindow, nullptr);
    EXPECT_EQ(std::string(portWindow->Name),
              "\xEF\x87\x9E  Modifiers (Keys - Output: Missing port)###modifier_editor_output_modifiers_1_2");
}

} // namespace
