/*
 * Runs text, callout, table, group and fade widgets in test-driven ImGui frames and checks the
 * sizes, colours, flags and vertices they leave behind. Apart from the colour test, the widget is
 * called inside a frame callback that stores rectangles or internal ImGui state in locals, and
 * most assertions read those locals after the frame. Where a callback is kept and run again, it
 * captures its inputs by reference, so a test changes a variable and draws again to see the widget
 * react. How many frames run before an assertion matters, since some sizes and flags follow the
 * content one frame or more late.
 */
#include "ui/WidgetTestSupport.h"

#include "midi/MidiTime.h"
#include "ui/TextWidgets.h"
#include "ui/Theme.h"

#include <algorithm>
#include <string>

namespace {

using TavrinTest::WidgetTest;

// The built-in font draws every character, known or not, 7 px wide; widths
// below are in characters of it.
TEST_F(WidgetTest, TextEllipsisCutsAtCharacterStartsOnly)
{
    struct Case {
        const char* text;
        float widthInChars; // < 0: exactly 0
        const char* expected;
    };
    // The dots take three characters of the width and whole characters fill the rest: at 5, two
    // are left and "abcdef" becomes "ab...". The 0.9 in 5.9 buys nothing, and below 3 even the
    // dots do not fit, so the result is empty. Counting is by character, not byte: four emoji (16
    // bytes) fit uncut in a width of 4. The last input is split into two literals because "bcdef"
    // would otherwise be read as more hex digits of the escape before it.
    const Case cases[] = {
        {"abcdef", -1, ""},
        {"abcdef", 6, "abcdef"},
        {"abcdef", 5, "ab..."},
        {"abcdef", 5.9f, "ab..."},
        {"abcdef", 3, "..."},
        {"abcdef", 2.9f, ""},
        {"", 0.5f, ""},
        // Two-byte characters (é), three-byte (日本語), four-byte (emoji).
        {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 4, "\xC3\xA9..."},
        {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE6\x97\xA5\xE6\x9C\xAC", 4.5f, "\xE6\x97\xA5..."},
        {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 3.5f, "..."},
        {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 4, "\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80"},
        {"a\xF0\x9F\x98\x80" "bcdef", 5, "a\xF0\x9F\x98\x80..."},
    };
    ui->Frame([&] {
        const float unit = ImGui::CalcTextSize("a").x;
        // The table's widths hold for multi-byte text only if such a character is as wide as "a".
        // A failed ASSERT leaves just this lambda, which is enough to skip the cases.
        ASSERT_EQ(ImGui::CalcTextSize("\xE6\x97\xA5").x, unit);
        for (const Case& c : cases) {
            const float width = c.widthInChars < 0 ? 0.0f : c.widthInChars * unit;
            EXPECT_EQ(TextEllipsis(c.text, width), c.expected) << c.text << " at " << c.widthInChars;
        }
    });
}

TEST_F(WidgetTest, EllipsisTooltipOnlyWhenTheTextWasCut)
{
    const std::string text = "a long route name";
    // Captured by reference, so the same draw callback later runs with a narrower limit.
    float width = 1000;
    ImVec2 itemCentre;
    ImVec2 size;
    const auto draw = InWindow(ImVec2(0, 0), ImVec2(400, 200), [&] {
        size = TextEllipsisWithTooltip(text, nullptr, width);
        // Taken straight after the widget, while it is still ImGui's last item; the mouse is aimed
        // here for the next frames.
        itemCentre = ImVec2((ImGui::GetItemRectMin().x + ImGui::GetItemRectMax().x) / 2,
                            (ImGui::GetItemRectMin().y + ImGui::GetItemRectMax().y) / 2);
    });
    ui->Frame(draw);
    EXPECT_EQ(size.x, ImGui::CalcTextSize(text.c_str()).x);
    ui->SetMousePos(itemCentre);
    // The text fits in 1000 px, so hovering must show nothing; two frames give a tooltip the
    // chance to appear before its absence is checked.
    ui->Frames(2, draw);
    EXPECT_FALSE(TooltipShownLastFrame());

    // Nine characters, three of them dots: the 17-character name is cut to "a long", and the
    // result fills the limit exactly.
    width = ImGui::CalcTextSize("a long...").x;
    ui->Frame(draw);
    // The cut item is narrower, so its centre has moved; the frame before this one measured the
    // new position.
    ui->SetMousePos(itemCentre);
    ui->Frame(draw);
    EXPECT_EQ(size.x, width);
    EXPECT_TRUE(TooltipShownLastFrame());
    // The tooltip carries the uncut name, not the shortened text on screen.
    EXPECT_EQ(Tooltip::LastTextForTesting(), text);
}

// The clock lambda below captures nothing, so the time it returns has to live at namespace scope.
std::int64_t g_fakeNowNs = 0;

TEST_F(WidgetTest, ActivityColourFadesFromSuccessToErrorOnTheSteadyClock)
{
    Midi::SetSteadyClockForTesting([] { return g_fakeNowNs; });
    // Milliseconds times nanoseconds per millisecond. The LL factor makes the product 64-bit;
    // 10'000'000'000 would not fit in 32 bits.
    g_fakeNowNs = 10'000 * 1'000'000LL; // 10 s
    struct Case {
        std::uint64_t eventMs;
        std::uint64_t durationMs;
        float t; // 0 success .. 1 error
    };
    // The fade position is age over duration, held to 0..1. An event at 9'950 is 50 ms old, half
    // of 100; one at 9'000 is 1000 ms old, ten times the duration, and stays at 1. The times are
    // unsigned, so the event 2 s ahead checks that its age counts as zero and does not wrap to a
    // huge value.
    const Case cases[] = {
        {10'000, 0, 0.0f},  // this millisecond
        {9'999, 0, 1.0f},   // any past event with no duration
        {12'000, 500, 0.0f}, // in the future
        {9'950, 100, 0.5f},
        {9'000, 100, 1.0f},
        {0, 20'000, 0.5f},
    };
    for (const Case& c : cases) {
        const ImVec4 colour = ActivityIndicatorColor(c.eventMs, c.durationMs);
        const ImVec4 expected = UiMix(g_uiColors.success, g_uiColors.error, c.t);
        EXPECT_NEAR(colour.x, expected.x, 1e-5f) << c.eventMs << "/" << c.durationMs;
        EXPECT_NEAR(colour.y, expected.y, 1e-5f) << c.eventMs << "/" << c.durationMs;
        EXPECT_NEAR(colour.z, expected.z, 1e-5f) << c.eventMs << "/" << c.durationMs;
        EXPECT_NEAR(colour.w, expected.w, 1e-5f) << c.eventMs << "/" << c.durationMs;
    }
    // With equal reds the x comparisons above would pass for any fade position.
    ASSERT_NE(g_uiColors.success.x, g_uiColors.error.x);
    Midi::ResetTimeForTesting();
}

TEST_F(WidgetTest, CalloutTakesItsWidthInSixteenthsButNeverMoreThanTheWindow)
{
    float windowWidth = 400;
    float available = 0;
    ImVec2 box;
    ImVec2 second;
    const auto draw = [&] {
        // The window wrapper is built and called anew in each frame because it takes its size by
        // value; built once outside, it would keep the first windowWidth.
        InWindow(ImVec2(0, 0), ImVec2(windowWidth, 400), [&] {
            available = ImGui::GetContentRegionAvail().x;
            // 160 sixteenths of a line height make 10 line heights, the width expected below.
            DrawCallout("routing.add_input_callout", CalloutType::Info, 160);
            box = ImGui::GetItemRectSize();
            // A second callout in the same window is a box of its own.
            DrawCallout("routing.add_output_callout", CalloutType::Tip);
            second = ImGui::GetItemRectSize();
        })();
    };
    ui->Frames(2, draw);
    const float l = ImGui::GetTextLineHeight();
    // Without this room the callout would be narrowed to the window and the next check could not
    // tell the two rules apart.
    ASSERT_GT(available, 10 * l);
    EXPECT_EQ(box.x, 10 * l);
    EXPECT_EQ(second.x, available);
    const float wideHeight = box.y;
    EXPECT_GE(wideHeight, l);

    // Five line heights of window against the ten asked for: the available width must win.
    windowWidth = 5 * l;
    ui->Frames(2, draw);
    ASSERT_LT(available, 10 * l);
    EXPECT_EQ(box.x, available);
    // The text wraps onto more lines, and the box grows with it.
    EXPECT_GT(box.y, wideHeight + l);
}

TEST_F(WidgetTest, RoundedHeaderTableScrollsFromItsSecondFrameToKeepStretchColumnsWide)
{
    // Read after the frames end: ImGui keeps its tables in a pool between frames. Creating another
    // table could move that pool, so this test draws one.
    ImGuiTable* table = nullptr;
    bool began = false;
    int coloursPushed = -1;
    // A mix on purpose: the checks below expect Resizable and BordersOuterV to survive, and
    // BordersInnerH and ScrollY to be dropped.
    const int callerFlags = ImGuiTableFlags_Resizable | ImGuiTableFlags_BordersInnerH | ImGuiTableFlags_ScrollY
                            | ImGuiTableFlags_SizingStretchSame | ImGuiTableFlags_BordersOuterV;
    bool collapsed = false;
    float tableBottom = 0;
    float afterTable = 0;
    const auto draw = [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(300, 300));
        ImGui::SetNextWindowCollapsed(collapsed);
        ImGui::Begin("table host", nullptr, ImGuiWindowFlags_NoSavedSettings);
        const int before = ImGui::GetCurrentContext()->ColorStack.Size;
        began = BeginRoundedHeaderTable("routes", 4, callerFlags, 100);
        // Counted before looking at the result, so the case where the table does not open is
        // measured too.
        coloursPushed = ImGui::GetCurrentContext()->ColorStack.Size - before;
        if (began) {
            for (const char* name : {"One", "Two", "Three", "Four"})
                ImGui::TableSetupColumn(name, ImGuiTableColumnFlags_WidthStretch);
            DrawRoundedTableHeaderRow();
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            ImGui::TextUnformatted("x");
            // Has to come before EndTable, after which this table is no longer the current one.
            table = ImGui::GetCurrentTable();
            ImGui::EndTable();
            // Undoes the one colour BeginRoundedHeaderTable leaves pushed on success. It belongs
            // inside the branch: after a false return there is nothing to pop.
            ImGui::PopStyleColor();
            tableBottom = ImGui::GetItemRectMax().y;
            ImGui::TextUnformatted("after the table");
            afterTable = ImGui::GetItemRectMin().y;
        }
        ImGui::End();
    };
    ui->Frame(draw);
    ASSERT_TRUE(began);
    EXPECT_EQ(coloursPushed, 1);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->Flags & ImGuiTableFlags_ScrollX, 0);
    // Only the kept flags, and row backgrounds always.
    EXPECT_NE(table->Flags & ImGuiTableFlags_RowBg, 0);
    EXPECT_NE(table->Flags & ImGuiTableFlags_Resizable, 0);
    EXPECT_NE(table->Flags & ImGuiTableFlags_BordersOuterV, 0);
    EXPECT_EQ(table->Flags & ImGuiTableFlags_BordersInnerH, 0);
    EXPECT_EQ(table->Flags & ImGuiTableFlags_ScrollY, 0);
    // Four columns share a window 300 px wide, so each gets at most 75 px, under the 100 asked
    // for. That shortage is what turns sideways scrolling on in later frames.
    EXPECT_LT(table->Columns[0].WidthGiven, 100.0f);

    // Height without a scrollbar, kept as the base for the comparison after scrolling starts.
    const float rowsHeight = table->OuterRect.GetHeight();
    ui->Frames(2, draw);
    EXPECT_NE(table->Flags & ImGuiTableFlags_ScrollX, 0);
    for (int i = 0; i < 4; ++i)
        EXPECT_GE(table->Columns[i].WidthGiven, 99.0f) << i;
    // Scrolling sideways, it stays as high as its rows (and the scrollbar)
    // instead of taking the rest of the window from what follows it.
    EXPECT_NEAR(table->OuterRect.GetHeight(), rowsHeight + ImGui::GetStyle().ScrollbarSize, 2.0f);
    EXPECT_LT(afterTable, 200.0f);
    EXPECT_GE(afterTable, tableBottom);

    // A table that does not open leaves nothing pushed.
    collapsed = true;
    ui->Frames(2, draw);
    EXPECT_FALSE(began);
    EXPECT_EQ(coloursPushed, 0);
}

TEST_F(WidgetTest, PropertyTableCellPaddingStaysInPixelsAtAnyScale)
{
    // Both scales are doubled so that a padding of 8 by 4 multiplied by either would show up below
    // as 16 by 8.
    ImGui::GetStyle().ScaleAllSizes(2.0f);
    ImGuiCompat::g_styleFontScaleMain = 2.0f;
    ImGuiTable* table = nullptr;
    int varsPushed = -1;
    ui->Frame(InWindow(ImVec2(0, 0), ImVec2(400, 300), [&] {
        const int before = ImGui::GetCurrentContext()->StyleVarStack.Size;
        if (BeginPropertyTable("props", ImGuiTableFlags_BordersInnerV)) {
            varsPushed = ImGui::GetCurrentContext()->StyleVarStack.Size - before;
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            DrawPropertyLabel("common.filter");
            table = ImGui::GetCurrentTable();
            ImGui::EndTable();
            // BeginPropertyTable leaves one style variable pushed when it returns true, and its
            // caller pops it after EndTable.
            ImGui::PopStyleVar();
        }
    }));
    // Put back before the first ASSERT, whose early return would otherwise leave the doubled scale
    // to later tests.
    ImGuiCompat::g_styleFontScaleMain = 1.0f;
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(varsPushed, 1);
    EXPECT_EQ(table->CellPaddingX, 8.0f);
    EXPECT_EQ(table->CellPaddingY, 4.0f);
    EXPECT_EQ(table->Columns[0].WidthRequest, 7.5f * ImGui::GetTextLineHeight());
}

// The group's panel follows its content, one frame late, padding included
// (within the pixel the toolkit rounds positions to).
TEST_F(WidgetTest, ContentGroupGrowsWithItsContent)
{
    int lines = 2;
    float panelHeight = 0;
    const auto draw = InWindow(ImVec2(0, 0), ImVec2(400, 500), [&] {
        BeginContentGroup("group", "Heading");
        for (int i = 0; i < lines; ++i)
            ImGui::Text("line %d", i);
        EndContentGroup();
        ImGuiWindow* host = ImGui::GetCurrentWindow();
        ImGuiWindow* child = nullptr;
        // The group does not hand out its panel, so it is found as the child window whose parent
        // is the host. With no such child the height becomes -1, which fails the checks.
        for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
            if (w->ParentWindow == host && (w->Flags & ImGuiWindowFlags_ChildWindow) != 0)
                child = w;
        }
        panelHeight = child != nullptr ? child->Size.y : -1;
    });
    const auto expected = [&](int n) {
        const float l = ImGui::GetTextLineHeight();
        const ImGuiStyle& s = ImGui::GetStyle();
        // n lines, the n - 1 gaps between them, and 12/16 of a line height as padding above and
        // below. With a 16 px line, two lines give 32 + 24 = 56 px plus one gap.
        return n * l + (n - 1) * s.ItemSpacing.y + 2 * (12.0f / 16.0f * l);
    };
    ui->Frames(2, draw);
    EXPECT_NEAR(panelHeight, expected(2), 2.0f);
    lines = 5;
    ui->Frame(draw);
    EXPECT_NEAR(panelHeight, expected(2), 2.0f);
    ui->Frame(draw);
    EXPECT_NEAR(panelHeight, expected(5), 2.0f);
}

// Groups that lie out of view (below a short window) keep their height: the
// panel around them measures what a tall window shows, and settles.
TEST_F(WidgetTest, ContentGroupsOutOfViewKeepTheirHeight)
{
    // Draws four groups of six lines in an auto-height parent for 12 frames and returns the
    // parent's height in each. The window name differs per call, so the short run does not start
    // from sizes ImGui remembers for the tall one.
    const auto heights = [this](float windowHeight, const char* name) {
        std::vector<float> parentHeights;
        const auto draw = InWindow(
            ImVec2(0, 0), ImVec2(400, windowHeight),
            [&] {
                ImGuiCompat::BeginChildAutoHeight("parent");
                for (const char* id : {"a", "b", "c", "d"}) {
                    BeginContentGroup(id, id);
                    for (int i = 0; i < 6; ++i)
                        ImGui::Text("line %d", i);
                    EndContentGroup();
                }
                // Read while the parent is still the current window, before its End call.
                parentHeights.push_back(ImGui::GetCurrentWindow()->Size.y);
                ImGuiCompat::EndChildAutoHeight();
            },
            name);
        ui->Frames(12, draw);
        return parentHeights;
    };
    const std::vector<float> tall = heights(2000, "tall");
    const std::vector<float> shortWindow = heights(300, "short");
    ASSERT_EQ(shortWindow.size(), 12u);
    EXPECT_EQ(tall[11], tall[8]);
    // Three frames in a row are compared, so a height that flips between two values cannot pass by
    // luck.
    EXPECT_EQ(shortWindow[11], tall[11]);
    EXPECT_EQ(shortWindow[10], tall[11]);
    EXPECT_EQ(shortWindow[9], tall[11]);
}

TEST_F(WidgetTest, GraphEdgeFadeIsSolidAtTheEdgesAndClearInside)
{
    ImDrawList* list = nullptr;
    int first = 0;
    int emptyAdded = -1;
    ui->Frame(InWindow(ImVec2(0, 0), ImVec2(400, 400), [&] {
        list = ImGui::GetWindowDrawList();
        const int before = list->VtxBuffer.Size;
        // An area of zero width must add no vertices.
        DrawGraphEdgeFade(list, ImVec2(50, 50), ImVec2(50, 200), ImVec4(0, 0, 0, 1));
        emptyAdded = list->VtxBuffer.Size - before;
        first = list->VtxBuffer.Size;
        DrawGraphEdgeFade(list, ImVec2(50, 50), ImVec2(350, 110), ImVec4(0, 0, 0, 1));
    }));
    EXPECT_EQ(emptyAdded, 0);
    // Four bands, one per side, with four vertices each.
    ASSERT_EQ(list->VtxBuffer.Size - first, 16);
    for (int i = first; i < list->VtxBuffer.Size; ++i) {
        const ImDrawVert& v = list->VtxBuffer[i];
        const bool onEdge = v.pos.x == 50 || v.pos.x == 350 || v.pos.y == 50 || v.pos.y == 110;
        // Bands are at most 60 px and at most half the area (30 px high here).
        const bool inner = v.pos.x == 110 || v.pos.x == 290 || v.pos.y == 80;
        // Skips a band's outer corners such as (50,50). A corner such as (110,50) lies on the top
        // edge but also on the left band's inner side (50 + 60), so it is checked and must be
        // clear.
        if (onEdge && !inner)
            continue; // a corner of a band may lie on an edge either way
        EXPECT_EQ(TavrinTest::VertexAlpha(v), 0.0f) << v.pos.x << "," << v.pos.y;
    }
    int solid = 0;
    for (int i = first; i < list->VtxBuffer.Size; ++i)
        solid += TavrinTest::VertexAlpha(list->VtxBuffer[i]) == 1.0f ? 1 : 0;
    // Two solid corners on the outer side of each of the four bands; the other eight are the clear
    // ones checked above.
    EXPECT_EQ(solid, 8);
}

} // namespace

