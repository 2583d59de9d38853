// The content of the main window: an OpenGL 3.3 core context ("#version 330
// core") and the toolkit (Dear ImGui with its SDL2 and OpenGL 3 back-ends),
// created when the window is first shown, drawing one frame at a time while
// the window can be seen, released while the application is hidden or the
// window minimised and rebuilt (with Tavrin::InitImGui run again) when it
// comes back.
//
// The life cycle is plain logic over flags; every GPU and windowing call
// goes through the Backend hooks, which the SDL edge at the bottom of this
// header provides (tests give fakes). Main thread only.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

union SDL_Event;
struct SDL_Window;

namespace Tavrin::GpuView {

inline constexpr const char* kGlslVersion = "#version 330 core";

// The three fatal start-up failures.
inline constexpr const char* kNoOpenGlMessage = "This system does not support OpenGL 3.3.";
inline constexpr const char* kNoCurrentContextMessage = "An OpenGL context could not be made current.";
inline constexpr const char* kRendererFailedMessage = "Dear ImGui could not initialize its renderer.";

struct State {
    // The view exists (the window has been shown once).
    bool created = false;
    bool paused = false;
    // The OpenGL context exists (the "device").
    bool hasContext = false;
    // The toolkit's renderer back-end is initialised.
    bool rendererInitialized = false;
    // The whole toolkit runs: context, both back-ends and the set-up.
    bool imguiInitialized = false;
    unsigned framesDrawn = 0;
};

struct Backend {
    // The OpenGL context: made for the window; false when the system cannot
    // give a 3.3 core context.
    std::function<bool()> createContext;
    // Made current and checked; false when it cannot be used.
    std::function<bool()> makeCurrent;
    std::function<void()> destroyContext;
    std::function<bool()> initRenderer;
    std::function<void()> shutdownRenderer;
    std::function<bool()> initPlatform;
    std::function<void()> shutdownPlatform;
    // The core's toolkit set-up (Tavrin::InitImGui(1.0)) and its undoing
    // before the context goes (Tavrin::ShutdownImGui).
    std::function<void()> setUpToolkit;
    std::function<void()> forgetToolkit;
    // The window can be seen (application not hidden, window shown, not
    // minimised).
    std::function<bool()> canBeSeen;
    // A drawable exists (the window has a non-empty drawing area).
    std::function<bool()> hasDrawable;
    // Before ImGui::NewFrame: font atlas upload, the back-ends' new frames.
    std::function<void()> beginFrame;
    // Between ImGui::NewFrame and ImGui::Render: the menu bar and the core's
    // interface.
    std::function<void()> drawInterface;
    // After ImGui::Render: clear with the clear colour, draw, swap.
    std::function<void(const float clearColor[4])> present;
};

void SetBackend(Backend backend);
// Replaces only what a frame draws between the toolkit's new frame and its
// render (a widget gallery drawn in place of the interface, for pictures).
void SetDrawInterface(std::function<void()> draw);
const State& GetState();

// The first showing: context, toolkit; false after a fatal failure (logged
// with Tavrin::LogFatal).
bool Create();
// Creates the toolkit context and back-ends and runs the core's set-up.
bool InitializeImGui();
// Pauses, shuts the toolkit down and releases the context.
void SuspendRendering();
// Rebuilds what SuspendRendering released and unpauses; on failure stays
// paused and released (the next resume tries again). While the toolkit still
// runs it only unpauses.
void ResumeRendering();
// Shuts the toolkit down when it runs (its layout file is written here).
void ShutdownImGui();
// Releases everything (termination).
void Shutdown();
// Termination after the display was lost: writes the toolkit's layout file
// and forgets the context, the back-ends and the toolkit without a call that
// needs the display (the process ends right after).
void AbandonWithoutDisplay();
// Frames can be drawn now (toolkit running, not paused, window seen).
bool WantsFrames();
// When the next frame is due while frames can be drawn (Redraw.h), or
// nothing: the loop sleeps until an event or the tick.
std::optional<double> NextFrameTime();
// One frame; false when none was drawn.
bool DrawFrame();
// Draws when a frame was asked for and is due (Redraw.h).
void DrawFrameIfDue(double now);

void ResetForTesting();

// ---- The SDL edge ------------------------------------------------------------

// Installs the SDL window, OpenGL and toolkit back-ends into the view and the
// host shell's window and view hooks, and the main-thread task queue's
// wake-up. Needs SDL's video subsystem.
void InstallSdlEdge();
// One SDL event: the toolkit's input (keys, text and the mouse's buttons,
// motion and wheel through KeyQueue.h, fed at the start of each frame),
// window events, key equivalents, quit.
// Every event but the task queue's wake-up asks for a frame (the tasks that
// ran ask for their own).
void HandleSdlEvent(const SDL_Event& event);
SDL_Window* GetWindow();
// Asks for a PNG of the next drawn frame (end-to-end checks).
void RequestScreenshot(const std::filesystem::path& path);
// Whether a requested picture is still to be written.
bool IsScreenshotPending();
// Whether the window exists and is not hidden (minimised counts as shown).
bool IsWindowShown();
// Sleeps up to `milliseconds` or until a main-thread task is posted. SDL's
// own wait for events polls every millisecond while no window is shown; the
// event loop waits here instead then (the tray keeps a hidden program
// running all day).
void WaitWithoutShownWindow(int milliseconds);
// Destroys the window (after termination).
void DestroyWindow();

} // namespace Tavrin::GpuView
