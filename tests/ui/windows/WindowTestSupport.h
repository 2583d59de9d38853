// The fixture of the main window's overlay and dialog tests: the headless
// toolkit with the theme and English texts, an injected steady clock for the
// log's toasts, and every global these windows read or write put back.
#pragma once

#include "ui/WidgetTestSupport.h"
#include "support/ItemProbeSupport.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <string>
#include <vector>

#include "app/HostShell.h"
#include "app/Log.h"
#include "app/MainThreadTasks.h"
#include "app/Platform.h"
#include "app/ProgramState.h"
#include "app/UpdateApi.h"
#include "model/EditorState.h"
#include "model/EngineLink.h"
#include "model/Settings.h"
#include "ui/windows/LogNotifications.h"
#include "ui/windows/LogWindow.h"
#include "ui/windows/MessageBox.h"

namespace TavrinTest {

class WindowTest : public WidgetTest {
protected:
    void SetUp() override
    {
        WidgetTest::SetUp();
        Tavrin::Logging::ResetForTesting();
        Tavrin::Logging::SetSteadyClockForTesting([this] { return steadyNow; });
        Tavrin::Platform::SetUrlOpenerForTesting([this](const std::string& url) {
            openedUrls.push_back(url);
            return true;
        });
        Tavrin::EngineLink::SetHooks({nullptr, nullptr, [this] { ++wakes; }});
        Tavrin::HostShell::ResetForTesting();
        Tavrin::MainThreadTasks::ResetForTesting();
        ProgramState::ResetForTesting();
        MessageBox::ResetForTesting();
        LogNotifications::ResetForTesting();
        ItemProbe::Enable(true);
        g_editorState = EditorState{};
        g_settings = Tavrin::Settings{};
    }
    void TearDown() override
    {
        g_settings = Tavrin::Settings{};
        g_editorState = EditorState{};
        ItemProbe::ResetForTesting();
        LogNotifications::ResetForTesting();
        MessageBox::ResetForTesting();
        ProgramState::ResetForTesting();
        Tavrin::MainThreadTasks::ResetForTesting();
        Tavrin::HostShell::ResetForTesting();
        Tavrin::EngineLink::ResetForTesting();
        Tavrin::Platform::SetUrlOpenerForTesting(nullptr);
        Tavrin::Logging::ResetForTesting();
        WidgetTest::TearDown();
    }

    // Moves the log's steady clock (the toasts' time) without a frame.
    void AdvanceSteady(double seconds)
    {
        steadyNow += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(seconds));
    }

    // A toast as the log drain makes it, stamped now.
    void AddToast(LogEntry::Level level, std::string message)
    {
        LogNotification toast;
        toast.level = level;
        toast.message = std::move(message);
        toast.lastUpdate = steadyNow;
        g_logNotifications.push_back(std::move(toast));
    }

    static void AddLogEntry(LogEntry::Level level, std::string message)
    {
        g_logEntries.push_back(LogEntry{level, std::move(message), LogTimePoint{}});
    }

    std::chrono::steady_clock::time_point steadyNow{std::chrono::hours(1)};
    std::vector<std::string> openedUrls;
    int wakes = 0;
};

// The items named `name` drawn in the last frame, by their keys, top to
// bottom.
inline std::vector<std::uint64_t> DrawnTopToBottom(std::string_view name, std::initializer_list<std::uint64_t> keys)
{
    std::vector<std::pair<float, std::uint64_t>> rows;
    for (const std::uint64_t key : keys)
        if (ItemProbe::DrawnInLastFrame(name, key))
            rows.emplace_back(ItemProbe::Find(name, key)->rect.Min.y, key);
    std::sort(rows.begin(), rows.end());
    std::vector<std::uint64_t> keysInOrder;
    for (const auto& row : rows)
        keysInOrder.push_back(row.second);
    return keysInOrder;
}

// The centre of a rectangle given by its corners.
inline ImVec2 Centre(ImVec2 min, ImVec2 max)
{
    return ImVec2((min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f);
}

} // namespace TavrinTest
