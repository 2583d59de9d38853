/*
 * Places groups of knobs in a centred grid and draws the collapsing section headers. For a grid,
 * BeginKnobGrid measures the space once and returns a layout; the group and item calls turn
 * indices into screen positions from it, and EndKnobGrid moves the cursor below the last row. A
 * header is split in two so that the caller can put controls between the halves: Begin paints the
 * row and pushes an id scope, and End finds where the controls stopped, adds the click areas,
 * flips the stored open state and pops the scope. Each Begin therefore needs its End in the same
 * window.
 */
#include "ui/KnobGrid.h"

#include "app/Localization.h"
#include "ui/IconGlyphs.h"
#include "ui/ImGuiCompat.h"
#include "ui/ItemProbe.h"
#include "ui/Knob.h"
#include "ui/Theme.h"
#include "ui/WindowWidgets.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>

void DrawHeaderIconSurface(ImDrawList* drawList, const ImVec2& centre, float size, bool highlighted)
{
    if (drawList == nullptr)
        return;
    const float half = size * 0.5f;
    const ImVec2 min(centre.x - half, centre.y - half);
    const ImVec2 max(centre.x + half, centre.y + half);
    // The corner radius follows the text size: 6 px at a line height of 16.
    const float rounding = ImGui::GetTextLineHeight() * 6.0f / 16.0f;
    const ImVec4 fill = UiAccentTint(highlighted ? 0.18f : 0.10f);
    ImVec4 outline = g_uiColors.accent;
    outline.w = 0.32f;
    drawList->AddRectFilled(min, max, ImGui::GetColorU32(fill), rounding);
    drawList->AddRect(min, max, ImGui::GetColorU32(outline), rounding, 0, ImGui::GetStyle().ChildBorderSize);
}

// ---- Knob grids -----------------------------------------------------------------

namespace {

// The left edge and top of a group, rows shorter than the others centred.
bool GroupOrigin(const KnobGridLayout& layout, int group, float& left, float& top)
{
    // On failure `left` and `top` are not written, so callers must test the result before using
    // them.
    if (group < 0 || group >= layout.groupCount || layout.groupsPerRow < 1)
        return false;
    const int perRow = layout.groupsPerRow;
    const int row = group / perRow;
    const int column = group % perRow;
    // `rowTops` holds one entry more than there are rows, the last being the bottom of the grid.
    // Checking for the next entry here lets BeginKnobGridGroup read it without a test of its own.
    if (row + 1 >= static_cast<int>(layout.rowTops.size()))
        return false;
    // Five groups at three per row leave min(5 - 3, 3) = 2 in the second row.
    const int inRow = std::min(layout.groupCount - row * perRow, perRow);
    const auto rowWidth = [&](int groups) {
        return static_cast<float>(groups) * layout.groupWidth + static_cast<float>(groups - 1) * layout.spacingY;
    };
    // Half the width the row lacks. With groups of 300 and gaps of 8, a full row is 916 wide and a
    // row of two 608, so the short row starts 154 further right.
    const float offset = std::max(0.0f, (rowWidth(perRow) - rowWidth(inRow)) * 0.5f);
    left = layout.origin.x + layout.leftOffset + offset +
           static_cast<float>(column) * (layout.groupWidth + layout.spacingY);
    top = layout.origin.y + layout.rowTops[static_cast<std::size_t>(row)];
    return true;
}

} // namespace

KnobGridLayout BeginKnobGrid(int groupCount, int maxGroupsPerRow, int knobsPerGroup, int maxKnobColumns,
                             const std::vector<std::string_view>& titles, const std::vector<int>& knobCounts)
{
    KnobGridLayout layout;
    const ImGuiStyle& style = ImGui::GetStyle();
    const float lineHeight = ImGui::GetTextLineHeight();
    const ImVec2 spacing = style.ItemSpacing;
    const float s = ImGuiCompat::StyleScale();
    // A negative count becomes an empty grid: `rowTops` then holds a single 0, GroupOrigin refuses
    // every group and EndKnobGrid adds no row height.
    const int n = std::max(0, groupCount);
    const float available = ImGui::GetContentRegionAvail().x;

    const int defaultCount = std::max(1, knobsPerGroup);
    // The caps come first; a zero or negative cap still leaves one column.
    const int columnLimit = std::max(1, std::min(defaultCount, maxKnobColumns));

    // Groups without an entry in `knobCounts` get the default count, surplus entries are ignored
    // and negative ones count as no knobs.
    layout.knobCounts.assign(static_cast<std::size_t>(n), defaultCount);
    const std::size_t given = std::min(static_cast<std::size_t>(n), knobCounts.size());
    for (std::size_t i = 0; i < given; ++i)
        layout.knobCounts[i] = std::max(0, knobCounts[i]);

    const float d = 84.0f * s;
    const float c = d + 24.0f * s;

    // n columns take n * c + (n - 1) * gap, so adding one gap to the space lets a plain division
    // find n. With 500 px available, a line height of 16, c = 108 and a gap of 8, this is (500 -
    // 24 + 8) / 116, rounded down to 4.
    const float fit = std::floor((std::max(0.0f, available - 1.5f * lineHeight) + spacing.x) / (c + spacing.x));
    // The value is capped before the cast because converting a float too large for an int is
    // undefined. At least one column remains even when the window is too narrow for it. Groups
    // with more knobs than columns wrap onto further knob rows.
    const int columns = std::max(1, std::min(columnLimit, fit >= 1.0f ? static_cast<int>(std::min(fit, 1e6f)) : 0));

    int used = std::min(columns, defaultCount);
    for (int count : layout.knobCounts)
        used = std::max(used, std::min(count, columns));

    float titleWidth = 0.0f;
    for (std::string_view title : titles)
        titleWidth = std::max(titleWidth, ImGui::CalcTextSize(title.data(), title.data() + title.size()).x);

    // One width for all groups, so that they line up across rows: the wider of the longest title
    // and a full knob row, plus padding. Four columns of 108 with gaps of 8 make 456, and 480 with
    // 24 of padding.
    const float g = std::max(titleWidth, static_cast<float>(used) * c + static_cast<float>(used - 1) * spacing.x) +
                    1.5f * lineHeight;

    const float groupsFit = std::floor((available + spacing.x) / (g + spacing.x));
    int perRow = groupsFit >= 1.0f ? static_cast<int>(std::min(groupsFit, 1e6f)) : 0;
    // The outer maximum comes last so that an empty grid or a cap of zero still gives one group
    // per row; later code divides by this number.
    perRow = std::max(1, std::min({perRow, n, maxGroupsPerRow}));

    const int rows = n > 0 ? (n + perRow - 1) / perRow : 0;
    // Running offsets from the grid's top: the first row starts at 0 and each row appends its
    // bottom, which is the next row's top.
    layout.rowTops.assign(1, 0.0f);
    for (int row = 0; row < rows; ++row) {
        // The group with the most knob rows sets the height of the whole grid row. The division
        // rounds up, so six knobs in four columns need two rows and no knobs need none.
        int knobRows = 0;
        for (int group = row * perRow; group < std::min(n, (row + 1) * perRow); ++group) {
            const int count = layout.knobCounts[static_cast<std::size_t>(group)];
            knobRows = std::max(knobRows, (count + columns - 1) / columns);
        }
        // With d = 84, a vertical spacing of 4 and a line height of 16, one knob row gives 104 +
        // 12 + 44 = 160 and two give 276. A group without knobs still gets 56, room for its title
        // and padding. KnobGridNextItem steps by the same amounts, so the two must change
        // together.
        const float height = static_cast<float>(knobRows) * (d + spacing.y + lineHeight) +
                             static_cast<float>(std::max(knobRows, 1)) * 3.0f * spacing.y + 2.75f * lineHeight;
        layout.rowTops.push_back(layout.rowTops.back() + height);
    }

    layout.active = true;
    layout.origin = ImGui::GetCursorScreenPos();
    // Centres the full-width rows in the available space; if they are wider than it, they start at
    // the left edge instead of left of it.
    layout.leftOffset = std::max(
        0.0f, (available - (static_cast<float>(perRow) * g + static_cast<float>(perRow - 1) * spacing.x)) * 0.5f);
    layout.groupCount = n;
    layout.groupsPerRow = perRow;
    layout.knobColumns = columns;
    layout.knobDiameter = d;
    layout.cellWidth = c;
    layout.groupWidth = g;
    // Both gaps are horizontal: `spacingX` lies between the knobs of a row and `spacingY` between
    // neighbouring groups, where GroupOrigin multiplies it by the group's column. Vertical gaps
    // are read from the style where they are needed.
    layout.spacingX = spacing.x;
    layout.spacingY = spacing.x;
    return layout;
}

// Paints straight into the draw list and leaves the cursor alone. Call it before the group's
// knobs, since later drawing covers earlier drawing and the background would otherwise hide them.
void BeginKnobGridGroup(const KnobGridLayout& layout, int group, const char* title)
{
    float left = 0.0f;
    float top = 0.0f;
    if (!GroupOrigin(layout, group, left, top))
        return;
    const float lineHeight = ImGui::GetTextLineHeight();
    const ImGuiStyle& style = ImGui::GetStyle();
    ImDrawList* drawList = ImGui::GetWindowDrawList();
    const int row = group / layout.groupsPerRow;

    if (layout.active) {
        // Stops three vertical spacings short of the next row's top, which leaves the visible gap
        // between rows. In a row 160 high, with a line height of 16 and a spacing of 4, the
        // background runs from 20 to 148.
        const float bottom = layout.origin.y + layout.rowTops[static_cast<std::size_t>(row) + 1] - 3.0f * style.ItemSpacing.y;
        drawList->AddRectFilled(ImVec2(left, top + lineHeight + lineHeight / 4.0f), ImVec2(left + layout.groupWidth, bottom),
                                ImGui::GetColorU32(g_uiColors.groupBackground), lineHeight * 6.0f / 16.0f);
    }
    if (title != nullptr && title[0] != '\0') {
        const float width = ImGui::CalcTextSize(title).x;
        // Over a background the title is set slightly in from the left edge; without one it is
        // centred on the group.
        const float x = layout.active ? left + 0.375f * lineHeight : left + (layout.groupWidth - width) * 0.5f;
        drawList->AddText(ImVec2(x, top), ImGui::GetColorU32(ImGuiCol_Text), title);
    }
}

void KnobGridNextItem(const KnobGridLayout& layout, int group, int item, int count)
{
    float left = 0.0f;
    float top = 0.0f;
    if (!GroupOrigin(layout, group, left, top) || item < 0 || layout.knobColumns < 1)
        return;
    // A count of zero or less means the count recorded in the layout. It affects only how the last
    // knob row is centred.
    if (count <= 0 && static_cast<std::size_t>(group) < layout.knobCounts.size())
        count = layout.knobCounts[static_cast<std::size_t>(group)];
    const float lineHeight = ImGui::GetTextLineHeight();
    const float spacingY = ImGui::GetStyle().ItemSpacing.y;
    const int columns = layout.knobColumns;
    const int knobRow = item / columns;
    const int knobColumn = item % columns;
    // For six knobs in four columns the second row holds two: they take 224 px, so in a group 480
    // wide they start 128 from its left edge.
    const int inRow = std::clamp(count - knobRow * columns, 0, columns);
    const float rowWidth = static_cast<float>(inRow) * layout.cellWidth + static_cast<float>(inRow - 1) * layout.spacingX;
    const float offset = std::max(0.0f, (layout.groupWidth - rowWidth) * 0.5f);
    // With a background the first knob sits two line heights below the group's top: the title
    // line, a quarter line down to the background and three quarters of padding. The remaining
    // 0.75 of the 2.75 lines in the row height is the padding under the last caption.
    const float header = layout.active ? lineHeight / 4.0f : 3.0f * spacingY;
    const float extra = layout.active ? 0.75f * lineHeight : 0.0f;
    const float x = left + offset + static_cast<float>(knobColumn) * (layout.cellWidth + layout.spacingX);
    const float y = top + lineHeight + header + extra +
                    static_cast<float>(knobRow) * (layout.knobDiameter + spacingY + lineHeight + 3.0f * spacingY);
    // Only the cursor moves here, so this has to be called again before each knob, whose own item
    // shifts the cursor.
    ImGui::SetCursorScreenPos(ImVec2(x, y));
}

void EndKnobGrid(const KnobGridLayout& layout)
{
    // The grid's full height, whatever was drawn in it. Moving the cursor alone does not lay
    // anything out; the Spacing call after it makes the window's content size take in the new
    // position.
    const float bottom = layout.rowTops.empty() ? 0.0f : layout.rowTops.back();
    ImGui::SetCursorScreenPos(ImVec2(layout.origin.x, layout.origin.y + bottom));
    ImGui::Spacing();
}

// ---- Collapsing section headers -------------------------------------------------

namespace {

// Replaces the colour's own alpha instead of scaling it; GetColorU32 then multiplies by the
// style's alpha, so disabled blocks still fade it.
ImU32 WithAlpha(ImVec4 colour, float alpha)
{
    colour.w = alpha;
    return ImGui::GetColorU32(colour);
}

// Multiplies the alpha of the vertices from `first` on by how far above the
// bottom edge they lie: full at the top, nothing at the bottom.
void FadeTowardBottom(ImDrawList* drawList, int first, float top, float height)
{
    // Runs to the end of the buffer, so it must follow directly after the shape it fades; anything
    // drawn in between would fade too. The renderer blends vertex colours across triangles, which
    // turns the changed edges into a smooth gradient.
    for (int i = first; i < drawList->VtxBuffer.Size; ++i) {
        ImDrawVert& v = drawList->VtxBuffer[i];
        // A vertex halfway down has t = 0.5, so an alpha of 14 becomes 7. With no height t is 1
        // and the shape turns transparent, which avoids dividing by zero.
        const float t = height > 0.0f ? std::clamp((v.pos.y - top) / height, 0.0f, 1.0f) : 1.0f;
        const float alpha = static_cast<float>((v.col & IM_COL32_A_MASK) >> IM_COL32_A_SHIFT) * (1.0f - t);
        const ImU32 a = static_cast<ImU32>(std::lround(alpha));
        v.col = (v.col & ~IM_COL32_A_MASK) | (a << IM_COL32_A_SHIFT);
    }
}

bool IsOverInWindow(const ImVec2& min, const ImVec2& max)
{
    // The flag keeps the hover alive while some other item is held down. The rectangle test also
    // respects the current clip rectangle, so a part scrolled out of view does not react.
    return ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem) && ImGui::IsMouseHoveringRect(min, max);
}

} // namespace

namespace KnobHeaderDetail {

Row Begin(const char* id, bool hasControls)
{
    // Stays pushed when this returns, so the caller's controls and the ids End makes share the
    // header's scope.
    ImGui::PushID(id);
    const ImGuiStyle& style = ImGui::GetStyle();
    const float frameHeight = ImGui::GetFrameHeight();
    Row row;
    row.id = id;
    row.pos = ImGui::GetCursorScreenPos();
    row.width = std::max(1.0f, ImGui::GetContentRegionAvail().x);
    row.height = std::max(frameHeight, frameHeight + style.FramePadding.y);
    const ImVec2 max(row.pos.x + row.width, row.pos.y + row.height);
    // Over the row in this window: a popup or another window on top hides it.
    row.hovered = IsOverInWindow(row.pos, max);

    ImDrawList* drawList = ImGui::GetWindowDrawList();
    // Marks where the row's vertices begin, so the fade leaves earlier drawing untouched.
    const int first = drawList->VtxBuffer.Size;
    drawList->AddRectFilled(row.pos, max, WithAlpha(style.Colors[ImGuiCol_Text], row.hovered ? 0.055f : 0.035f), 4.0f);
    FadeTowardBottom(drawList, first, row.pos.y, row.height);

    // Centres a control of frame height in the slightly taller row. Without controls the cursor
    // stays at the row's corner.
    if (hasControls)
        ImGui::SetCursorScreenPos(
            ImVec2(row.pos.x + style.FramePadding.x, row.pos.y + (row.height - frameHeight) * 0.5f));
    return row;
}

bool End(const Row& row, const char* icon, std::string_view label, bool defaultOpen, bool hasControls,
         float controlsWidth, std::string_view helpKey)
{
    const ImGuiStyle& style = ImGui::GetStyle();
    const float frameHeight = ImGui::GetFrameHeight();
    const float lineHeight = ImGui::GetTextLineHeight();
    ImGuiStorage* storage = ImGui::GetStateStorage();
    // Must be made while Begin's id is still pushed, or headers would share one state.
    // `defaultOpen` applies until the first press stores a value.
    const ImGuiID openId = ImGui::GetID("##expanded");
    bool open = storage->GetBool(openId, defaultOpen);

    float start = row.pos.x;
    if (hasControls) {
        // The click area starts where the caller left the cursor, so the controls keep their own
        // presses. `controlsWidth` sets a minimum for that start, for a cursor that has already
        // gone back to the left.
        start = ImGui::GetCursorScreenPos().x;
        if (controlsWidth > 0.0f)
            start = std::max(start, row.pos.x + style.FramePadding.x + controlsWidth);
    }
    const float right = row.pos.x + row.width;
    const float top = row.pos.y;
    const float h = row.height;
    const float centreY = top + h * 0.5f;

    const char* chevron = open ? Icons::kChevronDown : Icons::kChevronRight;
    const float chevronWidth = ImGui::CalcTextSize(chevron).x;
    // Reserves the wider of the two chevrons, so the help glyph does not shift when the section
    // opens or closes.
    const float chevronSpace =
        std::max(ImGui::CalcTextSize(Icons::kChevronDown).x, ImGui::CalcTextSize(Icons::kChevronRight).x);
    const float chevronX = right - style.FramePadding.x - 2.0f - chevronWidth;
    const bool hasHelp = !helpKey.empty();
    const float helpWidth = ImGui::CalcTextSize(Icons::kCircleQuestion).x;
    // Laid out from the right edge. With right = 400, a padding of 4, a chevron space of 8, a
    // spacing of 8 and a glyph of 12, this is 366.
    const float helpX = right - style.FramePadding.x - 2.0f - chevronSpace - style.ItemSpacing.x - helpWidth;
    const float halfSpacing = style.ItemSpacing.x * 0.5f;

    bool pressed = false;
    bool buttonHovered = false;
    // The buttons cover the full row height from its top, so afterwards the layout continues below
    // the row whatever the controls did to the cursor.
    ImGui::SetCursorScreenPos(ImVec2(start, top));
    if (!hasHelp) {
        // At least 1 px wide, because the toolkit does not accept an invisible button of zero
        // size, and controls may fill the whole row.
        ImGui::InvisibleButton("##header", ImVec2(std::max(1.0f, right - start), h));
        pressed |= ImGui::IsItemActivated();
        buttonHovered |= ImGui::IsItemHovered();
        ItemProbe::Note(row.id, 0, open ? 1.0 : 0.0);
    } else {
        // The help glyph belongs to neither button.
        ImGui::InvisibleButton("##header", ImVec2(std::max(1.0f, helpX - halfSpacing - start), h));
        // Continuing the numbers above, this button ends at 362 and the chevron's starts at 382,
        // leaving the glyph and half a spacing on either side free. Both buttons feed the same two
        // flags and so act as one.
        pressed |= ImGui::IsItemActivated();
        buttonHovered |= ImGui::IsItemHovered();
        ItemProbe::Note(row.id, 0, open ? 1.0 : 0.0);
        const float chevronStart = helpX + helpWidth + halfSpacing;
        ImGui::SetCursorScreenPos(ImVec2(chevronStart, top));
        ImGui::InvisibleButton("##header_chevron", ImVec2(std::max(1.0f, right - chevronStart), h));
        pressed |= ImGui::IsItemActivated();
        buttonHovered |= ImGui::IsItemHovered();
    }
    // Acts on the press, not the release, and before the drawing below, so the chevron, the
    // colours and the returned state already show the new value in this frame.
    if (pressed) {
        open = !open;
        storage->SetBool(openId, open);
        chevron = open ? Icons::kChevronDown : Icons::kChevronRight;
    }

    ImDrawList* drawList = ImGui::GetWindowDrawList();
    const ImVec2 rowMax(right, top + h);
    if (row.hovered)
        drawList->AddRect(row.pos, rowMax, WithAlpha(g_uiColors.accent, 0.45f), 4.0f, 0, 1.25f);
    else
        drawList->AddRect(row.pos, rowMax, ImGui::GetColorU32(g_uiColors.outline), 4.0f, 0, 1.0f);

    const ImU32 colour = UiQuietTextColorU32(buttonHovered || open);
    const bool hasIcon = icon != nullptr && icon[0] != '\0';
    // The plate is drawn for a label without an icon too, so labels line up between headers with
    // and without icons.
    if (!label.empty() || hasIcon) {
        const ImVec2 plateCentre(start + style.FramePadding.x + frameHeight * 0.5f, centreY);
        DrawHeaderIconSurface(drawList, plateCentre, frameHeight, buttonHovered);
        if (hasIcon) {
            ImFont* font = ImGui::GetFont();
            const float size = frameHeight * 0.5f;
            AddKnobCenterText(drawList, plateCentre, font, size, icon,
                              font->CalcTextSizeA(size, FLT_MAX, 0.0f, icon), colour);
        }
        const float labelX = start + style.FramePadding.x + frameHeight + style.ItemSpacing.x;
        const float labelEnd = (hasHelp ? helpX : chevronX) - style.ItemSpacing.x;
        // A label that is too long is clipped at `labelEnd`, not shortened with dots, and is
        // skipped when no room is left. The end pointer is passed because a string_view need not
        // end in a zero.
        if (!label.empty() && labelEnd > labelX) {
            const ImVec4 clip(labelX, top, labelEnd, top + h);
            drawList->AddText(ImGui::GetFont(), ImGui::GetFontSize(), ImVec2(labelX, centreY - lineHeight * 0.5f), colour,
                              label.data(), label.data() + label.size(), 0.0f, &clip);
            ItemProbe::NoteRect("section_header_label", openId, ImRect(labelX, top, labelEnd, top + h), open ? 1.0 : 0.0);
        }
    }
    drawList->AddText(ImVec2(chevronX, centreY - lineHeight * 0.5f), colour, chevron);

    if (hasHelp) {
        // Tested by rectangle over exactly the gap between the two buttons. No item is submitted
        // there, so hovering shows the help and a press does not toggle the section.
        const bool helpHovered =
            IsOverInWindow(ImVec2(helpX - halfSpacing, top), ImVec2(helpX + helpWidth + halfSpacing, top + h));
        drawList->AddText(ImVec2(helpX, centreY - lineHeight * 0.5f),
                          UiQuietTextColorU32(helpHovered),
                          Icons::kCircleQuestion);
        if (helpHovered) {
            ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
            const std::string key(helpKey);
            Tooltip::Set("%s", Tavrin::Localization::Get(key));
        }
    }

    // Matches the PushID in Begin; leaving before this point would put later ids of the window in
    // the wrong scope.
    ImGui::PopID();
    return open;
}

} // namespace KnobHeaderDetail
