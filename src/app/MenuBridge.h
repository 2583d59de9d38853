// The main menu model turned into the menu bar drawn at the top of the
// window, and the status item's small menu.
//
// The bar is laid out once at launch: an application menu first (about, the
// other application-menu entries such as the settings, then quit), then one
// menu per model menu that has an entry of its own. Every item points back to
// its model entry by its (menu index, entry index), so choosing it runs the
// entry's action and every drawing of an open menu refreshes its title
// (localised again), visibility, enabled state and check mark from the
// model's predicates. Key equivalents are Ctrl (Ctrl+Shift for "Shift+")
// plus the key; a focused text field keeps the Ctrl keys it edits with.
//
// The status item is the desktop's tray icon (a StatusNotifierItem on the
// session bus, see platform/StatusNotifierItem.h) with a short menu of its
// own: the window item (open or hide), a separator, quit. What the desktop
// asks of it arrives on the item's thread and runs here through the
// main-thread task queue. Without a tray (no session bus, no watcher) a
// second launch of the program is the way back to its window. Main thread
// only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/CoreEntryPoints.h"
#include "platform/StatusNotifierItem.h"

namespace Tavrin::MenuBridge {

inline constexpr std::string_view kShiftPrefix = "Shift+";

// One item of the bar. Separators the application-menu builder adds carry
// no entry and are never refreshed.
struct ItemRef {
    bool separator = false;
    bool hasEntry = false;
    std::size_t menuIndex = 0;
    std::size_t entryIndex = 0;
};

struct TopMenu {
    // Set once when the bar is built.
    std::string title;
    // The model menu's title key, localised each time the bar is drawn;
    // empty for the application menu, which keeps `title`.
    std::string titleKey;
    std::vector<ItemRef> items;
};

struct MenuBar {
    // The application menu first (when it holds anything), then the model's
    // menus.
    std::vector<TopMenu> menus;
};

struct KeyEquivalent {
    // Lower-case key; 0 = none.
    char key = 0;
    bool shift = false;
};

// "Shift+O" -> 'o' with Shift; "," -> ','; "" -> none.
KeyEquivalent ParseShortcut(std::string_view shortcut);
// "Ctrl+Shift+O", "Ctrl+,"; empty for none.
std::string ShortcutLabel(const KeyEquivalent& key);

// An item's state as it is drawn now.
struct ItemState {
    // False when the indices are out of range (nothing is drawn).
    bool valid = false;
    bool separator = false;
    std::string title;
    // The icon font's glyph drawn before the title (the native menu's
    // symbol image); "" for none.
    const char* glyph = "";
    bool visible = true;
    bool enabled = true;
    bool checked = false;
    KeyEquivalent key;
};
ItemState RefreshItem(const std::vector<Menu>& model, const ItemRef& item);

// Lays the bar out from a model; `applicationTitle` names the application
// menu.
MenuBar BuildMenuBar(const std::vector<Menu>& model, const std::string& applicationTitle);

// The host's bar, built from GetMainMenuModel (once, at launch).
void BuildMainMenu();
const MenuBar& GetMenuBar();

// Choosing an item: runs its entry through InvokeMainMenuEntry; the about
// entry also brings the window forward.
void InvokeItem(const ItemRef& item);

// True when a text field with focus keeps Ctrl+key (select all, copy, cut,
// paste, undo, redo) for itself.
bool TextFieldKeepsKey(char key);
// A key press with Ctrl held: finds the first item of the bar with that key
// equivalent and chooses it when it is visible and enabled. Returns whether
// an item took the key.
bool HandleKeyEquivalent(char key, bool ctrl, bool shift, bool alt, bool textFieldFocused);

// Draws the bar as the toolkit's main menu bar (inside a frame).
void DrawMainMenuBar();

// ---- Status item --------------------------------------------------------------

struct StatusMenu {
    std::string title;      // "Tavrin Pro"
    std::string quitTitle;  // localised once, when the menu is made
    // The window item's key as last handed to the tray.
    std::string windowItemKey;
};
// Makes the status item's menu and puts the tray icon on the session bus
// (launch).
void BuildStatusItem();
// Takes the tray icon off the bus (termination, before the core stops).
void RemoveStatusItem();
const StatusMenu& GetStatusMenu();
// The event loop calls this on every pass: a change of the window's state
// retitles the tray menu's window item at once.
void SyncStatusItem();
// The tray icon is shown by the desktop, or its fate is not known yet; false
// once it is known that nothing on screen could bring a hidden window back.
bool IsStatusItemAvailable();
Platform::StatusNotifier::Availability GetStatusItemAvailability();
// The bus the tray icon uses (empty: the user's session bus).
void SetStatusItemBusAddressForTesting(std::string address);
// The key of the window item's current title: "app.open" while the
// application is hidden or the window not shown or minimised, else
// "app.hide".
const char* StatusMenuWindowItemKey();
// The window item: show the window, or hide the application when the
// window is shown.
void ToggleApplicationWindow();
// The quit item: a terminate request, asked about by the gate.
void QuitApplication();

// The model the bridge reads and the call that runs an entry; by default
// GetMainMenuModel and InvokeMainMenuEntry (tests give their own).
struct ModelHooks {
    std::function<const std::vector<Menu>&()> model;
    std::function<void(std::uint64_t menuIndex, std::uint64_t entryIndex)> invoke;
};
void SetModelHooksForTesting(ModelHooks hooks);

// Forgets the bar, the status menu (removing the tray icon) and the model
// hooks.
void ResetForTesting();

} // namespace Tavrin::MenuBridge
