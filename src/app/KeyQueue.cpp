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

struct Modifiers {
    bool ctrl = false;
    bool shift = false;
    bool alt = false;
    bool super = false;
};

// A key that went down or up (an SDL scancode, the index of io.KeysDown),
// or typed text when `text` is not empty.
struct Entry {
    int scancode = 0;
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
    if (entry.modifiers.ctrl || entry.modifiers.alt || entry.modifiers.super)
        return true;
    for (int key = ImGuiKey_Tab; key <= ImGuiKey_KeyPadEnter; ++key) {
        if (key != ImGuiKey_Space && io.KeyMap[key] == entry.scancode)
            return true;
    }
    return false;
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
            g_waiting.push_back(Entry{scancode, false, modifiers, {}});
        }
        const bool down = event.type == SDL_KEYDOWN;
        if (down)
            g_pressedAt[static_cast<std::size_t>(scancode)] = event.key.timestamp;
        g_waiting.push_back(Entry{scancode, down, modifiers, {}});
        return true;
    }
    case SDL_TEXTINPUT:
        if (event.text.text[0] != '\0')
            g_waiting.push_back(Entry{0, false, {}, event.text.text});
        return true;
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
    bool editingKeyPressed = false;
    std::size_t taken = 0;
    for (; taken < g_waiting.size(); ++taken) {
        const Entry& entry = g_waiting[taken];
        if (!entry.text.empty()) {
            if (editingKeyPressed)
                break;
            io.AddInputCharactersUTF8(entry.text.c_str());
            continue;
        }
        if (io.KeysDown[entry.scancode] != entry.down) {
            if (changed.test(static_cast<std::size_t>(entry.scancode)))
                break;
            changed.set(static_cast<std::size_t>(entry.scancode));
            io.KeysDown[entry.scancode] = entry.down;
            editingKeyPressed = editingKeyPressed || (entry.down && EditsText(io, entry));
        }
        io.KeyCtrl = entry.modifiers.ctrl;
        io.KeyShift = entry.modifiers.shift;
        io.KeyAlt = entry.modifiers.alt;
        io.KeySuper = entry.modifiers.super;
    }
    g_waiting.erase(g_waiting.begin(), g_waiting.begin() + static_cast<std::ptrdiff_t>(taken));
    if (!g_waiting.empty())
        RequestRedrawIn(0.0);
}

bool HasWaiting()
{
    return !g_waiting.empty();
}

void Clear()
{
    g_waiting.clear();
    g_pressedAt.fill(0);
}

} // namespace Tavrin::KeyQueue
