/*
 * Exercises a route's port lists at two levels. The first tests call the helpers that offer, label
 * and replace ports on a plain Route; the later ones add a route to the shared list, draw the
 * window and click the items that the probe located. Results are then read back from the stored
 * route and the editor state, not from the local Route used to set it up. A change made directly
 * to the stored route needs new frames before the probe can report the matching items.
 */
#include "ui/routing/RouteWindowTestSupport.h"

#include <algorithm>

#include "ui/routing/RoutePath.h"

namespace {

using namespace TavrinTest;

// Popup item ids are cast back to port ids, so a candidate list can be compared, order included,
// with a plain list of ports.
std::vector<std::uint64_t> Ids(const std::vector<FilteredPopupItem>& items)
{
    std::vector<std::uint64_t> ids;
    for (const FilteredPopupItem& item : items)
        ids.push_back(static_cast<std::uint64_t>(item.id));
    return ids;
}

using RoutePortsTest = RouteWindowTest;

TEST_F(RoutePortsTest, CandidatesOfferFittingFreePortsAndARowItsOwnPort)
{
    Route route;
    // One listed input is usable and one is unavailable, which separates the two reasons for
    // leaving a port out of the Add list.
    route.inputs = {kInA, kInOff};
    route.outputs = {kOutA};
    using V = std::vector<std::uint64_t>;
    // Add: available, enabled, fitting, not yet listed; both directions fit.
    EXPECT_EQ(Ids(AddRoutePortCandidates(route, true)), (V{kInB, kBoth}));
    EXPECT_EQ(Ids(AddRoutePortCandidates(route, false)), (V{kOutB, kOutC, kBoth}));
    // A row's selector offers its own port even when unavailable, but never
    // another listed one.
    EXPECT_EQ(Ids(ReplaceRoutePortCandidates(route, kInOff, true)), (V{kInB, kBoth, kInOff}));
    // The row's own port takes its usual place in port order instead of being put first or last;
    // above, kInOff comes last for the same reason.
    EXPECT_EQ(Ids(ReplaceRoutePortCandidates(route, kInA, true)), (V{kInA, kInB, kBoth}));
    EXPECT_EQ(Ids(ReplaceRoutePortCandidates(route, kOutA, false)), (V{kOutA, kOutB, kOutC, kBoth}));
    // A port the list does not know offers only the free ones.
    EXPECT_EQ(Ids(ReplaceRoutePortCandidates(route, kUnknown, true)), (V{kInB, kBoth}));
    // Labels are display names.
    g_ports[1].customName = "Keys";
    // With kInA already listed, the first candidate is kInB, the port that was just renamed.
    EXPECT_EQ(AddRoutePortCandidates(route, true)[0].label, "Keys");
    // Once listed, the bidirectional port leaves that side only.
    route.inputs.push_back(kBoth);
    // Only the list of the side being asked about excludes a port, so kBoth can be an input and an
    // output of the same route.
    EXPECT_EQ(Ids(AddRoutePortCandidates(route, true)), (V{kInB}));
    EXPECT_EQ(Ids(AddRoutePortCandidates(route, false)), (V{kOutB, kOutC, kBoth}));
}

TEST_F(RoutePortsTest, SelectorShowsPortStateAndChain)
{
    Route route;
    route.inputModifiers[kInA] = {Tavrin::Modifier{}};
    route.inputModifiers[kInB] = {}; // an empty chain is no chain
    // This port is unavailable and also has a chain. The expected colour is Warning, so a port
    // problem outranks the chain colour.
    route.outputModifiers[kInOff] = {Tavrin::Modifier{}};
    Tavrin::Modifier inactive;
    inactive.active = false;
    route.outputModifiers[kOutA] = {inactive};
    const struct {
        std::uint64_t port;
        bool input;
        const char* label;
        RoutePortLabelColour colour;
    } cases[] = {
        {kInA, true, "In A", RoutePortLabelColour::Success},
        {kInA, false, "In A", RoutePortLabelColour::Text}, // the chain is on the other side
        {kInB, true, "In B", RoutePortLabelColour::Text},
        {kOutA, false, "Out A", RoutePortLabelColour::Success}, // inactive still counts
        {kInOff, false, "In Off", RoutePortLabelColour::Warning},
        {kInDisabled, true, "In Disabled", RoutePortLabelColour::Warning},
        {kUnknown, true, "Missing port", RoutePortLabelColour::Warning},
    };
    for (const auto& c : cases) {
        // The look depends on the side as well as the port: kInA is Success as an input and plain
        // Text as an output, because its chain is stored under inputs.
        const RoutePortSelectorLook look = RoutePortSelectorLookOf(route, c.port, c.input);
        EXPECT_EQ(look.label, c.label) << c.port;
        EXPECT_EQ(look.colour, c.colour) << c.port;
    }
    // The stored voice number is shown as it is, without an offset, so voices count from 1.
    EXPECT_EQ(FormatOutputVoiceIndexLabel(3), "Voice 3");
}

TEST_F(RoutePortsTest, ReplacingAPortMovesOnlyItsPlaceAndVoice)
{
    Route route;
    route.inputs = {kInA, kInB};
    route.outputs = {kOutA, kOutB};
    // The voices run against the list order, so a voice recomputed from the position would show
    // up: kOutA is first but has voice 2.
    route.outputVoiceIndices = {{kOutA, 2}, {kOutB, 1}};
    route.mutedInputs = {kInA};
    route.mutedOutputs = {kOutA};
    route.inputModifiers[kInA] = {Tavrin::Modifier{}};
    route.outputModifiers[kOutA] = {Tavrin::Modifier{}};

    // All four refusals act on the same copy, and the one comparison after them proves that none
    // left a partial change behind.
    Route refused = route;
    EXPECT_FALSE(ReplaceRoutePort(refused, kInA, kInA, true));
    EXPECT_FALSE(ReplaceRoutePort(refused, kInOff, kBoth, true)); // no longer listed
    EXPECT_FALSE(ReplaceRoutePort(refused, kInA, kInB, true));    // already listed
    EXPECT_FALSE(ReplaceRoutePort(refused, kOutA, kOutB, false));
    EXPECT_EQ(refused, route);

    // Taken before the replacements, so any field not changed by hand below must come through
    // untouched.
    Route expected = route;
    ASSERT_TRUE(ReplaceRoutePort(route, kInA, kBoth, true));
    expected.inputs = {kBoth, kInB};
    ASSERT_TRUE(ReplaceRoutePort(route, kOutA, kOutC, false));
    expected.outputs = {kOutC, kOutB};
    expected.outputVoiceIndices = {{kOutC, 2}, {kOutB, 1}};
    EXPECT_EQ(route, expected); // mutes and chains stay under the old ids

    // An output without an entry takes its position along.
    route.outputVoiceIndices.erase(kOutB);
    // kOutB stands second in {kOutC, kOutB} and has no voice entry, so its position gives voice 2.
    // The replacement writes that down for kOutA, or the output would depend on its place from
    // then on.
    ASSERT_TRUE(ReplaceRoutePort(route, kOutB, kOutA, false));
    EXPECT_EQ(route.outputVoiceIndices.at(kOutA), 2);
    EXPECT_EQ(route.outputVoiceIndices.count(kOutB), 0u);
}

TEST_F(RoutePortsTest, TheSelectorReplacesAnOutputAndTheAddButtonGivesTheLowestFreeVoice)
{
    Route route;
    route.voiceSplitting = 1;
    route.outputs = {kOutA};
    route.outputVoiceIndices = {{kOutA, 3}};
    route.mutedOutputs = {kOutA};
    route.outputModifiers[kOutA] = {Tavrin::Modifier{}};
    const std::size_t index = AddRoute(route);
    // The stored route's id is the key for its editor state and for the probe names of its add
    // buttons.
    const std::uint64_t id = RouteAt(index).uniqueId;
    // An open editor under the old port shows whether replacing the port moves or drops editor
    // state.
    g_editorState.routeStates[id].outputModifierEditors[kOutA].editorVisible = true;
    const RouteState stateBefore = g_editorState.routeStates[id];
    Show();

    // Replace Out A by Out B: rows are Out A (own), Out B, Out C, Both.
    ClickAt(ProbeCenter("output_selector", kOutA));
    // The first click opens the selector's popup and the second picks from it; popup rows are
    // probed by their index, not by port id.
    ClickAt(ProbeCenter("filtered_popup_row", 1));
    EXPECT_EQ(RouteAt(index).outputs, std::vector<std::uint64_t>{kOutB});
    // Voice 3 passes from kOutA to kOutB although the route has a single output, so it is neither
    // reset nor clamped to the number of outputs.
    EXPECT_EQ(RouteAt(index).outputVoiceIndices, (std::unordered_map<std::uint64_t, std::uint8_t>{{kOutB, 3}}));
    EXPECT_EQ(RouteAt(index).mutedOutputs, std::vector<std::uint64_t>{kOutA});
    EXPECT_EQ(RouteAt(index).outputModifiers.count(kOutA), 1u);
    EXPECT_EQ(g_editorState.routeStates[id], stateBefore);

    // Adding gives the lowest voice no other output has.
    using Indices = std::unordered_map<std::uint64_t, std::uint8_t>;
    const struct {
        std::vector<std::uint64_t> outputs;
        Indices indices;
        std::uint8_t expected;
    } adds[] = {
        {{}, {}, 1},
        {{kOutA, kOutB}, {{kOutA, 1}, {kOutB, 3}}, 2},
        {{kOutA, kOutB}, {{kOutA, 1}, {kOutB, 2}}, 3},
    };
    for (const auto& add : adds) {
        RouteAt(index).outputs = add.outputs;
        RouteAt(index).outputVoiceIndices = add.indices;
        // The outputs were changed behind the window's back, so it has to be drawn again before
        // the probe's positions match them.
        ui->Frames(2, DrawWindows());
        const std::vector<std::uint64_t> candidates = Ids(AddRoutePortCandidates(RouteAt(index), false));
        // The row of kOutC depends on what is already listed: with no outputs it is row 2, after
        // kOutA and kOutB, and with both of them listed it is row 0.
        const auto row = std::find(candidates.begin(), candidates.end(), kOutC) - candidates.begin();
        ClickAt(ProbeCenter("add_output", id));
        ClickAt(ProbeCenter("filtered_popup_row", static_cast<std::uint64_t>(row)));
        ASSERT_EQ(RouteAt(index).outputs.size(), add.outputs.size() + 1);
        EXPECT_EQ(RouteAt(index).outputs.back(), kOutC);
        Indices expected = add.indices;
        // Gaps are filled first: voices {1, 3} give 2, while {1, 2} have no gap and give 3. The
        // existing entries must stay as they were.
        expected[kOutC] = add.expected;
        EXPECT_EQ(RouteAt(index).outputVoiceIndices, expected) << add.outputs.size();
    }
}

TEST_F(RoutePortsTest, RemovalsWaitForThePathAndKeepMutesAndChains)
{
    Route route;
    route.voiceSplitting = 1;
    route.inputs = {kInA, kInB};
    route.outputs = {kOutA, kOutB};
    route.mutedInputs = {kInB};
    route.mutedOutputs = {kOutB};
    route.outputVoiceIndices = {{kOutA, 1}, {kOutB, 2}};
    route.inputModifiers[kInB] = {Tavrin::Modifier{}};
    route.outputModifiers[kOutB] = {Tavrin::Modifier{}};
    // The ports removed below are the muted ones with a chain, so anything cleaned up along with
    // them would be noticed.
    const std::size_t index = AddRoute(route);
    Show();

    const struct {
        const char* button;
        const char* node;
        std::uint64_t port;
    } removals[] = {{"remove_input", "route_path_input_node", kInB},
                    {"remove_output", "route_path_output_node", kOutB}};
    for (const auto& removal : removals) {
        // The click and the frame after it are run separately, because the probe must be asked in
        // between: the removal takes effect only once the path of that frame has been drawn.
        ui->Click(ProbeCenter(removal.button, removal.port), DrawWindows());
        // The frame of the click still drew the port's node.
        EXPECT_TRUE(ItemProbe::DrawnInLastFrame(removal.node, removal.port)) << removal.port;
        ui->Frames(1, DrawWindows());
        EXPECT_FALSE(ItemProbe::DrawnInLastFrame(removal.node, removal.port)) << removal.port;
    }
    // Starting from the original route keeps the mute and chain of both removed ports in the
    // expectation; only the lists and the voice entry of kOutB change.
    Route expected = route;
    expected.inputs = {kInA};
    expected.outputs = {kOutA};
    expected.outputVoiceIndices = {{kOutA, 1}};
    EXPECT_EQ(RouteAt(index), expected);
    // With one port left on each side the path stays; with none it goes.
    EXPECT_TRUE(ItemProbe::DrawnInLastFrame("route_path_input_node", kInA));
    // Removing the last output empties one side. The path needs anchors on both, so the remaining
    // input's node disappears too.
    ClickAt(ProbeCenter("remove_output", kOutA));
    EXPECT_TRUE(RouteAt(index).outputs.empty());
    EXPECT_FALSE(ItemProbe::DrawnInLastFrame("route_path_input_node", kInA));
}

TEST_F(RoutePortsTest, ANodeClickMutesAndASecondUnmutes)
{
    Route route;
    route.inputs = {kInA, kInB};
    route.outputs = {kOutA};
    // kInB starts muted, so its first click has to unmute. A node that could only add mutes would
    // fail here.
    route.mutedInputs = {kInB};
    const std::size_t index = AddRoute(route);
    Show();

    ClickAt(ProbeCenter("route_path_output_node", kOutA));
    EXPECT_EQ(RouteAt(index).mutedOutputs, std::vector<std::uint64_t>{kOutA});
    ClickAt(ProbeCenter("route_path_input_node", kInB));
    EXPECT_TRUE(RouteAt(index).mutedInputs.empty());
    // The same node is clicked again after an input was toggled, which shows that the two muted
    // lists are kept apart.
    ClickAt(ProbeCenter("route_path_output_node", kOutA));
    EXPECT_TRUE(RouteAt(index).mutedOutputs.empty());
    ClickAt(ProbeCenter("route_path_input_node", kInA));
    EXPECT_EQ(RouteAt(index).mutedInputs, std::vector<std::uint64_t>{kInA});
}

TEST_F(RoutePortsTest, VoiceKnobOnlyWhileSplittingAndOnlyForKnownPortsOfSeveralOutputs)
{
    Route route;
    route.outputs = {kOutA};
    const std::size_t index = AddRoute(route);
    Show();
    // A new route does not split voices, so there is no knob to draw even though it has an output.
    EXPECT_FALSE(ItemProbe::DrawnInLastFrame("output_voice_index", kOutA));

    // A failed ASSERT leaves only this lambda, not the test, so the expectations after a call
    // still run.
    const auto dragUp = [&](std::uint64_t port) {
        const ItemProbe::Item* knob = ItemProbe::Find("output_voice_index", port);
        ASSERT_NE(knob, nullptr);
        // The probe holds the caption under the face (the knob's last item).
        const ImVec2 face(knob->rect.GetCenter().x,
                          knob->rect.Min.y - ImGui::GetStyle().ItemSpacing.y - ImGui::GetFrameHeight() * 0.5f);
        // The drag is far longer than the small voice range needs, so an enabled knob ends at its
        // upper limit.
        ui->Drag(face, ImVec2(face.x, face.y - 150.0f), 6, DrawWindows());
        ui->Frames(2, DrawWindows());
    };
    RouteAt(index).voiceSplitting = 2;
    ui->Frames(2, DrawWindows());
    ASSERT_TRUE(ItemProbe::DrawnInLastFrame("output_voice_index", kOutA));
    dragUp(kOutA); // one output: 1..1, disabled
    // A disabled knob must not even write the default, so the entry stays absent instead of
    // becoming 1.
    EXPECT_EQ(RouteAt(index).outputVoiceIndices.count(kOutA), 0u);

    // The unknown port still counts as an output, which widens the range to 1..2 for the known
    // one.
    RouteAt(index).outputs = {kOutA, kUnknown};
    ui->Frames(2, DrawWindows());
    dragUp(kUnknown); // unknown port: disabled
    EXPECT_EQ(RouteAt(index).outputVoiceIndices.count(kUnknown), 0u);
    dragUp(kOutA);
    // kOutA starts from its position, voice 1, and the drag stops at 2, the number of outputs.
    EXPECT_EQ(RouteAt(index).outputVoiceIndices.at(kOutA), 2);
}

TEST_F(RoutePortsTest, ChainButtonOpensAndClosesThePortsEditor)
{
    Route route;
    route.inputs = {kInA};
    route.outputs = {kOutA};
    const std::size_t index = AddRoute(route);
    const std::uint64_t id = RouteAt(index).uniqueId;
    Show();
    EXPECT_TRUE(g_editorState.routeStates[id].inputModifierEditors.empty()); // drawing made no entry

    ClickAt(ProbeCenter("edit_input_modifiers", kInA));
    // Looking up with at() throws when there is no entry, so this also checks that the click
    // created one.
    EXPECT_TRUE(g_editorState.routeStates[id].inputModifierEditors.at(kInA).editorVisible);
    ClickAt(ProbeCenter("edit_output_modifiers", kOutA));
    EXPECT_TRUE(g_editorState.routeStates[id].outputModifierEditors.at(kOutA).editorVisible);
    ClickAt(ProbeCenter("edit_input_modifiers", kInA));
    // Closing hides the editor but keeps its entry; the lookup would throw if the entry had been
    // erased.
    EXPECT_FALSE(g_editorState.routeStates[id].inputModifierEditors.at(kInA).editorVisible);
    EXPECT_TRUE(RouteAt(index).inputModifiers.empty()); // no chain appeared
}

TEST_F(RoutePortsTest, AddingAnInputAppendsThePickedPort)
{
    Route route;
    const std::size_t index = AddRoute(route);
    const std::uint64_t id = RouteAt(index).uniqueId;
    Show();
    // The add button belongs to the route, so it is probed by route id, while row buttons are
    // probed by port id.
    ClickAt(ProbeCenter("add_input", id));
    ClickAt(ProbeCenter("filtered_popup_row", 2)); // In A, In B, Both
    EXPECT_EQ(RouteAt(index).inputs, std::vector<std::uint64_t>{kBoth});
    ClickAt(ProbeCenter("add_input", id));
    ClickAt(ProbeCenter("filtered_popup_row", 0));
    // New ports go to the end in the order picked. kBoth stays first although kInA precedes it in
    // the port list.
    EXPECT_EQ(RouteAt(index).inputs, (std::vector<std::uint64_t>{kBoth, kInA}));
}

} // namespace
