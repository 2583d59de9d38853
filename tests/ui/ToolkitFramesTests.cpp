#include "ui/WidgetTestSupport.h"

#include "ui/ToolkitFrames.h"

#include <SDL_scancode.h>

#include "app/Redraw.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using Tavrin::Ui::IsCurrentWindowInView;

// A window at (100, 100) of 200 x 200 with a child, and windows in front of
// it (begun after it, so drawn over it); what the window and its child
// answer in the last frame.
class WindowInViewTest : public TavrinTest::WidgetTest {
protected:
    struct Cover {
        ImVec2 pos;
        ImVec2 size;
        ImGuiWindowFlags flags = 0;
    };

    void Draw(ImVec2 behindPos, const std::vector<Cover>& covers)
    {
        const auto draw = [&] {
            ImGui::SetNextWindowPos(behindPos, ImGuiCond_Always);
            ImGui::SetNextWindowSize(ImVec2(200, 200), ImGuiCond_Always);
            ImGui::Begin("behind", nullptr, ImGuiWindowFlags_NoSavedSettings);
            behind = IsCurrentWindowInView();
            ImGui::BeginChild("child", ImVec2(50, 50));
            child = IsCurrentWindowInView();
            ImGui::EndChild();
            ImGui::End();
            for (std::size_t i = 0; i < covers.size(); ++i) {
                ImGui::SetNextWindowPos(covers[i].pos, ImGuiCond_Always);
                ImGui::SetNextWindowSize(covers[i].size, ImGuiCond_Always);
                const std::string name = "cover " + std::to_string(i);
                ImGui::Begin(name.c_str(), nullptr, covers[i].flags | ImGuiWindowFlags_NoSavedSettings);
                front = IsCurrentWindowInView();
                ImGui::End();
            }
            outside = IsCurrentWindowInView();
        };
        ui->Frames(3, draw);
    }

    bool behind = false;
    bool child = false;
    std::optional<bool> front;
    bool outside = false;
};

TEST_F(WindowInViewTest, ACoveredOrOffScreenWindowIsOutOfView)
{
    const struct {
        const char* name;
        ImVec2 behindPos;
        std::vector<Cover> covers;
        bool inView;
    } cases[] = {
        {"alone", {100, 100}, {}, true},
        {"covered by one", {100, 100}, {{{50, 50}, {400, 400}}}, false},
        {"covered exactly", {100, 100}, {{{100, 100}, {200, 200}}}, false},
        {"partly covered", {100, 100}, {{{150, 150}, {400, 400}}}, true},
        {"covered by two together", {100, 100}, {{{50, 50}, {400, 150}}, {{50, 200}, {400, 200}}}, false},
        {"two leave a gap", {100, 100}, {{{50, 50}, {400, 140}}, {{50, 200}, {400, 200}}}, true},
        {"a window without background hides nothing",
         {100, 100},
         {{{50, 50}, {400, 400}, ImGuiWindowFlags_NoBackground}},
         true},
        {"off the display", {5000, 5000}, {}, false},
        {"the visible part covered", {-150, 100}, {{{0, 50}, {100, 400}}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ui.reset();
        ui = std::make_unique<TavrinTest::HeadlessImGui>();
        front.reset();
        Draw(c.behindPos, c.covers);
        EXPECT_EQ(behind, c.inView);
        EXPECT_EQ(child, c.inView) << "a child answers for its window";
        // The front window and anything outside a window are always seen.
        if (front) {
            EXPECT_TRUE(*front);
        }
        EXPECT_TRUE(outside);
    }
}

// What input in a frame changes shows over the frames after it, whatever
// events are left to ask for them: a frame with a click, a release, a key
// pressed or let go, typed text or a turn of the wheel asks for the frames
// that follow it (as a change, with the settling frames); one where only the
// pointer moved, or nothing happened, asks for none.
using ToolkitFramesTest = TavrinTest::WidgetTest;

TEST_F(ToolkitFramesTest, InputOfAFrameAsksForTheFramesAfterIt)
{
    using Input = std::function<void(TavrinTest::HeadlessImGui&)>;
    const auto none = [](TavrinTest::HeadlessImGui&) {};
    const struct {
        const char* name;
        Input before;
        Input input;
        bool asks;
    } cases[] = {
        {"nothing", none, none, false},
        {"the pointer moved", none, [](auto& ui) { ui.SetMousePos(ImVec2(150, 160)); }, false},
        {"a button pressed", none, [](auto& ui) { ui.SetMouseButton(0, true); }, true},
        {"a button let go", [](auto& ui) { ui.SetMouseButton(1, true); }, [](auto& ui) { ui.SetMouseButton(1, false); },
         true},
        {"a key pressed", none, [](auto& ui) { ui.SetKey(SDL_SCANCODE_ESCAPE, true); }, true},
        {"a key let go", [](auto& ui) { ui.SetKey(SDL_SCANCODE_A, true); }, [](auto& ui) { ui.SetKey(SDL_SCANCODE_A, false); },
         true},
        {"text typed", none, [](auto& ui) { ui.AddText("x"); }, true},
        {"the wheel turned", none, [](auto& ui) { ui.SetMouseWheel(-1.0f); }, true},
    };
    const auto draw = InWindow(ImVec2(100, 100), ImVec2(200, 200), [] { ImGui::Button("button"); });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ui.reset();
        ui = std::make_unique<TavrinTest::HeadlessImGui>();
        ui->SetMousePos(ImVec2(5, 5));
        ui->Frames(3, draw);
        c.before(*ui);
        ui->Frame(draw);
        Tavrin::Redraw::ResetForTesting();
        c.input(*ui);
        ui->Frame([&] {
            draw();
            Tavrin::Ui::RequestFramesForToolkit();
        });
        EXPECT_EQ(Tavrin::Redraw::TakeActivity(), c.asks);
    }
    Tavrin::Redraw::ResetForTesting();
}

} // namespace
