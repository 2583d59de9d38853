#include "app/GpuView.h"

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <SDL.h>
// The framebuffer-object calls of the screenshot are OpenGL 3 core, which
// the context is (GlVersionAtLeast33).
#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>
#include <imgui.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>
#include <stb_image_write.h>

#include "app/CoreEntryPoints.h"
#include "app/DesktopSession.h"
#include "app/HostShell.h"
#include "app/KeyQueue.h"
#include "app/Localization.h"
#include "app/Log.h"
#include "app/MainThreadTasks.h"
#include "app/MenuBridge.h"
#include "app/Platform.h"
#include "app/Redraw.h"
#include "app/Version.h"
#include "ui/ImGuiSetup.h"
#include "ui/ItemProbe.h"
#include "ui/ToolkitFrames.h"

namespace Tavrin::GpuView {

namespace {

State g_state;
Backend g_backend;

template <typename F, typename... Args>
void Call(const F& hook, Args&&... args)
{
    if (hook)
        hook(std::forward<Args>(args)...);
}

bool Ask(const std::function<bool()>& hook)
{
    return hook ? hook() : true;
}

void ReleaseContext()
{
    if (g_state.hasContext)
        Call(g_backend.destroyContext);
    g_state.hasContext = false;
}

// A menu's key equivalent (Ctrl+S, Ctrl+Z...) for a new press of `key`; a
// text field being edited keeps its own.
void ChooseKeyEquivalent(const KeyQueue::KeyPress& press)
{
    if (press.key <= 32 || press.key >= 127)
        return;
    const bool textFieldFocused = g_state.imguiInitialized && ImGui::GetIO().WantTextInput;
    MenuBridge::HandleKeyEquivalent(static_cast<char>(press.key), press.ctrl, press.shift, press.alt,
                                    textFieldFocused);
}

} // namespace

void SetBackend(Backend backend)
{
    g_backend = std::move(backend);
}

void SetDrawInterface(std::function<void()> draw)
{
    g_backend.drawInterface = std::move(draw);
}

const State& GetState()
{
    return g_state;
}

bool Create()
{
    g_state.created = true;
    if (!Ask(g_backend.createContext)) {
        Tavrin::LogFatal(kNoOpenGlMessage);
        return false;
    }
    g_state.hasContext = true;
    if (!Ask(g_backend.makeCurrent)) {
        ReleaseContext();
        Tavrin::LogFatal(kNoCurrentContextMessage);
        return false;
    }
    if (!InitializeImGui()) {
        ReleaseContext();
        Tavrin::LogFatal(kRendererFailedMessage);
        return false;
    }
    g_state.paused = false;
    RequestRedraw();
    return true;
}

bool InitializeImGui()
{
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    // No layout file until the toolkit set-up names the one in the
    // application-data folder (never "imgui.ini" in the current folder).
    ImGui::GetIO().IniFilename = nullptr;
    // Keyboard and gamepad navigation; this toolkit version has neither
    // docking nor multiple viewports.
    ImGui::GetIO().ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad;
    // The core's theme replaces this in the set-up below.
    ImGui::StyleColorsDark();
    if (!Ask(g_backend.initRenderer)) {
        ImGui::DestroyContext();
        return false;
    }
    g_state.rendererInitialized = true;
    if (!Ask(g_backend.initPlatform)) {
        Call(g_backend.shutdownRenderer);
        g_state.rendererInitialized = false;
        ImGui::DestroyContext();
        return false;
    }
    Call(g_backend.setUpToolkit);
    g_state.imguiInitialized = true;
    return true;
}

void SuspendRendering()
{
    g_state.paused = true;
    ShutdownImGui();
    ReleaseContext();
}

void ResumeRendering()
{
    if (g_state.imguiInitialized) {
        g_state.paused = false;
        RequestRedraw();
        return;
    }
    if (!g_state.created)
        return;
    if (!Ask(g_backend.createContext))
        return;
    g_state.hasContext = true;
    if (!Ask(g_backend.makeCurrent)) {
        ReleaseContext();
        return;
    }
    if (InitializeImGui()) {
        g_state.paused = false;
        RequestRedraw();
    } else {
        ReleaseContext();
    }
}

void ShutdownImGui()
{
    if (!g_state.imguiInitialized)
        return;
    if (g_state.rendererInitialized) {
        Call(g_backend.shutdownRenderer);
        g_state.rendererInitialized = false;
    }
    Call(g_backend.shutdownPlatform);
    Call(g_backend.forgetToolkit);
    // The toolkit writes its layout file here.
    ImGui::DestroyContext();
    g_state.imguiInitialized = false;
    KeyQueue::Clear();
}

void Shutdown()
{
    ShutdownImGui();
    ReleaseContext();
    g_state.paused = true;
}

void AbandonWithoutDisplay()
{
    if (g_state.imguiInitialized && ImGui::GetCurrentContext() != nullptr) {
        const char* layoutFile = ImGui::GetIO().IniFilename;
        if (layoutFile != nullptr)
            ImGui::SaveIniSettingsToDisk(layoutFile);
    }
    // The back-ends would free their objects through the display; the
    // process ends before anything could use them again.
    g_state.imguiInitialized = false;
    g_state.rendererInitialized = false;
    g_state.hasContext = false;
    g_state.paused = true;
}

bool WantsFrames()
{
    return g_state.imguiInitialized && g_state.rendererInitialized && !g_state.paused && Ask(g_backend.canBeSeen);
}

bool DrawFrame()
{
    if (!WantsFrames())
        return false;
    if (!Ask(g_backend.hasDrawable))
        return false;
    // Before the back end's frame start: what it prepares (a paste read
    // ahead) follows the keys of this frame. A key equivalent acts when its
    // key comes to the toolkit, after the clicks and keys before it.
    for (const KeyQueue::KeyPress& press : KeyQueue::FeedFrame())
        ChooseKeyEquivalent(press);
    Call(g_backend.beginFrame);
    KeyQueue::ApplyButtons();
    Localization::BeginFrame();
    ImGui::NewFrame();
    Call(g_backend.drawInterface);
    ImGui::Render();
    // Read afresh every frame, so a theme change shows at once.
    const ImVec4 background = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
    const float clearColor[4] = {background.x, background.y, background.z, background.w};
    Call(g_backend.present, clearColor);
    ++g_state.framesDrawn;
    return true;
}

std::optional<double> NextFrameTime()
{
    if (!WantsFrames())
        return std::nullopt;
    return Redraw::NextFrameTime();
}

void DrawFrameIfDue(double now)
{
    if (!WantsFrames() || !Redraw::TakeFrameIfDue(now))
        return;
    DrawFrame();
}

void ResetForTesting()
{
    g_state = State{};
    g_backend = Backend{};
    KeyQueue::Clear();
}

// ---- The SDL edge ------------------------------------------------------------

namespace {

SDL_Window* g_window = nullptr;
SDL_GLContext g_glContext = nullptr;
Uint32 g_wakeEvent = 0;
std::optional<std::filesystem::path> g_screenshotPath;

// The wake-up of the main-thread task queue, for waits that SDL cannot do
// (WaitWithoutShownWindow).
std::mutex g_wakeMutex;
std::condition_variable g_wakeCondition;
bool g_wakePending = false;

bool GlVersionAtLeast33()
{
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    int major = 0;
    int minor = 0;
    if (!version || std::sscanf(version, "%d.%d", &major, &minor) != 2)
        return false;
    return major > 3 || (major == 3 && minor >= 3);
}

// Draws the frame again into an offscreen framebuffer of the window's size
// and writes it as a PNG. The window's own back buffer is not read: where
// the window reaches past the screen (a tall window on a small virtual
// display) the window system need not keep those pixels, and the picture
// would show a blank band there.
void WriteScreenshot(const std::filesystem::path& path, int width, int height, const float clearColor[4])
{
    if (width <= 0 || height <= 0)
        return;
    GLuint framebuffer = 0;
    GLuint colour = 0;
    glGenFramebuffers(1, &framebuffer);
    glGenRenderbuffers(1, &colour);
    glBindRenderbuffer(GL_RENDERBUFFER, colour);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
    const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height * 4);
    if (complete) {
        glViewport(0, 0, width, height);
        glClearColor(clearColor[0], clearColor[1], clearColor[2], clearColor[3]);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        glReadBuffer(GL_COLOR_ATTACHMENT0);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteRenderbuffers(1, &colour);
    glDeleteFramebuffers(1, &framebuffer);
    if (!complete) {
        LogWarning("Could not write the screenshot.");
        return;
    }
    // OpenGL's rows run bottom-up.
    const std::size_t stride = static_cast<std::size_t>(width) * 4;
    std::vector<unsigned char> flipped(pixels.size());
    for (int row = 0; row < height; ++row)
        std::memcpy(&flipped[static_cast<std::size_t>(row) * stride],
                    &pixels[static_cast<std::size_t>(height - 1 - row) * stride], stride);
    if (!stbi_write_png(path.c_str(), width, height, 4, flipped.data(), static_cast<int>(stride)))
        LogWarning("Could not write the screenshot.");
}

// The toolkit's SDL back end takes the pointer position from SDL's global
// mouse state, which SDL refreshes from raw input events. A pointer moved
// through XTEST (remote desktops, software KVMs, input tests) makes none of
// those: the window only gets its own motion events, and hover and drags
// would stay where the last click was. So while the pointer is over the
// window, or held by it during a drag, the position comes from the
// window-relative state that those motion events keep. A pointer elsewhere
// is outside the window for the toolkit too, whatever a stale global state
// says, unless a drag carried it out (the back end's reading stays then).
void FollowWindowPointer()
{
    if (!g_window)
        return;
    ImGuiIO& io = ImGui::GetIO();
    if (SDL_GetMouseFocus() != g_window) {
        if (!ImGui::IsAnyMouseDown())
            io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
        return;
    }
    int x = 0;
    int y = 0;
    SDL_GetMouseState(&x, &y);
    io.MousePos = ImVec2(static_cast<float>(x), static_cast<float>(y));
}

Backend MakeSdlBackend()
{
    Backend backend;
    backend.createContext = [] {
        if (!g_window)
            return false;
        g_glContext = SDL_GL_CreateContext(g_window);
        return g_glContext != nullptr;
    };
    backend.makeCurrent = [] {
        if (SDL_GL_MakeCurrent(g_window, g_glContext) != 0 || !GlVersionAtLeast33())
            return false;
        // Frames are paced by the loop's deadlines, not by the display.
        SDL_GL_SetSwapInterval(0);
        return true;
    };
    backend.destroyContext = [] {
        if (g_glContext)
            SDL_GL_DeleteContext(g_glContext);
        g_glContext = nullptr;
    };
    backend.initRenderer = [] { return ImGui_ImplOpenGL3_Init(kGlslVersion); };
    backend.shutdownRenderer = [] { ImGui_ImplOpenGL3_Shutdown(); };
    backend.initPlatform = [] { return ImGui_ImplSDL2_InitForOpenGL(g_window, g_glContext); };
    backend.shutdownPlatform = [] { ImGui_ImplSDL2_Shutdown(); };
    backend.setUpToolkit = [] {
        Tavrin::InitImGui(1.0f);
        // Animations in windows the program's other windows cover slow down.
        Redraw::SetWindowInViewFunction([] { return Ui::IsCurrentWindowInView(); });
    };
    backend.forgetToolkit = [] {
        Redraw::SetWindowInViewFunction(nullptr);
        Tavrin::ShutdownImGui();
    };
    backend.canBeSeen = [] { return HostShell::IsWindowVisibleForTick(); };
    backend.hasDrawable = [] {
        int width = 0;
        int height = 0;
        SDL_GL_GetDrawableSize(g_window, &width, &height);
        return width > 0 && height > 0;
    };
    backend.beginFrame = [] {
        // While another program has the keyboard, animations slow down (a
        // change of focus is an event, which draws a frame).
        Redraw::SetProgramFocused((SDL_GetWindowFlags(g_window) & SDL_WINDOW_INPUT_FOCUS) != 0);
        if (Tavrin::UpdateUiFontAtlas()) {
            ImGui_ImplOpenGL3_DestroyFontsTexture();
            ImGui_ImplOpenGL3_CreateFontsTexture();
        }
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplSDL2_NewFrame();
        FollowWindowPointer();
    };
    backend.drawInterface = [] {
        MenuBridge::DrawMainMenuBar();
        Tavrin::RenderUserInterface();
    };
    backend.present = [](const float clearColor[4]) {
        int width = 0;
        int height = 0;
        SDL_GL_GetDrawableSize(g_window, &width, &height);
        glViewport(0, 0, width, height);
        glClearColor(clearColor[0], clearColor[1], clearColor[2], clearColor[3]);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        if (g_screenshotPath) {
            WriteScreenshot(*g_screenshotPath, width, height, clearColor);
            g_screenshotPath.reset();
        }
        SDL_GL_SwapWindow(g_window);
        const std::filesystem::path& dump = ItemProbe::DumpPathFromEnvironment();
        if (!dump.empty()) {
            ItemProbe::WindowPlacement placement;
            SDL_GetWindowPosition(g_window, &placement.x, &placement.y);
            SDL_GetWindowSize(g_window, &placement.width, &placement.height);
            ItemProbe::WriteDump(dump, placement);
        }
    };
    return backend;
}

bool CreateSdlWindow()
{
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
    const std::string title = std::string(kDisplayName) + " " + kVersion;
    g_window = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                HostShell::kInitialContentWidth, HostShell::kInitialContentHeight,
                                SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIDDEN
                                    | SDL_WINDOW_ALLOW_HIGHDPI);
    if (!g_window) {
        Tavrin::LogFatal(std::string("The main window could not be created: ") + SDL_GetError());
        return false;
    }
    SDL_SetWindowMinimumSize(g_window, HostShell::kMinimumContentWidth, HostShell::kMinimumContentHeight);
    Platform::SetMainWindow(g_window);
    return true;
}

std::vector<WindowFrame::DisplayArea> UsableDisplayAreas()
{
    std::vector<WindowFrame::DisplayArea> areas;
    // An offscreen window (pictures taken without a display) is on no screen:
    // the stand-in display SDL reports there bounds nothing, so its size stays
    // as asked.
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver != nullptr && std::string_view(driver) == "offscreen")
        return areas;
    const int count = SDL_GetNumVideoDisplays();
    for (int i = 0; i < count; ++i) {
        SDL_Rect bounds;
        if (SDL_GetDisplayUsableBounds(i, &bounds) == 0 && bounds.w > 0 && bounds.h > 0)
            areas.push_back({bounds.x, bounds.y, bounds.w, bounds.h});
    }
    return areas;
}

// The decorations SDL knows of (the window manager tells them once it has
// framed the window); none when it knows nothing or reports nonsense.
WindowFrame::Decorations WindowDecorations()
{
    int top = 0, left = 0, bottom = 0, right = 0;
    if (!g_window || SDL_GetWindowBordersSize(g_window, &top, &left, &bottom, &right) != 0)
        return {};
    constexpr int kLargest = 512;
    const auto usable = [](int size) { return size >= 0 && size <= kLargest; };
    if (!usable(top) || !usable(left) || !usable(bottom) || !usable(right))
        return {};
    return {top, left, bottom, right};
}

void InstallWindowHooks()
{
    HostShell::Hooks& hooks = HostShell::GetHooks();
    hooks.buildMainMenu = [] { MenuBridge::BuildMainMenu(); };
    hooks.buildStatusItem = [] { MenuBridge::BuildStatusItem(); };
    hooks.removeStatusItem = [] { MenuBridge::RemoveStatusItem(); };
    hooks.statusItemAvailable = [] { return MenuBridge::IsStatusItemAvailable(); };
    hooks.createWindow = [] { return CreateSdlWindow(); };
    hooks.showWindow = [] { if (g_window) SDL_ShowWindow(g_window); };
    hooks.hideWindow = [] {
        if (!g_window)
            return;
        SDL_HideWindow(g_window);
        // Also out of the task bar when the window was iconified.
        DesktopSession::WithdrawWindow(g_window);
    };
    hooks.orderFront = [] {
        if (!g_window)
            return;
        SDL_ShowWindow(g_window);
        SDL_RaiseWindow(g_window);
    };
    hooks.restoreWindow = [] { if (g_window) SDL_RestoreWindow(g_window); };
    hooks.minimizeWindow = [] { if (g_window) SDL_MinimizeWindow(g_window); };
    // SDL reports the content's position; the file keeps the outer frame's.
    // A window manager puts a hidden window's frame where SDL asks, and moves
    // a shown window by what SDL asks less the decorations SDL knows of (none
    // until the manager has told them): either way the frame lands there.
    hooks.getWindowFrame = []() -> std::optional<WindowFrame::Frame> {
        if (!g_window)
            return std::nullopt;
        int x = 0, y = 0, width = 0, height = 0;
        SDL_GetWindowPosition(g_window, &x, &y);
        SDL_GetWindowSize(g_window, &width, &height);
        const WindowFrame::Decorations decorations = WindowDecorations();
        return WindowFrame::Frame{double(x - decorations.left), double(y - decorations.top), double(width),
                                  double(height)};
    };
    hooks.setWindowFrame = [](const WindowFrame::Frame& frame) {
        if (!g_window)
            return;
        SDL_SetWindowSize(g_window, static_cast<int>(frame.width + 0.5), static_cast<int>(frame.height + 0.5));
        const bool shown = (SDL_GetWindowFlags(g_window) & SDL_WINDOW_HIDDEN) == 0;
        const WindowFrame::Decorations decorations = shown ? WindowDecorations() : WindowFrame::Decorations{};
        SDL_SetWindowPosition(g_window, static_cast<int>(frame.x) + decorations.left,
                              static_cast<int>(frame.y) + decorations.top);
    };
    hooks.usableDisplayAreas = [] { return UsableDisplayAreas(); };
    hooks.windowDecorations = [] { return WindowDecorations(); };
    hooks.restoreDefaultWindowSize = [] { Platform::RestoreDefaultWindowSize(g_window); };
    hooks.createView = [] { return Create(); };
    hooks.suspendRendering = [] { SuspendRendering(); };
    hooks.resumeRendering = [] { ResumeRendering(); };
    hooks.shutdownView = [] { Shutdown(); };
    hooks.abandonView = [] { AbandonWithoutDisplay(); };
}

} // namespace

void InstallSdlEdge()
{
    // Tests that drive the program with real input ask for the dump of
    // where each named control was drawn (ItemProbe.h).
    ItemProbe::DumpPathFromEnvironment();
    SetBackend(MakeSdlBackend());
    InstallWindowHooks();
    g_wakeEvent = SDL_RegisterEvents(1);
    if (g_wakeEvent != static_cast<Uint32>(-1)) {
        const Uint32 wakeEvent = g_wakeEvent;
        MainThreadTasks::SetWakeFunction([wakeEvent] {
            {
                const std::lock_guard<std::mutex> lock(g_wakeMutex);
                g_wakePending = true;
            }
            g_wakeCondition.notify_one();
            SDL_Event event;
            SDL_zero(event);
            event.type = wakeEvent;
            SDL_PushEvent(&event);
        });
    }
}

void HandleSdlEvent(const SDL_Event& event)
{
    // Asked before the queue takes the press: a second quick press that SDL
    // reports as a repeat is a press of its own.
    const bool newPress = KeyQueue::IsNewPress(event);
    // Keys, text and the mouse's buttons, motion and wheel wait for the
    // frames that can show them; the rest goes to the toolkit's back end.
    const bool queued = g_state.imguiInitialized && KeyQueue::Take(event);
    if (g_state.imguiInitialized && !queued)
        ImGui_ImplSDL2_ProcessEvent(&event);
    // Input, window changes (exposure, size, focus, the pointer leaving) and
    // whatever else the system reports may change the picture.
    if (g_wakeEvent == 0 || event.type != g_wakeEvent)
        RequestRedraw();

    switch (event.type) {
    case SDL_QUIT:
        // The session asks the program to end (signals come through
        // DesktopSession instead): stop in order, without a question.
        HostShell::TerminateWithoutAsking();
        return;
    case SDL_WINDOWEVENT:
        if (!g_window || event.window.windowID != SDL_GetWindowID(g_window))
            return;
        switch (event.window.event) {
        case SDL_WINDOWEVENT_CLOSE:
            HostShell::OnWindowCloseRequested();
            break;
        case SDL_WINDOWEVENT_MINIMIZED:
            HostShell::OnWindowMinimized();
            break;
        case SDL_WINDOWEVENT_RESTORED:
            HostShell::OnWindowRestored();
            break;
        case SDL_WINDOWEVENT_MOVED:
        case SDL_WINDOWEVENT_SIZE_CHANGED:
            HostShell::OnWindowFrameChanged();
            break;
        default:
            break;
        }
        return;
    case SDL_KEYDOWN: {
        // A queued press chooses its key equivalent when its frame comes.
        if (!newPress || queued)
            return;
        const Uint16 mod = event.key.keysym.mod;
        ChooseKeyEquivalent(KeyQueue::KeyPress{event.key.keysym.sym, (mod & KMOD_CTRL) != 0, (mod & KMOD_SHIFT) != 0,
                                               (mod & KMOD_ALT) != 0});
        return;
    }
    default:
        return;
    }
}

SDL_Window* GetWindow()
{
    return g_window;
}

void RequestScreenshot(const std::filesystem::path& path)
{
    g_screenshotPath = path;
}

bool IsScreenshotPending()
{
    return g_screenshotPath.has_value();
}

bool IsWindowShown()
{
    return g_window != nullptr && (SDL_GetWindowFlags(g_window) & SDL_WINDOW_HIDDEN) == 0;
}

void WaitWithoutShownWindow(int milliseconds)
{
    std::unique_lock<std::mutex> lock(g_wakeMutex);
    g_wakeCondition.wait_for(lock, std::chrono::milliseconds(std::max(0, milliseconds)),
                             [] { return g_wakePending; });
    g_wakePending = false;
}

void DestroyWindow()
{
    Shutdown();
    if (g_window) {
        Platform::SetMainWindow(nullptr);
        SDL_DestroyWindow(g_window);
        g_window = nullptr;
    }
}

} // namespace Tavrin::GpuView
