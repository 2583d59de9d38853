// What the tests of a modifier's settings, script editor and calibration
// assistant share: one route whose own chain is open in its editor, drawn in
// the dock layout on a display tall enough that every open section is in
// view, with the probe recording the named controls and the model's steady
// clock injected.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "app/Log.h"
#include "model/ModelClock.h"
#include "model/Profiles.h"
#include "model/Settings.h"
#include "support/ItemProbeSupport.h"
#include "ui/Knob.h"
#include "ui/editors/CurveGraph.h"
#include "ui/editors/ModifierEditor.h"
#include "ui/windows/ToolWindowTestSupport.h"

namespace TavrinTest {

inline std::uint64_t g_modifierSectionNowMs = 0;

class ModifierSectionTest : public ToolWindowTest {
protected:
    void SetUp() override
    {
        ToolWindowTest::SetUp();
        ResetShared();
        probe = std::make_unique<ItemProbeScope>();
        ui->IO().DisplaySize = ImVec2(1280.0f, 4000.0f);
        g_modifierSectionNowMs = 1000000;
        Tavrin::ModelClock::SetSteadyMsForTesting([] { return g_modifierSectionNowMs; });
    }
    void TearDown() override
    {
        probe.reset();
        g_routes.clear();
        ResetShared();
        ToolWindowTest::TearDown();
    }

    static void ResetShared()
    {
        ModifierEditor::ResetForTesting();
        CurveGraph::ResetForTesting();
        Tavrin::Logging::ResetForTesting();
        Tavrin::Profiles::ResetForTesting();
        Tavrin::ModelClock::ResetForTesting();
        g_settings = Tavrin::Settings{};
    }

    // One route "Keys" whose own chain is `chain`, its editor open.
    static void UseChain(std::vector<Tavrin::Modifier> chain)
    {
        Route route;
        route.name = "Keys";
        route.modifiers = std::move(chain);
        g_routes = {route};
        g_editorState.routeStates[route.uniqueId].editorVisible = true;
    }

    static Route& TheRoute() { return g_routes[0]; }
    static std::vector<Tavrin::Modifier>& Chain() { return g_routes[0].modifiers; }

    // The frame's call for the route's own chain, in the dock layout.
    static void DrawFrame()
    {
        Tavrin::MainFrame::LayOutDockSpace();
        if (!g_routes.empty())
            RenderModifierEditor(&g_routes[0], {}, nullptr, nullptr, {}, ModifierPreviewStage::Route, ~0ull);
        Dock::EndLayout();
    }

    // Frames until the nested auto-height sections have their heights
    // (each level follows its content one frame later).
    void Settle() { ui->Frames(12, DrawFrame); }

    void Click(std::string_view name, std::uint64_t key = 0)
    {
        ui->Click(ProbeCenter(name, key), DrawFrame);
        ui->Frames(2, DrawFrame);
    }
    // Picks row `index` of the filtered popup that is open.
    void PickRow(std::size_t index)
    {
        ui->Frames(2, DrawFrame);
        ui->Click(ProbeCenter("filtered_popup_row", index), DrawFrame);
        ui->Frames(2, DrawFrame);
    }
    // Drags the knob `name` vertically by `dy` pixels (negative: up), well
    // after any earlier press, so two gestures never make a double click.
    void DragKnob(std::string_view name, std::uint64_t key, float dy, bool shift = false)
    {
        ui->Advance(1.0);
        const ImVec2 from = KnobFace(name, key);
        ui->SetModifiers(false, shift);
        ui->Drag(from, ImVec2(from.x, from.y + dy), 4, DrawFrame);
        ui->SetModifiers(false, false);
        ui->Frames(2, DrawFrame);
    }
    // The centre of a large knob's face, found from its caption (the knob's
    // last item): the face sits one item spacing above it.
    static ImVec2 KnobFace(std::string_view name, std::uint64_t key)
    {
        const ItemProbe::Item* caption = ItemProbe::Find(name, key);
        if (caption == nullptr) {
            ADD_FAILURE() << "no knob \"" << name << "\" was drawn";
            return ImVec2(-10000.0f, -10000.0f);
        }
        return ImVec2(caption->rect.GetCenter().x, caption->rect.Min.y - ImGui::GetStyle().ItemSpacing.y -
                                                       0.5f * KnobDiameter(KnobMode::Large));
    }

    std::unique_ptr<ItemProbeScope> probe;
};

} // namespace TavrinTest
