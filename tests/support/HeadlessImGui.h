#pragma once

#include <imgui.h>

#include <cstdint>
#include <functional>

namespace TavrinTest {

struct HeadlessImGuiOptions {
    ImVec2 displaySize{1280.0f, 800.0f};
    // Seconds each frame advances the injected clock (io.DeltaTime).
    float deltaTime = 1.0f / 60.0f;
    // Adds the toolkit's built-in font, as widget tests use. Without it the
    // test adds fonts itself (e.g. Tavrin::InitImGui) before the first frame.
    bool builtInFont = true;
};

// The SDL back end's key map: io.KeysDown is indexed by SDL scancodes.
void MapKeysAsSdlBackEnd(ImGuiIO& io);

// A toolkit context with no renderer, for every interface test: the font
// atlas is built (GetTexDataAsRGBA32) and given a dummy texture, no layout
// file is read or written, keys are indexed like the SDL back end does
// (SDL scancodes in io.KeysDown, io.KeyMap filled the same way), and time
// comes from an injected clock that advances by the frame's delta time.
//
// Input is held state, as a back end would set it: set the mouse position,
// buttons, keys and modifiers, then run frames; the toolkit sees presses and
// releases as changes between frames. The helpers below run the usual
// gestures over the right number of frames.
class HeadlessImGui {
public:
    using DrawFunction = std::function<void()>;

    explicit HeadlessImGui(const HeadlessImGuiOptions& options = {});
    ~HeadlessImGui();
    HeadlessImGui(const HeadlessImGui&) = delete;
    HeadlessImGui& operator=(const HeadlessImGui&) = delete;

    ImGuiContext* Context() const { return m_context; }
    ImGuiIO& IO() const;

    // ---- The injected clock ----
    double NowSeconds() const { return m_nowSeconds; }
    std::int64_t NowMs() const;
    // Moves the clock without running a frame (the next frame's delta time
    // includes the skipped time).
    void Advance(double seconds);
    // A clock for units that take one (milliseconds, reads this fixture).
    std::function<std::int64_t()> ClockMs() const;
    void SetDeltaTime(float seconds) { m_deltaTime = seconds; }

    // ---- Held input ----
    void SetMousePos(ImVec2 pos);
    void SetMouseButton(int button, bool down);
    void SetMouseWheel(float vertical, float horizontal = 0.0f);
    // `scancode` is an SDL scancode (SDL_SCANCODE_*), the index of io.KeysDown.
    void SetKey(int scancode, bool down);
    void SetModifiers(bool ctrl, bool shift, bool alt = false, bool super = false);
    void AddText(const char* utf8);
    void ReleaseAll();

    // ---- Frames ----
    void NewFrame();
    void EndFrame();
    bool InFrame() const { return m_inFrame; }
    // One whole frame that calls `draw` between NewFrame and Render.
    void Frame(const DrawFunction& draw = {});
    void Frames(int count, const DrawFunction& draw = {});

    // ---- Gestures (each runs frames) ----
    // Moves there (one frame), presses (one frame), releases (one frame).
    void Click(ImVec2 pos, const DrawFunction& draw, int button = 0);
    void DoubleClick(ImVec2 pos, const DrawFunction& draw);
    // Presses at `from`, moves in `steps` frames to `to`, releases there.
    void Drag(ImVec2 from, ImVec2 to, int steps, const DrawFunction& draw, int button = 0);
    // Presses the key for one frame and releases it the next.
    void PressKey(int scancode, const DrawFunction& draw);

private:
    void EnsureFontTexture();

    ImGuiContext* m_context = nullptr;
    ImGuiContext* m_previous = nullptr;
    double m_nowSeconds = 0.0;
    double m_lastFrameSeconds = 0.0;
    float m_deltaTime = 1.0f / 60.0f;
    bool m_inFrame = false;
};

} // namespace TavrinTest
