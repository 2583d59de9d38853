/*
 * Checks the preset icon tables, the name and text helpers, and the modal popup that saves a
 * preset. The plain tests call the helpers directly, while the fixture draws the popup in a host
 * window and works it with clicks and typed text. Its Modal callback shares the fixture's name,
 * metadata, state and open flag with the popup, so a test sets them, runs some frames and reads
 * the outcome from the same fields. A counting save callback, whose answer the test chooses, shows
 * when a save was asked for and whether the popup may close.
 */
#include "ui/WidgetTestSupport.h"

#include "support/ItemProbeSupport.h"
#include "ui/IconGlyphs.h"
#include "ui/routing/PresetSavePopup.h"

#include <SDL_scancode.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using TavrinTest::ProbeCenter;

TEST(PresetIcons, IndexByExactIdWithTheStarForAnythingElse)
{
    const struct {
        const char* id;
        std::size_t index;
    } cases[] = {
        {"star", 0}, {"heart", 1}, {"chess_knight", 30}, {"bell", 37},
        // The default id, unknown and missing ids, other case: the star.
        {"sliders", 0}, {"", 0}, {"Bell", 0}, {"bell ", 0}, {"no-such-icon", 0},
    };
    // Lookup neither trims nor folds case, so "bell " and "Bell" miss although "bell" is entry 37.
    // A miss gives 0, the star's own index, so callers get a usable index but cannot tell a miss
    // from the star.
    for (const auto& c : cases)
        EXPECT_EQ(PresetIconIndex(c.id), c.index) << c.id;
    // The three tables line up: every id finds itself, every key names it.
    for (std::size_t i = 0; i < kPresetIconCount; ++i) {
        // This also proves the ids distinct: with a duplicate, one of the two positions would get
        // the other's index. An icon added to one table needs an entry at the same position in the
        // other two.
        EXPECT_EQ(PresetIconIndex(kPresetIconIds[i]), i);
        EXPECT_EQ(std::string(kPresetIconLabelKeys[i]), std::string("preset.icon.") + kPresetIconIds[i]);
        EXPECT_EQ(std::strlen(kPresetIcons[i]), 3u) << i; // one code point of the icon font
    }
}

// The size includes the terminator, so 128 leaves 127 bytes of text. A character that does not fit
// whole is dropped: "ab" plus a three-byte character needs 5 bytes, a buffer of 4 has room for 3,
// and the result is "ab". Size 1 holds just the terminator.
TEST(PresetIcons, CopyTextCutEndsOnACharacterBoundary)
{
    const std::string e = "\xC3\xA9";       // two bytes
    const std::string yen = "\xE5\x86\x86"; // three bytes
    const struct {
        std::string text;
        std::size_t size;
        std::string expected;
    } cases[] = {
        {"Default", 128, "Default"},
        {std::string(200, 'a'), 128, std::string(127, 'a')},
        // 63 x two bytes = 126 bytes fit; the 64th would end at byte 128.
        {[&] { std::string s; for (int i = 0; i < 100; ++i) s += e; return s; }(), 128,
         [&] { std::string s; for (int i = 0; i < 63; ++i) s += e; return s; }()},
        // 'a' + 42 x three bytes = 127 bytes exactly.
        {"a" + [&] { std::string s; for (int i = 0; i < 50; ++i) s += yen; return s; }(), 128,
         "a" + [&] { std::string s; for (int i = 0; i < 42; ++i) s += yen; return s; }()},
        {"ab" + yen, 4, "ab"},
        {"", 8, ""},
        {"abc", 1, ""},
    };
    for (const auto& c : cases) {
        // Filled with 'x' instead of zeros, so a copy that forgot its terminator would not pass by
        // luck.
        std::vector<char> buffer(c.size, 'x');
        CopyTextCut(buffer.data(), buffer.size(), c.text);
        EXPECT_EQ(std::string(buffer.data()), c.expected) << c.text.size() << " bytes into " << c.size;
    }
}

// Holds everything the popup reads and writes, because the draw callback refers to these fields
// through this and is run over many frames.
class PresetSavePopupTest : public TavrinTest::WidgetTest {
protected:
    void SetUp() override
    {
        WidgetTest::SetUp();
        // Held by pointer so that the probe starts after the base set-up and ends before the base
        // teardown; a plain member would span both.
        probe = std::make_unique<TavrinTest::ItemProbeScope>();
    }
    void TearDown() override
    {
        probe.reset();
        WidgetTest::TearDown();
    }

    // The modal popup as the route-set save dialog uses it, drawn each frame
    // inside a host window.
    std::function<void()> Modal()
    {
        return InWindow(ImVec2(0, 0), ImVec2(1280, 800), [this] {
            // ImGui's popup stack is changed inside a frame and before the popup is drawn. Level 0
            // closes every open popup, and false leaves the focus where it is.
            if (closeAll) {
                ImGui::ClosePopupToLevel(0, false);
                closeAll = false;
            }
            // The callback's return value decides the popup's fate: true lets it close and clear
            // open, false keeps it up.
            DrawPresetSavePopup("Save###save_test", "###name", name, sizeof name, metadata,
                                [this] {
                                    ++saveCalls;
                                    return saveResult;
                                },
                                "common.save_tooltip", true, &open, state);
        });
    }

    static bool AnyPopupOpen()
    {
        // With these two flags ImGui searches the whole popup stack for any popup and ignores the
        // name.
        return ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
    }

    std::unique_ptr<TavrinTest::ItemProbeScope> probe;
    char name[128] = "Live Set";
    Tavrin::PresetMetadata metadata;
    PresetSavePopupState state;
    bool open = false;
    // One-shot request: Modal clears it in the frame that acts on it. Tests also set open to
    // false, or the popup would be asked for again.
    bool closeAll = false;
    bool saveResult = true;
    int saveCalls = 0;
};

TEST(PresetIcons, PickerItemsAreLocalisedAndFilterByName)
{
    // There is no fixture here, so the test prepares the UI state and language itself. The labels
    // below are the English ones, and both resets at the end undo this for the tests that follow.
    TavrinTest::ResetUiFoundation();
    Tavrin::Localization::ResetForTesting();
    ASSERT_TRUE(Tavrin::Localization::Load("en-US"));
    const std::vector<FilteredPopupItem> items = PresetIconPickerItems();
    ASSERT_EQ(items.size(), kPresetIconCount);
    for (std::size_t i = 0; i < items.size(); ++i) {
        // The id is the position in the icon tables, so a picked item leads straight back to its
        // glyph and stored id.
        EXPECT_EQ(items[i].id, static_cast<std::int64_t>(i));
        EXPECT_EQ(items[i].icon, kPresetIcons[i]);
        EXPECT_TRUE(items[i].useIconColor);
        EXPECT_TRUE(items[i].group.empty());
    }
    const auto matching = [&](const char* filter) {
        std::vector<std::int64_t> ids;
        for (const FilteredPopupItem& item : items)
            if (FilteredPopupItemMatches(item, filter))
                ids.push_back(item.id);
        return ids;
    };
    // "bolt" is shown as "Lightning", the knight's id is "chess_knight".
    EXPECT_EQ(matching("lightning"), std::vector<std::int64_t>{7});
    EXPECT_EQ(matching("KNIGHT"), std::vector<std::int64_t>{30});
    // The filter sees just the shown label. Stored ids such as "bolt" and "chess_knight" find
    // nothing when they differ from the wording on screen.
    EXPECT_TRUE(matching("bolt").empty());
    EXPECT_TRUE(matching("chess_").empty());
    Tavrin::Localization::ResetForTesting();
    TavrinTest::RestoreUiFoundation();
}

TEST(PresetIcons, LoadPickerItemsShowIconColourAndGroup)
{
    std::vector<Tavrin::PresetInfo> infos(3);
    infos[0].name = "Piano";
    infos[0].metadata.group = "";
    infos[0].metadata.color = {0.25f, 0.5f, 0.75f};
    infos[1].name = "Pads";
    infos[1].metadata.group = "Live";
    infos[1].metadata.icon = "bell";
    // ImGui normally hides a label's text from "##" on, so the item has to keep the full name for
    // the row to show it.
    infos[2].name = "Odd##name";
    infos[2].metadata.icon = "unknown";
    const std::vector<FilteredPopupItem> items = BuildPresetPopupItems(infos);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].label, "Piano");
    EXPECT_EQ(items[0].group, "Default");
    EXPECT_EQ(items[0].icon, kPresetIcons[0]); // "sliders" shows the star
    EXPECT_EQ(items[0].iconColor.x, 0.25f);
    EXPECT_EQ(items[0].iconColor.y, 0.5f);
    EXPECT_EQ(items[0].iconColor.z, 0.75f);
    EXPECT_EQ(items[0].iconColor.w, 1.0f);
    EXPECT_EQ(items[1].group, "Live");
    EXPECT_EQ(items[1].icon, kPresetIcons[37]);
    EXPECT_EQ(items[2].label, "Odd##name");
    EXPECT_EQ(items[2].icon, kPresetIcons[0]);
    for (const FilteredPopupItem& item : items) {
        // Unlike the icon picker's items, these carry no index in their id. Order is the link:
        // items[i] is built from infos[i].
        EXPECT_EQ(item.id, 0);
        EXPECT_TRUE(item.useIconColor);
    }
}

// Trimming comes before the check for control characters: "\tKeys\n" becomes "Keys", while "A\tB"
// still has a tab inside and falls back to "Default". The long group is 200 bytes and is cut to 63
// two-byte characters, 126 bytes, since a 64th would leave no room for the terminator in 128.
TEST_F(PresetSavePopupTest, OpeningFocusesTheNameAndLoadsTheNormalisedGroup)
{
    std::string longGroup;
    for (int i = 0; i < 100; ++i)
        longGroup += "\xC3\xA9";
    std::string longCut;
    for (int i = 0; i < 63; ++i)
        longCut += "\xC3\xA9";
    const struct {
        std::string group;
        std::string expected;
    } cases[] = {
        {"  Live  ", "Live"}, {"", "Default"},          {"   ", "Default"}, {"A\tB", "Default"},
        {"Stage\x7F", "Default"}, {"\tKeys\n", "Keys"}, {longGroup, longCut},
    };
    const auto draw = Modal();
    for (const auto& c : cases) {
        metadata.group = c.group;
        open = true;
        // Opening and focusing are spread over frames: ImGui honours a keyboard focus request only
        // in a later frame than the one that made it.
        ui->Frames(3, draw);
        ASSERT_TRUE(open);
        EXPECT_EQ(std::string(state.groupName), c.expected) << c.group;
        // While open the metadata follows the group field.
        EXPECT_EQ(metadata.group, c.expected) << c.group;
        // The name field has the keyboard.
        const ItemProbe::Item* field = ItemProbe::Find("preset_name");
        // Stops the test here on a missing field, since the next line dereferences the pointer.
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(ImGui::GetActiveID(), field->id) << c.group;

        // Each case needs a fresh opening, because the group is loaded when the popup opens.
        // Without a full close the next case would still see the previous group.
        open = false;
        closeAll = true;
        ui->Frames(2, draw);
        EXPECT_FALSE(AnyPopupOpen());
    }
}

TEST_F(PresetSavePopupTest, AFailedSaveKeepsThePopupOpenAndASuccessfulOneClosesIt)
{
    const auto draw = Modal();
    open = true;
    ui->Frames(3, draw);
    saveResult = false;
    ui->Click(ProbeCenter("preset_save_button"), draw);
    EXPECT_EQ(saveCalls, 1);
    EXPECT_TRUE(open);
    EXPECT_TRUE(AnyPopupOpen());
    EXPECT_STREQ(name, "Live Set");

    saveResult = true;
    ui->Click(ProbeCenter("preset_save_button"), draw);
    EXPECT_EQ(saveCalls, 2);
    // The flag drops within the click itself; ImGui's own popup stack is checked after two more
    // frames.
    EXPECT_FALSE(open);
    ui->Frames(2, draw);
    EXPECT_FALSE(AnyPopupOpen());
    // Closed, it shows nothing and saves nothing.
    EXPECT_EQ(saveCalls, 2);
}

// The first matching problem wins, so the order of checks shows in the results: " \t " counts as
// empty despite its tab, and "../outside" is reported for its slash, not its dots. A null result
// means the name is usable.
TEST(PresetNames, OnlyNamesThatCanBeAFileAreOffered)
{
    const struct {
        std::string name;
        const char* problem;
    } cases[] = {
        {"", "preset.name_empty"},
        {"   ", "preset.name_empty"},
        {" \t ", "preset.name_empty"},
        {".", "preset.name_dots"},
        {"..", "preset.name_dots"},
        {"a/b", "preset.name_slash"},
        {"/", "preset.name_slash"},
        {"../outside", "preset.name_slash"},
        {"Tab\tName", "preset.name_control_characters"},
        {"Bell\x07", "preset.name_control_characters"},
        {"Del\x7F", "preset.name_control_characters"},
        // Names a file can have, odd ones included.
        {"Live Set", nullptr},
        {" Padded ", nullptr},
        {"...", nullptr},
        {".hidden", nullptr},
        {"AC\\DC", nullptr},
        {"\xE5\xA4\x9C", nullptr},
    };
    for (const auto& c : cases) {
        const char* problem = PresetNameProblemKey(c.name);
        // Null becomes "-" because a std::string cannot be built from a null pointer, and
        // comparing the raw pointers would compare addresses instead of text.
        EXPECT_EQ(problem == nullptr ? std::string("-") : std::string(problem),
                  c.problem == nullptr ? std::string("-") : std::string(c.problem))
            << '"' << c.name << '"';
    }
}

TEST_F(PresetSavePopupTest, SaveWaitsForANameThatCanBeAFileAndSaysWhy)
{
    const auto draw = Modal();
    open = true;
    ui->Frames(3, draw);
    // The fixture's default name is valid, so this first opening shows no problem line. It proves
    // that the line seen in the loop comes from the names set there.
    ASSERT_FALSE(ItemProbe::DrawnInLastFrame("preset_name_problem"));
    open = false;
    closeAll = true;
    ui->Frames(2, draw);

    const struct {
        const char* name;
        const char* reason;
    } cases[] = {
        {"", "Type a name to save."},
        {"  ", "Type a name to save."},
        {"..", "A name cannot be \".\" or \"..\"."},
        {"a/b", "A name cannot contain \"/\"."},
    };
    for (const auto& c : cases) {
        // As a site opens it with a name filled in.
        std::snprintf(name, sizeof name, "%s", c.name);
        open = true;
        ui->Frames(3, draw);
        ASSERT_TRUE(ItemProbe::DrawnInLastFrame("preset_name_problem")) << c.name;
        ui->Click(ProbeCenter("preset_save_button"), draw);
        // The count is never reset, so 0 here covers this case and those before it.
        EXPECT_EQ(saveCalls, 0) << c.name;
        EXPECT_TRUE(open) << c.name;
        // The reason, localised, beside the disabled button: the line is as
        // wide as the warning sign and the English text.
        const std::string line = std::string(Icons::kTriangleExclamation) + " " + c.reason;
        // The probe records rectangles and not text, so the wording is checked through its width,
        // with half a pixel of tolerance.
        EXPECT_NEAR(ItemProbe::Find("preset_name_problem")->rect.GetWidth(), ImGui::CalcTextSize(line.c_str()).x, 0.5f)
            << c.name;
        EXPECT_STREQ(name, c.name);
        // The last case, "a/b", is left open so that the steps after the loop can correct its name
        // in place.
        if (&c != &cases[std::size(cases) - 1]) {
            open = false;
            closeAll = true;
            ui->Frames(2, draw);
        }
    }

    // Typing a good name offers Save again, and the reason goes.
    ui->Click(ProbeCenter("preset_name"), draw);
    // Selects the whole field so that the typed text replaces "a/b" instead of adding to it. The
    // modifier is released first, or the text would arrive as a shortcut.
    ui->SetModifiers(true, false);
    ui->PressKey(SDL_SCANCODE_A, draw);
    ui->SetModifiers(false, false);
    ui->AddText("Night");
    ui->Frames(2, draw);
    EXPECT_STREQ(name, "Night");
    EXPECT_FALSE(ItemProbe::DrawnInLastFrame("preset_name_problem"));
    ui->Click(ProbeCenter("preset_save_button"), draw);
    EXPECT_EQ(saveCalls, 1);
    EXPECT_FALSE(open);
}

TEST_F(PresetSavePopupTest, ChoicesStayInTheMetadataWhenClosedWithoutSaving)
{
    const auto draw = Modal();
    metadata.group = "Default";
    open = true;
    ui->Frames(3, draw);

    // The icon picker: its filter matches the shown names.
    ui->Click(ProbeCenter("preset_icon_button"), draw);
    ui->AddText("lightning");
    ui->Frames(2, draw);
    // The 7 is the item's id, its index in the icon tables, and not its place in the filtered
    // list, where it is the sole match.
    ui->Click(ProbeCenter("filtered_popup_row", 7), draw);
    // The metadata stores the language-independent id, although the user searched for and saw
    // "Lightning".
    EXPECT_EQ(metadata.icon, "bolt");

    // The group popup.
    ui->Click(ProbeCenter("preset_group_button"), draw);
    ui->Frames(1, draw);
    ui->SetModifiers(true, false);
    ui->PressKey(SDL_SCANCODE_A, draw);
    ui->SetModifiers(false, false);
    ui->AddText("  Stage  ");
    ui->Frames(1, draw);
    ui->Click(ProbeCenter("preset_group_ok"), draw);
    // The padded text is trimmed on OK, in line with the normalising done when the popup opens.
    EXPECT_EQ(metadata.group, "Stage");

    // The title bar's close button: no save, the choices stay.
    ImGuiWindow* modal = ImGui::FindWindowByName("Save###save_test");
    ASSERT_NE(modal, nullptr);
    const ImRect title = modal->TitleBarRect();
    const float fontSize = ImGui::GetFontSize();
    // ImGui draws the close button one font size wide at the right end of the title bar, inside
    // the frame padding. With a right edge at 600, padding 4 and font size 16, its centre is at
    // 600 - 4 - 8 = 588.
    ui->Click(ImVec2(title.Max.x - ImGui::GetStyle().FramePadding.x - fontSize * 0.5f, title.GetCenter().y), draw);
    EXPECT_FALSE(open);
    EXPECT_EQ(saveCalls, 0);
    ui->Frames(2, draw);
    EXPECT_FALSE(AnyPopupOpen());
    // Choices are written to the metadata as they are made, not on saving, so closing has nothing
    // to roll back.
    EXPECT_EQ(metadata.icon, "bolt");
    EXPECT_EQ(metadata.group, "Stage");
}

} // namespace
