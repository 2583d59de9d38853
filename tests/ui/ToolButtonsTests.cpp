/*
 * Draws tool buttons in a headless ImGui window and judges them by the geometry they add to the
 * draw list and the item rectangles they leave. Capture wraps one button call and copies its
 * result, rectangle, vertices and triangles, and the helpers then find fills and outlines in that
 * copy by their alpha. Most tests put the drawing into a lambda that runs again on every frame and
 * overwrites the captured values, so expectations after a frame see the latest one. Mouse and
 * modifier input is set between frames. The remaining tests check sizes, toggling with and without
 * Shift, and right alignment.
 */
#include "ui/WidgetTestSupport.h"

#include "ui/Knob.h"
#include "ui/ToolButtons.h"

#include <SDL_scancode.h>

#include <cmath>
#include <vector>

namespace {

using TavrinTest::VertexAlpha;
using TavrinTest::WidgetTest;

// What one tool button left behind in its window: its rectangle and the
// vertices it added (the fill comes first, so the first vertex carries the
// fill colour).
struct DrawnButton {
    ImVec2 min;
    ImVec2 max;
    // In the order the button added them, which FillAlpha and StraightStrokes depend on.
    std::vector<ImDrawVert> vertices;
    std::vector<ImDrawVert> triangles; // three vertices each
    bool result = false;

    ImVec2 Centre() const { return ImVec2((min.x + max.x) / 2, (min.y + max.y) / 2); }
    // -1 stands for a button that drew nothing. No real alpha comes near it, so such a button
    // fails the comparison instead of reading an empty vector.
    float FillAlpha() const { return vertices.empty() ? -1.0f : VertexAlpha(vertices.front()); }
};

// Must run between Begin and End of the window, and the button must be the last item the callable
// submits, because the rectangle is that of ImGui's last item.
template <typename Fn>
DrawnButton Capture(Fn&& drawButton)
{
    ImDrawList* list = ImGui::GetWindowDrawList();
    // The buffer sizes before the call mark where this button's geometry starts; whatever earlier
    // widgets added to the same list is left out. The data is copied because ImGui reuses the draw
    // list on the next frame.
    const int first = list->VtxBuffer.Size;
    const int firstIndex = list->IdxBuffer.Size;
    DrawnButton b;
    b.result = drawButton();
    b.min = ImGui::GetItemRectMin();
    b.max = ImGui::GetItemRectMax();
    for (int i = first; i < list->VtxBuffer.Size; ++i)
        b.vertices.push_back(list->VtxBuffer[i]);
    // Small lists: indices point straight into the vertex buffer.
    for (int i = firstIndex; i < list->IdxBuffer.Size; ++i)
        b.triangles.push_back(list->VtxBuffer[list->IdxBuffer[i]]);
    return b;
}

TEST_F(WidgetTest, ToolButtonFillFollowsHoverSelectionAndPress)
{
    DrawnButton plain;
    DrawnButton selected;
    const auto draw = InWindow(ImVec2(0, 0), ImVec2(400, 300), [&] {
        plain = Capture([] { return DrawToolButton("##plain", "", ToolButtonSegment::Standalone, false); });
        selected = Capture([] { return DrawToolButton("##selected", "", ToolButtonSegment::Standalone, true); });
    });
    ui->Frame(draw);
    EXPECT_NEAR(plain.FillAlpha(), 0.10f, 0.005f);
    EXPECT_NEAR(selected.FillAlpha(), 0.18f, 0.005f);

    // The position comes from the previous frame's capture, so one frame has to be drawn before
    // the pointer can be aimed.
    ui->SetMousePos(plain.Centre());
    ui->Frame(draw);
    EXPECT_NEAR(plain.FillAlpha(), 0.18f, 0.005f);

    ui->SetMouseButton(0, true);
    ui->Frames(2, draw);
    EXPECT_NEAR(plain.FillAlpha(), 0.24f, 0.005f);
    ui->SetMouseButton(0, false);
    // The click is reported on the frame of the release. The result has to be read now, since the
    // next frame's capture would overwrite it.
    ui->Frame(draw);
    EXPECT_TRUE(plain.result);

    // Pressing gives the same 0.24 for a selected button as for a plain one, so the press outranks
    // the selection fill of 0.18.
    ui->SetMousePos(selected.Centre());
    ui->SetMouseButton(0, true);
    ui->Frames(2, draw);
    EXPECT_NEAR(selected.FillAlpha(), 0.24f, 0.005f);
    ui->SetMouseButton(0, false);
    ui->Frame(draw);
}

// The point is inside when it lies on the same side of all three edges, whichever way the triangle
// winds; a point on an edge counts as inside. For (0,0), (4,0), (0,4) the point (1,1) gives 4, 8
// and 4 and is covered, while (5,5) gives 20 and -24 for the first two edges and is not.
bool Covers(const ImDrawVert& a, const ImDrawVert& b, const ImDrawVert& c, ImVec2 p)
{
    const auto side = [](ImVec2 u, ImVec2 v, ImVec2 w) { return (v.x - u.x) * (w.y - u.y) - (v.y - u.y) * (w.x - u.x); };
    const float d1 = side(a.pos, b.pos, p);
    const float d2 = side(b.pos, c.pos, p);
    const float d3 = side(c.pos, a.pos, p);
    const bool negative = d1 < 0 || d2 < 0 || d3 < 0;
    const bool positive = d1 > 0 || d2 > 0 || d3 > 0;
    return !(negative && positive);
}

// Whether an outline triangle (of the given alpha) covers the middle of the
// button's left or right edge, half a pixel inside.
bool EdgeDrawn(const DrawnButton& b, bool right, float outlineAlpha)
{
    const ImVec2 p(right ? b.max.x - 0.5f : b.min.x + 0.5f, (b.min.y + b.max.y) / 2);
    for (std::size_t i = 0; i + 2 < b.triangles.size(); i += 3) {
        const ImDrawVert* t = &b.triangles[i];
        // Only the first vertex's alpha is compared. That is enough to leave out the fill, whose
        // 0.10 is far from the outline's 0.32 or 0.55.
        if (std::fabs(VertexAlpha(t[0]) - outlineAlpha) > 0.01f)
            continue;
        if (Covers(t[0], t[1], t[2], p))
            return true;
    }
    return false;
}

TEST_F(WidgetTest, JoinedToolButtonsDrawEachSeparatingLineOnce)
{
    std::vector<DrawnButton> row;
    DrawnButton strong;
    const auto draw = InWindow(ImVec2(0, 0), ImVec2(400, 300), [&] {
        row.clear();
        const ToolButtonSegment segments[] = {ToolButtonSegment::Left, ToolButtonSegment::Middle,
                                              ToolButtonSegment::Middle, ToolButtonSegment::Right};
        // No horizontal spacing, so that each button starts exactly where the one before it ends.
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 4));
        for (int i = 0; i < 4; ++i) {
            // All four buttons share one label, so the pushed index is what keeps their ImGui ids
            // apart.
            ImGui::PushID(i);
            row.push_back(Capture([&] { return DrawToolButton("##seg", "", segments[i], false); }));
            ImGui::PopID();
            ImGui::SameLine();
        }
        ImGui::PopStyleVar();
        ImGui::NewLine();
        strong = Capture([] {
            return DrawToolButton("##strong", "", ToolButtonSegment::Standalone, false, ToolButtonSize::Normal,
                                  ToolButtonEmphasis::Strong);
        });
    });
    ui->Frame(draw);
    ASSERT_EQ(row.size(), 4u);
    // An exact match matters here: with a gap or an overlap, the edge checks below would look at
    // different lines for two neighbours.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(row[i].max.x, row[i + 1].min.x) << "the row is joined";

    const float normal = 0.32f;
    // Left: its own left edge only. Middle: the line it shares with its left
    // neighbour. Right: both.
    EXPECT_TRUE(EdgeDrawn(row[0], false, normal));
    // The shared line belongs to the button on its right. If both drew it, the translucent strokes
    // would add up to about 0.54 (1 - 0.68 * 0.68) instead of 0.32.
    EXPECT_FALSE(EdgeDrawn(row[0], true, normal));
    for (int i = 1; i <= 2; ++i) {
        EXPECT_TRUE(EdgeDrawn(row[i], false, normal)) << i;
        EXPECT_FALSE(EdgeDrawn(row[i], true, normal)) << i;
    }
    EXPECT_TRUE(EdgeDrawn(row[3], false, normal));
    EXPECT_TRUE(EdgeDrawn(row[3], true, normal));

    // A standalone button has no neighbour to draw a line for it, so both of its sides must be
    // present, at the strong emphasis alpha.
    EXPECT_TRUE(EdgeDrawn(strong, false, 0.55f));
    EXPECT_TRUE(EdgeDrawn(strong, true, 0.55f));
}

// The straight lines of a button's outline (each stroke of two points is
// four vertices in a row, two at each end), as the middle of each stroke:
// where the line's centre lies.
std::vector<ImVec2> StraightStrokes(const DrawnButton& b, float outlineAlpha)
{
    std::vector<ImVec2> centres;
    const std::vector<ImDrawVert>& v = b.vertices;
    // Groups are counted from the button's first vertex, so whatever precedes the strokes must
    // take up a multiple of four vertices, as a square-cornered fill does. Rounded shapes can
    // shift the grouping, so use this for middle segments.
    for (std::size_t i = 0; i + 3 < v.size(); i += 4) {
        bool outline = true;
        ImVec2 sum(0.0f, 0.0f);
        for (std::size_t k = i; k < i + 4; ++k) {
            // All four vertices must have the outline's alpha, otherwise the group is a fill or
            // straddles two shapes.
            outline = outline && std::fabs(VertexAlpha(v[k]) - outlineAlpha) < 0.01f;
            sum.x += v[k].pos.x;
            sum.y += v[k].pos.y;
        }
        // The mean of the four corners is the stroke's centre: corners at x 10 and 50 and y 20 and
        // 21 give (30, 20.5). Centres keep the drawing order.
        if (outline)
            centres.push_back(ImVec2(sum.x / 4.0f, sum.y / 4.0f));
    }
    return centres;
}

// The middle segments of a joined row draw their lines through the middle
// of the edge pixels (half a pixel inside), so each covers one row or column
// of pixels; a selected one closes its outline in the stronger colour.
TEST_F(WidgetTest, JoinedToolButtonOutlinesSitOnWholePixels)
{
    std::vector<DrawnButton> row;
    const auto draw = InWindow(ImVec2(0, 0), ImVec2(400, 300), [&] {
        row.clear();
        const ToolButtonSegment segments[] = {ToolButtonSegment::Left, ToolButtonSegment::Middle,
                                              ToolButtonSegment::Middle, ToolButtonSegment::Right};
        // A whole-pixel start makes the half-pixel offsets below meaningful.
        ImGui::SetCursorScreenPos(ImVec2(20.0f, 40.0f));
        for (int i = 0; i < 4; ++i) {
            ImGui::PushID(i);
            row.push_back(Capture([&] { return DrawToolButton("##seg", "", segments[i], i == 2); }));
            ImGui::PopID();
            ImGui::SameLine(0.0f, 0.0f);
        }
    });
    ui->Frame(draw);
    ASSERT_EQ(row.size(), 4u);
    for (int i = 1; i <= 2; ++i) {
        SCOPED_TRACE(i);
        const DrawnButton& b = row[static_cast<std::size_t>(i)];
        const bool selected = i == 2;
        // A selected button is searched with the alpha of its own contrast colour, so strokes left
        // in the normal outline colour would not be counted.
        const std::vector<ImVec2> strokes =
            StraightStrokes(b, selected ? g_uiContrastColors.selectedToolOutline.w : 0.32f);
        // An unselected middle segment leaves its right edge to its neighbour, hence three
        // strokes; the selected one closes all four sides itself.
        ASSERT_EQ(strokes.size(), selected ? 4u : 3u) << "top, bottom, left (and right when selected)";
        const float midX = (b.min.x + b.max.x) / 2;
        const float midY = (b.min.y + b.max.y) / 2;
        // The indices rely on the drawing order top, bottom, left, right. With the row starting at
        // y = 40, the top stroke is centred on 40.5.
        EXPECT_NEAR(strokes[0].y, b.min.y + 0.5f, 0.01f);
        EXPECT_NEAR(strokes[0].x, midX, 0.01f);
        EXPECT_NEAR(strokes[1].y, b.max.y - 0.5f, 0.01f);
        EXPECT_NEAR(strokes[2].x, b.min.x + 0.5f, 0.01f);
        EXPECT_NEAR(strokes[2].y, midY, 0.01f);
        if (selected) {
            EXPECT_NEAR(strokes[3].x, b.max.x - 0.5f, 0.01f);
        }
    }
}

TEST_F(WidgetTest, ToolButtonSizes)
{
    DrawnButton narrowLarge;
    DrawnButton wideLarge;
    DrawnButton normal;
    DrawnButton small;
    DrawnButton dialog;
    // The part after ## only forms the id. It is not displayed, so the width expected below
    // measures the label without it.
    const char* wideLabel = "A rather wide label##large";
    ui->Frame(InWindow(ImVec2(0, 0), ImVec2(600, 400), [&] {
        narrowLarge = Capture([] {
            return DrawToolButton("A##large", "", ToolButtonSegment::Standalone, false, ToolButtonSize::Large);
        });
        wideLarge = Capture([&] {
            return DrawToolButton(wideLabel, "", ToolButtonSegment::Standalone, false, ToolButtonSize::Large);
        });
        normal = Capture([] { return DrawToolButton("##n", ""); });
        small = Capture([] {
            return DrawToolButton("##s", "", ToolButtonSegment::Standalone, false, ToolButtonSize::Small);
        });
        dialog = Capture([] {
            return DrawToolButton("Save##d", "", ToolButtonSegment::Standalone, false, ToolButtonSize::Dialog);
        });
    }));
    const float l = ImGui::GetTextLineHeight();
    const float frame = ImGui::GetFrameHeight();
    const float d = KnobDiameter(KnobMode::Small);
    EXPECT_EQ(d, 48.0f);
    // The small knob's diameter is the least width of a large button: the single letter does not
    // widen it, while the long label below grows it to the text plus one line height.
    EXPECT_EQ(narrowLarge.max.x - narrowLarge.min.x, d);
    EXPECT_EQ(narrowLarge.max.y - narrowLarge.min.y,
              l + ImGui::GetStyle().ItemSpacing.y + d + l * 4 / 16);
    EXPECT_EQ(wideLarge.max.x - wideLarge.min.x, l + ImGui::CalcTextSize("A rather wide label").x);
    EXPECT_EQ(normal.max.x - normal.min.x, frame);
    // With a 36-pixel frame this is 28.8, rounded to 29.
    EXPECT_EQ(small.max.y - small.min.y, std::round(0.8f * frame));
    EXPECT_EQ(dialog.max.x - dialog.min.x, DialogToolButtonWidth("Save##d"));
    // With a 16-pixel line and a 36-pixel frame this is 16 + 21.6 + 6 plus the width of "Save",
    // rounded up. The drawn width must agree with this function, because right alignment adds up
    // its results to place the buttons.
    EXPECT_EQ(DialogToolButtonWidth("Save##d"),
              std::ceil(l + 0.6f * frame + l * 6 / 16 + ImGui::CalcTextSize("Save").x));
    EXPECT_EQ(dialog.max.y - dialog.min.y, frame);
}

TEST_F(WidgetTest, ToolToggleFlipsOrTakesItsShiftValue)
{
    struct Case {
        bool start;
        bool shift;
        bool shiftValue;
        bool end;
        bool changed;
    };
    // Without Shift the value flips whatever shiftValue says. With Shift it becomes shiftValue,
    // and a click that leaves it as it was must not report a change.
    const Case cases[] = {
        {false, false, false, true, true},
        {true, false, true, false, true},
        {true, true, false, false, true},
        {false, true, false, false, false}, // already at its Shift value
        {false, true, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << c.shift << c.shiftValue);
        bool value = c.start;
        int changes = 0;
        ImVec2 centre;
        const auto draw = InWindow(ImVec2(0, 0), ImVec2(300, 200), [&] {
            changes += DrawToolToggle("##toggle", &value, ToolButtonSegment::Standalone, c.shiftValue) ? 1 : 0;
            centre = ImVec2((ImGui::GetItemRectMin().x + ImGui::GetItemRectMax().x) / 2,
                            (ImGui::GetItemRectMin().y + ImGui::GetItemRectMax().y) / 2);
        });
        // This frame fills in centre, which the click needs.
        ui->Frame(draw);
        ui->SetModifiers(false, c.shift);
        ui->Click(centre, draw);
        ui->SetModifiers(false, false);
        EXPECT_EQ(value, c.end);
        EXPECT_EQ(changes, c.changed ? 1 : 0);
        // Moves the pointer away and draws once more, so the next case does not start with the
        // toggle hovered.
        ui->SetMousePos(ImVec2(-1000, -1000));
        ui->Frame(draw);
    }
    // Its tooltip names the state after the click.
    bool on = true;
    ImVec2 centre;
    const auto draw = InWindow(ImVec2(0, 0), ImVec2(300, 200), [&] {
        DrawToolToggle("##tip", &on, ToolButtonSegment::Standalone, true);
        centre = ImVec2((ImGui::GetItemRectMin().x + ImGui::GetItemRectMax().x) / 2,
                        (ImGui::GetItemRectMin().y + ImGui::GetItemRectMax().y) / 2);
    });
    ui->Frame(draw);
    // The click turns the value from true to false. The pointer then rests on the toggle for more
    // frames, and the tooltip must show the new state and not the one it started with.
    ui->Click(centre, draw);
    ui->Frames(12, draw);
    EXPECT_EQ(Tooltip::LastTextForTesting(), Tavrin::Localization::Get("common.off"));
}

TEST_F(WidgetTest, RightAlignedButtonsNeverBreakALineAtItsStart)
{
    struct Case {
        float windowWidth;
        bool afterItem;
        bool newLine;
        bool flushRight;
    };
    // Two dialog buttons "OK" and "Cancel" are about 150 px wide here.
    const Case cases[] = {
        {400, false, false, true},
        {400, true, false, true},
        {100, false, false, false}, // too wide, but the line is empty
        {100, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.windowWidth << " " << c.afterItem);
        ImVec2 before;
        ImVec2 after;
        float rightEdge = 0;
        float total = 0;
        ui->Frames(2, InWindow(ImVec2(0, 0), ImVec2(c.windowWidth, 300), [&] {
            if (c.afterItem) {
                ImGui::Button("x", ImVec2(30, 0));
                ImGui::SameLine();
            }
            before = ImGui::GetCursorScreenPos();
            // Measured before the alignment call, which moves the cursor and so changes the
            // remaining width.
            rightEdge = before.x + ImGui::GetContentRegionAvail().x;
            AlignToolButtonsRight({"OK", "Cancel"}, false);
            after = ImGui::GetCursorScreenPos();
            // Two button widths and the one gap between them.
            total = DialogToolButtonWidth("OK") + DialogToolButtonWidth("Cancel") + ImGui::GetStyle().ItemSpacing.x;
        }, "align host"));
        // A larger y means the helper went to a new line. That is expected only when the buttons
        // do not fit and an item already stands on the line; on an empty line it would only leave
        // a blank row.
        EXPECT_EQ(after.y > before.y, c.newLine);
        // When the buttons fit, the last one must end exactly at the content edge. When they do
        // not, the cursor must not have moved right: it stays at the line start or returns to it
        // on the new line.
        if (c.flushRight)
            EXPECT_FLOAT_EQ(after.x + total, rightEdge);
        else
            EXPECT_LE(after.x, before.x);
    }
}

} // namespace
