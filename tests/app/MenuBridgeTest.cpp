/*
 * Checks how the menu bridge turns a menu model into a bar, key equivalents, a status menu and
 * drawn items. The fixture installs its own model and an invoke hook, and the model's actions only
 * append their menu and entry index to a list, so a test drives the bridge and then compares that
 * list. Predicates read flags of the fixture, which lets a test change an item's state after the
 * bar is built. Key equivalents run their action at once, while clicks on drawn items and quitting
 * wait until the main thread tasks run. The bridge, shell and task queue are global and are reset
 * around each test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/CoreEntryPoints.h"
#include "app/HostShell.h"
#include "app/MainThreadTasks.h"
#include "app/MenuBridge.h"
#include "model/Settings.h"
#include "support/HeadlessImGui.h"
#include "support/TempAppData.h"

namespace {

using namespace Tavrin;
namespace Bridge = Tavrin::MenuBridge;

// The predicates stay empty, which the invoke hook below takes as visible and enabled.
MenuEntry Action(const char* key, const char* shortcut = "", bool appMenu = false)
{
    MenuEntry entry;
    entry.labelKey = key;
    entry.shortcut = shortcut;
    entry.appMenu = appMenu;
    return entry;
}

MenuEntry Separator()
{
    MenuEntry entry;
    entry.kind = MenuEntryKind::Separator;
    return entry;
}

// A model shaped like the application's: the file menu's last entries move
// to the application menu, the tools menu holds only application entries.
class MenuBridgeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Menu file{"menu.file", {}, {}};
        file.entries = {Action("menu.new_routes", "N"), Separator(), Action("menu.open_routes", "O"),
                        Action("menu.open_recent", "Shift+O"), Separator(), Action("menu.save_routes", "S"),
                        Separator(), Action("menu.settings", ",", true), Separator(),
                        Action("menu.quit", "Q", true)};
        file.entries[7].kind = MenuEntryKind::Selectable;
        // Reads the flag when called, not now, so a test can flip it after SetUp. The capture of
        // the fixture stays valid when the entry is copied into the model.
        file.entries[7].checked = [this] { return settingsShown; };
        Menu edit{"menu.edit", {}, {Separator(), Action("menu.undo", "Z"), Action("menu.redo", "Y")}};
        edit.entries[1].enabled = [this] { return canUndo; };
        edit.entries[2].visible = [this] { return redoVisible; };
        Menu tools{"menu.tools", {}, {Action("menu.tools_item", "", true), Separator()}};
        Menu help{"menu.help", {}, {Action("menu.about", "", true), Action("menu.welcome")}};
        // Copies the menus: later changes must go through the model, not these locals.
        model = {file, edit, tools, help};
        // Indices are captured by value, so each action reports its own place. Choosing
        // "menu.save_routes" records {0, 5}: separators count as entries.
        for (std::size_t m = 0; m < model.size(); ++m)
            for (std::size_t e = 0; e < model[m].entries.size(); ++e)
                model[m].entries[e].action = [this, m, e] { invoked.push_back({m, e}); };

        Bridge::ResetForTesting();
        // The explicit return type matters: without it the lambda would return a copy of the model
        // instead of a reference to the one the tests edit.
        Bridge::SetModelHooksForTesting({[this]() -> const std::vector<Menu>& { return model; },
                                         [this](std::uint64_t m, std::uint64_t e) {
                                             const MenuEntry& entry = model[m].entries[e];
                                             // An empty predicate must be tested before it is
                                             // called, since calling an empty std::function
                                             // throws. A hidden or disabled entry leaves the list
                                             // untouched.
                                             if ((entry.visible && !entry.visible())
                                                 || (entry.enabled && !entry.enabled()))
                                                 return;
                                             entry.action();
                                         }});
        // Comes after the hooks, because the bar is built from the model they supply.
        Bridge::BuildMainMenu();
        HostShell::ResetForTesting();
        MainThreadTasks::ResetForTesting();
    }
    void TearDown() override
    {
        // The hooks point into this fixture, so the bridge is reset while the fixture still
        // exists.
        Bridge::ResetForTesting();
        HostShell::ResetForTesting();
        MainThreadTasks::ResetForTesting();
        g_settings = Settings{};
    }

    // The label keys (or "-") of one top menu.
    std::vector<std::string> Keys(std::size_t menu) const
    {
        // Looks each label up through the item's indices, so a wrong reference shows as a wrong
        // key. A menu number outside the bar throws from at().
        std::vector<std::string> keys;
        for (const Bridge::ItemRef& item : Bridge::GetMenuBar().menus.at(menu).items)
            keys.push_back(item.separator ? "-" : model[item.menuIndex].entries[item.entryIndex].labelKey);
        return keys;
    }

    // Launches the shell with inert hooks, window shown.
    void LaunchShell()
    {
        HostShell::Hooks hooks;
        hooks.initCore = [] { return 0; };
        // With nothing unsaved, a quit can go through once the pending tasks run.
        hooks.hasUnsavedRouteChanges = [] { return false; };
        HostShell::SetHooks(hooks);
        HostShell::Launch();
    }

    std::vector<Menu> model;
    // Menu and entry indices of the actions run, in the order they ran.
    std::vector<std::pair<std::size_t, std::size_t>> invoked;
    bool settingsShown = false;
    bool canUndo = false;
    bool redoVisible = true;
    TavrinTest::TempAppData appData;
};

TEST_F(MenuBridgeTest, BarHasApplicationMenuFirstAndNoLeadingOrTrailingSeparators)
{
    const Bridge::MenuBar& bar = Bridge::GetMenuBar();
    ASSERT_EQ(bar.menus.size(), 4u) << "the tools menu holds no entry of its own";
    EXPECT_EQ(bar.menus[0].title, "Tavrin Pro");
    // The order is the bar's own, not the model's: about comes from the fourth menu and settings
    // from the first, yet about leads and quit closes.
    EXPECT_EQ(Keys(0), (std::vector<std::string>{"menu.about", "-", "menu.settings", "menu.tools_item", "-",
                                                 "menu.quit"}));
    // Moving settings and quit out leaves three separators in a row after save; being trailing,
    // they go too.
    EXPECT_EQ(Keys(1), (std::vector<std::string>{"menu.new_routes", "-", "menu.open_routes", "menu.open_recent",
                                                 "-", "menu.save_routes"}));
    EXPECT_EQ(Keys(2), (std::vector<std::string>{"menu.undo", "menu.redo"}));
    EXPECT_EQ(Keys(3), (std::vector<std::string>{"menu.welcome"}));
    EXPECT_EQ(bar.menus[1].title, "menu.file") << "no language loaded: the key";
}

TEST_F(MenuBridgeTest, ApplicationMenuWithoutAboutOrSettings)
{
    model[3].entries[0].appMenu = false; // about stays in help
    model[0].entries[7].appMenu = false; // settings stays in file
    // Builds from the edited model directly. Keys() would not do here, as it reads the bar already
    // built in SetUp.
    const Bridge::MenuBar bar = Bridge::BuildMenuBar(model, "App");
    std::vector<std::string> keys;
    for (const Bridge::ItemRef& item : bar.menus[0].items)
        keys.push_back(item.separator ? "-" : model[item.menuIndex].entries[item.entryIndex].labelKey);
    EXPECT_EQ(keys, (std::vector<std::string>{"menu.tools_item", "-", "menu.quit"}));
    // An empty model gives no application menu either.
    EXPECT_TRUE(Bridge::BuildMenuBar({}, "App").menus.empty());
}

TEST_F(MenuBridgeTest, ShortcutsMapToCtrlAndShift)
{
    struct Case {
        const char* shortcut;
        char key;
        bool shift;
        const char* label;
    };
    // Letters are matched in lower case but labelled in upper case. "Shift+" names no key, so it
    // yields key 0 and an empty label.
    const Case cases[] = {{"Shift+O", 'o', true, "Ctrl+Shift+O"}, {",", ',', false, "Ctrl+,"},
                          {"Q", 'q', false, "Ctrl+Q"}, {"", 0, false, ""}, {"Shift+", 0, false, ""}};
    for (const Case& c : cases) {
        const Bridge::KeyEquivalent key = Bridge::ParseShortcut(c.shortcut);
        EXPECT_EQ(key.key, c.key) << c.shortcut;
        // Shift counts only together with a key.
        EXPECT_EQ(key.shift, c.shift && c.key != 0) << c.shortcut;
        EXPECT_EQ(Bridge::ShortcutLabel(key), c.label) << c.shortcut;
    }
}

TEST_F(MenuBridgeTest, RefreshFollowsThePredicates)
{
    const Bridge::ItemRef settings{false, true, 0, 7};
    EXPECT_FALSE(Bridge::RefreshItem(model, settings).checked);
    settingsShown = true;
    EXPECT_TRUE(Bridge::RefreshItem(model, settings).checked);

    // Entry 1, not 0: the edit menu starts with a separator, which the bar drops but the model's
    // indices still count.
    const Bridge::ItemRef undo{false, true, 1, 1};
    EXPECT_FALSE(Bridge::RefreshItem(model, undo).enabled);
    canUndo = true;
    EXPECT_TRUE(Bridge::RefreshItem(model, undo).enabled);

    redoVisible = false;
    const Bridge::ItemState redo = Bridge::RefreshItem(model, {false, true, 1, 2});
    EXPECT_FALSE(redo.visible);
    // Redo has no enabled predicate, so being hidden is the sole reason for this result.
    EXPECT_FALSE(redo.enabled) << "hidden items are disabled";

    // An action entry never shows a mark, whatever its predicate says.
    model[1].entries[1].checked = [] { return true; };
    EXPECT_FALSE(Bridge::RefreshItem(model, undo).checked);

    // Menu 9 of 4 and entry 99 of 10 must be reported as invalid rather than used as indices.
    EXPECT_FALSE(Bridge::RefreshItem(model, {false, true, 9, 0}).valid);
    EXPECT_FALSE(Bridge::RefreshItem(model, {false, true, 0, 99}).valid);
}

TEST_F(MenuBridgeTest, KeyEquivalentsChooseTheirItemsOnlyWhenAllowed)
{
    // After the key come Ctrl, Shift, Alt and whether a text field has the focus. Shift separates
    // open recent, {0, 3}, from open, {0, 2}.
    EXPECT_TRUE(Bridge::HandleKeyEquivalent('o', true, true, false, false));
    EXPECT_TRUE(Bridge::HandleKeyEquivalent('o', true, false, false, false));
    EXPECT_TRUE(Bridge::HandleKeyEquivalent(',', true, false, false, false));
    EXPECT_EQ(invoked, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 3}, {0, 2}, {0, 7}}));
    invoked.clear();

    EXPECT_FALSE(Bridge::HandleKeyEquivalent('o', false, false, false, false)) << "no Ctrl";
    EXPECT_FALSE(Bridge::HandleKeyEquivalent('o', true, false, true, false)) << "Ctrl+Alt is AltGr";
    EXPECT_FALSE(Bridge::HandleKeyEquivalent('z', true, false, false, false)) << "undo is disabled";
    redoVisible = false;
    EXPECT_FALSE(Bridge::HandleKeyEquivalent('y', true, false, false, false)) << "redo is hidden";
    EXPECT_TRUE(invoked.empty());

    // A focused text field keeps its editing keys; other commands still work.
    canUndo = true;
    // Undo is enabled by now, so only the text field's focus can refuse the key.
    EXPECT_FALSE(Bridge::HandleKeyEquivalent('z', true, false, false, true));
    EXPECT_TRUE(Bridge::HandleKeyEquivalent('s', true, false, false, true));
    EXPECT_EQ(invoked, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 5}}));
}

TEST_F(MenuBridgeTest, AboutBringsTheMinimisedWindowBack)
{
    LaunchShell();
    HostShell::OnWindowMinimized();
    // The model's action merely records the call, so it is InvokeItem that must bring the window
    // back.
    Bridge::InvokeItem({false, true, 3, 0});
    EXPECT_EQ(invoked, (std::vector<std::pair<std::size_t, std::size_t>>{{3, 0}}));
    EXPECT_TRUE(HostShell::IsWindowVisibleForTick());
}

TEST_F(MenuBridgeTest, StatusMenuFollowsTheWindow)
{
    LaunchShell();
    Bridge::BuildStatusItem();
    EXPECT_EQ(Bridge::GetStatusMenu().title, "Tavrin Pro");
    EXPECT_EQ(Bridge::GetStatusMenu().quitTitle, "app.quit");
    EXPECT_STREQ(Bridge::StatusMenuWindowItemKey(), "app.hide");

    Bridge::ToggleApplicationWindow();
    EXPECT_TRUE(HostShell::GetState().applicationHidden);
    // The item offers to open the window both when it is hidden and when it is minimised.
    EXPECT_STREQ(Bridge::StatusMenuWindowItemKey(), "app.open");
    Bridge::ToggleApplicationWindow();
    EXPECT_FALSE(HostShell::GetState().applicationHidden);

    HostShell::OnWindowMinimized();
    EXPECT_STREQ(Bridge::StatusMenuWindowItemKey(), "app.open");
    // From the minimised state the toggle restores the window instead of hiding it.
    Bridge::ToggleApplicationWindow();
    EXPECT_FALSE(HostShell::GetState().minimized);

    Bridge::QuitApplication();
    // Quitting is queued, so the shell is still alive until the tasks run.
    EXPECT_FALSE(HostShell::GetState().terminated);
    MainThreadTasks::RunPending();
    EXPECT_TRUE(HostShell::GetState().terminated);
}

TEST_F(MenuBridgeTest, ClickingADrawnItemRunsItsActionAfterTheFrame)
{
    TavrinTest::HeadlessImGui ui;
    // Dear ImGui keeps no widgets between frames, so every frame and click must draw the bar
    // again.
    const auto draw = [] { Bridge::DrawMainMenuBar(); };
    ui.Frames(2, draw);
    // The file menu is the second in the bar, right of the application menu.
    const float y = ImGui::GetFrameHeight() / 2.0f;
    // Skips the first title and its spacing, then goes 8 pixels into the next. With a title 70
    // wide, spacing 8 and padding 4, x is 70 + 16 + 4 + 8 = 98.
    const float x = ImGui::CalcTextSize("Tavrin Pro").x + ImGui::GetStyle().ItemSpacing.x * 2
        + ImGui::GetStyle().FramePadding.x + 8.0f;
    ui.Click(ImVec2(x, y), draw);
    // Gives the opened menu frames to appear before its first item is clicked.
    ui.Frames(2, draw);
    // The first item sits one row below the bar.
    ui.Click(ImVec2(x + 10.0f, y + ImGui::GetFrameHeight() + 4.0f), draw);
    EXPECT_TRUE(invoked.empty()) << "actions wait for the task queue";
    MainThreadTasks::RunPending();
    EXPECT_EQ(invoked, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 0}}));
}

} // namespace
