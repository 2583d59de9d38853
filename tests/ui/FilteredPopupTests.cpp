/*
 * Checks a searchable popup list at three levels: plain functions for matching and text, the
 * measured sizes, and whole interactions drawn over several frames. The interactive tests hand a
 * draw lambda to the ui harness, which runs it once per frame; the lambda copies results such as
 * positions, open state and picks into captured variables, and the assertions read them between
 * frames. Input is therefore given first and checked only after later frames have run. Click
 * positions come from an earlier frame's layout, so the widget must have been drawn before it can
 * be clicked.
 */
#include "ui/WidgetTestSupport.h"

#include "ui/FilteredPopup.h"
#include "ui/ImGuiCompat.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

using TavrinTest::WidgetTest;

// Builds an entry with just the fields most tests need. Without a group argument the group is
// empty, and icon and useIconColor keep their defaults until a test sets them.
FilteredPopupItem Item(std::string label, std::int64_t id, std::string group = {})
{
    FilteredPopupItem item;
    item.label = std::move(label);
    item.id = id;
    item.group = std::move(group);
    return item;
}

TEST(FilteredPopupMatching, CaseInsensitiveBytesInLabelOrGroup)
{
    struct Case {
        const char* text;
        const char* needle;
        bool matches;
    };
    // The last text is written as two adjacent literals because A is a hex digit: in one literal
    // it would be read as part of the \xFE escape.
    const Case cases[] = {
        {"Nord Dark", "NORD", true},
        {"Nord Dark", "rd d", true},
        {"Nord", "Nord Dark", false}, // longer than the text
        {"abc", "", true},
        {"", "", true},
        {"", "a", false},
        {"caf\xC3\xA9", "\xC3\xA9", true},   // bytes above 127 compare as they are
        {"CAF\xC3\x89", "caf\xC3\xA9", false}, // no case folding beyond ASCII
        {"\xFF\xFE" "A", "a", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ContainsCaseInsensitive(c.text, c.needle), c.matches) << c.text << " / " << c.needle;

    const FilteredPopupItem mocha = Item("Mocha", 10, "Catppuccin");
    EXPECT_TRUE(FilteredPopupItemMatches(mocha, ""));
    // A null needle counts as an empty one, so it matches.
    EXPECT_TRUE(FilteredPopupItemMatches(mocha, nullptr));
    EXPECT_TRUE(FilteredPopupItemMatches(mocha, "MOC"));
    EXPECT_TRUE(FilteredPopupItemMatches(mocha, "catpp")); // the group alone
    // Label and group are searched separately, not as one joined string. Each word here would
    // match alone, but the needle spans both and so finds nothing.
    EXPECT_FALSE(FilteredPopupItemMatches(mocha, "Catppuccin Mocha"));

    FilteredPopupItem port = Item("Keys", 1);
    EXPECT_EQ(FilteredPopupItemText(port), "Keys");
    port.icon = "*";
    EXPECT_EQ(FilteredPopupItemText(port), "*  Keys");
    // With the colour flag set, the icon and its two separating spaces drop out of the text,
    // leaving the bare label.
    port.useIconColor = true;
    EXPECT_EQ(FilteredPopupItemText(port), "Keys");
}

TEST_F(WidgetTest, FilteredPopupMeasuresItsListAndWindow)
{
    ui->Frame([&] {
        const ImGuiStyle& style = ImGui::GetStyle();
        const float l = ImGui::GetTextLineHeight();
        // A row takes a text line plus the spacing below it. A list of n rows has only n - 1 gaps,
        // so the expected heights subtract one spacing: with a line of 16 and spacing of 4, three
        // rows give 3 * 20 - 4 = 56.
        const float row = l + style.ItemSpacing.y;
        const float heading = 2 * ImGuiCompat::SeparatorTextPadding().y + l + style.ItemSpacing.y;
        // The limits scale with the text height and are given for a line of 16. The width limits
        // apply to the whole window, so the padding on both sides comes off for the list: at a
        // line height of 16 and padding of 8 the minimum is 240 - 16 = 224. The height limit
        // applies to the list itself and loses no padding.
        const float minWidth = std::ceil(240.0f / 16 * l - 2 * style.WindowPadding.x);
        const float maxWidth = std::ceil(640.0f / 16 * l - 2 * style.WindowPadding.x);
        const float maxHeight = std::ceil(300.0f / 16 * l);
        const float charWidth = ImGui::CalcTextSize("a").x;

        std::vector<FilteredPopupItem> few = {Item("a", 1), Item("b", 2), Item("c", 3)};
        std::vector<FilteredPopupItem> many;
        for (int i = 0; i < 100; ++i)
            many.push_back(Item(std::string(30, 'm') + std::to_string(i), i));
        // The last entry returns to Alpha after Beta, so four entries need three headings: groups
        // are neither sorted nor merged.
        std::vector<FilteredPopupItem> grouped = {Item("a", 1, "Alpha"), Item("b", 2, "Alpha"),
                                                  Item("c", 3, "Beta"), Item("d", 4, "Alpha")};
        std::vector<FilteredPopupItem> wide = {Item(std::string(200, 'w'), 1)};

        struct Case {
            const char* name;
            const std::vector<FilteredPopupItem>* items;
            const char* filter;
            ImVec2 list;
        };
        // The widest labels end in two digits. "10" can stand for all of them as long as the
        // font's digits are equally wide.
        const float manyWidth = ImGui::CalcTextSize((std::string(30, 'm') + "10").c_str()).x;
        const Case cases[] = {
            {"short list: minimum width", &few, "", ImVec2(minWidth, 3 * row - style.ItemSpacing.y)},
            {"long list: capped, with a scrollbar", &many, "",
             ImVec2(std::ceil(std::max(minWidth, manyWidth + style.ScrollbarSize)), maxHeight)},
            {"filtered down: no scrollbar", &many, "m99", ImVec2(std::max(minWidth, std::ceil(manyWidth)), l)},
            {"a heading each time the group changes", &grouped, "",
             ImVec2(minWidth, 3 * heading + 4 * row - style.ItemSpacing.y)},
            {"a very long label: maximum width", &wide, "", ImVec2(maxWidth, l)},
            {"nothing matches: one row", &few, "zzz", ImVec2(minWidth, l)},
        };
        // These two checks guard the table's premises. If the long list fitted the minimum width,
        // the scrollbar's share would not show, and if the wide label fitted the maximum, the
        // upper limit would go untested.
        ASSERT_GT(manyWidth + style.ScrollbarSize, minWidth);
        ASSERT_GT(200 * charWidth, maxWidth);
        for (const Case& c : cases) {
            const FilteredPopupSizes sizes = MeasureFilteredPopup(*c.items, c.filter, "No matches");
            EXPECT_FLOAT_EQ(sizes.list.x, c.list.x) << c.name;
            EXPECT_FLOAT_EQ(sizes.list.y, c.list.y) << c.name;
            // The window adds its padding on both sides; in height it also adds the filter field,
            // one frame high, and the spacing between field and list.
            EXPECT_FLOAT_EQ(sizes.popup.x, sizes.list.x + 2 * style.WindowPadding.x) << c.name;
            EXPECT_FLOAT_EQ(sizes.popup.y, sizes.list.y + 2 * style.WindowPadding.y + ImGui::GetFrameHeight()
                                               + style.ItemSpacing.y)
                << c.name;
        }
        // The empty row's text sets the width when it is the widest.
        const std::string longEmpty(100, 'e');
        // The width of one "a" times 100 equals the width of 100 "e" characters only in a font
        // that gives both the same width.
        EXPECT_FLOAT_EQ(MeasureFilteredPopup({}, "", longEmpty.c_str()).list.x,
                        std::ceil(std::clamp(100 * charWidth, minWidth, maxWidth)));
    });
}

// The popup over frames: opened with a stale filter, it starts empty with
// the filter focused; the current row is centred; a click acts and closes.
class FilteredPopupFlow : public WidgetTest {
protected:
    void SetUp() override
    {
        // The base fixture is set up first. Ids equal row numbers, so current = 45 means "Row 45",
        // and the group changes once, at row 30.
        WidgetTest::SetUp();
        for (int i = 0; i < 60; ++i)
            items.push_back(Item("Row " + std::to_string(i), i, i < 30 ? "First" : "Second"));
        std::strcpy(filter, "stale");
    }

    // The returned callable captures this, so a test can change current, filter or requestOpen
    // between frames and the next frame picks it up. It must not outlive the fixture.
    std::function<void()> Draw()
    {
        return InWindow(ImVec2(0, 0), ImVec2(600, 700), [this] {
            if (requestOpen) {
                ImGui::OpenPopup("##filtered_popup"); // an opener that forgot to clear
                requestOpen = false;
            }
            // picked is overwritten on each frame, so it has to be read right after the frame in
            // which the click lands.
            picked = DrawFilteredPopup("##filtered_popup", items, filter, nullptr,
                                       [this](const FilteredPopupItem& item) {
                                           if (item.id != current)
                                               return false;
                                           // Called just before the row: the cursor is at its top.
                                           currentRowTop = ImGui::GetCursorScreenPos().y;
                                           ImGuiWindow* list = ImGui::GetCurrentWindow();
                                           listCentre = list->Pos.y + list->Size.y / 2;
                                           listLeft = list->Pos.x;
                                           rowSeen = true;
                                           return true;
                                       },
                                       [this](const FilteredPopupItem& item) { chosen = item.id; });
            // Asked in the same ID scope as the drawing call, so the string resolves to the same
            // popup.
            open = ImGui::IsPopupOpen("##filtered_popup");
        });
    }

    // Allows the middle of the row to be off by one text line: with a line of 16 and the list's
    // centre at 300, anything from 284 to 316 passes. Fails if the current row was not drawn since
    // rowSeen was last cleared.
    bool CurrentRowCentred() const
    {
        const float l = ImGui::GetTextLineHeight();
        return rowSeen && std::fabs(currentRowTop + l / 2 - listCentre) <= l;
    }

    std::vector<FilteredPopupItem> items;
    FilteredPopupFilter filter{};
    // Far enough from both ends of the 60 rows for scrolling to bring it to the middle; a row
    // close to an end could not be centred.
    std::int64_t current = 45;
    // No item has the id -1, so this value means nothing has been picked.
    std::int64_t chosen = -1;
    bool requestOpen = false;
    bool open = false;
    bool picked = false;
    // Stays true once set. A test that asks whether the row is drawn now must clear it first.
    bool rowSeen = false;
    float currentRowTop = 0;
    float listCentre = 0;
    float listLeft = 0;
};

TEST_F(FilteredPopupFlow, OpensEmptyFocusedAndCentredThenActsAndCloses)
{
    const auto draw = Draw();
    requestOpen = true;
    // Opening, focusing and scrolling settle over several frames. The positions are overwritten
    // each time, so the check below judges the last one.
    ui->Frames(3, draw);
    ASSERT_TRUE(open);
    EXPECT_STREQ(filter, "");
    EXPECT_TRUE(CurrentRowCentred());

    // Typing goes to the filter at once.
    ui->AddText("row 4");
    ui->Frames(2, draw);
    // This filter keeps "Row 4" and "Row 40" to "Row 49", so the current row 45 is among the
    // matches.
    EXPECT_STREQ(filter, "row 4");
    EXPECT_TRUE(rowSeen);

    // Close, move the current entry, reopen: empty filter, centred again.
    ui->Click(ImVec2(590, 690), draw); // outside the popup
    ASSERT_FALSE(open);
    current = 12;
    // Puts old text back so that reopening has something to clear; clearing rowSeen below makes
    // the centring check depend on the reopened list.
    std::strcpy(filter, "row 4");
    requestOpen = true;
    rowSeen = false;
    ui->Frames(3, draw);
    EXPECT_STREQ(filter, "");
    EXPECT_TRUE(CurrentRowCentred());

    // Click the current row: the action runs in that frame and the popup
    // closes.
    const ImVec2 rowPoint(listLeft + 20, currentRowTop + ImGui::GetTextLineHeight() / 2);
    // Moving, pressing and releasing each get their own frame, so that picked is read straight
    // after the release, before another frame overwrites it.
    ui->SetMousePos(rowPoint);
    ui->Frame(draw);
    ui->SetMouseButton(0, true);
    ui->Frame(draw);
    ui->SetMouseButton(0, false);
    ui->Frame(draw);
    EXPECT_TRUE(picked);
    EXPECT_EQ(chosen, 12);
    ui->Frame(draw);
    EXPECT_FALSE(open);
}

TEST_F(FilteredPopupFlow, NothingMatchingShowsOnlyTheDisabledRow)
{
    const auto draw = Draw();
    requestOpen = true;
    ui->Frames(2, draw);
    ui->AddText("no such row");
    ui->Frames(2, draw);
    ASSERT_STREQ(filter, "no such row");
    // The unfiltered frames have already set this, so it is cleared and one more frame is drawn to
    // show that the filtered list leaves the current row out.
    rowSeen = false;
    ui->Frame(draw);
    EXPECT_FALSE(rowSeen);
    // Clicking the empty row neither acts nor closes.
    ImGuiWindow* popup = ImGui::GetCurrentContext()->OpenPopupStack.back().Window;
    ASSERT_NE(popup, nullptr);
    // The list starts below the top padding, the filter field and one spacing: with a popup at
    // 100, padding 8, field 22 and spacing 4, at 134.
    const float listTop = popup->Pos.y + popup->WindowPadding.y + ImGui::GetFrameHeight()
                          + ImGui::GetStyle().ItemSpacing.y;
    ui->Click(ImVec2(popup->Pos.x + 40, listTop + ImGui::GetTextLineHeight() / 2), draw);
    EXPECT_EQ(chosen, -1);
    EXPECT_TRUE(open);
}

// The drawn list is laid out as measured: a heading each time the group
// changes (A, A, B, A: three), a row per match, no spacing after the last.
TEST_F(WidgetTest, FilteredPopupDrawsWhatItMeasured)
{
    // The last entry has no group and gets no heading although the group changes there, so five
    // rows come with three headings.
    const std::vector<FilteredPopupItem> items = {Item("one", 1, "A"), Item("two", 2, "A"), Item("three", 3, "B"),
                                                  Item("four", 4, "A"), Item("five", 5)};
    static FilteredPopupFilter filter;
    ImGuiWindow* list = nullptr;
    bool opened = false;
    const auto draw = InWindow(ImVec2(0, 0), ImVec2(500, 500), [&] {
        if (!opened) {
            OpenFilteredPopup("##filtered_popup", filter);
            opened = true;
        }
        // The callback that marks the current row serves here only to get hold of the list's
        // window; returning false leaves no row marked.
        DrawFilteredPopup("##filtered_popup", items, filter, nullptr,
                          [&](const FilteredPopupItem&) {
                              list = ImGui::GetCurrentWindow();
                              return false;
                          },
                          {});
    });
    ui->Frames(3, draw);
    ASSERT_NE(list, nullptr);
    // Dear ImGui keeps these cursor positions after the frame. The maximum leaves out the spacing
    // after the last item, which is why the expected height subtracts one.
    const float drawn = list->DC.CursorMaxPos.y - list->DC.CursorStartPos.y;
    const ImGuiStyle& style = ImGui::GetStyle();
    const float l = ImGui::GetTextLineHeight();
    const float heading = 2 * ImGuiCompat::SeparatorTextPadding().y + l + style.ItemSpacing.y;
    // With a line of 16, spacing of 4 and heading padding of 3, a heading is 26 high and the total
    // is 3 * 26 + 5 * 20 - 4 = 174.
    const float expected = 3 * heading + 5 * (l + style.ItemSpacing.y) - style.ItemSpacing.y;
    EXPECT_NEAR(drawn, expected, 1.0f);
    EXPECT_FLOAT_EQ(MeasureFilteredPopup(items, "", "").list.y, std::ceil(expected));
}

TEST_F(WidgetTest, HeaderButtonOpensItsPopupAndPicks)
{
    static FilteredPopupFilter filter;
    std::strcpy(filter, "old");
    const std::vector<FilteredPopupItem> items = {Item("Velocity curve", 1), Item("Transpose", 2)};
    std::int64_t value = 1;
    ImVec2 buttonCentre;
    bool open = false;
    const auto draw = InWindow(ImVec2(0, 0), ImVec2(500, 400), [&] {
        // Ids start at 1, so value - 1 is the index of the chosen entry, and the button's label
        // follows the pick on the next frame.
        DrawFilteredPopupHeaderButton("type", "", ImVec4(1, 0, 0, 1), items[static_cast<std::size_t>(value - 1)].label,
                                      ImVec4(1, 1, 1, 1), "Modifier type", 200, filter, items,
                                      [&](const FilteredPopupItem& item) { return item.id == value; },
                                      [&](const FilteredPopupItem& item) { value = item.id; });
        // The popup's ID is hashed under the button's own ID, so the query needs the same scope.
        // Neither the push nor the query submits an item, so the rectangle read below is still the
        // button's.
        ImGui::PushID("type");
        open = ImGui::IsPopupOpen("##filtered_popup");
        ImGui::PopID();
        buttonCentre = ImVec2((ImGui::GetItemRectMin().x + ImGui::GetItemRectMax().x) / 2,
                              (ImGui::GetItemRectMin().y + ImGui::GetItemRectMax().y) / 2);
    });
    // The first frame is needed only to learn where the button is.
    ui->Frame(draw);
    ui->SetMousePos(buttonCentre);
    // Resting the pointer on the button for 12 frames gives the tooltip time to appear.
    ui->Frames(12, draw);
    EXPECT_EQ(Tooltip::LastTextForTesting(), "Modifier type");
    ui->Click(buttonCentre, draw);
    ASSERT_TRUE(open);
    EXPECT_STREQ(filter, "");
    // The field takes the keyboard on the frame after the popup appeared.
    ui->Frame(draw);
    ui->AddText("trans");
    ui->Frames(2, draw);
    // The only row left is the first of the list.
    ImGuiWindow* popup = ImGui::GetCurrentContext()->OpenPopupStack.back().Window;
    const float listTop = popup->Pos.y + popup->WindowPadding.y + ImGui::GetFrameHeight()
                          + ImGui::GetStyle().ItemSpacing.y;
    ui->Click(ImVec2(popup->Pos.x + 40, listTop + ImGui::GetTextLineHeight() / 2), draw);
    EXPECT_EQ(value, 2);
    ui->Frame(draw);
    EXPECT_FALSE(open);
}

// Each option pairs a flag with its default. Both start at their defaults, one false and one true,
// so the stronger fill must come from a difference, not from a flag being on.
TEST_F(WidgetTest, FilterOptionsButtonShowsWhenAnOptionIsOffItsDefault)
{
    bool showHidden = false;
    bool showOffline = true;
    float fillAlpha = 0;
    ImVec2 buttonCentre;
    ImVec2 firstToggle;
    const auto draw = InWindow(ImVec2(0, 0), ImVec2(500, 400), [&] {
        ImDrawList* list = ImGui::GetWindowDrawList();
        // Remembers where the button's vertices will begin; the first one carries the fill colour.
        // An index stays valid when the buffer grows, while a pointer might not.
        const int first = list->VtxBuffer.Size;
        FilterPopupButton("filters", {{"common.on", &showHidden, false}, {"common.off", &showOffline, true}});
        fillAlpha = TavrinTest::VertexAlpha(list->VtxBuffer[first]);
        buttonCentre = ImVec2((ImGui::GetItemRectMin().x + ImGui::GetItemRectMax().x) / 2,
                              (ImGui::GetItemRectMin().y + ImGui::GetItemRectMax().y) / 2);
        const ImVector<ImGuiPopupData>& popups = ImGui::GetCurrentContext()->OpenPopupStack;
        // A popup that was just opened can be on the stack before it has a window, so both
        // conditions are checked before its position is read.
        if (!popups.empty() && popups.back().Window != nullptr) {
            const ImGuiWindow* popup = popups.back().Window;
            firstToggle = ImVec2(popup->Pos.x + popup->WindowPadding.x + 4, popup->Pos.y + popup->WindowPadding.y + 4);
        }
    });
    ui->Frame(draw);
    // The tolerance covers 8-bit colour: 0.10 is stored as 26/255, about 0.102.
    EXPECT_NEAR(fillAlpha, 0.10f, 0.005f);

    ui->Click(buttonCentre, draw);
    // Draws the open popup once more so that firstToggle holds its position before the next click
    // uses it.
    ui->Frame(draw);
    ui->Click(firstToggle, draw);
    EXPECT_TRUE(showHidden);
    // Takes the pointer off the button and the toggle, so that hovering cannot affect the fill
    // being read.
    ui->SetMousePos(ImVec2(450, 390));
    ui->Frame(draw);
    EXPECT_NEAR(fillAlpha, 0.18f, 0.005f);

    // Shift-click restores the default.
    ui->SetModifiers(false, true);
    ui->Click(firstToggle, draw);
    ui->SetModifiers(false, false);
    EXPECT_FALSE(showHidden);
    ui->SetMousePos(ImVec2(450, 390));
    ui->Frame(draw);
    EXPECT_NEAR(fillAlpha, 0.10f, 0.005f);
}

} // namespace
