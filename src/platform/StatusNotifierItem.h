// The tray icon of Linux desktops: a StatusNotifierItem on the D-Bus session
// bus, registered with the desktop's StatusNotifierWatcher (KDE Plasma, GNOME
// with the AppIndicator extension, XFCE, Cinnamon, LXQt, most Wayland bars),
// with its three-entry menu published over the DBusMenu interface.
//
// Everything on the bus runs on a thread of its own ("TRN Status Item") that
// owns the connection; the rest of the program never waits for the bus. What
// the desktop asks for (a click on the icon, a menu entry, a menu about to
// open) reaches the program through the callbacks, on that thread: callers
// hand the work on to their own thread. When the watcher leaves the bus (a
// panel restarted) the item waits, and registers again as soon as a watcher
// appears.
//
// Start, PublishMenu and Stop are called from one thread (the main thread).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/StatusIcon.h"

namespace Tavrin::Platform::StatusNotifier {

// Ids of the published menu's entries.
inline constexpr int kMenuRootId = 0;
inline constexpr int kWindowItemId = 1;
inline constexpr int kSeparatorId = 2;
inline constexpr int kQuitItemId = 3;

// Object paths on the bus.
inline constexpr const char* kItemPath = "/StatusNotifierItem";
inline constexpr const char* kMenuPath = "/MenuBar";

enum class Availability {
    // Not started, or still connecting and registering.
    Unknown,
    // No session bus to connect to (or it went away).
    NoSessionBus,
    // The bus has no StatusNotifierWatcher, or it refused the item.
    NoWatcher,
    // A watcher took the item, but no panel shows items.
    NoHost,
    // The item is shown by the desktop.
    Registered,
};

// The menu's two texts (the separator has none). Texts are shown as they
// are: underscores are not taken as mnemonics.
struct MenuTexts {
    std::string windowItem;
    std::string quitItem;
    bool operator==(const MenuTexts&) const = default;
};

// Called on the item's thread; they must not block for long and must not
// call Stop.
struct Callbacks {
    // A primary click on the icon.
    std::function<void()> activate;
    // A click on the window item or the quit item (their ids above).
    std::function<void(int itemId)> menuItemClicked;
    // The menu is about to open: the program answers with PublishMenu (the
    // desktop's question is answered then, or after one second at most).
    std::function<void()> menuAboutToShow;
    // The availability changed; `detail` says why, where there is more to
    // say than the state (a watcher's refusal).
    std::function<void(Availability availability, const std::string& detail)> availabilityChanged;
};

struct Config {
    // The item's Id, Title and tool tip title.
    std::string id;
    std::string title;
    std::string toolTip;
    std::vector<IconPixmap> icon;
    MenuTexts menu;
    // A D-Bus address ("unix:path=..."); empty: the user's session bus
    // (DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus).
    std::string busAddress;
    // How long a menu about to open waits for PublishMenu before it is
    // answered with the texts it has (the main thread may be busy).
    std::chrono::milliseconds aboutToShowWait{1000};
    Callbacks callbacks;
};

// Starts the item's thread, which connects, puts the item on the bus and
// registers it. False when an item already runs or the thread could not
// start. The outcome arrives through availabilityChanged.
bool Start(Config config);
// Replaces the menu's texts: the desktop is told when they changed, and any
// menu waiting to open is answered.
void PublishMenu(const MenuTexts& texts);
// Takes the item off the bus (the watcher sees its name go) and ends the
// thread. Nothing when no item runs.
void Stop();
// Between Start and Stop, also when the bus could not be reached.
bool IsRunning();
// The latest availability (any thread).
Availability GetAvailability();
// The bus name the item was registered under
// ("org.kde.StatusNotifierItem-<pid>-<n>"); empty when no item runs.
std::string GetServiceName();

} // namespace Tavrin::Platform::StatusNotifier
