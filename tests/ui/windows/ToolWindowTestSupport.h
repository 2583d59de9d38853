// What the tool-window tests share: the widget fixture (theme, English
// texts, a headless toolkit) with the dock layer, the program's monitoring
// and keyboard state back at their start, a fake steady clock, and a way to
// find a control by its toolkit id where a user would point at it.
#pragma once

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <variant>

#include "app/MonitoringData.h"
#include "app/OnscreenKeyboardNotes.h"
#include "app/ProgramState.h"
#include "engine/BackendWorker.h"
#include "midi/MidiTime.h"
#include "model/EditorState.h"
#include "model/Presets.h"
#include "ui/DockLayout.h"
#include "ui/MainFrame.h"
#include "ui/PianoKeyboard.h"
#include "ui/WidgetTestSupport.h"

namespace TavrinTest {

inline std::atomic<std::int64_t> g_toolWindowNowNs{0};

class ToolWindowTest : public WidgetTest {
protected:
    void SetUp() override
    {
        WidgetTest::SetUp();
        Dock::ResetForTesting();
        Dock::RegisterSettingsHandler(ui->Context());
        Tavrin::MainFrame::ResetForTesting();
        ProgramState::ResetForTesting();
        MonitoringData::ResetForTesting();
        OnscreenKeyboardNotes::ResetForTesting();
        BackendWorker::ResetForTesting();
        PianoKeyboard::ResetForTesting();
        g_editorState = EditorState{};
        g_pendingRoutePreset.reset();
        SetNowMs(100000);
        Midi::SetSteadyClockForTesting([] { return g_toolWindowNowNs.load(); });
    }
    void TearDown() override
    {
        Midi::ResetTimeForTesting();
        g_pendingRoutePreset.reset();
        g_editorState = EditorState{};
        PianoKeyboard::ResetForTesting();
        BackendWorker::ResetForTesting();
        OnscreenKeyboardNotes::ResetForTesting();
        MonitoringData::ResetForTesting();
        ProgramState::ResetForTesting();
        Tavrin::MainFrame::ResetForTesting();
        Dock::ResetForTesting();
        WidgetTest::TearDown();
    }

    static void SetNowMs(std::uint64_t ms) { g_toolWindowNowNs = static_cast<std::int64_t>(ms) * 1000000; }

    // A toolkit id as the windows build it: the window's id, then each
    // pushed string or int scope, the item's own label last.
    static ImGuiID IdPath(const char* window, std::initializer_list<std::variant<const char*, int>> path)
    {
        const ImGuiWindow* host = ImGui::FindWindowByName(window);
        if (host == nullptr) {
            ADD_FAILURE() << "no window " << window;
            return 0;
        }
        ImGuiID id = host->ID;
        for (const auto& part : path) {
            if (const auto* text = std::get_if<const char*>(&part)) {
                id = ImHashStr(*text, 0, id);
            } else {
                const int value = std::get<int>(part);
                id = ImHashData(&value, sizeof value, id);
            }
        }
        return id;
    }

    // The middle of where the item `id` answers the mouse along the line
    // y, scanned from x0 to x1 one frame per step (each frame draws `draw`);
    // nothing when it never does.
    std::optional<ImVec2> FindAlongLine(ImGuiID id, float y, float x0, float x1, const std::function<void()>& draw,
                                        float step = 4.0f)
    {
        std::optional<float> first;
        float last = 0.0f;
        for (float x = x0; x <= x1; x += step) {
            ui->SetMousePos(ImVec2(x, y));
            ui->Frame(draw);
            if (GImGui->HoveredId == id) {
                if (!first)
                    first = x;
                last = x;
            } else if (first) {
                break;
            }
        }
        if (!first)
            return std::nullopt;
        return ImVec2((*first + last) / 2.0f, y);
    }
};

} // namespace TavrinTest
