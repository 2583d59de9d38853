/*
 * Flattens the menu model into a bar of index pairs, then draws it, matches keys against it and
 * runs the chosen entry, going back to the model each time for current state. BuildMainMenu has to
 * run first, since an empty bar draws nothing and matches no key. The second half keeps a tray
 * icon whose callbacks only post tasks; each task carries the generation of its icon and is
 * dropped once that icon is replaced or removed. Window state flows the other way, through
 * StatusMenuWindowItemKey, into the title the tray shows.
 */
#include "app/MenuBridge.h"

#include <cctype>
#include <utility>

#include <imgui.h>

#include "app/HostShell.h"
#include "app/Localization.h"
#include "app/Log.h"
#include "app/MainThreadTasks.h"
#include "app/SingleInstance.h"
#include "app/Version.h"
#include "platform/StatusIcon.h"
#include "ui/ItemProbe.h"
#include "ui/WindowWidgets.h"

namespace Tavrin::MenuBridge {

namespace {

namespace Tray = Platform::StatusNotifier;

MenuBar g_menuBar;
StatusMenu g_statusMenu;
ModelHooks g_modelHooks;
// The main thread's view of the tray icon. Tasks posted by an earlier icon
// (before a removal) carry an older generation and are dropped.
Tray::Availability g_statusAvailability = Tray::Availability::Unknown;
// Raised by both BuildStatusItem and RemoveStatusItem. The tray callbacks hold a copy and the
// comparison happens inside the posted task, so this needs no lock.
unsigned g_statusGeneration = 0;
bool g_statusUnavailableLogged = false;
std::string g_statusBusAddress;

const std::vector<Menu>& Model()
{
    // Each hook falls back on its own, so a test can replace the model and still run entries
    // through the real call, or the reverse.
    return g_modelHooks.model ? g_modelHooks.model() : GetMainMenuModel();
}

void InvokeEntry(std::size_t menuIndex, std::size_t entryIndex)
{
    if (g_modelHooks.invoke)
        g_modelHooks.invoke(menuIndex, entryIndex);
    else
        InvokeMainMenuEntry(menuIndex, entryIndex);
}

// Separators do not count, so a model menu holding only application-menu entries and separators
// gets no menu in the bar.
bool IsOwnEntry(const MenuEntry& entry)
{
    return !entry.appMenu && entry.kind != MenuEntryKind::Separator;
}

// Gives null for the separators the builder adds and for indices past the end of the model. The
// pointer reaches into the model's own vectors, so use it before anything can change them.
const MenuEntry* FindEntry(const std::vector<Menu>& model, const ItemRef& item)
{
    if (!item.hasEntry || item.menuIndex >= model.size())
        return nullptr;
    const Menu& menu = model[item.menuIndex];
    if (item.entryIndex >= menu.entries.size())
        return nullptr;
    return &menu.entries[item.entryIndex];
}

// The first application-menu entry with the label key, in model order.
bool FindApplicationMenuEntry(const std::vector<Menu>& model, std::string_view labelKey, ItemRef& out)
{
    for (std::size_t m = 0; m < model.size(); ++m) {
        const std::vector<MenuEntry>& entries = model[m].entries;
        for (std::size_t e = 0; e < entries.size(); ++e) {
            if (entries[e].appMenu && entries[e].labelKey == labelKey) {
                out = ItemRef{entries[e].kind == MenuEntryKind::Separator, true, m, e};
                return true;
            }
        }
    }
    return false;
}

ItemRef EntryRef(const std::vector<Menu>& model, std::size_t m, std::size_t e)
{
    return ItemRef{model[m].entries[e].kind == MenuEntryKind::Separator, true, m, e};
}

} // namespace

// Only the first character after the prefix counts, and "Shift+" with nothing behind it yields no
// key and no Shift.
KeyEquivalent ParseShortcut(std::string_view shortcut)
{
    KeyEquivalent result;
    std::string_view key = shortcut;
    // substr cuts its length to what is there, so a shortcut shorter than the prefix compares
    // unequal instead of throwing.
    if (key.substr(0, kShiftPrefix.size()) == kShiftPrefix) {
        key.remove_prefix(kShiftPrefix.size());
        result.shift = true;
    }
    if (key.empty())
        return KeyEquivalent{};
    // tolower is undefined for negative values other than EOF, and a plain char may be negative;
    // hence the cast.
    result.key = static_cast<char>(std::tolower(static_cast<unsigned char>(key.front())));
    return result;
}

std::string ShortcutLabel(const KeyEquivalent& key)
{
    if (key.key == 0)
        return {};
    std::string label = key.shift ? "Ctrl+Shift+" : "Ctrl+";
    label += static_cast<char>(std::toupper(static_cast<unsigned char>(key.key)));
    return label;
}

// An entry without a visible or enabled predicate counts as visible and enabled, but one without a
// checked predicate is unchecked. Separators stop after the visibility test and keep an empty
// title.
ItemState RefreshItem(const std::vector<Menu>& model, const ItemRef& item)
{
    ItemState state;
    const MenuEntry* entry = FindEntry(model, item);
    if (!entry)
        return state;
    state.valid = true;
    state.separator = entry->kind == MenuEntryKind::Separator;
    state.visible = !entry->visible || entry->visible();
    if (state.separator)
        return state;
    state.title = Localization::Get(entry->labelKey);
    state.glyph = entry->icon.glyph != nullptr ? entry->icon.glyph : "";
    // A hidden entry is disabled without its enabled predicate being called.
    state.enabled = state.visible && (!entry->enabled || entry->enabled());
    state.checked = entry->kind == MenuEntryKind::Selectable && entry->checked && entry->checked();
    state.key = ParseShortcut(entry->shortcut);
    return state;
}

MenuBar BuildMenuBar(const std::vector<Menu>& model, const std::string& applicationTitle)
{
    MenuBar bar;

    TopMenu application;
    application.title = applicationTitle;
    ItemRef about;
    ItemRef found;
    if (FindApplicationMenuEntry(model, "menu.about", about)) {
        application.items.push_back(about);
        // The lookup is only a test: the settings entry itself is added by the loop below, in
        // model order with the others.
        if (FindApplicationMenuEntry(model, "menu.settings", found))
            application.items.push_back(ItemRef{true, false, 0, 0});
    }
    for (std::size_t m = 0; m < model.size(); ++m) {
        for (std::size_t e = 0; e < model[m].entries.size(); ++e) {
            const MenuEntry& entry = model[m].entries[e];
            // About and quit are placed by hand at the two ends. Only the first entry with either
            // key is placed, so a second one would not appear in the bar.
            if (entry.appMenu && entry.labelKey != "menu.about" && entry.labelKey != "menu.quit")
                application.items.push_back(EntryRef(model, m, e));
        }
    }
    ItemRef quit;
    if (FindApplicationMenuEntry(model, "menu.quit", quit)) {
        // When quit is the only application entry, it stands alone with no separator above it.
        if (!application.items.empty())
            application.items.push_back(ItemRef{true, false, 0, 0});
        application.items.push_back(quit);
    }
    // Without a global menu bar the application menu is simply the first
    // menu of the window's bar; an empty one is left out.
    if (!application.items.empty())
        bar.menus.push_back(std::move(application));

    for (std::size_t m = 0; m < model.size(); ++m) {
        const std::vector<MenuEntry>& entries = model[m].entries;
        bool hasOwnEntry = false;
        for (const MenuEntry& entry : entries)
            hasOwnEntry = hasOwnEntry || IsOwnEntry(entry);
        if (!hasOwnEntry)
            continue;

        TopMenu menu;
        menu.title = Localization::Get(model[m].titleKey);
        menu.titleKey = model[m].titleKey;
        for (std::size_t e = 0; e < entries.size(); ++e) {
            const MenuEntry& entry = entries[e];
            if (entry.appMenu)
                continue;
            if (entry.kind != MenuEntryKind::Separator) {
                menu.items.push_back(EntryRef(model, m, e));
                continue;
            }
            // A separator never leads and never trails its menu.
            bool ownEntryFollows = false;
            // Looks past further separators and application entries to the end of the menu. With
            // Open, a separator and an application-menu Quit, nothing of the menu's own follows,
            // so the separator is dropped and the menu holds just Open.
            for (std::size_t later = e + 1; later < entries.size() && !ownEntryFollows; ++later)
                ownEntryFollows = IsOwnEntry(entries[later]);
            if (!menu.items.empty() && ownEntryFollows)
                menu.items.push_back(EntryRef(model, m, e));
        }
        bar.menus.push_back(std::move(menu));
    }
    return bar;
}

void BuildMainMenu()
{
    // The bar stores bare indices, so if entries are later added, removed or reordered in the
    // model, items point at the wrong ones until this runs again.
    g_menuBar = BuildMenuBar(Model(), kDisplayName);
}

const MenuBar& GetMenuBar()
{
    return g_menuBar;
}

// The entry runs first and is looked up afterwards, so no pointer into the model is held across an
// action that might change it.
void InvokeItem(const ItemRef& item)
{
    if (!item.hasEntry)
        return;
    InvokeEntry(item.menuIndex, item.entryIndex);
    const MenuEntry* entry = FindEntry(Model(), item);
    if (entry && entry->labelKey == "menu.about")
        HostShell::ShowAboutPanel();
}

bool TextFieldKeepsKey(char key)
{
    switch (std::tolower(static_cast<unsigned char>(key))) {
    case 'a': case 'c': case 'v': case 'x': case 'y': case 'z':
        return true;
    default:
        return false;
    }
}

// A zero key is turned away at the start because items without a shortcut also parse to key 0 and
// would match it. The search follows the order of the bar, so the application menu's shortcuts win
// over equal ones further along.
bool HandleKeyEquivalent(char key, bool ctrl, bool shift, bool alt, bool textFieldFocused)
{
    // Ctrl+Alt is AltGr on many layouts: a character, not a command.
    if (!ctrl || alt || key == 0)
        return false;
    const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(key)));
    // Shift is not considered here, so with a field focused Ctrl+Shift+Z stays with the field just
    // as Ctrl+Z does.
    if (textFieldFocused && TextFieldKeepsKey(lower))
        return false;
    const std::vector<Menu>& model = Model();
    for (const TopMenu& menu : g_menuBar.menus) {
        for (const ItemRef& item : menu.items) {
            if (!item.hasEntry || item.separator)
                continue;
            const MenuEntry* entry = FindEntry(model, item);
            if (!entry)
                continue;
            const KeyEquivalent equivalent = ParseShortcut(entry->shortcut);
            // Shift must agree exactly: Ctrl+Shift+O does not choose an item whose shortcut is
            // plain "O".
            if (equivalent.key != lower || equivalent.shift != shift)
                continue;
            const ItemState state = RefreshItem(model, item);
            // The first match settles the search. If it is hidden or disabled the key is reported
            // as not taken, and a later item with the same shortcut is not tried.
            if (!state.visible || !state.enabled)
                return false;
            InvokeItem(item);
            return true;
        }
    }
    return false;
}

void DrawMainMenuBar()
{
    // ImGui wants EndMainMenuBar only after a BeginMainMenuBar that returned true, so leaving here
    // skips both.
    if (g_menuBar.menus.empty() || !ImGui::BeginMainMenuBar())
        return;
    const std::vector<Menu>& model = Model();
    for (std::size_t m = 0; m < g_menuBar.menus.size(); ++m) {
        const TopMenu& menu = g_menuBar.menus[m];
        // The index keeps two menus with the same title apart in ImGui's ID stack.
        ImGui::PushID(static_cast<int>(m));
        // Titles follow the language like the items do.
        const char* title = menu.titleKey.empty() ? menu.title.c_str() : Localization::Get(menu.titleKey);
        // The title's place, for the item dump: once its menu opens, the
        // toolkit's last item is the menu's own window.
        const ImVec2 titleAt = ImGui::GetCursorScreenPos();
        // The width is the text plus one item spacing: a title 40 wide at x 10 with a spacing of 8
        // gives a right edge of 58.
        const ImRect titleRect(titleAt, ImVec2(titleAt.x + ImGui::CalcTextSize(title).x + ImGui::GetStyle().ItemSpacing.x,
                                               titleAt.y + ImGui::GetTextLineHeight()));
        const bool open = ImGui::BeginMenu(title);
        ItemProbe::NoteRect("main_menu", m, titleRect, open ? 1.0 : 0.0);
        if (open) {
            for (std::size_t i = 0; i < menu.items.size(); ++i) {
                const ItemRef& item = menu.items[i];
                // Builder separators have no model entry; RefreshItem would report them invalid
                // and they would be skipped below, so they are drawn before it is called.
                if (!item.hasEntry) {
                    ImGui::Separator();
                    continue;
                }
                const ItemState state = RefreshItem(model, item);
                if (!state.valid || !state.visible)
                    continue;
                if (state.separator) {
                    ImGui::Separator();
                    continue;
                }
                // Pushed only after the last continue, so that every push reaches its PopID.
                ImGui::PushID(static_cast<int>(i));
                const std::string shortcut = ShortcutLabel(state.key);
                const bool chosen = IconMenuItem(state.glyph, state.title.c_str(),
                                                 shortcut.empty() ? nullptr : shortcut.c_str(), state.checked,
                                                 state.enabled);
                // The text is put together only while the probe is on. Item 3 of menu 2 is noted
                // as 203, which stays unique as long as a menu has fewer than 100 items.
                if (ItemProbe::IsEnabled())
                    ItemProbe::NoteText("main_menu_item", m * 100 + i,
                                        state.glyph[0] != '\0' ? std::string(state.glyph) + "  " + state.title
                                                                : state.title);
                if (chosen) {
                    // Like a native menu, the action runs after the frame.
                    const ItemRef picked = item;
                    // Captured by value, because the reference points into g_menuBar, which may be
                    // rebuilt before the task runs.
                    MainThreadTasks::Post([picked] { InvokeItem(picked); });
                }
                ImGui::PopID();
            }
            ImGui::EndMenu();
        }
        ImGui::PopID();
    }
    ImGui::EndMainMenuBar();
}

namespace {

Tray::MenuTexts CurrentStatusMenuTexts()
{
    return {Localization::Get(g_statusMenu.windowItemKey), g_statusMenu.quitTitle};
}

// Runs `task` on the main thread, unless the icon that asked for it has been
// removed by then.
void PostStatusTask(unsigned generation, std::function<void()> task)
{
    // Both conditions are tested when the task runs, not when it is posted. An icon removed in
    // between has raised the generation, so a click still in the queue does nothing.
    MainThreadTasks::Post([generation, task = std::move(task)] {
        if (generation == g_statusGeneration && Tray::IsRunning())
            task();
    });
}

// The menu is about to open: its window item is titled afresh (language
// included), and the desktop's question is answered with that.
void RefreshStatusMenu()
{
    // Storing the key before publishing also keeps the next SyncStatusItem from publishing the
    // same title again.
    g_statusMenu.windowItemKey = StatusMenuWindowItemKey();
    Tray::PublishMenu(CurrentStatusMenuTexts());
}

// The host hears only of a change in the yes-or-no answer. Unknown to Registered is silent since
// both count as available, while Unknown to NoSessionBus reports false.
void OnStatusItemAvailability(Tray::Availability availability, const std::string& detail)
{
    const bool wasAvailable = IsStatusItemAvailable();
    g_statusAvailability = availability;
    if (availability == Tray::Availability::Registered) {
        LogDebug("The tray icon is shown by the desktop.");
    } else if (availability != Tray::Availability::Unknown) {
        std::string message = availability == Tray::Availability::NoSessionBus
                                  ? "No D-Bus session bus, so no tray icon"
                                  : "No tray on this desktop (no StatusNotifierWatcher on the session bus)";
        if (!detail.empty() && availability != Tray::Availability::NoSessionBus)
            message += ": " + detail;
        // Only a listening instance is found by a later launch.
        message += SingleInstance::IsListening() ? "; launching Tavrin Pro again shows its window." : ".";
        // One line per run: a panel that comes and goes is not news.
        if (g_statusUnavailableLogged) {
            LogDebug(message);
        } else {
            g_statusUnavailableLogged = true;
            LogInfo(message);
        }
    }
    if (wasAvailable != IsStatusItemAvailable())
        HostShell::OnStatusItemAvailabilityChanged(IsStatusItemAvailable());
}

} // namespace

void BuildStatusItem()
{
    g_statusMenu.title = kDisplayName;
    g_statusMenu.quitTitle = Localization::Get("app.quit");
    g_statusMenu.windowItemKey = StatusMenuWindowItemKey();

    // The old icon is stopped before the generation moves on, so calling this again replaces the
    // icon.
    Tray::Stop();
    const unsigned generation = ++g_statusGeneration;
    g_statusAvailability = Tray::Availability::Unknown;
    Tray::Config config;
    config.id = kDisplayName;
    config.title = kDisplayName;
    config.toolTip = kDisplayName;
    config.icon = Platform::DrawPianoKeysIcons();
    config.menu = CurrentStatusMenuTexts();
    config.busAddress = g_statusBusAddress;
    // The callbacks arrive on the icon's thread, so they touch no state here: they copy their
    // arguments into a task and leave the rest to the main thread.
    config.callbacks.activate = [generation] { PostStatusTask(generation, [] { ToggleApplicationWindow(); }); };
    // Ids other than the window and quit items are ignored.
    config.callbacks.menuItemClicked = [generation](int id) {
        if (id == Tray::kWindowItemId)
            PostStatusTask(generation, [] { ToggleApplicationWindow(); });
        else if (id == Tray::kQuitItemId)
            PostStatusTask(generation, [] { QuitApplication(); });
    };
    config.callbacks.menuAboutToShow = [generation] { PostStatusTask(generation, [] { RefreshStatusMenu(); }); };
    config.callbacks.availabilityChanged = [generation](Tray::Availability availability, const std::string& detail) {
        PostStatusTask(generation, [availability, detail] { OnStatusItemAvailability(availability, detail); });
    };
    // Already on the main thread, so the failure is handled directly. The availability was set to
    // Unknown above, so this turns it to unavailable and the host is told before the function
    // returns.
    if (!Tray::Start(std::move(config)))
        OnStatusItemAvailability(Tray::Availability::NoSessionBus, {});
}

// Raising the generation drops tasks already queued: one posted under generation 3 finds 4 and is
// skipped. The availability returns to Unknown without a call to the host.
void RemoveStatusItem()
{
    Tray::Stop();
    ++g_statusGeneration;
    g_statusAvailability = Tray::Availability::Unknown;
}

void SyncStatusItem()
{
    if (!Tray::IsRunning())
        return;
    const char* key = StatusMenuWindowItemKey();
    // Compares the text of the keys, so a pass of the event loop that finds the window unchanged
    // publishes nothing.
    if (g_statusMenu.windowItemKey == key)
        return;
    g_statusMenu.windowItemKey = key;
    Tray::PublishMenu(CurrentStatusMenuTexts());
}

bool IsStatusItemAvailable()
{
    return g_statusAvailability == Tray::Availability::Unknown
           || g_statusAvailability == Tray::Availability::Registered;
}

Tray::Availability GetStatusItemAvailability()
{
    return g_statusAvailability;
}

void SetStatusItemBusAddressForTesting(std::string address)
{
    // Read only when BuildStatusItem makes its configuration, so it has to be set before that call
    // and does not move a running icon.
    g_statusBusAddress = std::move(address);
}

const StatusMenu& GetStatusMenu()
{
    return g_statusMenu;
}

const char* StatusMenuWindowItemKey()
{
    const HostShell::State& state = HostShell::GetState();
    if (state.applicationHidden || !state.windowVisible || state.minimized)
        return "app.open";
    return "app.hide";
}

// Tests the same three flags as StatusMenuWindowItemKey: it shows the window where that gives
// "app.open" and hides it where that gives "app.hide". Change the two together, or the menu title
// will promise the opposite of what a click does.
void ToggleApplicationWindow()
{
    const HostShell::State& state = HostShell::GetState();
    if (state.applicationHidden)
        HostShell::ShowApplicationWindow();
    else if (state.windowVisible && !state.minimized)
        HostShell::HideToStatusItem();
    else
        HostShell::ShowApplicationWindow();
}

void QuitApplication()
{
    HostShell::PostTerminate();
}

void SetModelHooksForTesting(ModelHooks hooks)
{
    g_modelHooks = std::move(hooks);
}

void ResetForTesting()
{
    // The generation is raised here and not set back to zero, so tasks left over from an earlier
    // icon cannot match a later one.
    RemoveStatusItem();
    g_menuBar = MenuBar{};
    g_statusMenu = StatusMenu{};
    g_modelHooks = ModelHooks{};
    g_statusUnavailableLogged = false;
    g_statusBusAddress.clear();
}

} // namespace Tavrin::MenuBridge
