#include "app/HostShell.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "app/CoreEntryPoints.h"
#include "app/MainThreadTasks.h"
#include "app/SingleInstance.h"
#include "engine/ActivityRecording.h"
#include "model/Hash.h"
#include "model/Settings.h"

namespace Tavrin::HostShell {

namespace {

State g_state;
Hooks g_hooks = MakeCoreHooks();
Clock g_clock;

double RealNow()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

template <typename F, typename... Args>
void Call(const F& hook, Args&&... args)
{
    if (hook)
        hook(std::forward<Args>(args)...);
}

// (Re)creates the timer for the hidden or the visible rate; a timer already
// running at the wanted interval stays as it is.
void ScheduleEventTimer(bool hidden)
{
    const double interval = hidden ? kTimerIntervals[0] : kTimerIntervals[1];
    const double tolerance = hidden ? kTimerIntervals[2] : kTimerIntervals[3];
    if (g_state.timer.running && g_state.timer.interval == interval)
        return;
    TickTimer& timer = g_state.timer;
    timer.running = true;
    timer.interval = interval;
    timer.tolerance = tolerance;
    timer.nextFire = Now() + interval;
    ++timer.generation;
}

void StopEventTimer()
{
    g_state.timer.running = false;
}

// Rendering stops while the application is hidden or the window minimised.
void OnApplicationDidHide()
{
    if (g_state.viewCreated)
        Call(g_hooks.suspendRendering);
}

void OnApplicationDidUnhide()
{
    if (g_state.viewCreated)
        Call(g_hooks.resumeRendering);
    // Switches the timer to the visible rate at once.
    Tick();
    RestoreWindowFrame();
}

// Once the window manager has told its decorations (or had long enough to),
// the shown window is fitted into the work area with them: a frame of ours,
// the default size, wholly inside; a restored one shrunk only when it no
// longer fits, and left where the user put it otherwise (its title bar moves
// it back). Without a window manager nothing can move the window, so a
// restored frame partly past the screen's edge (saved on a larger screen) is
// moved wholly onto it. Before that the window's size and place are SDL's guesses
// without a frame, which a screen just large enough for the content (a
// 1366 x 768 laptop) would show with the bottom edge, and the status bar,
// below the screen.
void FitFrameWhenDue()
{
    if (!g_state.frameFitDue)
        return;
    if (g_state.terminating || !g_state.windowVisible || g_state.applicationHidden || g_state.minimized
        || !g_hooks.getWindowFrame || !g_hooks.usableDisplayAreas)
        return;
    const WindowFrame::Decorations decorations =
        g_hooks.windowDecorations ? g_hooks.windowDecorations() : WindowFrame::Decorations{};
    if (!WindowFrame::DecorationsKnown(decorations) && Now() < g_state.frameFitGiveUp)
        return;
    g_state.frameFitDue = false;
    const std::optional<WindowFrame::Frame> frame = g_hooks.getWindowFrame();
    if (!frame)
        return;
    const std::vector<WindowFrame::DisplayArea> areas = g_hooks.usableDisplayAreas();
    if (g_state.frameFitWhole) {
        if (!WindowFrame::FitsWhole(*frame, areas, decorations))
            Call(g_hooks.restoreDefaultWindowSize);
        return;
    }
    const WindowFrame::Frame fitted = WindowFrame::DecorationsKnown(decorations)
                                          ? WindowFrame::ShrinkOntoDisplay(*frame, areas, decorations)
                                          : WindowFrame::KeepOnDisplays(*frame, areas);
    if (fitted.x != frame->x || fitted.y != frame->y || fitted.width != frame->width || fitted.height != frame->height)
        Call(g_hooks.setWindowFrame, fitted);
}

bool StatusItemAvailable()
{
    return !g_hooks.statusItemAvailable || g_hooks.statusItemAvailable();
}

enum TerminationStep : unsigned {
    kSaveFrameStep = 1u << 0,
    kStopTimerStep = 1u << 1,
    kRemoveStatusItemStep = 1u << 2,
    kShutDownViewStep = 1u << 3,
    kShutDownCoreStep = 1u << 4,
    kStopAnsweringLaunchesStep = 1u << 5,
};

// Takes a termination step unless it was taken (or begun) before. The step
// counts as taken before it runs: when the display is lost inside one (the
// view's shutdown talks to the display), the stop begun again from the
// display-loss handler goes on with the next one.
template <typename F>
void TakeStep(TerminationStep step, const F& action)
{
    if ((g_state.terminationSteps & step) != 0)
        return;
    g_state.terminationSteps |= step;
    action();
}

void WillTerminate()
{
    g_state.terminating = true;
    TakeStep(kStopAnsweringLaunchesStep, [] { Call(g_hooks.stopAnsweringLaunches); });
    // The frame was written at every move and resize; without the display
    // the window's geometry is not worth asking for.
    TakeStep(kSaveFrameStep, [] {
        if (!g_state.displayLost)
            SaveWindowFrame();
    });
    TakeStep(kStopTimerStep, [] { StopEventTimer(); });
    // The tray item lives on the session bus, not on the display.
    TakeStep(kRemoveStatusItemStep, [] {
        if (g_state.statusItem) {
            Call(g_hooks.removeStatusItem);
            g_state.statusItem = false;
        }
    });
    TakeStep(kShutDownViewStep, [] {
        if (g_state.displayLost)
            Call(g_hooks.abandonView);
        else
            Call(g_hooks.shutdownView);
    });
    TakeStep(kShutDownCoreStep, [] {
        if (!g_state.coreInitialized)
            return;
        Call(g_hooks.shutdownCore);
        g_state.coreInitialized = false;
        if (g_hooks.coreWriteFailed && g_hooks.coreWriteFailed())
            g_state.writeFailed = true;
    });
    g_state.terminated = true;
}

} // namespace

Hooks MakeCoreHooks()
{
    Hooks hooks;
    hooks.initCore = [] { return Tavrin::Init(); };
    hooks.stopAnsweringLaunches = [] { SingleInstance::StopListening(); };
    hooks.shutdownCore = [] { Tavrin::Shutdown(); };
    hooks.coreWriteFailed = [] { return Tavrin::ShutdownWriteFailed(); };
    hooks.processEvents = [] { Tavrin::ProcessEvents(); };
    hooks.setWindowVisible = [](bool visible) { Tavrin::SetWindowVisible(visible); };
    // What MIDI brings while the tick rests wakes the loop (the first record
    // after the rest began posts a task, which counts as activity).
    hooks.tickRests = [] { ActivityRecording::ArmInterfaceWake(); };
    hooks.hasUnsavedRouteChanges = [] { return Tavrin::HasUnsavedRouteChanges(); };
    hooks.requestQuitConfirmation = [] { Tavrin::RequestQuitConfirmation(); };
    return hooks;
}

void SetHooks(Hooks hooks)
{
    g_hooks = std::move(hooks);
}

Hooks& GetHooks()
{
    return g_hooks;
}

const State& GetState()
{
    return g_state;
}

void SetClock(Clock clock)
{
    g_clock = std::move(clock);
}

double Now()
{
    return g_clock ? g_clock() : RealNow();
}

void Launch()
{
    const int initResult = g_hooks.initCore ? g_hooks.initCore() : 0;
    if (initResult != 0) {
        // Nothing of the interface exists; the gate lets this pass at once.
        g_state.initFailed = true;
        Terminate();
        return;
    }
    g_state.coreInitialized = true;

    // The visible rate; the first tick corrects it.
    ScheduleEventTimer(false);
    Call(g_hooks.buildMainMenu);

    if (g_hooks.createWindow && !g_hooks.createWindow()) {
        // Already reported by the edge; without a window there is nothing to
        // ask the user, so stop in order.
        g_state.fatalFailure = true;
        TerminateWithoutAsking();
        return;
    }
    g_state.windowCreated = true;
    // Persistence is still off, so nothing here writes "window.json".
    if (!RestoreWindowFrame())
        Call(g_hooks.restoreDefaultWindowSize);

    const bool hideOnStartup = Tavrin::GetSettings().hideOnStartup;
    Call(g_hooks.buildStatusItem);
    g_state.statusItem = true;
    if (hideOnStartup) {
        HideToStatusItem();
        // Already known to have no tray: the window stays within reach.
        if (!StatusItemAvailable())
            OnStatusItemAvailabilityChanged(false);
    } else {
        ShowApplicationWindow();
    }
}

void OnTimerDue()
{
    TickTimer& timer = g_state.timer;
    if (!timer.running || Now() < timer.nextFire)
        return;
    // A late loop skips the missed firings, like a repeating system timer.
    const double now = Now();
    while (timer.nextFire <= now)
        timer.nextFire += timer.interval;
    Tick();
}

void Tick()
{
    if (!g_state.coreInitialized || g_state.processing)
        return;
    g_state.processing = true;
    FitFrameWhenDue();
    const bool visible = IsWindowVisibleForTick();
    Call(g_hooks.setWindowVisible, visible);
    const bool quiet = Now() - g_state.lastActivity >= kQuietSecondsBeforeRest;
    ScheduleEventTimer(!visible || quiet);
    if (visible && quiet)
        Call(g_hooks.tickRests);
    Call(g_hooks.processEvents);
    g_state.processing = false;
}

void ShowApplicationWindow()
{
    if (g_state.terminated || !g_state.windowCreated)
        return;
    bool restored = false;
    if (!g_state.viewCreated) {
        g_state.viewCreated = true;
        if (g_hooks.createView && !g_hooks.createView()) {
            // The fatal message is logged; the question could not be seen
            // without a view, so the stop goes on without it.
            g_state.fatalFailure = true;
            TerminateWithoutAsking();
            return;
        }
        restored = RestoreWindowFrame();
        if (!restored)
            Call(g_hooks.restoreDefaultWindowSize);
    }
    g_state.lastActivity = Now();
    const bool wasHidden = g_state.applicationHidden;
    if (wasHidden) {
        g_state.applicationHidden = false;
        Call(g_hooks.showWindow);
    }
    if (g_state.minimized) {
        Call(g_hooks.restoreWindow);
        g_state.minimized = false;
        if (!wasHidden)
            Call(g_hooks.resumeRendering);
    }
    g_state.windowVisible = true;
    Call(g_hooks.orderFront);
    restored = RestoreWindowFrame() || restored;
    g_state.framePersistenceEnabled = true;
    g_state.frameFitDue = true;
    g_state.frameFitWhole = !restored;
    g_state.frameFitGiveUp = Now() + kDecorationWaitSeconds;
    // The unhide notice comes once the window is back in front, so its
    // immediate tick sees it and switches to the visible rate.
    if (wasHidden)
        OnApplicationDidUnhide();
}

void HideToStatusItem()
{
    if (g_state.terminated || g_state.applicationHidden)
        return;
    g_state.applicationHidden = true;
    Call(g_hooks.hideWindow);
    OnApplicationDidHide();
}

void ShowAboutPanel()
{
    if (g_state.windowCreated && g_state.windowVisible && !g_state.minimized && !g_state.applicationHidden)
        Call(g_hooks.orderFront);
    else
        ShowApplicationWindow();
}

void OnWindowCloseRequested()
{
    if (g_state.terminated)
        return;
    if (Tavrin::GetSettings().minimizeToTrayOnClose) {
        // Without a tray the window goes to the task bar instead of out of
        // reach; the application keeps running either way.
        if (StatusItemAvailable())
            HideToStatusItem();
        else
            Call(g_hooks.minimizeWindow);
        return;
    }
    if (g_state.coreInitialized && g_hooks.hasUnsavedRouteChanges && g_hooks.hasUnsavedRouteChanges()) {
        // The window stays open with the question in it.
        Call(g_hooks.requestQuitConfirmation);
        return;
    }
    // The window closes; being the last one, the application ends.
    g_state.windowVisible = false;
    Call(g_hooks.hideWindow);
    PostTerminate();
}

void OnWindowMinimized()
{
    if (g_state.terminated || g_state.minimized)
        return;
    g_state.minimized = true;
    if (Tavrin::GetSettings().minimizeToTray && StatusItemAvailable()) {
        // Hidden to the status item instead of staying in the task bar.
        HideToStatusItem();
        return;
    }
    if (g_state.viewCreated)
        Call(g_hooks.suspendRendering);
}

void OnWindowRestored()
{
    if (g_state.terminated || !g_state.minimized)
        return;
    g_state.minimized = false;
    if (g_state.viewCreated && !g_state.applicationHidden)
        Call(g_hooks.resumeRendering);
}

void OnWindowFrameChanged()
{
    SaveWindowFrame();
}

void OnActivity()
{
    g_state.lastActivity = Now();
    if (g_state.timer.running && !g_state.terminating && IsWindowVisibleForTick())
        ScheduleEventTimer(false);
}

void OnReopenRequested()
{
    ShowApplicationWindow();
}

void OnStatusItemAvailabilityChanged(bool available)
{
    if (available || g_state.terminated || !g_state.windowCreated || !g_state.applicationHidden)
        return;
    // Started hidden, or hidden through a panel that has since gone: nothing
    // on screen could bring the window back.
    ShowApplicationWindow();
    Call(g_hooks.minimizeWindow);
}

void Terminate()
{
    if (g_state.terminating)
        return;
    if (g_state.exitConfirmed) {
        g_state.exitConfirmed = false;
        WillTerminate();
        return;
    }
    if (g_state.coreInitialized && g_hooks.hasUnsavedRouteChanges && g_hooks.hasUnsavedRouteChanges()) {
        ShowApplicationWindow();
        Call(g_hooks.requestQuitConfirmation);
        return;
    }
    WillTerminate();
}

void TerminateWithoutAsking()
{
    if (g_state.terminating)
        return;
    WillTerminate();
}

void OnDisplayLost()
{
    g_state.displayLost = true;
    WillTerminate();
}

int ExitStatus()
{
    return g_state.initFailed || g_state.fatalFailure || g_state.writeFailed ? 1 : 0;
}

void PostTerminate()
{
    MainThreadTasks::Post([] { Terminate(); });
}

bool IsWindowVisibleForTick()
{
    return g_state.viewCreated && !g_state.applicationHidden && g_state.windowVisible && !g_state.minimized;
}

int MillisecondsUntilNextDeadline(double now, std::optional<double> nextFrame, int maxMs)
{
    double wait = static_cast<double>(maxMs) / 1000.0;
    if (g_state.timer.running)
        wait = std::min(wait, g_state.timer.nextFire - now);
    if (nextFrame)
        wait = std::min(wait, *nextFrame - now);
    if (!(wait > 0.0))
        return 0;
    return static_cast<int>(std::ceil(wait * 1000.0));
}

bool RestoreWindowFrame()
{
    std::optional<WindowFrame::Frame> frame = WindowFrame::ReadFrame();
    if (!frame)
        return false;
    if (g_hooks.usableDisplayAreas)
        frame = WindowFrame::BringOntoDisplays(*frame, g_hooks.usableDisplayAreas(),
                                               g_hooks.windowDecorations ? g_hooks.windowDecorations()
                                                                         : WindowFrame::Decorations{});
    Call(g_hooks.setWindowFrame, *frame);
    return true;
}

void SaveWindowFrame()
{
    // A minimised window's geometry is whatever the window manager reports
    // for its icon; the frame before minimising stays in the file.
    if (!g_state.framePersistenceEnabled || !g_state.windowCreated || g_state.minimized)
        return;
    if (!g_hooks.getWindowFrame)
        return;
    const std::optional<WindowFrame::Frame> frame = g_hooks.getWindowFrame();
    if (frame && std::isfinite(frame->x) && std::isfinite(frame->y) && frame->width > 0 && frame->height > 0)
        WindowFrame::WriteFrame(*frame);
}

void ResetForTesting()
{
    g_state = State{};
    g_hooks = MakeCoreHooks();
    g_clock = nullptr;
}

} // namespace Tavrin::HostShell

namespace Tavrin {

void RequestExit()
{
    HostShell::PostTerminate();
}

void RequestExitConfirmed()
{
    HostShell::g_state.exitConfirmed = true;
    HostShell::PostTerminate();
}

void CancelExitRequest() {}

} // namespace Tavrin
