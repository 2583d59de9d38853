// Tavrin Pro's entry: one instance per user (a second launch shows the
// running instance's window and ends), SDL's video and event subsystems, the
// host shell's launch, then the event loop until termination.
//
// The loop waits for SDL events until the next deadline (the tick, or a
// frame that was asked for while the window can be seen, Redraw.h), then
// handles the events, runs the main-thread tasks, serves show requests of
// later launches, takes stop requests of signals, and fires the tick and the
// frame when they are due. A window that shows nothing new draws nothing.
//
// Every way out is an orderly stop: the menu's quit, SIGINT, SIGTERM and
// SIGHUP return through the loop; a lost display stops from libX11's handler
// and ends the process there (DesktopSession.h).

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include <SDL.h>
#include <unistd.h>

#include "app/DesktopSession.h"
#include "app/GpuView.h"
#include "app/HostShell.h"
#include "app/Log.h"
#include "app/MainThreadTasks.h"
#include "app/MenuBridge.h"
#include "app/Platform.h"
#include "app/Redraw.h"
#include "app/SingleInstance.h"
#include "engine/ActivityRecording.h"
#include "midi/JackBridge.h"

namespace {

// The longest wait without a deadline (the tick always has one while the
// core runs).
constexpr int kMaxWaitMs = 100;
// TAVRIN_SCREENSHOT names a PNG path: the frame drawn after this many frames
// is written there and the program then stops in order, as if quit from the
// menu without the question. End-to-end checks that go on driving the
// program after its first picture also set TAVRIN_SCREENSHOT_KEEP_RUNNING=1.
constexpr unsigned kScreenshotFrame = 30;

void RunEventLoop()
{
    using namespace Tavrin;
    const char* screenshot = std::getenv("TAVRIN_SCREENSHOT");
    const char* keepRunning = std::getenv("TAVRIN_SCREENSHOT_KEEP_RUNNING");
    const bool stopAfterScreenshot = !(keepRunning && std::string(keepRunning) == "1");
    bool screenshotRequested = false;

    while (!HostShell::GetState().terminated) {
        // The screenshot counts frames: until it is written every pass
        // asks for one.
        if (screenshot && *screenshot && (!screenshotRequested || GpuView::IsScreenshotPending()))
            RequestRedraw();
        const double now = HostShell::Now();
        const std::optional<double> nextFrame = GpuView::NextFrameTime();
        int waitMs = HostShell::MillisecondsUntilNextDeadline(now, nextFrame, kMaxWaitMs);
        if (MainThreadTasks::HasPending())
            waitMs = 0;

        SDL_Event event;
        bool got = SDL_PollEvent(&event) != 0;
        if (!got && waitMs > 0) {
            if (GpuView::IsWindowShown()) {
                got = SDL_WaitEventTimeout(&event, waitMs) != 0;
            } else {
                // Hidden: SDL would wake every millisecond to poll.
                GpuView::WaitWithoutShownWindow(waitMs);
                got = SDL_PollEvent(&event) != 0;
            }
        }
        if (got) {
            GpuView::HandleSdlEvent(event);
            while (!HostShell::GetState().terminated && SDL_PollEvent(&event))
                GpuView::HandleSdlEvent(event);
        }
        MainThreadTasks::RunPending();
        // Later launches are told their window is shown only once it is
        // certain that no stop signal came before them: a stop signal goes to
        // this thread (the kernel gives a process's signal to its main thread
        // when that one takes it), which runs the handler before it returns
        // from the call that took a connection made after the signal. The
        // stop drops the requests held, and those launches start after this
        // instance has ended.
        const int requests = SingleInstance::TakeShowRequests();
        if (const int signal = DesktopSession::TakeStopSignal()) {
            LogInfo(std::string("Stopping on ") + DesktopSession::SignalName(signal) + ".");
            HostShell::TerminateWithoutAsking();
        }
        if (HostShell::GetState().terminated)
            break;
        SingleInstance::AnswerShowRequests();
        for (int shown = 0; shown < requests; ++shown)
            HostShell::OnReopenRequested();
        MenuBridge::SyncStatusItem();

        // Input, a task or what the tick brought keeps the tick at the
        // visible rate; left alone, it rests.
        if (Redraw::TakeActivity())
            HostShell::OnActivity();
        HostShell::OnTimerDue();
        if (Redraw::TakeActivity())
            HostShell::OnActivity();
        if (screenshot && *screenshot && !screenshotRequested
            && GpuView::GetState().framesDrawn >= kScreenshotFrame) {
            GpuView::RequestScreenshot(screenshot);
            screenshotRequested = true;
        }
        GpuView::DrawFrameIfDue(HostShell::Now());
        if (screenshotRequested && stopAfterScreenshot && !GpuView::IsScreenshotPending()) {
            LogInfo("Stopping after the screenshot.");
            HostShell::TerminateWithoutAsking();
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    using namespace Tavrin;

    // What a launch that does not simply start did is said on its terminal,
    // in one line.
    const SingleInstance::Claim claim = SingleInstance::Acquire(SingleInstance::RuntimeDirectory());
    switch (claim.role) {
    case SingleInstance::Role::Secondary:
        std::printf("Tavrin Pro is already running; it was asked to show its window.\n");
        return 0;
    case SingleInstance::Role::Unanswered: {
        const std::string holder =
            claim.holderProcess > 0 ? " (process " + std::to_string(claim.holderProcess) + ")" : std::string();
        std::fprintf(stderr,
                     "Tavrin Pro: the running instance%s neither answered nor ended within %lld s, so no second "
                     "one starts; end that process and launch again.\n",
                     holder.c_str(), static_cast<long long>(SingleInstance::kHolderWait.count() / 1000));
        return 1;
    }
    case SingleInstance::Role::Primary:
        if (claim.waitedForHolder)
            std::printf("Tavrin Pro: the running instance was ending; started once it had ended.\n");
        break;
    case SingleInstance::Role::Unavailable:
        break;
    }
    std::fflush(stdout);

    // The window's close button is the shell's to judge; SDL must not turn it
    // into a quit of its own.
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    DesktopSession::InstallStopSignals();
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS | SDL_INIT_TIMER) != 0) {
        std::fprintf(stderr, "Tavrin Pro: SDL could not start: %s\n", SDL_GetError());
        SingleInstance::Release();
        return 1;
    }
    DesktopSession::WatchDisplay(nullptr);

    GpuView::InstallSdlEdge();
    // A note that arrives while the tick rests wakes the loop through an
    // empty task; the task counts as activity, so the tick runs at the
    // visible rate again and shows the note at once.
    ActivityRecording::SetInterfaceWakeFunction([] { MainThreadTasks::Post([] {}); });
    HostShell::Launch();
    // Told once per run: everything works without it, but MIDI timing
    // suffers while the computer is busy, and only the user can grant it.
    if (const std::string refusal = Platform::RealTimePriorityRefusal(); !refusal.empty())
        LogInfo("Tavrin Pro runs without real-time priority (" + refusal
                + "), so MIDI timing may waver while the computer is busy. To allow it, add your user to the "
                  "group that may use real-time scheduling (\"audio\" after \"sudo dpkg-reconfigure jackd2\", "
                  "or \"pipewire\" on a PipeWire desktop) and log in again.");
    DesktopSession::WatchDisplay(GpuView::GetWindow());
    RunEventLoop();

    // A core that could not start, a window or GPU view that could not be
    // made, or a file the stop could not write is a failed run, not a normal
    // quit.
    const int status = HostShell::ExitStatus();
    GpuView::DestroyWindow();
    ActivityRecording::SetInterfaceWakeFunction(nullptr);
    MainThreadTasks::SetWakeFunction(nullptr);
    SingleInstance::Release();
    SDL_Quit();
    // A JACK library that would not let the MIDI bridge go: the exit handlers
    // could wait on it for ever, and the server lets the client go only once
    // the process is gone. Everything the user keeps is written by now.
    if (Midi::Jack::LeftBehind()) {
        std::fflush(nullptr);
        ::_exit(status);
    }
    return status;
}
