/*
 * Tests the main menu at three levels: the entry table itself, the native menu bar built from it,
 * and what invoking entries does to routes, undo, dialogs and windows. Entries are found by label
 * key: Find turns a key into a menu and entry index, and Invoke hands that pair to
 * InvokeMainMenuEntry. The state the entries act on is global, so the fixture resets it on both
 * sides of a test. The invocation test is one long sequence in which later steps start from what
 * earlier ones left, so its blocks cannot be freely reordered.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/CoreEntryPoints.h"
#include "app/MenuBridge.h"
#include "app/Platform.h"
#include "app/ProgramState.h"
#include "app/WebPages.h"
#include "model/EditorState.h"
#include "model/Hash.h"
#include "model/Presets.h"
#include "model/UndoHistory.h"
#include "support/TempAppData.h"
#include "ui/FrameGlobals.h"
#include "ui/MainFrame.h"
#include "ui/MainMenu.h"
#include "ui/routing/RoutePresetDialogs.h"

namespace {

using namespace Tavrin;

// The code point of a one-glyph UTF-8 text (0 for "").
unsigned CodePoint(const char* utf8)
{
    // Read as unsigned bytes: where char is signed, a lead byte such as 0xEF would be negative and
    // pass the one-byte check below.
    const auto* s = reinterpret_cast<const unsigned char*>(utf8);
    if (s[0] == 0)
        return 0;
    if (s[0] < 0x80)
        return s[0];
    if ((s[0] & 0xE0) == 0xC0)
        return ((s[0] & 0x1Fu) << 6) | (s[1] & 0x3Fu);
    // Everything else is taken as a three-byte sequence, so the text must not hold a longer one.
    // Bytes EF 85 9B give 0xF000 + 0x140 + 0x1B = 0xF15B, the glyph of menu.file.
    return ((s[0] & 0x0Fu) << 12) | ((s[1] & 0x3Fu) << 6) | (s[2] & 0x3Fu);
}

class MainMenuTest : public ::testing::Test {
protected:
    void SetUp() override { Reset(); }
    // The URL opener and the web page addresses are put back here but not in SetUp. This matters
    // for the opener, because a test installs a lambda that refers to its own local vector, which
    // is gone once the test body returns.
    void TearDown() override
    {
        Reset();
        Platform::ResetForTesting();
        WebPages::ResetForTesting();
    }
    static void Reset()
    {
        ProgramState::ResetForTesting();
        UndoHistory::ResetForTesting();
        Presets::ResetForTesting();
        RoutePresetDialogs::ResetForTesting();
        MainFrame::ResetForTesting();
        g_editorState = EditorState{};
    }

    // (menu, entry) of the entry with the label key.
    static std::pair<std::size_t, std::size_t> Find(const std::string& key)
    {
        // Scans in model order and returns the first match. Separators have an empty label key, so
        // a real key does not land on one.
        const std::vector<Menu>& model = GetMainMenuModel();
        for (std::size_t m = 0; m < model.size(); ++m)
            for (std::size_t e = 0; e < model[m].entries.size(); ++e)
                if (model[m].entries[e].labelKey == key)
                    return {m, e};
        // Records the failure without ending the test, since a fatal assertion cannot be used in a
        // function that returns a value. The pair returned is out of range, which
        // InvokeMainMenuEntry ignores, but a caller that indexes the model itself needs a key that
        // exists.
        ADD_FAILURE() << "no entry " << key;
        return {99, 99};
    }
    static void Invoke(const std::string& key)
    {
        const auto [m, e] = Find(key);
        InvokeMainMenuEntry(m, e);
    }

    // As a fixture member it is constructed before SetUp and destroyed after TearDown, so both
    // resets run while it exists.
    TavrinTest::TempAppData appData;
};

// The table below spells out the full model, so adding, moving or re-keying an entry has to be
// matched here. The other tests rely on this order where they step from one entry to its
// neighbour.
TEST_F(MainMenuTest, ModelHoldsTheMenusAndEntriesInOrder)
{
    struct Row {
        const char* key; // "-" for a separator
        unsigned glyph;
        const char* symbol;
        const char* shortcut;
        MenuEntryKind kind;
        // True for settings, quit and about, the entries that the native bar gathers under the
        // application's own menu.
        bool appMenu;
    };
    constexpr auto A = MenuEntryKind::Action;
    constexpr auto S = MenuEntryKind::Selectable;
    constexpr auto Sep = MenuEntryKind::Separator;
    struct MenuRow {
        const char* titleKey;
        unsigned glyph;
        const char* symbol;
        std::vector<Row> entries;
    };
    const std::vector<MenuRow> expected = {
        {"menu.file", 0xF15B, "doc",
         {{"menu.new_routes", 0xE494, "doc.badge.plus", "N", A, false},
          {"-", 0, nullptr, "", Sep, false},
          {"menu.open_routes", 0xF07C, "folder", "O", A, false},
          {"menu.open_recent", 0xF1DA, "clock.arrow.circlepath", "Shift+O", A, false},
          {"-", 0, nullptr, "", Sep, false},
          {"menu.save_routes", 0xF0C7, "square.and.arrow.down", "S", A, false},
          {"-", 0, nullptr, "", Sep, false},
          {"menu.settings", 0xF013, "gearshape", ",", S, true},
          {"-", 0, nullptr, "", Sep, false},
          {"menu.quit", 0xF52B, "power", "Q", A, true}}},
        {"menu.edit", 0xF305, "pencil.and.outline",
         {{"menu.undo", 0xF0A8, "arrow.uturn.backward", "Z", A, false},
          {"menu.redo", 0xF0A9, "arrow.uturn.forward", "Y", A, false}}},
        {"menu.views", 0xF2D0, "macwindow",
         {{"menu.midi_ports", 0xF1E6, "cable.connector", "1", S, false},
          {"menu.routing", 0xF4D7, "arrow.triangle.branch", "2", S, false},
          {"-", 0, nullptr, "", Sep, false},
          {"menu.keyboard", 0xF11C, "keyboard", "3", S, false},
          {"menu.global_scale", 0xF001, "music.note", "4", S, false},
          {"menu.visualizer", 0xF83E, "waveform", "5", S, false},
          {"-", 0, nullptr, "", Sep, false},
          {"menu.remote_control", 0xF11B, "gamecontroller", "7", S, false}}},
        {"menu.layout", 0xF009, "square.grid.2x2",
         {{"menu.restore_default_layout", 0xF0DB, "rectangle.split.2x1", "", A, false},
          {"menu.restore_default_window_size", 0xF2D2, "macwindow.on.rectangle", "", A, false}}},
        {"menu.help", 0xF05A, "info.circle",
         {{"menu.about", 0xF05A, "info.circle", "", A, true},
          {"menu.welcome", 0xF135, "sparkles", "", A, false},
          {"-", 0, nullptr, "", Sep, false},
          {"about.homepage", 0xF015, "house", "", A, false},
          {"welcome.documentation", 0xF518, "book", "", A, false},
          {"-", 0, nullptr, "", Sep, false},
          {"menu.log", 0xF120, "terminal", "8", S, false}}},
    };

    const std::vector<Menu>& model = GetMainMenuModel();
    EXPECT_EQ(&model, &GetMainMenuModel()) << "one model for the whole run";
    // Fatal, because the loop indexes expected by the model's size; the entry count below is fatal
    // for the same reason.
    ASSERT_EQ(model.size(), expected.size());
    for (std::size_t m = 0; m < model.size(); ++m) {
        SCOPED_TRACE(expected[m].titleKey);
        EXPECT_EQ(model[m].titleKey, expected[m].titleKey);
        EXPECT_EQ(CodePoint(model[m].icon.glyph), expected[m].glyph);
        EXPECT_STREQ(model[m].icon.symbolName, expected[m].symbol);
        ASSERT_EQ(model[m].entries.size(), expected[m].entries.size());
        for (std::size_t e = 0; e < model[m].entries.size(); ++e) {
            const MenuEntry& entry = model[m].entries[e];
            const Row& row = expected[m].entries[e];
            SCOPED_TRACE(row.key);
            // The "-" exists in this table alone; in the model a separator's label key is empty.
            EXPECT_EQ(entry.labelKey, row.kind == Sep ? "" : row.key);
            // CodePoint reads through the pointer, so null must stop the test. A separator has an
            // empty glyph text instead, which decodes to 0.
            ASSERT_NE(entry.icon.glyph, nullptr);
            EXPECT_EQ(CodePoint(entry.icon.glyph), row.glyph);
            if (row.symbol == nullptr)
                EXPECT_EQ(entry.icon.symbolName, nullptr);
            else
                EXPECT_STREQ(entry.icon.symbolName, row.symbol);
            EXPECT_EQ(entry.shortcut, row.shortcut);
            EXPECT_EQ(entry.kind, row.kind);
            EXPECT_EQ(entry.appMenu, row.appMenu);
            // The casts here and below ask whether a callback is present, not what it returns. The
            // results are checked by the invocation test.
            EXPECT_EQ(static_cast<bool>(entry.checked), row.kind == S);
            EXPECT_EQ(static_cast<bool>(entry.action), row.kind != Sep);
            // The web entries are there only where there is a page to open.
            EXPECT_EQ(static_cast<bool>(entry.visible), row.key == std::string("about.homepage")
                                                            || row.key == std::string("welcome.documentation"));
            EXPECT_EQ(static_cast<bool>(entry.enabled), row.key == std::string("menu.undo")
                                                            || row.key == std::string("menu.redo"));
        }
    }
}

TEST_F(MainMenuTest, BarBuiltFromTheModelShowsTheNativeMenus)
{
    const std::vector<Menu>& model = GetMainMenuModel();
    // The name passed here becomes the title of the first menu, which has no entry in the model.
    const MenuBridge::MenuBar bar = MenuBridge::BuildMenuBar(model, "Tavrin Pro");
    std::vector<std::vector<std::string>> menus;
    for (const MenuBridge::TopMenu& menu : bar.menus) {
        // The application menu has a literal title and no key, so its title stands in for the key.
        std::vector<std::string> keys{menu.titleKey.empty() ? menu.title : menu.titleKey};
        for (const MenuBridge::ItemRef& item : menu.items)
            keys.push_back(item.separator ? "-" : model[item.menuIndex].entries[item.entryIndex].labelKey);
        menus.push_back(keys);
    }
    // Moving entries out must not leave stray separators. File has four in the model; with
    // settings and quit gone, the two after menu.save_routes would trail at the end and are
    // dropped, leaving two. The application menu gets its own separators and puts about first,
    // though the model lists it last of the three.
    const std::vector<std::vector<std::string>> expected = {
        {"Tavrin Pro", "menu.about", "-", "menu.settings", "-", "menu.quit"},
        {"menu.file", "menu.new_routes", "-", "menu.open_routes", "menu.open_recent", "-", "menu.save_routes"},
        {"menu.edit", "menu.undo", "menu.redo"},
        {"menu.views", "menu.midi_ports", "menu.routing", "-", "menu.keyboard", "menu.global_scale",
         "menu.visualizer", "-", "menu.remote_control"},
        {"menu.layout", "menu.restore_default_layout", "menu.restore_default_window_size"},
        {"menu.help", "menu.welcome", "-", "about.homepage", "welcome.documentation", "-", "menu.log"},
    };
    EXPECT_EQ(menus, expected);
}

TEST_F(MainMenuTest, InvocationsDoWhatTheEntrySaysAndNothingElse)
{
    const std::vector<Menu>& model = GetMainMenuModel();
    std::vector<std::string> opened;
    // Collects the addresses so that the test can count them and compare their order.
    Platform::SetUrlOpenerForTesting([&](const std::string& url) {
        opened.push_back(url);
        return true;
    });

    // Out of range and separators do nothing at all.
    const EditorState before = g_editorState;
    InvokeMainMenuEntry(model.size(), 0);
    InvokeMainMenuEntry(0, model[0].entries.size());
    // The largest 64-bit values catch a bounds check that adds one to the index, which would wrap
    // to 0, or narrows it to a signed type, which would give -1.
    InvokeMainMenuEntry(~std::uint64_t{0}, ~std::uint64_t{0});
    // Entry 1 of the first menu is the separator after menu.new_routes.
    InvokeMainMenuEntry(0, 1);
    EXPECT_EQ(g_editorState, before);

    // With nothing edited since the load, undo and redo are disabled and
    // inert.
    g_routes = {Route{}};
    // Records the one-route set as the starting step, which leaves the stack index at 1.
    RecordRoutesUndoStep(HashAllRoutes(false), 1000);
    const auto [edit, undo] = Find("menu.undo");
    EXPECT_FALSE(model[edit].entries[undo].enabled());
    // Redo directly follows undo in the model, hence undo + 1 here and below.
    EXPECT_FALSE(model[edit].entries[undo + 1].enabled());
    // Invoked although disabled: the call does not go through a drawn menu, so greying out alone
    // would not make it inert.
    Invoke("menu.undo");
    Invoke("menu.redo");
    EXPECT_EQ(g_routes.size(), 1u);
    EXPECT_EQ(g_undoRedoStackIndex, 1u);

    // The first edit after the load, before any frame has recorded it, is
    // undone at once; redo brings it back. Redo is off while an edit waits:
    // it would only record it.
    g_routes.clear();
    // Nothing was recorded since the last check and just g_routes changed, so the answer has to
    // come from the live routes and not from the stack index alone.
    EXPECT_TRUE(model[edit].entries[undo].enabled());
    Invoke("menu.undo");
    EXPECT_EQ(g_routes.size(), 1u) << "the first edit was not undone";
    EXPECT_FALSE(model[edit].entries[undo].enabled());
    EXPECT_TRUE(model[edit].entries[undo + 1].enabled());
    g_routes.push_back(Route{});
    EXPECT_FALSE(model[edit].entries[undo + 1].enabled()) << "redo would drop this edit";
    // Taking the extra route away makes the set equal to the undone state again, and redo works
    // once more. A waiting edit is thus judged by content, not by a flag that a change sets.
    g_routes.pop_back();
    Invoke("menu.redo");
    EXPECT_TRUE(g_routes.empty());

    // New routes empties the set, an empty one stays empty.
    g_routes = {Route{}, Route{}};
    Invoke("menu.new_routes");
    EXPECT_TRUE(g_routes.empty());
    Invoke("menu.new_routes");
    EXPECT_TRUE(g_routes.empty());

    // Save: an empty name becomes "Default", a set one is kept.
    Invoke("menu.save_routes");
    EXPECT_STREQ(g_routePresetName, "Default");
    EXPECT_TRUE(g_saveRoutesDialogVisible);
    // Replaces the "Default" left by the first save, so the second save meets a name that is
    // already set.
    std::strcpy(g_routePresetName, "Live set");
    Invoke("menu.save_routes");
    EXPECT_STREQ(g_routePresetName, "Live set");

    // Open empties the filter and asks for a fresh list.
    std::strcpy(g_routePresetFilter, "old");
    // Filter and flag both start at values that the entry has to change, so the checks cannot pass
    // by default.
    g_refreshRoutePresetList = true;
    Invoke("menu.open_routes");
    EXPECT_STREQ(g_routePresetFilter, "");
    EXPECT_FALSE(g_refreshRoutePresetList);
    EXPECT_TRUE(g_loadRoutesDialogVisible);

    std::strcpy(g_previousRouteFilter, "old");
    Invoke("menu.open_recent");
    EXPECT_STREQ(g_previousRouteFilter, "");
    EXPECT_TRUE(g_previousRoutesDialogVisible);

    // A view entry toggles its flag; twice restores it; the mark follows.
    for (const char* key : {"menu.midi_ports", "menu.log", "menu.settings"}) {
        const auto [m, e] = Find(key);
        // Reads the starting state instead of assuming it, as these views need not share the same
        // default.
        const bool initial = model[m].entries[e].checked();
        InvokeMainMenuEntry(m, e);
        EXPECT_NE(model[m].entries[e].checked(), initial) << key;
        InvokeMainMenuEntry(m, e);
        EXPECT_EQ(model[m].entries[e].checked(), initial) << key;
    }
    // Sets the field directly, which ties the entry to this very flag; the loop above just
    // compares the mark with itself.
    g_editorState.visualizerVisible = false;
    Invoke("menu.visualizer");
    EXPECT_TRUE(g_editorState.visualizerVisible);

    // One-shot requests for the next frame.
    Invoke("menu.restore_default_layout");
    // The test draws no frame, so the request is still set when it is checked.
    EXPECT_TRUE(g_restoreDefaultDockLayout);
    Invoke("menu.about");
    EXPECT_TRUE(g_showAboutWindow);
    Invoke("menu.welcome");
    EXPECT_TRUE(g_showWelcomeDialog);

    // The placeholder web page is hidden and opens nothing; the
    // documentation is the README until a site is named.
    const auto [help, homepage] = Find("about.homepage");
    const MenuEntry& documentation = model[help].entries[homepage + 1];
    ASSERT_EQ(documentation.labelKey, "welcome.documentation");
    // Starts from the default addresses, which SetUp does not restore.
    WebPages::ResetForTesting();
    EXPECT_FALSE(model[help].entries[homepage].visible());
    EXPECT_TRUE(documentation.visible());
    // The hidden entry is invoked all the same, and the count of one below shows that it added no
    // address.
    Invoke("about.homepage");
    Invoke("welcome.documentation");
    ASSERT_EQ(opened.size(), 1u);
    // Searching backwards from position 0 can match at the start alone, so this is a prefix test.
    EXPECT_EQ(opened[0].rfind("file:///", 0), 0u);
    EXPECT_TRUE(opened[0].ends_with("/README.md")) << opened[0];
    WebPages::SetProductPageUrl("https://tavrin.example.org/");
    WebPages::SetDocumentationUrl("https://tavrin.example.org/docs/");
    // The same model object now answers differently, so visibility is worked out when asked and
    // not stored when the model is built.
    EXPECT_TRUE(model[help].entries[homepage].visible());
    Invoke("about.homepage");
    Invoke("welcome.documentation");
    // The first element is compared with itself; the check fixes the two new addresses, their
    // order and the total of three.
    EXPECT_EQ(opened, (std::vector<std::string>{opened[0], "https://tavrin.example.org/",
                                                "https://tavrin.example.org/docs/"}));
}

} // namespace
