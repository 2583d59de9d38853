/*
 * Sends mouse, key and clock input through the headless harness and checks that real toolkit
 * widgets and toolkit time respond. The draw lambda is both the interface under test and the
 * probe: each run records where the widgets lie, and later input aims at those points, so one
 * plain frame has to come before the first click.
 */
#include "support/HeadlessImGui.h"

#include <SDL_scancode.h>
#include <gtest/gtest.h>

namespace {

TEST(HeadlessImGui, ClickDragAndKeysReachWidgets)
{
    TavrinTest::HeadlessImGui ui;
    int clicks = 0;
    float value = 0.0f;
    bool enterPressed = false;
    ImVec2 buttonCenter;
    ImVec2 sliderLeft;
    ImVec2 sliderRight;
    const auto draw = [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(400, 300));
        ImGui::Begin("test", nullptr, ImGuiWindowFlags_NoMove);
        if (ImGui::Button("press", ImVec2(100, 30)))
            ++clicks;
        buttonCenter = ImVec2((ImGui::GetItemRectMin().x + ImGui::GetItemRectMax().x) / 2,
                              (ImGui::GetItemRectMin().y + ImGui::GetItemRectMax().y) / 2);
        ImGui::SetNextItemWidth(200);
        ImGui::SliderFloat("value", &value, 0.0f, 1.0f);
        // Both ends are measured from the left edge and the item width of 200, because the item
        // rectangle also spans the label to the right of the slider.
        sliderLeft = ImVec2(ImGui::GetItemRectMin().x + 2, ImGui::GetItemRectMin().y + 5);
        sliderRight = ImVec2(ImGui::GetItemRectMin().x + 198, ImGui::GetItemRectMin().y + 5);
        if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false))
            enterPressed = true;
        ImGui::End();
    };
    ui.Frame(draw); // lay out once to learn where things are

    ui.Click(buttonCenter, draw);
    EXPECT_EQ(clicks, 1);
    // Pressed but not released: no click yet.
    ui.SetMousePos(buttonCenter);
    ui.SetMouseButton(0, true);
    ui.Frames(2, draw);
    EXPECT_EQ(clicks, 1);
    ui.SetMouseButton(0, false);
    ui.Frame(draw);
    EXPECT_EQ(clicks, 2);

    ui.Drag(sliderLeft, sliderRight, 4, draw);
    EXPECT_GT(value, 0.95f);

    ui.PressKey(SDL_SCANCODE_RETURN, draw);
    EXPECT_TRUE(enterPressed);
}

TEST(HeadlessImGui, InjectedClockDrivesToolkitTime)
{
    TavrinTest::HeadlessImGui ui({.deltaTime = 0.02f});
    EXPECT_EQ(ui.NowMs(), 0);
    ui.Frames(5);
    EXPECT_EQ(ui.NowMs(), 100);
    EXPECT_NEAR(ImGui::GetTime(), 0.1, 1e-6);
    ui.Advance(1.0);
    ui.Frame();
    // The advance is added to the next frame's own step: 100 ms + 1000 ms + 20 ms = 1120 ms, seen
    // by the toolkit as one long frame of 1.02 s.
    EXPECT_EQ(ui.NowMs(), 1120);
    EXPECT_NEAR(ImGui::GetIO().DeltaTime, 1.02f, 1e-5f);
    EXPECT_NEAR(ImGui::GetTime(), 1.12, 1e-5);
    const auto clock = ui.ClockMs();
    EXPECT_EQ(clock(), 1120);
}

} // namespace
