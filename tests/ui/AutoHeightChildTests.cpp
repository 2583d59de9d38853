#include "ui/WidgetTestSupport.h"

#include <algorithm>
#include <string>

namespace {

using TavrinTest::WidgetTest;

ImGuiWindow* FindChild(const char* idPart)
{
    for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows)
        if (std::string(window->Name).find(idPart) != std::string::npos)
            return window;
    return nullptr;
}

// Content whose height follows the available width, like a keyboard: a
// scroll bar narrows it, so a child that once showed one would keep it.
TEST_F(WidgetTest, AutoHeightChildFitsWidthDependentContentWithoutAScrollBar)
{
    float contentHeight = 0.0f;
    const auto draw = InWindow(ImVec2(0, 0), ImVec2(700, 600), [&] {
        ImGuiCompat::BeginChildAutoHeight("Fitted");
        const float width = ImGui::GetContentRegionAvail().x;
        contentHeight = std::max(40.0f, 0.18f * width);
        ImGui::Dummy(ImVec2(width, contentHeight));
        ImGuiCompat::EndChildAutoHeight();
    });
    ui->Frames(10, draw);

    ImGuiWindow* child = FindChild("Fitted");
    ASSERT_NE(child, nullptr);
    EXPECT_FALSE(child->ScrollbarY);
    EXPECT_NEAR(child->Size.y, contentHeight + 2.0f * ImGui::GetStyle().WindowPadding.y, 1.0f);
    EXPECT_FLOAT_EQ(child->ScrollMax.y, 0.0f);

    // The wheel over it scrolls the window it sits in.
    float parentScroll = 0.0f;
    const auto tall = InWindow(ImVec2(0, 0), ImVec2(700, 200), [&] {
        ImGuiCompat::BeginChildAutoHeight("Fitted");
        ImGui::Dummy(ImVec2(ImGui::GetContentRegionAvail().x, 150.0f));
        ImGuiCompat::EndChildAutoHeight();
        ImGui::Dummy(ImVec2(10.0f, 400.0f));
        parentScroll = ImGui::GetScrollY();
    });
    ui->Frames(3, tall);
    ui->SetMousePos(ImVec2(300, 80));
    ui->Frame(tall);
    ui->SetMouseWheel(-1.0f);
    ui->Frame(tall);
    ui->SetMouseWheel(0.0f);
    ui->Frame(tall);
    EXPECT_GT(parentScroll, 0.0f);
}

} // namespace
