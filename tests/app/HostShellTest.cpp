#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "app/CoreEntryPoints.h"
#include "app/HostShell.h"
#include "app/MainThreadTasks.h"
#include "app/WindowFrame.h"
#include "model/Settings.h"
#include "support/TempAppData.h"

namespace {

using namespace Tavrin;
namespace Shell = Tavrin::HostShell;

// Drives the shell with recorded hooks and a hand-moved clock; the "window"
// remembers its frame like a real one would.
class HostShellTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Shell::ResetForTesting();
        MainThreadTasks::ResetForTesting();
        g_settings = Settings{};
        calls.clear();
        visibleReports.clear();
        restingTicks = 0;
        Shell::SetClock([this] { return now; });

        Shell::Hooks hooks;
        hooks.stopAnsweringLaunches = [this] { calls.push_back("stopAnswering"); };
        hooks.initCore = [this] { calls.push_back("init"); return initResult; };
        hooks.shutdownCore = [this] { calls.push_back("shutdown"); };
        hooks.coreWriteFailed = [this] { return writeFails; };
        hooks.processEvents = [this] {
            calls.push_back("process");
            if (nestedTick)
                Shell::Tick();
        };
        hooks.setWindowVisible = [this](bool visible) { visibleReports.push_back(visible); };
        hooks.tickRests = [this] { ++restingTicks; };
        hooks.hasUnsavedRouteChanges = [this] { return unsaved; };
        hooks.requestQuitConfirmation = [this] { calls.push_back("question"); };
        hooks.buildMainMenu = [this] { calls.push_back("menu"); };
        hooks.buildStatusItem = [this] { calls.push_back("status"); };
        hooks.removeStatusItem = [this] { calls.push_back("removeStatus"); };
        hooks.statusItemAvailable = [this] { return trayAvailable; };
        hooks.minimizeWindow = [this] { calls.push_back("minimize"); };
        hooks.createWindow = [this] { calls.push_back("createWindow"); return windowCreates; };
        hooks.showWindow = [this] { calls.push_back("show"); };
        hooks.hideWindow = [this] { calls.push_back("hide"); };
        hooks.orderFront = [this] { calls.push_back("front"); };
        hooks.restoreWindow = [this] { calls.push_back("restore"); };
        hooks.getWindowFrame = [this] { return std::optional<WindowFrame::Frame>(frame); };
        hooks.setWindowFrame = [this](const WindowFrame::Frame& f) {
            calls.push_back("setFrame");
            frame = f;
        };
        hooks.usableDisplayAreas = [this] { return displays; };
        hooks.restoreDefaultWindowSize = [this] { calls.push_back("defaultSize"); };
        hooks.createView = [this] { calls.push_back("createView"); return viewCreates; };
        hooks.suspendRendering = [this] { calls.push_back("suspend"); };
        hooks.resumeRendering = [this] { calls.push_back("resume"); };
        hooks.shutdownView = [this] {
            calls.push_back("shutdownView");
            if (displayBreaksInViewShutdown)
                Shell::OnDisplayLost(); // what libX11's handler does
        };
        hooks.abandonView = [this] { calls.push_back("abandonView"); };
        Shell::SetHooks(hooks);
    }

    void TearDown() override
    {
        Shell::ResetForTesting();
        MainThreadTasks::ResetForTesting();
        g_settings = Settings{};
    }

    int Count(const std::string& name) const { return static_cast<int>(std::count(calls.begin(), calls.end(), name)); }
    std::filesystem::path FramePath() const { return appData.AppDir() / "window.json"; }
    void WriteFrameFile(const std::string& text)
    {
        std::filesystem::create_directories(appData.AppDir());
        std::ofstream(FramePath()) << text;
    }

    TavrinTest::TempAppData appData;
    double now = 1000.0;
    int initResult = 0;
    bool unsaved = false;
    bool viewCreates = true;
    bool windowCreates = true;
    bool nestedTick = false;
    bool trayAvailable = true;
    bool writeFails = false;
    bool displayBreaksInViewShutdown = false;
    WindowFrame::Frame frame{10, 20, 1280, 800};
    std::vector<WindowFrame::DisplayArea> displays{{0, 0, 1920, 1080}};
    std::vector<std::string> calls;
    std::vector<bool> visibleReports;
    int restingTicks = 0;
};

TEST_F(HostShellTest, LaunchRunsInOrderAndShowsTheWindow)
{
    Shell::Launch();

    const std::vector<std::string> expected = {"init", "menu", "createWindow", "defaultSize", "status",
                                               "createView", "defaultSize", "front"};
    EXPECT_EQ(calls, expected);
    const Shell::State& state = Shell::GetState();
    EXPECT_TRUE(state.coreInitialized);
    EXPECT_TRUE(state.viewCreated);
    EXPECT_TRUE(state.framePersistenceEnabled);
    EXPECT_TRUE(state.statusItem);
    EXPECT_TRUE(Shell::IsWindowVisibleForTick());
    EXPECT_TRUE(state.timer.running);
    EXPECT_DOUBLE_EQ(state.timer.interval, 0.01);
    EXPECT_DOUBLE_EQ(state.timer.tolerance, 0.001);
}

TEST_F(HostShellTest, FailedInitTerminatesBeforeAnyInterfaceExists)
{
    initResult = 1;
    Shell::Launch();

    // A launch that came meanwhile waits for this one to end and starts.
    EXPECT_EQ(calls, (std::vector<std::string>{"init", "stopAnswering", "shutdownView"}));
    const Shell::State& state = Shell::GetState();
    EXPECT_TRUE(state.terminated);
    EXPECT_TRUE(state.initFailed);
    EXPECT_FALSE(state.timer.running);
    EXPECT_FALSE(state.windowCreated);
    EXPECT_FALSE(std::filesystem::exists(FramePath()));
}

TEST_F(HostShellTest, StartedHiddenRunsTheCoreWithoutViewAtTheHiddenRate)
{
    g_settings.hideOnStartup = true;
    Shell::Launch();
    Shell::OnWindowFrameChanged();
    now += 0.01;
    Shell::OnTimerDue();

    EXPECT_EQ(Count("createView"), 0);
    EXPECT_EQ(Count("process"), 1);
    ASSERT_EQ(visibleReports, std::vector<bool>{false});
    EXPECT_DOUBLE_EQ(Shell::GetState().timer.interval, 0.1);
    EXPECT_DOUBLE_EQ(Shell::GetState().timer.tolerance, 0.05);
    // The frame file waits for the first showing.
    EXPECT_FALSE(std::filesystem::exists(FramePath()));

    Shell::OnReopenRequested();
    EXPECT_EQ(Count("createView"), 1);
    EXPECT_TRUE(Shell::IsWindowVisibleForTick());
    // The unhide ran an immediate tick at the visible rate.
    EXPECT_EQ(visibleReports.back(), true);
    EXPECT_DOUBLE_EQ(Shell::GetState().timer.interval, 0.01);
    Shell::OnWindowFrameChanged();
    EXPECT_TRUE(std::filesystem::exists(FramePath()));
}

TEST_F(HostShellTest, TickRateFollowsMinimiseAndRestoreWithinOneTick)
{
    Shell::Launch();
    Shell::Tick();
    EXPECT_DOUBLE_EQ(Shell::GetState().timer.interval, 0.01);

    Shell::OnWindowMinimized();
    EXPECT_EQ(Count("suspend"), 1);
    Shell::Tick();
    EXPECT_EQ(visibleReports.back(), false);
    EXPECT_DOUBLE_EQ(Shell::GetState().timer.interval, 0.1);

    Shell::OnWindowRestored();
    EXPECT_EQ(Count("resume"), 1);
    Shell::Tick();
    EXPECT_EQ(visibleReports.back(), true);
    EXPECT_DOUBLE_EQ(Shell::GetState().timer.interval, 0.01);
}

TEST_F(HostShellTest, AWindowLeftAloneTicksAtTheHiddenRateUntilSomethingHappens)
{
    Shell::Launch();
    // Quiet for less than the rest delay: the visible rate.
    now += Shell::kQuietSecondsBeforeRest / 2;
    Shell::Tick();
    EXPECT_DOUBLE_EQ(Shell::GetState().timer.interval, 0.01);
    EXPECT_EQ(restingTicks, 0);
    // Quiet for the whole delay: the tick rests, still reporting the window
    // as seen (the worker keeps publishing what the window shows), and says
    // so, so that MIDI arriving meanwhile can wake the loop.
    now += Shell::kQuietSecondsBeforeRest / 2;
    Shell::Tick();
    EXPECT_DOUBLE_EQ(Shell::GetState().timer.interval, 0.1);
    EXPECT_EQ(visibleReports.back(), true);
    EXPECT_EQ(restingTicks, 1);

    // Activity: the visible rate at once, the next tick one visible
    // interval away.
    now += 5.0;
    Shell::OnActivity();
    EXPECT_DOUBLE_EQ(Shell::GetState().timer.interval, 0.01);
    EXPECT_DOUBLE_EQ(Shell::GetState().timer.nextFire, now + 0.01);
    now += 0.01;
    Shell::OnTimerDue();
    EXPECT_DOUBLE_EQ(Shell::GetState().timer.interval, 0.01);

    // Hidden, activity changes nothing: the hidden rate stays, and a hidden
    // tick is no resting one (nothing on screen to wake for).
    Shell::HideToStatusItem();
    now += 5.0;
    const int restingBeforeHiding = restingTicks;
    Shell::Tick();
    Shell::OnActivity();
    EXPECT_DOUBLE_EQ(Shell::GetState().timer.interval, 0.1);
    EXPECT_EQ(restingTicks, restingBeforeHiding);
    // Shown again: the visible rate, however long it was quiet.
    now += 60.0;
    Shell::ShowApplicationWindow();
    EXPECT_DOUBLE_EQ(Shell::GetState().timer.interval, 0.01);
}

TEST_F(HostShellTest, TimerFiresOnItsDeadlineAndKeepsRunningTimerAtTheSameRate)
{
    Shell::Launch();
    const unsigned generation = Shell::GetState().timer.generation;
    const double firstDeadline = Shell::GetState().timer.nextFire;
    EXPECT_DOUBLE_EQ(firstDeadline, now + 0.01);

    Shell::OnTimerDue();
    EXPECT_EQ(Count("process"), 0) << "not due yet";

    // Late by three and a half periods: one tick, the missed ones skipped.
    now += 0.035;
    Shell::OnTimerDue();
    EXPECT_EQ(Count("process"), 1);
    EXPECT_GT(Shell::GetState().timer.nextFire, now);
    EXPECT_LE(Shell::GetState().timer.nextFire, now + 0.01);
    EXPECT_EQ(Shell::GetState().timer.generation, generation) << "same rate keeps the timer";

    EXPECT_EQ(Shell::MillisecondsUntilNextDeadline(now, std::nullopt, 100),
              static_cast<int>(std::ceil((Shell::GetState().timer.nextFire - now) * 1000.0)));
    EXPECT_EQ(Shell::MillisecondsUntilNextDeadline(now, now - 1.0, 100), 0) << "a frame is overdue";
}

TEST_F(HostShellTest, NestedTickIsSkipped)
{
    Shell::Launch();
    nestedTick = true;
    Shell::Tick();
    EXPECT_EQ(Count("process"), 1);
    EXPECT_FALSE(Shell::GetState().processing);
    nestedTick = false;
    Shell::Tick();
    EXPECT_EQ(Count("process"), 2);
}

TEST_F(HostShellTest, CloseWithUnsavedRoutesAsksAndConfirmingEndsWithoutSecondQuestion)
{
    Shell::Launch();
    unsaved = true;

    Shell::OnWindowCloseRequested();
    EXPECT_EQ(Count("question"), 1);
    EXPECT_FALSE(Shell::GetState().terminated);
    EXPECT_TRUE(Shell::GetState().windowVisible);

    // Cancel: everything stays; the next close asks again.
    CancelExitRequest();
    MainThreadTasks::RunPending();
    Shell::OnWindowCloseRequested();
    EXPECT_EQ(Count("question"), 2);

    RequestExitConfirmed();
    EXPECT_FALSE(Shell::GetState().terminated) << "termination waits for the task queue";
    MainThreadTasks::RunPending();
    EXPECT_TRUE(Shell::GetState().terminated);
    EXPECT_EQ(Count("question"), 2);
    EXPECT_EQ(Count("shutdown"), 1);
    EXPECT_EQ(Count("stopAnswering"), 1);
    EXPECT_FALSE(Shell::GetState().exitConfirmed);
}

TEST_F(HostShellTest, QuitWithUnsavedRoutesShowsHiddenWindowAndAsks)
{
    Shell::Launch();
    Shell::HideToStatusItem();
    unsaved = true;

    RequestExit();
    MainThreadTasks::RunPending();

    EXPECT_FALSE(Shell::GetState().terminated);
    EXPECT_FALSE(Shell::GetState().applicationHidden);
    EXPECT_TRUE(Shell::IsWindowVisibleForTick());
    EXPECT_EQ(Count("question"), 1);
    EXPECT_EQ(Count("shutdown"), 0);
    // Still running while it asks: a later launch is answered.
    EXPECT_EQ(Count("stopAnswering"), 0);
}

TEST_F(HostShellTest, CloseWithoutChangesEndsTheApplication)
{
    Shell::Launch();
    Shell::OnWindowCloseRequested();
    EXPECT_FALSE(Shell::GetState().windowVisible);
    MainThreadTasks::RunPending();
    EXPECT_TRUE(Shell::GetState().terminated);
    EXPECT_EQ(Count("question"), 0);
}

TEST_F(HostShellTest, SignalShutsDownInOrderWithoutAsking)
{
    Shell::Launch();
    unsaved = true;
    frame = {30, 40, 1000, 700};
    calls.clear();

    Shell::TerminateWithoutAsking();

    // Later launches wait for this instance to end from the stop's first
    // step on; the status item goes before the toolkit and the core stop.
    EXPECT_EQ(calls, (std::vector<std::string>{"stopAnswering", "removeStatus", "shutdownView", "shutdown"}));
    EXPECT_TRUE(Shell::GetState().terminated);
    EXPECT_FALSE(Shell::GetState().timer.running);
    EXPECT_FALSE(Shell::GetState().statusItem);
    EXPECT_FALSE(Shell::GetState().coreInitialized);
    // The frame was saved before anything stopped.
    const auto saved = WindowFrame::ReadFrame();
    ASSERT_TRUE(saved);
    EXPECT_DOUBLE_EQ(saved->width, 1000);
    // A second request after termination does nothing.
    Shell::TerminateWithoutAsking();
    Shell::Terminate();
    EXPECT_EQ(Count("shutdown"), 1);
}

// Losing the display is a stop without a question that leaves out what needs
// the display, wherever it happens: while running, inside the view's
// shutdown of a stop under way (the stop goes on from there, nothing runs
// twice), or after everything stopped.
TEST_F(HostShellTest, LostDisplayStopsInOrderWithoutTheDisplay)
{
    struct Case {
        const char* name;
        bool duringStop, afterStop;
        std::vector<std::string> expected;
        // Only a stop that began with the display saves the frame.
        bool frameSaved;
    };
    const Case cases[] = {
        // The tray item lives on the session bus: it goes in every case.
        {"while running", false, false, {"stopAnswering", "removeStatus", "abandonView", "shutdown"}, false},
        {"inside the view's shutdown",
         true,
         false,
         {"stopAnswering", "removeStatus", "shutdownView", "shutdown"},
         true},
        {"after the stop", false, true, {"stopAnswering", "removeStatus", "shutdownView", "shutdown"}, true},
    };
    for (const Case& c : cases) {
        SetUp();
        Shell::Launch();
        unsaved = true;
        frame = {30, 40, 1000, 700};
        std::filesystem::remove(FramePath());
        calls.clear();

        if (c.duringStop) {
            displayBreaksInViewShutdown = true;
            Shell::TerminateWithoutAsking();
        } else if (c.afterStop) {
            Shell::TerminateWithoutAsking();
            Shell::OnDisplayLost();
        } else {
            Shell::OnDisplayLost();
        }

        EXPECT_EQ(calls, c.expected) << c.name;
        EXPECT_EQ(Count("question"), 0) << c.name;
        EXPECT_TRUE(Shell::GetState().terminated) << c.name;
        EXPECT_FALSE(Shell::GetState().coreInitialized) << c.name;
        EXPECT_FALSE(Shell::GetState().timer.running) << c.name;
        EXPECT_EQ(Shell::ExitStatus(), 0) << c.name;
        // The geometry is not asked of a display that is gone.
        EXPECT_EQ(std::filesystem::exists(FramePath()), c.frameSaved) << c.name;
    }
}

// The exit status: a failed start, a window or view that could not be made,
// or a file the stop could not write make a failed run.
TEST_F(HostShellTest, AStopThatCouldNotWriteAFileIsAFailedRun)
{
    Shell::Launch();
    Shell::TerminateWithoutAsking();
    EXPECT_EQ(Shell::ExitStatus(), 0);

    SetUp();
    writeFails = true;
    Shell::Launch();
    Shell::OnDisplayLost();
    EXPECT_TRUE(Shell::GetState().writeFailed);
    EXPECT_EQ(Shell::ExitStatus(), 1);

    SetUp();
    initResult = 1;
    Shell::Launch();
    EXPECT_EQ(Shell::ExitStatus(), 1);
}

TEST_F(HostShellTest, CloseHidesWhenSettingsSayAndTickingGoesOnHidden)
{
    g_settings.minimizeToTrayOnClose = true;
    unsaved = true;
    Shell::Launch();

    Shell::OnWindowCloseRequested();
    EXPECT_TRUE(Shell::GetState().applicationHidden);
    EXPECT_EQ(Count("question"), 0);
    EXPECT_EQ(Count("suspend"), 1);
    Shell::Tick();
    EXPECT_FALSE(Shell::GetState().terminated);
    EXPECT_DOUBLE_EQ(Shell::GetState().timer.interval, 0.1);
}

TEST_F(HostShellTest, MinimiseHidesWhenSettingsSayAndShowingBringsItBack)
{
    g_settings.minimizeToTray = true;
    Shell::Launch();

    Shell::OnWindowMinimized();
    EXPECT_TRUE(Shell::GetState().applicationHidden);
    EXPECT_EQ(Count("hide"), 1);
    EXPECT_EQ(Count("suspend"), 1);

    Shell::ShowApplicationWindow();
    EXPECT_EQ(Count("restore"), 1);
    EXPECT_FALSE(Shell::GetState().minimized);
    EXPECT_TRUE(Shell::IsWindowVisibleForTick());
}

// Without a tray nothing on screen could bring a hidden window back: the
// hide settings minimise to the task bar instead.
TEST_F(HostShellTest, WithoutATrayTheHideSettingsMinimiseInstead)
{
    trayAvailable = false;
    g_settings.minimizeToTray = true;
    g_settings.minimizeToTrayOnClose = true;
    unsaved = true;
    Shell::Launch();

    Shell::OnWindowCloseRequested();
    EXPECT_EQ(Count("minimize"), 1);
    EXPECT_FALSE(Shell::GetState().applicationHidden);
    EXPECT_EQ(Count("question"), 0);
    // The window manager's answer to the minimise request.
    Shell::OnWindowMinimized();
    EXPECT_FALSE(Shell::GetState().applicationHidden);
    EXPECT_TRUE(Shell::GetState().minimized);
    EXPECT_EQ(Count("suspend"), 1);
    EXPECT_EQ(Count("hide"), 0);
    MainThreadTasks::RunPending();
    EXPECT_FALSE(Shell::GetState().terminated);

    // Once a tray shows up, the settings hide again.
    Shell::OnWindowRestored();
    trayAvailable = true;
    Shell::OnWindowMinimized();
    EXPECT_TRUE(Shell::GetState().applicationHidden);
}

TEST_F(HostShellTest, LosingTheTrayBringsAHiddenWindowBackMinimised)
{
    g_settings.hideOnStartup = true;
    Shell::Launch();
    Shell::OnStatusItemAvailabilityChanged(true);
    EXPECT_FALSE(Shell::GetState().viewCreated);

    // Started hidden on a desktop without a tray (or the panel went away).
    trayAvailable = false;
    Shell::OnStatusItemAvailabilityChanged(false);
    EXPECT_TRUE(Shell::GetState().viewCreated);
    EXPECT_FALSE(Shell::GetState().applicationHidden);
    ASSERT_GE(Count("minimize"), 1);
    EXPECT_EQ(calls.back(), "minimize");

    // A shown window stays as it is.
    calls.clear();
    Shell::OnStatusItemAvailabilityChanged(false);
    EXPECT_TRUE(calls.empty());

    // A tray already known to be missing at launch: the same.
    SetUp();
    trayAvailable = false;
    g_settings.hideOnStartup = true;
    Shell::Launch();
    EXPECT_FALSE(Shell::GetState().applicationHidden);
    EXPECT_EQ(calls.back(), "minimize");
}

TEST_F(HostShellTest, HidingAndShowingSuspendsAndResumesEachTime)
{
    Shell::Launch();
    for (int round = 0; round < 3; ++round) {
        Shell::HideToStatusItem();
        EXPECT_FALSE(Shell::IsWindowVisibleForTick());
        Shell::ShowApplicationWindow();
        EXPECT_TRUE(Shell::IsWindowVisibleForTick());
    }
    EXPECT_EQ(Count("suspend"), 3);
    EXPECT_EQ(Count("resume"), 3);
    EXPECT_EQ(Count("createView"), 1);
}

TEST_F(HostShellTest, AboutBringsMinimisedWindowBack)
{
    Shell::Launch();
    Shell::OnWindowMinimized();
    Shell::ShowAboutPanel();
    EXPECT_EQ(Count("restore"), 1);
    EXPECT_TRUE(Shell::IsWindowVisibleForTick());
}

TEST_F(HostShellTest, FatalViewFailureStopsWithoutQuestion)
{
    viewCreates = false;
    unsaved = true;
    Shell::Launch();
    EXPECT_TRUE(Shell::GetState().terminated);
    EXPECT_EQ(Count("question"), 0);
    EXPECT_EQ(Count("shutdown"), 1);
}

// A window or GPU view that cannot be made ends the run as a failure (the
// process's exit status), never as a normal quit.
TEST_F(HostShellTest, FatalWindowOrViewFailureIsAFailedRun)
{
    struct Case {
        const char* name;
        bool window, view, hidden;
    };
    const Case cases[] = {
        {"window", false, true, false},
        {"view at launch", true, false, false},
        {"view at the first showing after a hidden start", true, false, true},
    };
    for (const Case& c : cases) {
        SetUp();
        windowCreates = c.window;
        viewCreates = c.view;
        g_settings.hideOnStartup = c.hidden;
        Shell::Launch();
        if (c.hidden) {
            EXPECT_FALSE(Shell::GetState().terminated) << c.name;
            Shell::OnReopenRequested();
        }
        EXPECT_TRUE(Shell::GetState().terminated) << c.name;
        EXPECT_TRUE(Shell::GetState().fatalFailure) << c.name;
        EXPECT_FALSE(Shell::GetState().initFailed) << c.name;
        EXPECT_EQ(Count("shutdown"), 1) << c.name;
    }

    // A normal quit is not a failure.
    SetUp();
    windowCreates = viewCreates = true;
    Shell::Launch();
    Shell::TerminateWithoutAsking();
    EXPECT_FALSE(Shell::GetState().fatalFailure);
}

TEST_F(HostShellTest, StoredFrameIsAppliedAndInvalidOnesGiveTheDefaultSize)
{
    struct Case {
        const char* text;
        bool applied;
    };
    const Case cases[] = {
        {R"({"x": 100, "y": 50.5, "width": 900, "height": 600})", true},
        {R"({"x": 100, "y": 50, "width": 0, "height": 600})", false},
        {R"({"x": "100", "y": 50, "width": 900, "height": 600})", false},
        {R"({"x": 100, "y": 50, "width": 900})", false},
        {"not json", false},
    };
    for (const Case& c : cases) {
        SetUp();
        WriteFrameFile(c.text);
        Shell::Launch();
        EXPECT_EQ(Count("defaultSize"), c.applied ? 0 : 2) << c.text;
        if (c.applied) {
            EXPECT_DOUBLE_EQ(frame.x, 100);
            EXPECT_DOUBLE_EQ(frame.y, 50.5);
            EXPECT_DOUBLE_EQ(frame.width, 900);
        }
        Shell::ResetForTesting();
    }
}

TEST_F(HostShellTest, FrameOffEveryDisplayIsBroughtBack)
{
    WriteFrameFile(R"({"x": 5000, "y": -3000, "width": 900, "height": 600})");
    Shell::Launch();
    EXPECT_DOUBLE_EQ(frame.x, 1920 - 900);
    EXPECT_DOUBLE_EQ(frame.y, 0);
    EXPECT_DOUBLE_EQ(frame.width, 900);
    Shell::ResetForTesting();

    // The decorations the window manager told of count: this title bar would
    // reach below the screen's bottom edge.
    SetUp();
    Shell::GetHooks().windowDecorations = [] { return WindowFrame::Decorations{30, 1, 5, 1}; };
    WriteFrameFile(R"({"x": 100, "y": 1054, "width": 900, "height": 600})");
    Shell::Launch();
    EXPECT_DOUBLE_EQ(frame.x, 100);
    EXPECT_DOUBLE_EQ(frame.y, 1080 - 635);
}

// Shown, the window is fitted into the work area with the frame the window
// manager puts around it, once the manager has told its size: the default
// size of a first start wholly, a restored frame only when it no longer
// fits. A manager that tells nothing for a while draws no frame.
TEST_F(HostShellTest, TheShownWindowIsFittedIntoTheWorkAreaOnceTheDecorationsAreKnown)
{
    const WindowFrame::Decorations openbox{25, 1, 5, 1};
    struct Case {
        const char* name;
        const char* file; // none: a first start
        WindowFrame::Decorations told;
        int defaultSizes;
        WindowFrame::Frame after;
    };
    const Case cases[] = {
        {"first start, as tall as the screen", nullptr, openbox, 1, {69, 0, 1228, 768}},
        {"first start, fits", nullptr, {}, 0, {69, 0, 1228, 768}},
        {"a saved frame too tall for its frame", R"({"x": 69, "y": 0, "width": 1228, "height": 768})", openbox, 0,
         {69, 0, 1228, 738}},
        {"a saved frame that fits", R"({"x": 69, "y": 0, "width": 1228, "height": 738})", openbox, 0,
         {69, 0, 1228, 738}},
        {"a saved frame taller than the screen, nothing told", R"({"x": 69, "y": 0, "width": 1228, "height": 900})",
         {}, 0, {69, 0, 1228, 768}},
        // Its title bar moves it back: left where the user put it.
        {"a saved frame past the right edge, framed", R"({"x": 200, "y": 0, "width": 1228, "height": 700})", openbox,
         0, {200, 0, 1228, 700}},
        // Nothing could move it: wholly onto the screen.
        {"a saved frame past the right edge, nothing told", R"({"x": 200, "y": 0, "width": 1228, "height": 700})", {},
         0, {138, 0, 1228, 700}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        displays = {{0, 0, 1366, 768}};
        frame = {69, 0, 1228, 768};
        WindowFrame::Decorations told{};
        Shell::GetHooks().windowDecorations = [&told] { return told; };
        if (c.file != nullptr)
            WriteFrameFile(c.file);
        Shell::Launch();
        calls.clear();
        const WindowFrame::Frame shown = frame;

        Shell::Tick();
        EXPECT_TRUE(calls == std::vector<std::string>{"process"}) << "nothing before the manager told its frame";
        told = c.told;
        now += WindowFrame::DecorationsKnown(told) ? 0.01 : Shell::kDecorationWaitSeconds;
        Shell::Tick();
        Shell::Tick();
        EXPECT_EQ(Count("defaultSize"), c.defaultSizes);
        const bool moved = shown.x != c.after.x || shown.y != c.after.y || shown.height != c.after.height;
        EXPECT_EQ(Count("setFrame"), moved ? 1 : 0) << "fitted once";
        EXPECT_DOUBLE_EQ(frame.x, c.after.x);
        EXPECT_DOUBLE_EQ(frame.y, c.after.y);
        EXPECT_DOUBLE_EQ(frame.width, c.after.width);
        EXPECT_DOUBLE_EQ(frame.height, c.after.height);
        Shell::ResetForTesting();
    }
}

} // namespace
