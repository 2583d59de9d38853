#include "app/KeyQueue.h"

#include <array>
#include <bitset>
#include <cstddef>
#include <deque>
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

enum class Kind { Key, Text, Button };

// A key that went down or up (`code` is an SDL scancode, the index of
// io.KeysDown), typed text, or a mouse button (`code` is the index of
// io.MouseDown).
struct Entry {
    Kind kind = Kind::Key;
    int code = 0;
    bool down = false;
    Modifiers modifiers;
    std::string text;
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
        if (down)
            g_pressedAt[static_cast<std::size_t>(scancode)] = event.key.timestamp;
        g_waiting.push_back(Entry{Kind::Key, scancode, down, modifiers, {}});
        return true;
    }
    case SDL_TEXTINPUT:
        if (event.text.text[0] != '\0')
            g_waiting.push_back(Entry{Kind::Text, 0, false, {}, event.text.text});
        return true;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        // Nothing waits: the back end shows the button as it comes.
        const int button = ButtonIndex(event.button.button);
        const bool down = event.type == SDL_MOUSEBUTTONDOWN;
        if (button < 0 || (down ? g_waiting.empty() : !g_buttonHeld.test(static_cast<std::size_t>(button))))
            return false;
        g_buttonHeld.set(static_cast<std::size_t>(button));
        g_waiting.push_back(Entry{Kind::Button, button, down, {}, {}});
        return true;
    }
    default:
        return false;
    }
}

void FeedFrame()
{
    if (g_waiting.empty() || ImGui::GetCurrentContext() == nullptr)
        return;
    ImGuiIO& io = ImGui::GetIO();
    std::bitset<kKeyCount> changed;
    std::bitset<kKeyCount> deferred;
    std::bitset<kButtonCount> buttonChanged;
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
            if (editingKeyPressed) {
                blocked = true;
                later.push_back(std::move(entry));
                continue;
            }
            io.AddInputCharactersUTF8(entry.text.c_str());
            fed = true;
            continue;
        case Kind::Button: {
            const auto button = static_cast<std::size_t>(entry.code);
            // A press comes in a frame after the keys and text before it,
            // and a release in a frame after its press.
            if ((entry.down && fed) || buttonChanged.test(button)) {
                blocked = true;
                later.push_back(std::move(entry));
                continue;
            }
            buttonChanged.set(button);
            g_buttonShownDown.set(button, entry.down);
            fed = true;
            continue;
        }
        case Kind::Key:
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
        fed = true;
    }
    g_waiting = std::move(later);
    if (!g_waiting.empty())
        RequestRedrawIn(0.0);
}

void ApplyButtons()
{
    if (g_buttonHeld.none() || ImGui::GetCurrentContext() == nullptr)
        return;
    ImGuiIO& io = ImGui::GetIO();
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
}

} // namespace Tavrin::KeyQueue
