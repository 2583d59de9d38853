// What the shared-widget tests have in common: a headless toolkit with the
// theme applied and the English texts loaded, and readers of what a widget
// put into a draw list.
#pragma once

#include "app/Localization.h"
#include "support/HeadlessImGui.h"
#include "ui/ImGuiCompat.h"
#include "ui/Theme.h"
#include "ui/UiTestState.h"
#include "ui/WindowWidgets.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <functional>
#include <memory>

namespace TavrinTest {

class WidgetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetUiFoundation();
        Tavrin::Localization::ResetForTesting();
        ASSERT_TRUE(Tavrin::Localization::Load("en-US"));
        Tooltip::ResetForTesting();
        ui = std::make_unique<HeadlessImGui>();
        ApplyUiTheme();
        // As the program's style has it: the collapse button on the right.
        ImGui::GetStyle().WindowMenuButtonPosition = ImGuiDir_Right;
    }
    void TearDown() override
    {
        ui.reset();
        Tooltip::ResetForTesting();
        Tavrin::Localization::ResetForTesting();
        RestoreUiFoundation();
    }

    // A fixed window at `pos` of `size` around `body`.
    static std::function<void()> InWindow(ImVec2 pos, ImVec2 size, std::function<void()> body,
                                          const char* name = "host", ImGuiWindowFlags flags = 0)
    {
        return [=] {
            ImGui::SetNextWindowPos(pos);
            ImGui::SetNextWindowSize(size);
            if (ImGui::Begin(name, nullptr, flags | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings))
                body();
            ImGui::End();
        };
    }

    // Whether a tooltip was shown through Tooltip:: in the frame just run.
    static bool TooltipShownLastFrame()
    {
        return Tooltip::LastFrameForTesting() == ImGui::GetFrameCount();
    }

    std::unique_ptr<HeadlessImGui> ui;
};

// The centre of row `row` of the innermost open filtered popup, for lists
// short enough not to scroll: the rows follow the filter field.
inline ImVec2 FilteredPopupRowCentre(int row)
{
    ImGuiWindow* popup = ImGui::GetCurrentContext()->OpenPopupStack.back().Window;
    const ImGuiStyle& style = ImGui::GetStyle();
    const float l = ImGui::GetTextLineHeight();
    const float top = popup->Pos.y + popup->WindowPadding.y + ImGui::GetFrameHeight() + style.ItemSpacing.y;
    return ImVec2(popup->Pos.x + 40, top + row * (l + style.ItemSpacing.y) + l / 2);
}

// The alpha (0..1) of a draw-list vertex.
inline float VertexAlpha(const ImDrawVert& v)
{
    return static_cast<float>((v.col >> IM_COL32_A_SHIFT) & 0xFF) / 255.0f;
}

} // namespace TavrinTest
