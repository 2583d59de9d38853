// Frames on demand: the request rules alone, then the whole interface
// driven the way the event loop drives it, over injected time, counting the
// frames it draws.

#include "app/CoreTestSupport.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include <SDL.h>

#include "app/GpuView.h"
#include "app/MainThreadTasks.h"
#include "app/Redraw.h"
#include "support/HeadlessProgram.h"
#include "ui/ImGuiCompat.h"
#include "ui/DockLayout.h"
#include "ui/ItemProbe.h"
#include "ui/Theme.h"
#include "ui/ToolkitFrames.h"
#include "ui/WindowWidgets.h"

namespace
{

namespace Redraw = Tavrin::Redraw;

// ---- The request rules -----------------------------------------------------------

class RedrawRulesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Redraw::ResetForTesting();
        Redraw::SetClockForTesting([this] { return now; });
    }
    void TearDown() override { Redraw::ResetForTesting(); }

    // Runs the loop's frame decisions from `now` to `until`, in 1 ms steps;
    // returns the times of the frames taken.
    std::vector<double> RunUntil(double until)
    {
        std::vector<double> frames;
        for (; now <= until + 1e-9; now += 0.001) {
            if (Redraw::TakeFrameIfDue(now))
                frames.push_back(now);
        }
        return frames;
    }

    double now = 100.0;
};

TEST_F(RedrawRulesTest, NothingAskedDrawsNothing)
{
    EXPECT_FALSE(Redraw::NextFrameTime().has_value());
    EXPECT_TRUE(RunUntil(160.0).empty());
}

TEST_F(RedrawRulesTest, AChangeDrawsAtOnceThenSettlesOverAFewPacedFrames)
{
    Tavrin::RequestRedraw();
    ASSERT_TRUE(Redraw::NextFrameTime().has_value());
    EXPECT_LE(*Redraw::NextFrameTime(), now);
    const std::vector<double> frames = RunUntil(110.0);
    ASSERT_EQ(frames.size(), static_cast<std::size_t>(1 + Redraw::kSettleFrames));
    EXPECT_DOUBLE_EQ(frames[0], 100.0);
    for (std::size_t i = 1; i < frames.size(); ++i)
        EXPECT_GE(frames[i] - frames[i - 1], Redraw::kFrameInterval - 1e-9);
    EXPECT_FALSE(Redraw::HasRequest());

    // A change while settling starts the settling over.
    Tavrin::RequestRedraw();
    now += 0.0005;
    ASSERT_TRUE(Redraw::TakeFrameIfDue(now + 1.0));
    Tavrin::RequestRedraw();
    EXPECT_FALSE(Redraw::TakeFrameIfDue(now + 1.0 + Redraw::kFrameInterval / 2)) << "paced";
    now += 1.0 + Redraw::kFrameInterval;
    EXPECT_EQ(RunUntil(now + 1.0).size(), static_cast<std::size_t>(1 + Redraw::kSettleFrames));
}

TEST_F(RedrawRulesTest, TimedRequestsDrawOneFrameWhenDueAndTheEarliestWins)
{
    Tavrin::RequestRedrawIn(0.5);
    Tavrin::RequestRedrawIn(0.2);
    Tavrin::RequestRedrawIn(std::numeric_limits<double>::quiet_NaN()); // means now, never "for ever"
    std::vector<double> frames = RunUntil(101.0);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_NEAR(frames[0], 100.0, 1e-9);

    Tavrin::RequestRedrawIn(0.5);
    Tavrin::RequestRedrawIn(0.2);
    const double asked = now;
    frames = RunUntil(now + 2.0);
    // One frame at the earliest deadline: a frame that still needs a later
    // one asks again while it is drawn.
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_NEAR(frames[0] - asked, 0.2, 0.0015);

    Tavrin::RequestAnimationFrame();
    EXPECT_NEAR(*Redraw::NextFrameTime() - now, Redraw::kAnimationFrameInterval, 1e-9);
}

TEST_F(RedrawRulesTest, OnlyChangesCountAsActivity)
{
    EXPECT_FALSE(Redraw::TakeActivity());
    Tavrin::RequestRedrawIn(0.5);
    Tavrin::RequestAnimationFrame();
    EXPECT_FALSE(Redraw::TakeActivity()) << "time passing is no activity";
    Tavrin::RequestRedraw();
    EXPECT_TRUE(Redraw::TakeActivity());
    EXPECT_FALSE(Redraw::TakeActivity()) << "taken once";
    // Drawing the frame does not take it.
    Tavrin::RequestRedraw();
    ASSERT_TRUE(Redraw::TakeFrameIfDue(now));
    EXPECT_TRUE(Redraw::TakeActivity());
}

TEST_F(RedrawRulesTest, AnimationsNobodyCanWatchRunAtTheLowRate)
{
    bool inView = true;
    Redraw::SetWindowInViewFunction([&] { return inView; });
    const struct {
        bool focused;
        bool inView;
        double interval;
    } cases[] = {
        {true, true, Redraw::kAnimationFrameInterval},
        {true, false, Redraw::kUnwatchedAnimationFrameInterval},
        {false, true, Redraw::kUnwatchedAnimationFrameInterval},
        {false, false, Redraw::kUnwatchedAnimationFrameInterval},
    };
    for (const auto& c : cases) {
        Redraw::SetProgramFocused(c.focused);
        inView = c.inView;
        Tavrin::RequestAnimationFrame();
        ASSERT_TRUE(Redraw::NextFrameTime().has_value());
        EXPECT_NEAR(*Redraw::NextFrameTime() - now, c.interval, 1e-9) << c.focused << c.inView;
        // The frame takes the request; the next case starts clear.
        now += 1.0;
        ASSERT_TRUE(Redraw::TakeFrameIfDue(now));
        EXPECT_FALSE(Redraw::HasRequest());
    }
    EXPECT_LT(Redraw::kAnimationFrameInterval, Redraw::kUnwatchedAnimationFrameInterval);

    // One watched animation in the frame sets the pace for all.
    Redraw::SetProgramFocused(true);
    inView = false;
    Tavrin::RequestAnimationFrame();
    inView = true;
    Tavrin::RequestAnimationFrame();
    EXPECT_NEAR(*Redraw::NextFrameTime() - now, Redraw::kAnimationFrameInterval, 1e-9);
}

TEST_F(RedrawRulesTest, CaretBlinkFramesLandJustPastEachToggle)
{
    // Shown while the timer is at most 0 and in the first 0.8 s of each 1.2 s.
    const struct {
        float anim;
        double until;
    } cases[] = {{-0.30f, 1.10}, {0.0f, 0.80}, {0.5f, 0.30}, {0.8f, 0.0}, {1.0f, 0.20}, {1.3f, 0.70}, {2.39f, 0.01}};
    for (const auto& c : cases) {
        const double wait = Tavrin::Ui::SecondsUntilCaretBlink(c.anim);
        EXPECT_GT(wait, c.until - 1e-5) << c.anim;
        EXPECT_LT(wait, c.until + 0.005) << c.anim;
    }
}

// ---- The whole interface, frame by frame ------------------------------------------

std::atomic<std::int64_t> g_nowNs{0};

std::int64_t NowNs()
{
    return g_nowNs.load();
}

double NowSeconds()
{
    return static_cast<double>(g_nowNs.load()) / 1e9;
}

// The program over a fresh data folder, its clocks all reading one injected
// time, and a loop that does what the host's event loop does: a tick every
// 10 ms, the main-thread tasks, and a frame whenever one was asked for and
// the pacing allows. Input is held state set on the toolkit plus the SDL
// event the window would have received.
class IdleFramesTest : public CoreTest::CoreFixture
{
protected:
    void SetUp() override
    {
        CoreFixture::SetUp();
        Redraw::ResetForTesting();
        ItemProbe::ResetForTesting();
        ItemProbe::Enable(true);
        Tooltip::ResetForTesting();
        g_nowNs = 1000LL * 1000000000LL;
        Midi::SetSteadyClockForTesting(&NowNs);
        Tavrin::ModelClock::SetSteadyMsForTesting([] { return static_cast<std::uint64_t>(NowNs() / 1000000); });
        Tavrin::Logging::SetSteadyClockForTesting(
            [] { return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(NowNs())); });
        Tavrin::Ui::SetThemeClockForTesting([] { return NowNs() / 1000000; });
        Redraw::SetClockForTesting(&NowSeconds);

        // No welcome dialog: a modal would keep the pointer from the window.
        nlohmann::json settings = nlohmann::json::object();
        settings["settings"]["hideWelcomeOnStartup"] = true;
        WriteJson("settings.json", settings);
        program = std::make_unique<TavrinTest::HeadlessProgram>();
        ASSERT_EQ(program->InitStatus(), 0);
        program->Ui().SetDeltaTime(0.001f);
        nextTick = NowSeconds();
        // Start-up, its first frames and the toasts of its log lines pass.
        Tavrin::RequestRedraw();
        Run(8.0);
        frames.clear();
    }

    void TearDown() override
    {
        program.reset();
        ItemProbe::Enable(false);
        ItemProbe::ResetForTesting();
        Tooltip::ResetForTesting();
        Tavrin::Ui::SetThemeClockForTesting({});
        Tavrin::MainThreadTasks::ResetForTesting();
        Redraw::ResetForTesting();
        CoreFixture::TearDown();
    }

    // Whole nanoseconds, rounded up: a deadline is never missed by a rounding.
    void Advance(double seconds)
    {
        g_nowNs += std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil(seconds * 1e9)));
    }

    // The loop for `seconds` of injected time.
    void Run(double seconds)
    {
        const double end = NowSeconds() + seconds;
        while (true) {
            double next = std::min(nextTick, end);
            if (const std::optional<double> frame = Redraw::NextFrameTime())
                next = std::min(next, std::max(*frame, NowSeconds()));
            if (next > end)
                break;
            if (next > NowSeconds())
                Advance(next - NowSeconds());
            Tavrin::MainThreadTasks::RunPending();
            if (NowSeconds() >= nextTick - 1e-9) {
                program->Tick();
                nextTick += 0.010;
            }
            if (Redraw::TakeFrameIfDue(NowSeconds()))
                DrawFrame();
            if (NowSeconds() >= end)
                break;
        }
    }

    void DrawFrame()
    {
        TavrinTest::HeadlessImGui& ui = program->Ui();
        // The toolkit's clock follows the injected time.
        const double behind = NowSeconds() - ui.NowSeconds() - 0.001;
        if (behind > 0.0)
            ui.Advance(behind);
        program->Frame();
        frames.push_back(NowSeconds());
    }

    // What the window receives when the pointer moves.
    void MoveMouse(ImVec2 pos)
    {
        program->Ui().SetMousePos(pos);
        SDL_Event event{};
        event.type = SDL_MOUSEMOTION;
        event.motion.x = static_cast<Sint32>(pos.x);
        event.motion.y = static_cast<Sint32>(pos.y);
        Tavrin::GpuView::HandleSdlEvent(event);
    }

    // What the window receives when a mouse button goes down or up.
    static void SendButton(bool down)
    {
        SDL_Event event{};
        event.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        event.button.button = SDL_BUTTON_LEFT;
        Tavrin::GpuView::HandleSdlEvent(event);
    }

    // A quick click where the pointer is: the press and the release come in one batch of
    // events. The toolkit's back end holds the press for the frame that
    // follows, which sees the button down; the frame after sees it up, and
    // no further event comes.
    void QuickClick()
    {
        program->Ui().SetMouseButton(0, true);
        SendButton(true);
        SendButton(false);
        const std::size_t before = frames.size();
        const double limit = NowSeconds() + 1.0;
        while (frames.size() == before && NowSeconds() < limit)
            Run(0.002);
        program->Ui().SetMouseButton(0, false);
    }

    int FramesBetween(double from, double to) const
    {
        return static_cast<int>(std::count_if(frames.begin(), frames.end(),
                                              [&](double t) { return t >= from && t <= to; }));
    }

    std::unique_ptr<TavrinTest::HeadlessProgram> program;
    double nextTick = 0.0;
    std::vector<double> frames;
};

Event OutputNote(bool on, std::uint8_t note)
{
    Event event;
    for (NoteStage& stage : event.stages)
        stage = NoteStage{note, on ? 100.0 : 0.0};
    event.isNoteOn = on;
    event.type = EventType::Output;
    event.steadyTimeMs = static_cast<std::uint64_t>(NowNs() / 1000000);
    event.routeId = 1;
    event.portId = 2;
    event.inputPortId = 3;
    return event;
}

TEST_F(IdleFramesTest, AnIdleProgramDrawsNoFrameForMinutes)
{
    Run(50.0);
    EXPECT_TRUE(frames.empty()) << frames.size() << " frames, the first at +" << (frames.empty() ? 0 : frames[0]);
    // The periodic backup, 60 s after the first frame, waits for a frame:
    // one comes when it is due.
    Run(15.0);
    EXPECT_GE(frames.size(), 1u);
    EXPECT_LE(frames.size(), 3u);
}

TEST_F(IdleFramesTest, ANoteDrawsAtOnceAndTheReleasedKeyFadesThenStops)
{
    const double start = NowSeconds();
    g_events.TryEnqueue(OutputNote(true, 60));
    Run(0.1);
    ASSERT_FALSE(frames.empty());
    EXPECT_LE(frames.front() - start, 0.011 + Redraw::kFrameInterval) << "within a tick";
    EXPECT_LE(frames.size(), 3u + 1u) << "a held key is still: it settles and stops";
    ASSERT_FALSE(g_keyHighlights.empty());

    frames.clear();
    const double released = NowSeconds();
    g_events.TryEnqueue(OutputNote(false, 60));
    Run(2.0);
    // The on-screen keyboard fades the key over half a second.
    EXPECT_GE(FramesBetween(released + 0.1, released + 0.45), 5) << "the fade is drawn";
    EXPECT_EQ(FramesBetween(released + 0.7, released + 2.0), 0) << "nothing after the fade";
    EXPECT_TRUE(g_keyHighlights.empty());
}

TEST_F(IdleFramesTest, AToastShowsAtOnceStaysStillThenFadesAndGoes)
{
    const double start = NowSeconds();
    LogWarning("Something to see.");
    Run(7.0);
    ASSERT_FALSE(frames.empty());
    EXPECT_LE(frames.front() - start, 0.011 + Redraw::kFrameInterval);
    EXPECT_EQ(FramesBetween(start + 0.5, start + 4.99), 0) << "a still toast needs no frame";
    EXPECT_GE(FramesBetween(start + 5.0, start + 5.75), 10) << "the fade is drawn";
    EXPECT_EQ(FramesBetween(start + 5.9, start + 7.0), 0);
    EXPECT_TRUE(g_logNotifications.empty());
}

TEST_F(IdleFramesTest, ATooltipShowsAfterItsDelayWithoutFurtherInput)
{
    const ItemProbe::Item* text = ItemProbe::Find("clock_text");
    ASSERT_NE(text, nullptr);
    const double start = NowSeconds();
    MoveMouse(text->rect.GetCenter());
    Run(1.0);
    EXPECT_EQ(Tooltip::LastTextForTesting(), Tavrin::Localization::Get("menu.clock_bpm_tooltip"));
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(Tooltip::LastFrameForTesting(), ImGui::GetFrameCount()) << "still shown in the last frame";
    // The move's frames, the one at the end of the delay and the tooltip's
    // settling: then nothing.
    EXPECT_LE(frames.size(), 8u);
    EXPECT_LE(frames.back() - start, ImGuiCompat::kTooltipHoverDelay + 0.2);
}

TEST_F(IdleFramesTest, AQuickClickDrawsWhatItChangedWithoutFurtherInput)
{
    // The status bar's alert brings the log forward: closed before, or open
    // behind another tab of its pane.
    for (const bool logOpen : {false, true}) {
        SCOPED_TRACE(logOpen ? "log open behind a tab" : "log closed");
        Tavrin::MainThreadTasks::Post([logOpen] { g_editorState.logVisible = logOpen; });
        Run(0.5);
        Tavrin::MainThreadTasks::Post([] { Dock::FocusWindow("routing"); });
        LogWarning("Something to see.");
        Run(0.5);
        ASSERT_FALSE(ItemProbe::DrawnInLastFrame("log_clear"));
        const ItemProbe::Item* alert = ItemProbe::Find("log_alert");
        ASSERT_NE(alert, nullptr);
        MoveMouse(alert->rect.GetCenter());
        Run(1.0);

        QuickClick();
        Run(1.0);
        EXPECT_TRUE(g_editorState.logVisible);
        EXPECT_TRUE(ItemProbe::DrawnInLastFrame("log_clear")) << "the last frame drawn shows the log";
        g_logEntries.clear();
    }
}

TEST_F(IdleFramesTest, APostedTaskDrawsAFrame)
{
    const double start = NowSeconds();
    bool ran = false;
    Tavrin::MainThreadTasks::Post([&] {
        ran = true;
        g_editorState.logVisible = !g_editorState.logVisible;
    });
    Run(0.5);
    EXPECT_TRUE(ran);
    ASSERT_FALSE(frames.empty());
    EXPECT_LE(frames.front() - start, 0.011);
    EXPECT_LE(frames.size(), 6u);
}

} // namespace
