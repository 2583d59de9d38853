// A window and helpers for knob widget tests: one fixed window at the top
// left, the real language table, a dark theme at interface scale 1, and
// vertex queries on what the window drew.
#pragma once

#include "app/Localization.h"
#include "app/Platform.h"
#include "support/HeadlessImGui.h"
#include "ui/ImGuiCompat.h"
#include "ui/Theme.h"
#include "ui/UiTestState.h"
#include "ui/WindowWidgets.h"

#include <imgui_internal.h>

#include <gtest/gtest.h>

#include <functional>

namespace TavrinTest {

class KnobTest : public ::testing::Test {
public:
    void SetUp() override
    {
        ResetUiFoundation();
        ApplyUiTheme();
        Tavrin::Platform::ResetForTesting();
        Tavrin::Localization::ResetForTesting();
        Tavrin::Localization::Load("en-US");
        Tooltip::ResetForTesting();
        ImGuiCompat::ResetTooltipHoverForTesting();
    }

    void TearDown() override
    {
        Tavrin::Localization::ResetForTesting();
        RestoreUiFoundation();
    }

    // Runs `body` inside the test window; `origin` receives the cursor's
    // screen position before the body (where the first widget starts).
    HeadlessImGui::DrawFunction InWindow(std::function<void()> body, ImVec2 size = ImVec2(600, 500))
    {
        return [this, body = std::move(body), size] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(size);
            ImGui::Begin("knobs", nullptr,
                         ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoScrollbar |
                             ImGuiWindowFlags_NoTitleBar);
            origin = ImGui::GetCursorScreenPos();
            window = ImGui::GetCurrentWindow();
            body();
            ImGui::End();
        };
    }

    // Whether any vertex of the test window inside [min, max] has exactly
    // this colour (as last drawn).
    bool DrewColourIn(ImU32 colour, ImVec2 min, ImVec2 max) const
    {
        const ImDrawList* list = window->DrawList;
        for (const ImDrawVert& v : list->VtxBuffer)
            if (v.col == colour && v.pos.x >= min.x && v.pos.x <= max.x && v.pos.y >= min.y && v.pos.y <= max.y)
                return true;
        return false;
    }

    HeadlessImGui ui;
    ImVec2 origin{0, 0};
    ImGuiWindow* window = nullptr;
};

} // namespace TavrinTest
