/*
 * Builds the main menu as plain data and runs one entry by its menu and entry index.
 * BuildMainMenuModel fills the list once, and the entries hold callbacks instead of values, so
 * check marks, enabled states and visibility follow the program's current state although the list
 * itself stays fixed. Dialog entries set a global flag and return, leaving the opening to the code
 * that reads it. InvokeMainMenuEntry asks an entry's visible and enabled callbacks before it runs
 * the action.
 */
#include "ui/MainMenu.h"

#include <cstring>
#include <utility>
#include <vector>

#include "app/Platform.h"
#include "app/ProgramState.h"
#include "app/WebPages.h"
#include "model/EditorState.h"
#include "model/Presets.h"
#include "model/UndoHistory.h"
#include "ui/FrameGlobals.h"
#include "ui/IconGlyphs.h"
#include "ui/routing/RoutePresetDialogs.h"

namespace Tavrin {

namespace {

// A separator takes up an entry index like any other row: in the file menu, new is 0, the
// separator 1 and open 2. Adding or removing one shifts the index of each entry after it.
MenuEntry Separator()
{
    MenuEntry entry;
    entry.icon = MenuIconArgument{"", nullptr};
    entry.kind = MenuEntryKind::Separator;
    return entry;
}

// A view entry: toggles the window's visibility flag (a window that comes
// back takes its tab's place in front and the keyboard focus), checked
// while the window shows.
MenuEntry ViewToggle(const char* labelKey, MenuIconArgument icon, bool EditorState::*flag, const char* shortcut)
{
    // The callbacks capture the member pointer by value and read g_editorState when called, so
    // they stay valid after this function returns and both see the same flag.
    return MakeMenuSelectable(
        labelKey, icon, [flag] { g_editorState.*flag = !(g_editorState.*flag); },
        [flag] { return g_editorState.*flag; }, shortcut);
}

std::vector<Menu> BuildMainMenuModel()
{
    std::vector<Menu> model;

    Menu file{"menu.file", {"\xef\x85\x9b", "doc"}, {}};
    file.entries.push_back(MakeMenuAction("menu.new_routes", {"\xee\x92\x94", "doc.badge.plus"},
                                          [] { g_routes.clear(); }, "N"));
    file.entries.push_back(Separator());
    file.entries.push_back(MakeMenuAction("menu.open_routes", {Icons::kFolderOpen, "folder"}, [] {
        // A terminator in the first byte empties the filter, so the text of an earlier search does
        // not narrow the list.
        g_routePresetFilter[0] = '\0';
        g_refreshRoutePresetList = false;
        g_loadRoutesDialogVisible = true;
    }, "O"));
    file.entries.push_back(MakeMenuAction("menu.open_recent", {"\xef\x87\x9a", "clock.arrow.circlepath"}, [] {
        // The refresh has to come before the next line, which takes its result; the other way
        // round the dialog would get the list as it was before the refresh.
        RefreshRecentRoutePresets(true);
        g_previousRoutePresetInfos = RecentRoutePresetInfos();
        g_previousRouteFilter[0] = '\0';
        g_previousRoutesDialogVisible = true;
    }, "Shift+O"));
    file.entries.push_back(Separator());
    file.entries.push_back(MakeMenuAction("menu.save_routes", {Icons::kFloppyDisk, "square.and.arrow.down"}, [] {
        // A name already in the buffer is kept. The buffer must hold at least 8 bytes: the seven
        // letters of the default and the terminator.
        if (g_routePresetName[0] == '\0')
            std::strcpy(g_routePresetName, "Default");
        g_saveRoutesDialogVisible = true;
    }, "S"));
    file.entries.push_back(Separator());
    // Built without ViewToggle because that helper has no way to pass appMenu, which is true here.
    file.entries.push_back(MakeMenuSelectable(
        "menu.settings", {Icons::kGear, "gearshape"},
        [] { g_editorState.settingsVisible = !g_editorState.settingsVisible; },
        [] { return g_editorState.settingsVisible; }, ",", true));
    file.entries.push_back(Separator());
    file.entries.push_back(MakeMenuAction("menu.quit", {"\xef\x94\xab", "power"}, [] { RequestExit(); }, "Q", true));
    model.push_back(std::move(file));

    Menu edit{"menu.edit", {"\xef\x8c\x85", "pencil.and.outline"}, {}};
    // CanUndoRoutes is asked again at invocation, so with an empty history the entry does nothing
    // even when it is invoked directly by index.
    edit.entries.push_back(MakeMenuAction("menu.undo", {"\xef\x82\xa8", "arrow.uturn.backward"}, [] { UndoRoutes(); },
                                          "Z", false, [] { return CanUndoRoutes(); }));
    edit.entries.push_back(MakeMenuAction("menu.redo", {"\xef\x82\xa9", "arrow.uturn.forward"}, [] { RedoRoutes(); },
                                          "Y", false, [] { return CanRedoRoutes(); }));
    model.push_back(std::move(edit));

    Menu views{"menu.views", {"\xef\x8b\x90", "macwindow"}, {}};
    // The digits are written by hand and do not follow from a row's position: 7 comes after 5, and
    // the log window in the help menu has 8. Moving a row therefore leaves its shortcut as it was.
    views.entries.push_back(
        ViewToggle("menu.midi_ports", {Icons::kPlug, "cable.connector"}, &EditorState::portsVisible, "1"));
    views.entries.push_back(
        ViewToggle("menu.routing", {Icons::kRoute, "arrow.triangle.branch"}, &EditorState::routingVisible, "2"));
    views.entries.push_back(Separator());
    views.entries.push_back(
        ViewToggle("menu.keyboard", {Icons::kKeyboard, "keyboard"}, &EditorState::keyboardVisible, "3"));
    views.entries.push_back(
        ViewToggle("menu.global_scale", {Icons::kMusic, "music.note"}, &EditorState::globalScaleVisible, "4"));
    views.entries.push_back(
        ViewToggle("menu.visualizer", {Icons::kWaveSquare, "waveform"}, &EditorState::visualizerVisible, "5"));
    views.entries.push_back(Separator());
    views.entries.push_back(ViewToggle("menu.remote_control", {Icons::kGamepad, "gamecontroller"},
                                       &EditorState::remoteControlVisible, "7"));
    model.push_back(std::move(views));

    Menu layout{"menu.layout", {"\xef\x80\x89", "square.grid.2x2"}, {}};
    // Raises a request that the frame's dock step answers by building the default layout, so the
    // docking tree is not changed from inside a menu callback.
    layout.entries.push_back(MakeMenuAction("menu.restore_default_layout", {"\xef\x83\x9b", "rectangle.split.2x1"},
                                            [] { g_restoreDefaultDockLayout = true; }));
    layout.entries.push_back(MakeMenuAction("menu.restore_default_window_size",
                                            {"\xef\x8b\x92", "macwindow.on.rectangle"},
                                            [] { Platform::RestoreDefaultWindowSize(nullptr); }));
    model.push_back(std::move(layout));

    Menu help{"menu.help", {Icons::kCircleInfo, "info.circle"}, {}};
    help.entries.push_back(MakeMenuAction("menu.about", {Icons::kCircleInfo, "info.circle"},
                                          [] { g_showAboutWindow = true; }, "", true));
    help.entries.push_back(
        MakeMenuAction("menu.welcome", {Icons::kRocket, "sparkles"}, [] { g_showWelcomeDialog = true; }));
    help.entries.push_back(Separator());
    // Offered only where there is something to open (see app/WebPages.h).
    help.entries.push_back(MakeMenuAction("about.homepage", {Icons::kHouse, "house"},
                                          [] { WebPages::OpenProductPage(); }, "", false, {},
                                          [] { return WebPages::HasProductPage(); }));
    // The {} leaves `enabled` empty, which counts as enabled, so the visible callback alone
    // decides. An entry that is not visible still keeps its index.
    help.entries.push_back(MakeMenuAction("welcome.documentation", {Icons::kBookOpen, "book"},
                                          [] { WebPages::OpenDocumentation(); }, "", false, {},
                                          [] { return WebPages::HasDocumentation(); }));
    help.entries.push_back(Separator());
    help.entries.push_back(ViewToggle("menu.log", {Icons::kTerminal, "terminal"}, &EditorState::logVisible, "8"));
    model.push_back(std::move(help));

    return model;
}

} // namespace

// Strings and callbacks are taken by value and moved in, so temporaries are not copied twice. An
// empty `enabled` or `visible` passes InvokeMainMenuEntry's tests and so means yes.
MenuEntry MakeMenuAction(std::string labelKey, MenuIconArgument icon, std::function<void()> action,
                         std::string shortcut, bool appMenu, std::function<bool()> enabled,
                         std::function<bool()> visible)
{
    MenuEntry entry;
    entry.labelKey = std::move(labelKey);
    entry.icon = icon;
    entry.shortcut = std::move(shortcut);
    entry.kind = MenuEntryKind::Action;
    entry.appMenu = appMenu;
    entry.action = std::move(action);
    entry.enabled = std::move(enabled);
    entry.visible = std::move(visible);
    return entry;
}

// Here `checked` comes before the shortcut, while MakeMenuAction has the shortcut fourth, so the
// arguments must be reordered when a call changes from one builder to the other.
MenuEntry MakeMenuSelectable(std::string labelKey, MenuIconArgument icon, std::function<void()> action,
                             std::function<bool()> checked, std::string shortcut, bool appMenu)
{
    MenuEntry entry =
        MakeMenuAction(std::move(labelKey), icon, std::move(action), std::move(shortcut), appMenu, {}, {});
    // Overwrites the Action kind that MakeMenuAction has just set.
    entry.kind = MenuEntryKind::Selectable;
    entry.checked = std::move(checked);
    return entry;
}

std::vector<Menu>& GetMainMenuModel()
{
    // Built once, thread-safely, on the first call; never changed after.
    static std::vector<Menu> model = BuildMainMenuModel();
    // The reference is mutable, but indices passed to InvokeMainMenuEntry count positions in this
    // very list, so inserting or erasing through it would make them name other entries.
    return model;
}

// Bad indices and entries that cannot run are ignored without a report. For example (0, 5) opens
// the save dialog, (0, 4) is a separator and does nothing, and (1, 2) lies past the edit menu's
// two entries.
void InvokeMainMenuEntry(std::uint64_t menuIndex, std::uint64_t entryIndex)
{
    std::vector<Menu>& model = GetMainMenuModel();
    // The menu index must be tested first, since the second half of the condition already indexes
    // the model with it.
    if (menuIndex >= model.size() || entryIndex >= model[menuIndex].entries.size())
        return;
    const MenuEntry& entry = model[menuIndex].entries[entryIndex];
    if (entry.kind == MenuEntryKind::Separator)
        return;
    // Calling an empty std::function throws, hence the test before the call, here and for the two
    // callbacks below.
    if (entry.visible && !entry.visible())
        return;
    if (entry.enabled && !entry.enabled())
        return;
    if (entry.action)
        entry.action();
}

} // namespace Tavrin
