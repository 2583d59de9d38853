#include "app/KeyQueue.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cfloat>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>

#include <SDL.h>
#include <imgui.h>

#include "app/Redraw.h"

namespace Tavrin::KeyQueue {

namespace {

constexpr int kKeyCount = IM_ARRAYSIZE(ImGuiIO{}.KeysDown);
constexpr int kButtonCount = IM_ARRAYSIZE(ImGuiIO{}.MouseDown);

struct Modifiers {
    bool ctrl = false;
    bool shift = false;
    bool alt = false;
    bool super = false;
};

enum class Kind { Key, Text, Button, Motion, Wheel };

// A key that went down or up (`code` is an SDL scancode, the index of
// io.KeysDown), typed text, a mouse button that went down or up (`code` is
// the index of io.MouseDown), the pointer's motion or a notch of the wheel
// (`wheel`: down or up, left or right, as -1, 0 or 1 each); `pointer` is
// where a button changed, the motion got to or the wheel turned, in window
// coordinates.
struct Entry {
    Kind kind = Kind::Key;
    int code = 0;
    bool down = false;
    Modifiers modifiers;
    std::string text;
    ImVec2 pointer = ImVec2(0.0f, 0.0f);
    // A key's press: its SDL key code, and whether it is a new press (not a
    // keyboard's repeat).
    int sym = 0;
    bool newPress = false;
    ImVec2 wheel = ImVec2(0.0f, 0.0f);
};

// A repeat this soon after the key's press is a second press: no keyboard
// repeats that soon (the shortest repeat delays desktops offer are longer).
// SDL takes a release and a press of one key with the same time for a
// repeat, which is what taps sent with nothing between them look like.
constexpr Uint32 kSecondPressWithinMs = 100;

std::deque<Entry> g_waiting;
// When each key last went down (SDL's event time), for telling a second
// press from a repeat.
std::array<Uint32, kKeyCount> g_pressedAt{};
// The mouse buttons this queue holds, from a press it took until its
// release has been shown, and whether each is shown down.
std::bitset<kButtonCount> g_buttonHeld;
std::bitset<kButtonCount> g_buttonShownDown;
// Where the last frame showed the pointer.
ImVec2 g_shownPointer(-FLT_MAX, -FLT_MAX);
// Where this frame shows it, while pointer events wait behind it.
std::optional<ImVec2> g_framePointer;

Modifiers ModifiersOf(Uint16 mod)
{
    Modifiers modifiers;
    modifiers.ctrl = (mod & KMOD_CTRL) != 0;
    modifiers.shift = (mod & KMOD_SHIFT) != 0;
    modifiers.alt = (mod & KMOD_ALT) != 0;
    modifiers.super = (mod & KMOD_GUI) != 0;
    return modifiers;
}

// Whether pressing the key does something to a text field other than type:
// a shortcut, or a key the toolkit edits or moves with (Space and the
// letters it maps type themselves).
bool EditsText(const ImGuiIO& io, const Entry& entry)
{
    if (entry.code >= SDL_SCANCODE_LCTRL && entry.code <= SDL_SCANCODE_RGUI)
        return false;
    if (entry.modifiers.ctrl || entry.modifiers.alt || entry.modifiers.super)
        return true;
    for (int key = ImGuiKey_Tab; key <= ImGuiKey_KeyPadEnter; ++key) {
        if (key != ImGuiKey_Space && io.KeyMap[key] == entry.code)
            return true;
    }
    return false;
}

bool IsPointerEntry(const Entry& entry)
{
    return entry.kind == Kind::Button || entry.kind == Kind::Motion || entry.kind == Kind::Wheel;
}

float Notch(float amount)
{
    return amount > 0.0f ? 1.0f : (amount < 0.0f ? -1.0f : 0.0f);
}

bool SamePoint(ImVec2 a, ImVec2 b)
{
    return a.x == b.x && a.y == b.y;
}

// The io.MouseDown index of an SDL button, or -1.
int ButtonIndex(Uint8 button)
{
    switch (button) {
    case SDL_BUTTON_LEFT:
        return 0;
    case SDL_BUTTON_RIGHT:
        return 1;
    case SDL_BUTTON_MIDDLE:
        return 2;
    default:
        return -1;
    }
}

} // namespace

bool IsNewPress(const SDL_Event& event)
{
    if (event.type != SDL_KEYDOWN)
        return false;
    if (!event.key.repeat)
        return true;
    const int scancode = event.key.keysym.scancode;
    return scancode >= 0 && scancode < kKeyCount
        && event.key.timestamp - g_pressedAt[static_cast<std::size_t>(scancode)] < kSecondPressWithinMs;
}

bool Take(const SDL_Event& event)
{
    switch (event.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
        const int scancode = event.key.keysym.scancode;
        if (scancode < 0 || scancode >= kKeyCount)
            return true;
        const Modifiers modifiers = ModifiersOf(event.key.keysym.mod);
        if (event.key.repeat) {
            // The toolkit repeats a held key itself; a second press taken
            // for a repeat gets back the release SDL merged away.
            if (!IsNewPress(event))
                return true;
            g_waiting.push_back(Entry{Kind::Key, scancode, false, modifiers, {}});
        }
        const bool down = event.type == SDL_KEYDOWN;
        Entry entry{Kind::Key, scancode, down, modifiers, {}};
        if (down) {
            entry.sym = event.key.keysym.sym;
            entry.newPress = IsNewPress(event);
            g_pressedAt[static_cast<std::size_t>(scancode)] = event.key.timestamp;
        }
        g_waiting.push_back(std::move(entry));
        return true;
    }
    case SDL_TEXTINPUT:
        if (event.text.text[0] != '\0')
            g_waiting.push_back(Entry{Kind::Text, 0, false, {}, event.text.text});
        return true;
    case SDL_MOUSEMOTION: {
        const ImVec2 at(static_cast<float>(event.motion.x), static_cast<float>(event.motion.y));
        // A frame shows where a run of motion got to: one entry for it.
        if (!g_waiting.empty() && g_waiting.back().kind == Kind::Motion)
            g_waiting.back().pointer = at;
        else
            g_waiting.push_back(Entry{Kind::Motion, 0, false, {}, {}, at});
        return true;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        // A release of a press made before the toolkit was up goes to the
        // back end, which has that button.
        const int button = ButtonIndex(event.button.button);
        const bool down = event.type == SDL_MOUSEBUTTONDOWN;
        if (button < 0 || (!down && !g_buttonHeld.test(static_cast<std::size_t>(button))))
            return false;
        g_buttonHeld.set(static_cast<std::size_t>(button));
        const ImVec2 at(static_cast<float>(event.button.x), static_cast<float>(event.button.y));
        g_waiting.push_back(Entry{Kind::Button, button, down, {}, {}, at});
        return true;
    }
    case SDL_MOUSEWHEEL: {
        // Where SDL had the pointer when the wheel turned: behind the motion
        // before it, ahead of the motion after it. A notch is a notch, as
        // the toolkit's back end counts them, whatever SDL says it is worth.
        Entry entry{Kind::Wheel, 0, false, {}, {},
                    ImVec2(static_cast<float>(event.wheel.mouseX), static_cast<float>(event.wheel.mouseY))};
        entry.wheel = ImVec2(Notch(static_cast<float>(event.wheel.x)), Notch(static_cast<float>(event.wheel.y)));
        if (entry.wheel.x == 0.0f && entry.wheel.y == 0.0f)
            return true;
        g_waiting.push_back(std::move(entry));
        return true;
    }
    default:
        return false;
    }
}

std::vector<KeyPress> FeedFrame()
{
    g_framePointer.reset();
    std::vector<KeyPress> newPresses;
    if (g_waiting.empty() || ImGui::GetCurrentContext() == nullptr)
        return newPresses;
    ImGuiIO& io = ImGui::GetIO();
    std::bitset<kKeyCount> changed;
    std::bitset<kKeyCount> deferred;
    // A mouse button went down or up in this frame: what follows waits.
    bool buttonChanged = false;
    // Where this frame's events leave the pointer, and whether they moved it
    // from where the last frame showed it.
    ImVec2 pointer = g_shownPointer;
    bool moved = false;
    // Where the wheel turned in this frame: the pointer stays there.
    std::optional<ImVec2> wheelAt;
    const auto awayFromWheel = [&](const Entry& entry) { return wheelAt && !SamePoint(entry.pointer, *wheelAt); };
    // No frame has shown the pointer where the entry happened yet.
    const auto notShownThere = [&](const Entry& entry) {
        return moved || !SamePoint(entry.pointer, g_shownPointer);
    };
    // Keys or text were handed over.
    bool fed = false;
    bool pressed = false;
    bool editingKeyPressed = false;
    bool blocked = false;
    std::deque<Entry> later;
    for (Entry& entry : g_waiting) {
        if (blocked) {
            later.push_back(std::move(entry));
            continue;
        }
        switch (entry.kind) {
        case Kind::Text:
            if (editingKeyPressed || buttonChanged) {
                blocked = true;
                later.push_back(std::move(entry));
                continue;
            }
            io.AddInputCharactersUTF8(entry.text.c_str());
            fed = true;
            continue;
        case Kind::Motion:
            if (buttonChanged || awayFromWheel(entry)) {
                blocked = true;
                later.push_back(std::move(entry));
                continue;
            }
            moved = moved || !SamePoint(entry.pointer, g_shownPointer);
            pointer = entry.pointer;
            continue;
        case Kind::Button: {
            // Each change in a frame of its own, a press after the keys and
            // text before it; a release once a frame has shown the button
            // down where it is let go (this one shows it there).
            const bool releaseMoved = !entry.down && notShownThere(entry);
            if (buttonChanged || (entry.down && fed) || releaseMoved || awayFromWheel(entry)) {
                if (releaseMoved && !buttonChanged && !wheelAt)
                    pointer = entry.pointer;
                blocked = true;
                later.push_back(std::move(entry));
                continue;
            }
            buttonChanged = true;
            pointer = entry.pointer;
            g_buttonShownDown.set(static_cast<std::size_t>(entry.code), entry.down);
            continue;
        }
        case Kind::Wheel: {
            // Turned once a frame has shown the pointer where it turned
            // (this one shows it there): the toolkit scrolls the window it
            // finds under the pointer, and items tell their hover from the
            // frame before. Notches at one point add up in one frame.
            const bool wheelMoved = notShownThere(entry);
            if (buttonChanged || wheelMoved) {
                if (wheelMoved && !buttonChanged && !wheelAt)
                    pointer = entry.pointer;
                blocked = true;
                later.push_back(std::move(entry));
                continue;
            }
            io.MouseWheel += entry.wheel.y;
            io.MouseWheelH += entry.wheel.x;
            wheelAt = entry.pointer;
            pointer = entry.pointer;
            continue;
        }
        case Kind::Key:
            if (buttonChanged) {
                blocked = true;
                later.push_back(std::move(entry));
                continue;
            }
            break;
        }
        const auto key = static_cast<std::size_t>(entry.code);
        if (deferred.test(key)) {
            // The key's release waits: so does its next change, and what
            // follows it.
            blocked = true;
            later.push_back(std::move(entry));
            continue;
        }
        if (io.KeysDown[entry.code] != entry.down) {
            if (!entry.down && (changed.test(key) || pressed)) {
                // Up in the frame after the keys pressed in this one, with
                // the modifiers they were pressed with.
                deferred.set(key);
                later.push_back(std::move(entry));
                continue;
            }
            // A key pressed again, or any press behind a key that edits
            // (a text field handles one such key in a frame), waits.
            if (changed.test(key) || (entry.down && editingKeyPressed)) {
                blocked = true;
                later.push_back(std::move(entry));
                continue;
            }
            changed.set(key);
            pressed = pressed || entry.down;
            io.KeysDown[entry.code] = entry.down;
            editingKeyPressed = editingKeyPressed || (entry.down && EditsText(io, entry));
        }
        io.KeyCtrl = entry.modifiers.ctrl;
        io.KeyShift = entry.modifiers.shift;
        io.KeyAlt = entry.modifiers.alt;
        io.KeySuper = entry.modifiers.super;
        if (entry.down && entry.newPress)
            newPresses.push_back(KeyPress{entry.sym, entry.modifiers.ctrl, entry.modifiers.shift, entry.modifiers.alt});
        fed = true;
    }
    g_waiting = std::move(later);
    // Frames follow the pointer from here until its later events are in;
    // the frame the wheel turns in shows it where it turned.
    if (wheelAt || std::any_of(g_waiting.begin(), g_waiting.end(), IsPointerEntry))
        g_framePointer = pointer;
    if (!g_waiting.empty())
        RequestRedrawIn(0.0);
    return newPresses;
}

void ApplyButtons()
{
    if (ImGui::GetCurrentContext() == nullptr)
        return;
    ImGuiIO& io = ImGui::GetIO();
    if (g_framePointer)
        io.MousePos = *g_framePointer;
    for (std::size_t button = 0; button < g_buttonHeld.size(); ++button) {
        if (!g_buttonHeld.test(button))
            continue;
        io.MouseDown[button] = g_buttonShownDown.test(button);
        // Released and shown so: the back end has the button again.
        bool waits = false;
        for (const Entry& entry : g_waiting)
            waits = waits || (entry.kind == Kind::Button && entry.code == static_cast<int>(button));
        if (!waits && !g_buttonShownDown.test(button))
            g_buttonHeld.reset(button);
    }
    g_shownPointer = io.MousePos;
}

bool HasWaiting()
{
    return !g_waiting.empty();
}

void Clear()
{
    g_waiting.clear();
    g_pressedAt.fill(0);
    g_buttonHeld.reset();
    g_buttonShownDown.reset();
    g_shownPointer = ImVec2(-FLT_MAX, -FLT_MAX);
    g_framePointer.reset();
}

} // namespace Tavrin::KeyQueue
