// What the host shell calls in the core and in the main window, and what it
// offers them in return. The host drives everything from the main thread:
// start-up once, the tick on its timer, one interface frame per drawn frame,
// the orderly stop at termination, and the main menu model turned into the
// menu bar drawn at the top of the window.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Tavrin {

// ---- The core's life --------------------------------------------------------

// Start-up: 0 when the core runs; any other value means the application
// cannot run and the host terminates at once.
int Init();
// The orderly stop; called once, after the host has stopped the tick and shut
// the interface down.
void Shutdown();
// After Shutdown: it could not write one of the user's files.
bool ShutdownWriteFailed();
// One tick of core work on the main thread; never re-entered by the host.
void ProcessEvents();
// Whether the window can currently show anything (changes the worker's
// activity snapshots and piano playback when hidden).
void SetWindowVisible(bool visible);
// Opens the message box that asks whether to quit with unsaved routes; its
// confirm calls RequestExitConfirmed, its cancel CancelExitRequest.
void RequestQuitConfirmation();

// ---- Offered by the host shell ---------------------------------------------

// Posts a terminate request to the main-thread task queue and returns at
// once; it runs after the current tick or frame, through the unsaved-changes
// gate.
void RequestExit();
// Lets the next terminate request pass without the question, then posts one.
void RequestExitConfirmed();
// Nothing to undo on this platform: the question left everything running.
void CancelExitRequest();

// ---- The main window ----------------------------------------------------------

// Draws the whole interface for one frame, between the toolkit's new-frame
// and render calls, only while the window can be seen.
void RenderUserInterface();

// ---- The main menu model ----------------------------------------------------------

struct MenuIconArgument {
    // One code point of the icon font, as UTF-8 ("" for a separator).
    const char* glyph = "";
    // A system symbol name; null when there is none.
    const char* symbolName = nullptr;
};

enum class MenuEntryKind : std::uint8_t {
    Action = 0,
    Selectable = 1,
    Separator = 2,
};

struct MenuEntry {
    // Localisation key of the title; empty for a separator.
    std::string labelKey;
    MenuIconArgument icon;
    // Empty, one character, or "Shift+" and one character; the command
    // modifier (Ctrl here) is implied.
    std::string shortcut;
    MenuEntryKind kind = MenuEntryKind::Action;
    // Moved from its menu into the application menu.
    bool appMenu = false;
    std::function<void()> action;
    // Check mark of a selectable entry; empty = no mark.
    std::function<bool()> checked;
    // Empty = always enabled / always visible.
    std::function<bool()> enabled;
    std::function<bool()> visible;
};

struct Menu {
    std::string titleKey;
    MenuIconArgument icon;
    std::vector<MenuEntry> entries;
};

// Built once on the first call and never changed, so index pairs into it stay
// valid for the whole run.
std::vector<Menu>& GetMainMenuModel();
// Runs the entry's action unless the indices are out of range, the entry is a
// separator, or its visible or enabled predicate answers false.
void InvokeMainMenuEntry(std::uint64_t menuIndex, std::uint64_t entryIndex);

} // namespace Tavrin
