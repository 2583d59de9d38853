/*
 * Runs the toolkit without a window by writing input straight into its io structure and moving a
 * clock by hand. NewFrame makes this fixture's context current, readies the fonts and works out
 * the frame's time; the caller's drawing follows, and EndFrame renders and drops the wheel motion.
 * The gestures are built from these frames, changing one piece of input before each, so `draw` has
 * to submit the same interface every time it is called.
 */
#include "support/HeadlessImGui.h"

#include "ui/ImGuiSetup.h"

#include <SDL_scancode.h>

#include <cmath>

namespace TavrinTest {

namespace {

// A texture id the toolkit accepts; nothing ever draws it.
ImTextureID DummyTexture()
{
    // Must not be null, since EnsureFontTexture takes a null id to mean that no texture was given
    // yet.
    return reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(1));
}

} // namespace

// The toolkit looks up its navigation and editing keys through this table, and a key without an
// entry does nothing there. The letters are those of its text shortcuts: select all, copy, paste,
// cut, redo and undo.
void MapKeysAsSdlBackEnd(ImGuiIO& io)
{
    io.KeyMap[ImGuiKey_Tab] = SDL_SCANCODE_TAB;
    io.KeyMap[ImGuiKey_LeftArrow] = SDL_SCANCODE_LEFT;
    io.KeyMap[ImGuiKey_RightArrow] = SDL_SCANCODE_RIGHT;
    io.KeyMap[ImGuiKey_UpArrow] = SDL_SCANCODE_UP;
    io.KeyMap[ImGuiKey_DownArrow] = SDL_SCANCODE_DOWN;
    io.KeyMap[ImGuiKey_PageUp] = SDL_SCANCODE_PAGEUP;
    io.KeyMap[ImGuiKey_PageDown] = SDL_SCANCODE_PAGEDOWN;
    io.KeyMap[ImGuiKey_Home] = SDL_SCANCODE_HOME;
    io.KeyMap[ImGuiKey_End] = SDL_SCANCODE_END;
    io.KeyMap[ImGuiKey_Insert] = SDL_SCANCODE_INSERT;
    io.KeyMap[ImGuiKey_Delete] = SDL_SCANCODE_DELETE;
    io.KeyMap[ImGuiKey_Backspace] = SDL_SCANCODE_BACKSPACE;
    io.KeyMap[ImGuiKey_Space] = SDL_SCANCODE_SPACE;
    io.KeyMap[ImGuiKey_Enter] = SDL_SCANCODE_RETURN;
    io.KeyMap[ImGuiKey_Escape] = SDL_SCANCODE_ESCAPE;
    io.KeyMap[ImGuiKey_KeyPadEnter] = SDL_SCANCODE_KP_ENTER;
    io.KeyMap[ImGuiKey_A] = SDL_SCANCODE_A;
    io.KeyMap[ImGuiKey_C] = SDL_SCANCODE_C;
    io.KeyMap[ImGuiKey_V] = SDL_SCANCODE_V;
    io.KeyMap[ImGuiKey_X] = SDL_SCANCODE_X;
    io.KeyMap[ImGuiKey_Y] = SDL_SCANCODE_Y;
    io.KeyMap[ImGuiKey_Z] = SDL_SCANCODE_Z;
}

HeadlessImGui::HeadlessImGui(const HeadlessImGuiOptions& options) : m_deltaTime(options.deltaTime)
{
    IMGUI_CHECKVERSION();
    m_previous = ImGui::GetCurrentContext();
    m_context = ImGui::CreateContext();
    // CreateContext does not replace a context that is already current, so without this the set-up
    // below would change the other one.
    ImGui::SetCurrentContext(m_context);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.DisplaySize = options.displaySize;
    io.DisplayFramebufferScale = ImVec2(1.0f, 1.0f);
    io.BackendPlatformName = "tavrin_headless";
    // As the program's OpenGL 3 renderer declares it: a window's draw list
    // may pass 65536 vertices with 16-bit indices.
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;

    MapKeysAsSdlBackEnd(io);

    // Far from any widget until a test moves it.
    io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
    if (options.builtInFont)
        io.Fonts->AddFontDefault();
}

HeadlessImGui::~HeadlessImGui()
{
    ImGui::SetCurrentContext(m_context);
    // Closes a frame that was begun but not ended, before its context goes.
    if (m_inFrame)
        ImGui::EndFrame();
    // Same order as the host: forget the interface's font pointers first.
    Tavrin::ShutdownImGui();
    // DestroyContext saves the layout when a file name is set; clearing it again covers a name set
    // after the constructor ran.
    ImGui::GetIO().IniFilename = nullptr;
    ImGui::DestroyContext(m_context);
    // Nested fixtures have to be destroyed in reverse order, as the context made current here must
    // still exist.
    ImGui::SetCurrentContext(m_previous != m_context ? m_previous : nullptr);
}

ImGuiIO& HeadlessImGui::IO() const
{
    // The switch outlasts the call: this fixture's context stays current afterwards.
    ImGui::SetCurrentContext(m_context);
    return ImGui::GetIO();
}

std::int64_t HeadlessImGui::NowMs() const
{
    // Rounded from the running total, so errors do not add up: frames of 1/60 s read 17, 33 and 50
    // ms.
    return static_cast<std::int64_t>(std::llround(m_nowSeconds * 1000.0));
}

void HeadlessImGui::Advance(double seconds)
{
    m_nowSeconds += seconds;
}

std::function<std::int64_t()> HeadlessImGui::ClockMs() const
{
    // Holds a pointer to the fixture, so the function must not be called after the fixture is
    // gone.
    return [this] { return NowMs(); };
}

void HeadlessImGui::SetMousePos(ImVec2 pos)
{
    IO().MousePos = pos;
}

void HeadlessImGui::SetMouseButton(int button, bool down)
{
    IO().MouseDown[button] = down;
}

void HeadlessImGui::SetMouseWheel(float vertical, float horizontal)
{
    ImGuiIO& io = IO();
    io.MouseWheel = vertical;
    io.MouseWheelH = horizontal;
}

void HeadlessImGui::SetKey(int scancode, bool down)
{
    // The index is not checked; it has to lie within io.KeysDown.
    IO().KeysDown[scancode] = down;
}

void HeadlessImGui::SetModifiers(bool ctrl, bool shift, bool alt, bool super)
{
    ImGuiIO& io = IO();
    io.KeyCtrl = ctrl;
    io.KeyShift = shift;
    io.KeyAlt = alt;
    io.KeySuper = super;
}

void HeadlessImGui::AddText(const char* utf8)
{
    IO().AddInputCharactersUTF8(utf8);
}

void HeadlessImGui::ReleaseAll()
{
    // Leaves the mouse position and the wheel alone. The toolkit notices the releases at the next
    // NewFrame.
    ImGuiIO& io = IO();
    for (bool& b : io.MouseDown)
        b = false;
    for (bool& k : io.KeysDown)
        k = false;
    io.KeyCtrl = io.KeyShift = io.KeyAlt = io.KeySuper = false;
}

void HeadlessImGui::EnsureFontTexture()
{
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    // Both are checked because a font change can leave the old id in place on an atlas that needs
    // building again.
    if (atlas->TexID != nullptr && atlas->IsBuilt())
        return;
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    // Called for its side effect of building the atlas, which ImGui::NewFrame requires; the pixels
    // are not used.
    atlas->GetTexDataAsRGBA32(&pixels, &width, &height);
    atlas->SetTexID(DummyTexture());
}

void HeadlessImGui::NewFrame()
{
    ImGui::SetCurrentContext(m_context);
    // What the host does before each frame: a pending font rebuild first.
    Tavrin::UpdateUiFontAtlas();
    EnsureFontTexture();
    ImGuiIO& io = ImGui::GetIO();
    // Time moves by the frame's delta; time skipped with Advance adds to it.
    const double elapsed = (m_nowSeconds + m_deltaTime) - m_lastFrameSeconds;
    m_nowSeconds += m_deltaTime;
    m_lastFrameSeconds = m_nowSeconds;
    // With the last frame at 1.0 s, Advance(0.5) and a delta of 0.1, this frame gets 1.6 - 1.0 =
    // 0.6 s. A clock moved backwards could give zero or less, which the toolkit does not accept,
    // so the plain delta stands in.
    io.DeltaTime = elapsed > 0.0 ? static_cast<float>(elapsed) : m_deltaTime;
    ImGui::NewFrame();
    m_inFrame = true;
}

void HeadlessImGui::EndFrame()
{
    ImGui::SetCurrentContext(m_context);
    // Render also ends the toolkit's frame, so ImGui::EndFrame is not called here.
    ImGui::Render();
    m_inFrame = false;
    // Wheel motion is an event, not held state.
    ImGuiIO& io = ImGui::GetIO();
    io.MouseWheel = 0.0f;
    io.MouseWheelH = 0.0f;
}

void HeadlessImGui::Frame(const DrawFunction& draw)
{
    NewFrame();
    if (draw)
        draw();
    EndFrame();
}

void HeadlessImGui::Frames(int count, const DrawFunction& draw)
{
    for (int i = 0; i < count; ++i)
        Frame(draw);
}

void HeadlessImGui::Click(ImVec2 pos, const DrawFunction& draw, int button)
{
    SetMousePos(pos);
    // Lets the toolkit see the mouse over the item before the button goes down.
    Frame(draw);
    SetMouseButton(button, true);
    Frame(draw);
    SetMouseButton(button, false);
    Frame(draw);
}

void HeadlessImGui::DoubleClick(ImVec2 pos, const DrawFunction& draw)
{
    SetMousePos(pos);
    Frame(draw);
    // The second press comes two frames after the first, about 33 ms at 1/60 s. A delta of 0.2 s
    // would put them 0.4 s apart, past the toolkit's default limit of 0.3 s, and give two single
    // clicks.
    for (int i = 0; i < 2; ++i) {
        SetMouseButton(0, true);
        Frame(draw);
        SetMouseButton(0, false);
        Frame(draw);
    }
}

void HeadlessImGui::Drag(ImVec2 from, ImVec2 to, int steps, const DrawFunction& draw, int button)
{
    SetMousePos(from);
    Frame(draw);
    SetMouseButton(button, true);
    Frame(draw);
    // Zero or negative steps become a single jump to `to`, so the target is reached before the
    // release.
    if (steps < 1)
        steps = 1;
    for (int i = 1; i <= steps; ++i) {
        // Starts at 1/steps because `from` already had its frames: four steps from x = 100 to 200
        // stop at 125, 150, 175 and 200.
        const float t = static_cast<float>(i) / static_cast<float>(steps);
        SetMousePos(ImVec2(from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t));
        Frame(draw);
    }
    SetMouseButton(button, false);
    Frame(draw);
}

void HeadlessImGui::PressKey(int scancode, const DrawFunction& draw)
{
    SetKey(scancode, true);
    Frame(draw);
    SetKey(scancode, false);
    Frame(draw);
}

} // namespace TavrinTest
