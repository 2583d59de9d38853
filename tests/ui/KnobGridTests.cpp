#include "ui/KnobTestSupport.h"

#include "ui/KnobGrid.h"
#include "ui/ToolButtons.h"

#include <cmath>
#include <string>
#include <vector>

namespace {

using TavrinTest::HeadlessImGui;

// Every grid case runs with a fixed style: the built-in 13 px font (L),
// ItemSpacing 8 x 8, window padding 10, interface scale 1, so a knob is
// 84 px, a cell 108 px and 1.5 L = 19.5 px.
class KnobGrid : public TavrinTest::KnobTest {
public:
    void SetUp() override
    {
        KnobTest::SetUp();
        ImGuiStyle& style = ImGui::GetStyle();
        style.ItemSpacing = ImVec2(8, 8);
        style.WindowPadding = ImVec2(10, 10);
    }
};

TEST_F(KnobGrid, LayoutArithmetic)
{
    struct Case {
        const char* name;
        float available;
        int groups;
        int maxGroupsPerRow;
        int knobsPerGroup;
        int maxKnobColumns;
        std::vector<int> counts;
        int expectedPerRow;
        int expectedColumns;
        float expectedGroupWidth;
        float expectedLeftOffset;
        std::vector<int> expectedCounts;
        std::vector<float> expectedRowTops;
    };
    const std::vector<Case> cases = {
        // Three groups of 340 + 19.5 fit in 1200; rows of 105 + 24 + 35.75.
        {"five groups in rows of three", 1200, 5, 4, 3, 3, {}, 3, 3, 359.5f, 52.75f, {3, 3, 3, 3, 3},
         {0.0f, 164.75f, 329.5f}},
        // A row of empty groups is 2.75 L + 3 S.y; counts past the groups are
        // ignored, negative ones count 0.
        {"zero and negative counts", 1200, 2, 2, 3, 4, {0, -2, 7}, 2, 3, 359.5f, 236.5f, {0, 0}, {0.0f, 59.75f}},
        // Too narrow for one group: still one group per row and one column,
        // even with zero caps; a group of 5 knobs in one column has 5 rows.
        {"narrow window and zero caps", 100, 3, 0, 0, 0, {5}, 1, 1, 127.5f, 0.0f, {5, 1, 1},
         {0.0f, 680.75f, 845.5f, 1010.25f}},
        // Two columns fit in 260 (2 x 116 <= 248.5 + 8).
        {"columns limited by the width", 260, 1, 4, 6, 6, {}, 1, 2, 243.5f, 8.25f, {6}, {0.0f, 422.75f}},
        {"no groups", 1200, 0, 4, 3, 3, {}, 1, 3, 359.5f, 420.25f, {}, {0.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KnobGridLayout layout;
        ImVec2 after;
        auto draw = InWindow(
            [&] {
                ASSERT_EQ(ImGui::GetTextLineHeight(), 13.0f);
                ASSERT_EQ(ImGui::GetContentRegionAvail().x, c.available);
                layout = BeginKnobGrid(c.groups, c.maxGroupsPerRow, c.knobsPerGroup, c.maxKnobColumns, {}, c.counts);
                EndKnobGrid(layout);
                after = ImGui::GetCursorScreenPos();
            },
            ImVec2(c.available + 20, 500));
        ui.Frame(draw);
        EXPECT_TRUE(layout.active);
        EXPECT_EQ(layout.origin.x, origin.x);
        EXPECT_EQ(layout.groupCount, c.groups);
        EXPECT_EQ(layout.groupsPerRow, c.expectedPerRow);
        EXPECT_EQ(layout.knobColumns, c.expectedColumns);
        EXPECT_FLOAT_EQ(layout.knobDiameter, 84.0f);
        EXPECT_FLOAT_EQ(layout.cellWidth, 108.0f);
        EXPECT_FLOAT_EQ(layout.groupWidth, c.expectedGroupWidth);
        EXPECT_FLOAT_EQ(layout.leftOffset, c.expectedLeftOffset);
        EXPECT_EQ(layout.knobCounts, c.expectedCounts);
        ASSERT_EQ(layout.rowTops.size(), c.expectedRowTops.size());
        for (std::size_t i = 0; i < c.expectedRowTops.size(); ++i)
            EXPECT_FLOAT_EQ(layout.rowTops[i], c.expectedRowTops[i]) << "row top " << i;
        // The toolkit puts the next line on a whole pixel.
        EXPECT_EQ(after.y, std::floor(origin.y + c.expectedRowTops.back() + 8.0f)) << "below the grid, with spacing";
    }
}

TEST_F(KnobGrid, PlacesGroupsAndKnobs)
{
    // The first case above: the second row's two groups are centred under
    // the first row's three.
    std::vector<ImVec2> cursors;
    const std::string wide(60, 'W');
    KnobGridLayout layout;
    auto draw = InWindow(
        [&] {
            cursors.clear();
            layout = BeginKnobGrid(5, 4, 3, 3, {"Timing", "Velocity"}, {});
            for (int group : {0, 3, 4}) {
                BeginKnobGridGroup(layout, group, "Timing");
                for (int item : {0, 2})
                    KnobGridNextItem(layout, group, item, 0), cursors.push_back(ImGui::GetCursorScreenPos());
            }
            KnobGridNextItem(layout, 1, 1, 2);
            cursors.push_back(ImGui::GetCursorScreenPos());
            KnobGridNextItem(layout, 1, 4, 5);
            cursors.push_back(ImGui::GetCursorScreenPos());
            EndKnobGrid(layout);
        },
        ImVec2(1220, 500));
    ui.Frame(draw);
    const float x0 = origin.x + 52.75f;
    const float top1 = origin.y + 164.75f;
    const float firstKnobY = 13.0f + 3.25f + 9.75f; // L + L/4 + 0.75 L
    const std::vector<ImVec2> expected = {
        {x0 + 9.75f, origin.y + firstKnobY},
        {x0 + 9.75f + 2 * 116.0f, origin.y + firstKnobY},
        {x0 + 183.75f + 9.75f, top1 + firstKnobY},
        {x0 + 183.75f + 9.75f + 232.0f, top1 + firstKnobY},
        {x0 + 183.75f + 367.5f + 9.75f, top1 + firstKnobY},
        {x0 + 183.75f + 367.5f + 9.75f + 232.0f, top1 + firstKnobY},
        // Two knobs centred in a group of three columns: offset (359.5 - 224) / 2.
        {x0 + 367.5f + 67.75f + 116.0f, origin.y + firstKnobY},
        // Item 4 of 5: second knob row, two knobs centred, second column.
        {x0 + 367.5f + 67.75f + 116.0f, origin.y + firstKnobY + 84 + 8 + 13 + 24},
    };
    ASSERT_EQ(cursors.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_FLOAT_EQ(cursors[i].x, expected[i].x) << i;
        EXPECT_FLOAT_EQ(cursors[i].y, expected[i].y) << i;
    }
    // Titles only measure: a wide title widens every group.
    auto drawWide = InWindow(
        [&] { layout = BeginKnobGrid(2, 2, 1, 1, {"A", wide}, {}); }, ImVec2(1220, 500));
    ui.Frame(drawWide);
    EXPECT_FLOAT_EQ(layout.groupWidth, ImGui::CalcTextSize(wide.c_str()).x + 19.5f);
    // The plate is drawn in the group colour from L + L/4 below the top.
    const ImU32 plate = ImGui::GetColorU32(g_uiColors.groupBackground);
    auto drawPlate = InWindow([&] {
        layout = BeginKnobGrid(1, 1, 1, 1, {}, {});
        BeginKnobGridGroup(layout, 0, "T");
        BeginKnobGridGroup(layout, 5, "out of range draws nothing");
        EndKnobGrid(layout);
    });
    ui.Frame(drawPlate);
    EXPECT_TRUE(DrewColourIn(plate, origin, ImVec2(origin.x + 600, origin.y + layout.rowTops[1])));
    EXPECT_FALSE(DrewColourIn(plate, origin, ImVec2(origin.x + 600, origin.y + 16.0f)));
}

class KnobHeader : public TavrinTest::KnobTest {};

TEST_F(KnobHeader, PressesOpenAndCloseExceptHelpAndControls)
{
    bool open = false;
    bool toggle = false;
    bool withControls = false;
    ImVec2 rowMin;
    ImVec2 rowMax;
    auto draw = InWindow([&] {
        rowMin = ImGui::GetCursorScreenPos();
        if (withControls)
            open = DrawKnobCollapsingHeader(
                "scale", "S", "Scale", false,
                [&] { DrawToolToggle("##lock", &toggle, ToolButtonSegment::Standalone, false); },
                ImGui::GetFrameHeight() + ImGui::GetStyle().ItemSpacing.x, "common.on");
        else
            open = DrawKnobCollapsingHeader("scale", "S", "Scale", false, NoKnobHeaderControls{}, 0.0f, "common.on");
        rowMax = ImVec2(rowMin.x + ImGui::GetContentRegionAvail().x, ImGui::GetItemRectMax().y);
    });
    ui.Frame(draw);
    EXPECT_FALSE(open);
    const float midY = (rowMin.y + rowMax.y) / 2;
    ui.Click(ImVec2(rowMin.x + 100, midY), draw);
    EXPECT_TRUE(open);
    ui.Frames(3, draw);
    EXPECT_TRUE(open) << "the state stays";

    // The help glyph: left of the chevron; pressing it changes nothing and
    // its tooltip shows at once.
    const ImGuiStyle& style = ImGui::GetStyle();
    const float chevronSpace = std::max(ImGui::CalcTextSize("\xEF\x81\xB8").x, ImGui::CalcTextSize("\xEF\x81\x94").x);
    const float helpWidth = ImGui::CalcTextSize("\xEF\x81\x99").x;
    const float helpX = rowMax.x - style.FramePadding.x - 2 - chevronSpace - style.ItemSpacing.x - helpWidth;
    ui.Advance(1.0);
    ui.Click(ImVec2(helpX + helpWidth / 2, midY), draw);
    EXPECT_TRUE(open);
    EXPECT_EQ(Tooltip::LastTextForTesting(), "On");
    ui.Advance(1.0);
    ui.Click(ImVec2(rowMax.x - 4, midY), draw);
    EXPECT_FALSE(open) << "the chevron end is a button too";

    // A control flips only itself; the row stays lit while over it.
    withControls = true;
    ui.Advance(1.0);
    ui.Frame(draw);
    const ImVec2 control(rowMin.x + style.FramePadding.x + ImGui::GetFrameHeight() / 2, midY);
    ui.Click(control, draw);
    EXPECT_TRUE(toggle);
    EXPECT_FALSE(open);
    ImVec4 lit = g_uiColors.accent;
    lit.w = 0.45f;
    EXPECT_TRUE(DrewColourIn(ImGui::GetColorU32(lit), rowMin, rowMax));
    ui.SetMousePos(ImVec2(590, 490));
    ui.Frame(draw);
    EXPECT_FALSE(DrewColourIn(ImGui::GetColorU32(lit), rowMin, rowMax));
}

// The row's fill fades from the top edge to nothing at the bottom edge.
TEST_F(KnobHeader, FillFadesTowardTheBottom)
{
    ImVec2 rowMin;
    ImVec2 rowMax;
    auto draw = InWindow([&] {
        rowMin = ImGui::GetCursorScreenPos();
        DrawKnobCollapsingHeader("plain", "", "", false, NoKnobHeaderControls{}, 0.0f, "");
        rowMax = ImVec2(rowMin.x + ImGui::GetContentRegionAvail().x, ImGui::GetItemRectMax().y);
    });
    ui.Frame(draw);
    const ImU32 rgb = ImGui::GetColorU32(ImGuiCol_Text) & ~IM_COL32_A_MASK;
    int litTop = 0;
    int bottom = 0;
    for (const ImDrawVert& v : window->DrawList->VtxBuffer) {
        if ((v.col & ~IM_COL32_A_MASK) != rgb || v.pos.x < rowMin.x || v.pos.x > rowMax.x)
            continue;
        const unsigned alpha = (v.col & IM_COL32_A_MASK) >> IM_COL32_A_SHIFT;
        // Anti-aliasing adds fringe vertices of alpha 0 half a pixel outside.
        if (std::abs(v.pos.y - rowMin.y) < 0.6f) {
            litTop += alpha > 0 ? 1 : 0;
        } else if (std::abs(v.pos.y - rowMax.y) < 0.6f) {
            ++bottom;
            EXPECT_EQ(alpha, 0u);
        }
    }
    EXPECT_GT(litTop, 0);
    EXPECT_GT(bottom, 0);
}

} // namespace
