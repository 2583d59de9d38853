// The application frame around the core: launch, the repeating tick whose
// rate follows the window's visibility, the single main window with its frame
// file, hiding to the status item and back, and the terminate path with its
// unsaved-changes question and the orderly stop.
//
// The shell is a state machine over plain flags. It never touches SDL: the
// event loop (main.cpp) turns SDL events into the event functions below, and
// the shell acts on the window, the GPU view and the core only through the
// hooks, which the SDL edge (GpuView) installs and tests replace with
// recorders. Main thread only.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "app/WindowFrame.h"

namespace Tavrin::HostShell {

// Tick intervals and tolerances in seconds: hidden interval, visible
// interval, hidden tolerance, visible tolerance.
inline constexpr double kTimerIntervals[4] = {0.1, 0.01, 0.05, 0.001};
// While the window can be seen but nothing happens (no input, no task,
// nothing a tick brought to show) for this long, the tick rests at the
// hidden rate, so an idle window sleeps like a hidden one; activity brings
// the visible rate back at once (OnActivity).
inline constexpr double kQuietSecondsBeforeRest = 1.0;

// A window manager tells the size of the frame it puts around the window
// once it has framed it, right after the window is shown. The window is
// fitted into the work area with that frame (FitFrameWhenDue); a manager that
// tells nothing for this long draws none.
inline constexpr double kDecorationWaitSeconds = 2.0;

inline constexpr int kInitialContentWidth = 1280;
inline constexpr int kInitialContentHeight = 800;
inline constexpr int kMinimumContentWidth = 720;
inline constexpr int kMinimumContentHeight = 480;

// The repeating timer, as a deadline the event loop waits for.
struct TickTimer {
    bool running = false;
    double interval = 0.0;
    double tolerance = 0.0;
    // Seconds on the shell's clock.
    double nextFire = 0.0;
    // Bumped whenever a new timer replaces the old one (tests see whether a
    // reschedule kept the running timer).
    unsigned generation = 0;
};

struct State {
    // From a successful Tavrin::Init until Tavrin::Shutdown ran: gates the
    // tick and the unsaved-changes question.
    bool coreInitialized = false;
    // Set by RequestExitConfirmed; the next terminate request consumes it.
    bool exitConfirmed = false;
    // Re-entrancy guard of the tick.
    bool processing = false;
    bool windowCreated = false;
    // The window has been shown once, so its GPU view exists (running or
    // suspended).
    bool viewCreated = false;
    // The window is shown (not closed); hiding the application keeps it.
    bool windowVisible = false;
    // Hidden to the status item (the window is unmapped).
    bool applicationHidden = false;
    bool minimized = false;
    // Set at the end of the first showing; only then is "window.json"
    // written.
    bool framePersistenceEnabled = false;
    // The status item's menu exists (from launch until termination).
    bool statusItem = false;
    // Tavrin::Init failed; the process ends with a failure status.
    bool initFailed = false;
    // The window or its GPU view could not be made (already logged as
    // fatal); the process stops and ends with a failure status too.
    bool fatalFailure = false;
    // The connection to the display is gone: the stop leaves out every step
    // that needs it.
    bool displayLost = false;
    // The core's stop could not write one of the user's files; the process
    // ends with a failure status.
    bool writeFailed = false;
    // Termination has begun; `terminationSteps` holds the steps taken (or
    // under way), so a stop that begins again from inside one of them goes
    // on with the steps after it.
    bool terminating = false;
    unsigned terminationSteps = 0;
    // Termination ran; the event loop ends.
    bool terminated = false;
    // When something last happened on the window (shell clock).
    double lastActivity = 0.0;
    // The shown window is still to be fitted into its display's work area
    // with the window manager's frame: wholly inside (`frameFitWhole`, the
    // default size of a first start) or, for a frame read from
    // "window.json", only when larger than the area (wholly inside too when
    // no window manager frames it). Waits for the decorations until
    // `frameFitGiveUp` (shell clock).
    bool frameFitDue = false;
    bool frameFitWhole = false;
    double frameFitGiveUp = 0.0;
    TickTimer timer;
};

// What the shell asks of the outside world.
struct Hooks {
    // The first step of every stop: later launches are no longer told that
    // this instance shows its window; they wait for it to end instead.
    std::function<void()> stopAnsweringLaunches;
    // The core.
    std::function<int()> initCore;
    std::function<void()> shutdownCore;
    // After shutdownCore: whether it failed to write one of the user's files.
    std::function<bool()> coreWriteFailed;
    std::function<void()> processEvents;
    std::function<void(bool visible)> setWindowVisible;
    // The visible window's tick rests from this tick on (kQuietSecondsBeforeRest).
    std::function<void()> tickRests;
    std::function<bool()> hasUnsavedRouteChanges;
    std::function<void()> requestQuitConfirmation;
    // The native menu bar, built once at launch.
    std::function<void()> buildMainMenu;
    // The status item and its menu, made at launch and removed at
    // termination.
    std::function<void()> buildStatusItem;
    std::function<void()> removeStatusItem;
    // True while a tray shows the status item (or may still show it); null
    // counts as true. Without one, hiding would leave nothing on screen to
    // bring the window back, so the window is minimised instead.
    std::function<bool()> statusItemAvailable;
    // The window: created hidden with its title, initial and minimum size;
    // false when it cannot be made.
    std::function<bool()> createWindow;
    std::function<void()> showWindow;  // map (unhide)
    std::function<void()> hideWindow;  // unmap
    std::function<void()> orderFront;  // map, raise and focus
    std::function<void()> restoreWindow; // out of the minimised state
    std::function<void()> minimizeWindow; // into the task bar
    // The frame as "window.json" keeps it (WindowFrame.h): the outer
    // frame's position, the content size.
    std::function<std::optional<WindowFrame::Frame>()> getWindowFrame;
    std::function<void(const WindowFrame::Frame&)> setWindowFrame;
    std::function<std::vector<WindowFrame::DisplayArea>()> usableDisplayAreas;
    // The window manager's decorations as far as known (all 0 before).
    std::function<WindowFrame::Decorations()> windowDecorations;
    std::function<void()> restoreDefaultWindowSize;
    // The GPU view: created at the first showing (false: a fatal failure,
    // already logged), suspended while hidden or minimised, resumed when seen
    // again, shut down at termination.
    std::function<bool()> createView;
    std::function<void()> suspendRendering;
    std::function<void()> resumeRendering;
    std::function<void()> shutdownView;
    // Termination after the display was lost: keep what can be kept (the
    // toolkit's layout file) without a call that needs the display.
    std::function<void()> abandonView;
};

// Hooks with the core's real functions and no window or view (the edge adds
// those).
Hooks MakeCoreHooks();
void SetHooks(Hooks hooks);
Hooks& GetHooks();

const State& GetState();

// Monotonic seconds; tests inject their own.
using Clock = std::function<double()>;
void SetClock(Clock clock);
double Now();

// ---- Events -------------------------------------------------------------------

// Launch: start the core, the timer, the menu, the window and the status
// item, then show the window or stay hidden.
void Launch();
// The loop calls this whenever the timer's deadline has passed.
void OnTimerDue();
// One tick (skipped when the core is not running or inside another tick).
void Tick();
// Shows the window, creating its content on first use.
void ShowApplicationWindow();
// Hides the application to its status item.
void HideToStatusItem();
// Brings the window forward for the about dialog.
void ShowAboutPanel();
// The window's close button.
void OnWindowCloseRequested();
// The window went into or came out of the minimised state.
void OnWindowMinimized();
void OnWindowRestored();
// The window moved or was resized.
void OnWindowFrameChanged();
// Something changed that the window shows, or the user did something (the
// loop passes on Redraw::TakeActivity): a resting tick goes back to the
// visible rate at once.
void OnActivity();
// A second launch of the program.
void OnReopenRequested();
// The tray came or went. When it went while the application was hidden,
// the window comes back minimised, so the task bar can bring it forward.
void OnStatusItemAvailabilityChanged(bool available);
// A terminate request: the unsaved-changes gate, then the orderly stop.
void Terminate();
// SIGTERM / SIGINT / SIGHUP: the orderly stop without a question.
void TerminateWithoutAsking();
// The display connection broke: the orderly stop without a question and
// without the display, also when a stop is already under way (it goes on
// from the step it had reached). The caller then leaves the process.
void OnDisplayLost();
// Queues a terminate request on the main-thread task queue.
void PostTerminate();

// ---- Questions ----------------------------------------------------------------

// The window can be seen: shown once, the application not hidden, the
// window shown and not minimised.
bool IsWindowVisibleForTick();
// The process's exit status: 1 when the core could not start, the window or
// its view could not be made, or the stop could not write a file; else 0.
int ExitStatus();
// Milliseconds the loop may wait for events before the tick is due (0 when
// due; `maxMs` when no timer runs); an optional frame deadline shortens it.
int MillisecondsUntilNextDeadline(double now, std::optional<double> nextFrame, int maxMs);

// Applies "window.json" (brought onto the displays); true when it applied
// one. Writes the window's frame when persistence is on.
bool RestoreWindowFrame();
void SaveWindowFrame();

// Back to the start-of-process state, with MakeCoreHooks and the real clock.
void ResetForTesting();

} // namespace Tavrin::HostShell
