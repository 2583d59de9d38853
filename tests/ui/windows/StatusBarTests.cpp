/*
 * Draws the status bar in a headless toolkit and checks it from outside: where its items lie,
 * which colours reach the draw list, and what a click changes in the program's global state. A
 * test first sets up the log entries, editor state, tempo or update answer, then draws frames, and
 * only then looks items up by name, because positions come from what was drawn. The clock controls
 * act as the fixed point of the layout, and the alert and update link are measured against their
 * left edge.
 */
#include "ui/windows/WindowTestSupport.h"

#include "ui/IconGlyphs.h"
#include "ui/Knob.h"
#include "ui/ThemeControls.h"
#include "ui/windows/StatusBar.h"

namespace {

using TavrinTest::ProbeCenter;
using TavrinTest::WindowTest;

class StatusBarTest : public WindowTest {
protected:
    void TearDown() override
    {
        // The update state lives outside the fixture, so a version offered in one test would
        // otherwise still be there for the next.
        Tavrin::Update::ResetForTesting();
        WindowTest::TearDown();
    }

    void Frames(int count)
    {
        ui->Frames(count, [] { RenderStatusBar(); });
    }
    static ImRect Rect(const char* name)
    {
        const ItemProbe::Item* item = ItemProbe::Find(name);
        EXPECT_NE(item, nullptr) << name;
        // The empty rectangle lets the test run on after the recorded failure instead of
        // dereferencing null.
        return item != nullptr ? item->rect : ImRect();
    }
    // The colours of everything drawn inside `rect` in the status bar.
    static std::vector<ImU32> ColoursInside(const ImRect& rect)
    {
        // Distinct colours in the order first met, so an item drawn in a single colour gives a
        // vector of one element. The bar must have been drawn before, since the window lookup
        // yields null for an unknown name.
        std::vector<ImU32> colours;
        const ImGuiWindow* window = ImGui::FindWindowByName("##TavrinStatusBar");
        for (const ImDrawVert& v : window->DrawList->VtxBuffer)
            if (rect.Contains(v.pos) && std::find(colours.begin(), colours.end(), v.col) == colours.end())
                colours.push_back(v.col);
        return colours;
    }
};

TEST_F(StatusBarTest, FillsTheStripBelowTheDockSpace)
{
    Frames(2);
    const ImGuiWindow* window = ImGui::FindWindowByName("##TavrinStatusBar");
    ASSERT_NE(window, nullptr);
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    EXPECT_EQ(window->Pos.x, viewport->WorkPos.x);
    EXPECT_EQ(window->Pos.y, viewport->WorkPos.y + viewport->WorkSize.y - ImGui::GetFrameHeight());
    EXPECT_EQ(window->Size.x, viewport->WorkSize.x);
    EXPECT_EQ(window->Size.y, ImGui::GetFrameHeight());
    // The tempo text ends at the right padding.
    EXPECT_NEAR(Rect("clock_text").Max.x, window->Pos.x + window->Size.x - ImGui::GetStyle().WindowPadding.x,
                ImGui::CalcTextSize("300 bpm").x - ImGui::CalcTextSize("120 bpm").x + 0.5f);
}

TEST_F(StatusBarTest, LogAlertCountsWarningsAndErrorsAndOpensTheLogFilteredToThem)
{
    struct Case {
        int errors;
        int warnings;
        const char* tooltip;
        bool errorColour;
    };
    const Case cases[] = {
        {0, 0, nullptr, false},
        {1, 3, "1 error, 3 warnings: click to open the log", true},
        {0, 2, "0 errors, 2 warnings: click to open the log", false},
        {3, 0, "3 errors, 0 warnings: click to open the log", true},
    };
    // Set by the first case, the one with no errors or warnings, so that case has to stay first:
    // the later ones compare their lock position with it.
    float lockWithoutAlert = 0.0f;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.errors << " errors, " << c.warnings << " warnings");
        // The log is shared by the cases, so leftovers would add to the next count. The info and
        // debug entries must not count: with 1 error and 3 warnings the log holds six entries and
        // the alert says 4.
        g_logEntries.clear();
        AddLogEntry(LogEntry::Level::Info, "info");
        AddLogEntry(LogEntry::Level::Debug, "debug");
        for (int i = 0; i < c.errors; ++i)
            AddLogEntry(LogEntry::Level::Error, "error");
        for (int i = 0; i < c.warnings; ++i)
            AddLogEntry(LogEntry::Level::Warning, "warning");
        g_editorState = EditorState{};
        g_editorState.showInfoLogs = true;
        // Both filters start opposite to what the click should leave. With 3 errors and 0
        // warnings, errors start hidden and must end shown, while warnings start shown and must
        // end hidden, so a click that leaves either one alone fails.
        g_editorState.showErrorLogs = !(c.errors > 0);
        g_editorState.showWarningLogs = !(c.warnings > 0);
        // An earlier case leaves the mouse on the alert; moving it away starts this one without a
        // hover.
        ui->SetMousePos(ImVec2(-100, -100));
        Frames(2);

        if (c.tooltip == nullptr) {
            EXPECT_FALSE(ItemProbe::DrawnInLastFrame("log_alert"));
            lockWithoutAlert = Rect("clock_lock").Min.x;
            continue;
        }
        ASSERT_TRUE(ItemProbe::DrawnInLastFrame("log_alert"));
        const ImRect alert = Rect("log_alert");
        const std::string text = std::string(Icons::kTriangleExclamation) + " " +
                                 std::to_string(c.errors + c.warnings);
        EXPECT_EQ(alert.GetWidth(), ImGui::CalcTextSize(text.c_str()).x);
        // The row stays right-aligned: the alert goes left of the clock
        // controls, which keep their place.
        EXPECT_FLOAT_EQ(Rect("clock_lock").Min.x, lockWithoutAlert);
        EXPECT_FLOAT_EQ(alert.Max.x + ImGui::GetStyle().ItemSpacing.x, lockWithoutAlert);
        const ImVec4 expected = c.errorColour ? g_uiColors.error : g_uiColors.warning;
        EXPECT_EQ(ColoursInside(alert), std::vector<ImU32>{ImGui::GetColorU32(expected)});

        ui->SetMousePos(alert.GetCenter());
        // The mouse rests here for many frames so that a tooltip which waits for a steady hover
        // has time to appear.
        Frames(30);
        EXPECT_EQ(Tooltip::LastTextForTesting(), c.tooltip);
        EXPECT_EQ(ImGui::GetMouseCursor(), ImGuiMouseCursor_Hand);

        ui->Click(alert.GetCenter(), [] { RenderStatusBar(); });
        EXPECT_TRUE(g_editorState.logVisible);
        EXPECT_EQ(g_editorState.showErrorLogs, c.errors > 0);
        EXPECT_EQ(g_editorState.showWarningLogs, c.warnings > 0);
        EXPECT_TRUE(g_editorState.showInfoLogs) << "other filters stay";
        EXPECT_FALSE(g_editorState.showDebugLogs);
    }
}

TEST_F(StatusBarTest, ClearingTheLogRemovesTheAlertInTheSameFrame)
{
    AddLogEntry(LogEntry::Level::Error, "error");
    g_editorState.logVisible = true;
    // The log window is drawn first, so when its button empties the log, the bar drawn after it in
    // the same frame already counts nothing. In the reverse order the alert would show for one
    // more frame.
    const auto draw = [] {
        RenderLogWindow();
        RenderStatusBar();
    };
    ui->Frames(2, draw);
    ASSERT_TRUE(ItemProbe::DrawnInLastFrame("log_alert"));
    ui->Click(ProbeCenter("log_clear"), draw);
    EXPECT_TRUE(g_logEntries.empty());
    EXPECT_FALSE(ItemProbe::DrawnInLastFrame("log_alert"));
}

TEST_F(StatusBarTest, UpdateLinkOnlyWhileANewerVersionIsOffered)
{
    Frames(2);
    EXPECT_FALSE(ItemProbe::DrawnInLastFrame("update_available"));
    // Taken with neither alert nor link in the bar, then compared once both are there.
    const float lockBefore = Rect("clock_lock").Min.x;
    AddLogEntry(LogEntry::Level::Warning, "warning");

    // The answer is supplied locally, and both it and the address are in place before the check
    // starts. Waiting for the check and then polling takes the result at a known point, so the
    // link does not depend on thread timing.
    Tavrin::Update::SetFetchFunctionForTesting([](std::string_view, std::string& body) {
        body = R"({"latest_version": "2.0.0"})";
        return true;
    });
    Tavrin::Update::SetEndpointBaseAddress("https://updates.example.test");
    Tavrin::Update::Start(true, true);
    Tavrin::Update::WaitForPendingCheckForTesting();
    ASSERT_EQ(Tavrin::Update::Poll(), Tavrin::Update::kPollAvailable);
    Frames(2);
    ASSERT_TRUE(ItemProbe::DrawnInLastFrame("update_available"));
    const std::string label = GetUpdateAvailableButtonLabel("Update available: 2.0.0");
    const ImRect link = Rect("update_available");
    EXPECT_EQ(link.GetWidth(), ImGui::CalcTextSize(label.c_str()).x);
    EXPECT_GE(link.GetHeight(), ImGui::GetFrameHeight());
    // Between the alert and the clock controls, which stay where they were.
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    EXPECT_FLOAT_EQ(Rect("log_alert").Max.x + spacing, link.Min.x);
    EXPECT_FLOAT_EQ(link.Max.x + spacing, lockBefore);
    EXPECT_FLOAT_EQ(Rect("clock_lock").Min.x, lockBefore);
}

TEST_F(StatusBarTest, TempoLockTogglesAndTheKnobWakesTheWorkerOnlyOnAChange)
{
    const auto draw = [] { RenderStatusBar(); };
    Frames(2);
    ui->Click(ProbeCenter("clock_lock"), draw);
    EXPECT_TRUE(g_settings.internalClockBpmLocked);
    ui->Click(ProbeCenter("clock_lock"), draw);
    EXPECT_FALSE(g_settings.internalClockBpmLocked);

    // Shift-click sets the default, 120: already there, nothing happens.
    ASSERT_EQ(g_internalClockBpm.load(), 120);
    // Each gesture well after the last, so no two presses make a double click.
    ui->Advance(1.0);
    // Shift stays held through both knob clicks below.
    ui->SetModifiers(false, true);
    ui->Click(ProbeCenter("clock_knob"), draw);
    EXPECT_EQ(g_internalClockBpm.load(), 120);
    EXPECT_EQ(wakes, 0);

    // From another tempo it changes once and wakes the worker once.
    g_internalClockBpm = 90;
    ui->Advance(1.0);
    ui->Click(ProbeCenter("clock_knob"), draw);
    EXPECT_EQ(g_internalClockBpm.load(), 120);
    // Storing 90 directly wakes nobody, so this single wake comes from the click that moved the
    // tempo from 90 to 120.
    EXPECT_EQ(wakes, 1);
    // Released before the drag, because a press with Shift held would set the default instead.
    ui->SetModifiers(false, false);

    // Dragging up raises it; the text follows.
    ui->Advance(1.0);
    const ImVec2 knob = ProbeCenter("clock_knob");
    ui->Drag(knob, ImVec2(knob.x, knob.y - 40), 4, draw);
    EXPECT_GT(g_internalClockBpm.load(), 120);
    // One wake is left from the click, so at least one more must come from the drag. It is a lower
    // bound because the drag moves in several steps and each may change the tempo.
    EXPECT_GE(wakes, 2);
    EXPECT_LE(g_internalClockBpm.load(), 300);
}

} // namespace
