/*
 * Supplies the text pieces that windows and tables share: shortened texts, headings, callouts,
 * tags, table and group frames, and a few colour and fade helpers. The shortening runs through
 * FitEllipsis, which the table header, the cell texts and the draw-list variant call with their
 * own widths, limited to the visible part of a scrolling window where WidthInView is used. Sizes
 * are mostly fractions of the text line height, so they follow the font. Some functions come in
 * begin and end halves and leave ImGui style entries pushed in between, so the caller must close
 * what it opened. Nothing is stored here between frames; the table code reads last frame's layout
 * from ImGui.
 */
#include "ui/TextWidgets.h"

#include "app/Localization.h"
#include "app/Redraw.h"
#include "midi/MidiTime.h"
#include "ui/IconGlyphs.h"
#include "ui/ImGuiCompat.h"
#include "ui/Theme.h"
#include "ui/UiFonts.h"
#include "ui/WindowWidgets.h"
#include "ui/WrappedText.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include <fmt/format.h>

namespace {

// Replaces the alpha instead of scaling it, so a translucent theme colour does not become fainter
// still.
ImVec4 WithAlpha(ImVec4 colour, float alpha)
{
    colour.w = alpha;
    return colour;
}

// Passes the end explicitly, because a string view need not end in a null character.
float TextWidth(std::string_view text)
{
    return ImGui::CalcTextSize(text.data(), text.data() + text.size()).x;
}

} // namespace

namespace {

// A cut text ("prefix...") built on the stack: the tables cut their cells
// every frame, and a usual cell fits without touching the heap.
using EllipsisText = fmt::basic_memory_buffer<char, 256>;

void SetEllipsisText(EllipsisText& out, std::string_view prefix)
{
    out.clear();
    out.append(prefix);
    out.append(std::string_view("..."));
}

// Writes what TextEllipsis shows into `out`, unless the whole text fits:
// then `out` is left alone and true is returned (the caller draws `text`).
bool FitEllipsis(std::string_view text, float maxWidth, EllipsisText& out)
{
    // Cut texts are mostly the user's names: their characters must be baked.
    Tavrin::Ui::NoteUiText(text);
    // Emptied before the first return, so a width of zero or less yields an empty text and false,
    // meaning that the text was cut.
    out.clear();
    if (maxWidth <= 0.0f)
        return false;
    if (TextWidth(text) <= maxWidth)
        return true;

    // The widths of prefixes grow with their length, so the longest prefix
    // that fits with "..." is found by bisection over byte positions, each
    // moved back to the start of its character (never inside a multi-byte
    // sequence). The last character is always dropped.
    const auto characterStart = [&](std::size_t at) {
        // In UTF-8 the bytes after the first of a character have the form 10xxxxxx, which this
        // mask detects. For the two bytes C3 A9 of an accented e, position 1 moves back to 0.
        while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
            --at;
        return at;
    };
    // Leaves its trial text in `out`, so after a search the buffer holds the last attempt and not
    // necessarily the best one.
    const auto fits = [&](std::size_t length) {
        SetEllipsisText(out, text.substr(0, length));
        return TextWidth(std::string_view(out.data(), out.size())) <= maxWidth;
    };
    // Where even the three dots are too wide, nothing is shown at all.
    if (!fits(0)) {
        out.clear();
        return false;
    }
    std::size_t lo = 0;
    std::size_t hi = text.empty() ? 0 : characterStart(text.size() - 1);
    while (lo < hi) {
        // Rounds up so that the search always advances: with lo = 3 and hi = 4 it tries 4, while
        // rounding down would try 3 again and never end.
        const std::size_t mid = lo + (hi - lo + 1) / 2;
        if (fits(characterStart(mid)))
            lo = mid;
        else
            hi = mid - 1;
    }
    // Rebuilt from the result, because the last attempt may have been one that did not fit; lo may
    // also lie inside a character and is moved back once more.
    SetEllipsisText(out, text.substr(0, characterStart(lo)));
    return false;
}

} // namespace

void DrawUiSeparator()
{
    ImGui::Spacing();
    const float lineHeight = ImGui::GetTextLineHeight();
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float available = ImGui::GetContentRegionAvail().x;
    // Reserves the line's space even when no width is left; a negative width is raised to 0.
    ImGui::Dummy(ImVec2(std::max(available, 0.0f), lineHeight / 16.0f));
    if (available > 0.0f) {
        // Half a text line is left free at each end, but no more than a quarter of the width: at a
        // line height of 16, a width of 200 gives 8 px and a width of 20 gives 5, so the line
        // never turns inside out.
        const float inset = std::min(0.25f * available, 0.5f * lineHeight);
        ImGui::GetWindowDrawList()->AddLine(ImVec2(p.x + inset, p.y), ImVec2(p.x + available - inset, p.y),
                                            ImGui::GetColorU32(WithAlpha(g_uiColors.text, 0.12f)),
                                            lineHeight / 16.0f);
    }
    ImGui::Spacing();
}

void DrawSectionHeading(const char* text)
{
    if (text == nullptr)
        text = "";
    const float lineHeight = ImGui::GetTextLineHeight();
    // The same height as ImGui's own separator text, made of one line and its vertical padding
    // twice.
    const float height = 2.0f * ImGuiCompat::SeparatorTextPadding().y + lineHeight;
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float centreY = p.y + height * 0.5f;
    const float textWidth = ImGui::CalcTextSize(text).x;
    // The bar of 0.75 lines and the gap of 0.5 add up to the 1.25 lines at which the text starts
    // below. The item is cut to the available width, so a long heading does not widen the window's
    // content.
    ImGui::Dummy(ImVec2(std::min(0.75f * lineHeight + 0.5f * lineHeight + textWidth, ImGui::GetContentRegionAvail().x),
                        height));
    ImDrawList* drawList = ImGui::GetWindowDrawList();
    // Half the bar's thickness, 1.5 px at a line height of 16, and also its corner radius, which
    // makes the ends fully round.
    const float half = 1.5f / 16.0f * lineHeight;
    drawList->AddRectFilled(ImVec2(p.x, centreY - half), ImVec2(p.x + 0.75f * lineHeight, centreY + half),
                            ImGui::GetColorU32(WithAlpha(g_uiColors.accent, 0.65f)), half);
    drawList->AddText(ImVec2(p.x + 1.25f * lineHeight, centreY - lineHeight * 0.5f), ImGui::GetColorU32(ImGuiCol_Text),
                      text);
}

// Draws a tinted box with an icon and wrapped text. The box needs its height before its content is
// laid out, so the text is measured first at the width it will later get. Paddings, border, icon
// and gap are therefore counted by hand, and a change to the layout inside must be repeated in
// that sum.
void DrawCallout(std::string_view key, CalloutType type, float width)
{
    const char* text = Tavrin::Localization::Get(key);
    const float lineHeight = ImGui::GetTextLineHeight();
    const ImGuiStyle& style = ImGui::GetStyle();

    // Colour and icon start as those of the information kind, which thus also serves any type not
    // named below.
    ImVec4 colour = g_uiColors.info;
    const char* glyph = Icons::kCircleInfo;
    if (type == CalloutType::Warning) {
        colour = g_uiColors.warning;
        glyph = Icons::kTriangleExclamation;
    } else if (type == CalloutType::Tip) {
        colour = g_uiColors.accent;
        glyph = Icons::kLightbulb;
    }
    const ImVec2 padding(10.0f / 16.0f * lineHeight, 4.0f / 16.0f * lineHeight);
    const float border = style.ChildBorderSize;
    const float iconWidth = ImGui::CalcTextSize(glyph).x;
    const float gap = 12.0f / 16.0f * lineHeight;

    const float available = ImGui::GetContentRegionAvail().x;
    float boxWidth = available;
    // Zero tells BeginChild to use the width that is left, which is also what boxWidth assumes.
    float childWidth = 0.0f;
    if (width > 0.0f) {
        // The width is given in pixels at a line height of 16 and scaled: 320 at a line height of
        // 20 becomes 400, unless less is available.
        boxWidth = std::min(width * lineHeight / 16.0f, available);
        childWidth = boxWidth;
    }
    // At a line height of 16, with a box of 400, a border of 1 and an icon of 16, the text gets
    // 400 - (20 + 2 + 16 + 12) = 350. In a very narrow window the width stops at 1, so that
    // wrapping never receives zero or less.
    const float wrap = std::max(1.0f, boxWidth - (2.0f * padding.x + 2.0f * border + iconWidth + gap));
    const float textHeight = WrappedTextSize(text, wrap).y;
    // The frame padding is counted because AlignTextToFramePadding moves the text down inside the
    // box. One line is the minimum, so the icon has room beside an empty text.
    const float boxHeight = 2.0f * border + 2.0f * padding.y + 2.0f * style.FramePadding.y
                            + std::max(textHeight, lineHeight);

    // Each callout is a child window of its own: several in one window must
    // not share one child.
    ImGui::PushID(key.data(), key.data() + key.size());
    // With the kind in the id as well, the same text can stand in one window as a tip and as a
    // warning.
    ImGui::PushID(static_cast<int>(type));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, padding);
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 6.0f / 16.0f * lineHeight);
    ImGui::PushStyleColor(ImGuiCol_ChildBg, WithAlpha(colour, 0.10f));
    ImGui::PushStyleColor(ImGuiCol_Border, WithAlpha(colour, 0.32f));
    if (ImGui::BeginChild("##Callout", ImVec2(childWidth, boxHeight), true,
                          ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse)) {
        // Without this the cells would add padding that the measured width and height do not
        // contain.
        ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(0.0f, 0.0f));
        if (ImGui::BeginTable("##CalloutLayout", 3, ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_NoPadOuterX)) {
            ImGui::TableSetupColumn("##Icon", ImGuiTableColumnFlags_WidthFixed, iconWidth);
            ImGui::TableSetupColumn("##Gap", ImGuiTableColumnFlags_WidthFixed, gap);
            ImGui::TableSetupColumn("##Text", ImGuiTableColumnFlags_WidthStretch);
            ImGui::TableNextRow();
            ImGui::TableSetColumnIndex(0);
            ImGui::AlignTextToFramePadding();
            ImGui::PushStyleColor(ImGuiCol_Text, colour);
            ImGui::TextUnformatted(glyph);
            ImGui::PopStyleColor();
            // Column 1 is skipped: it exists only to hold the gap.
            ImGui::TableSetColumnIndex(2);
            ImGui::AlignTextToFramePadding();
            DrawWrappedText(text);
            ImGui::EndTable();
        }
        ImGui::PopStyleVar();
    }
    // ImGui requires EndChild whatever BeginChild returned, unlike EndTable, which belongs inside
    // the condition.
    ImGui::EndChild();
    ImGui::PopStyleColor(2);
    ImGui::PopStyleVar(2);
    ImGui::PopID();
    ImGui::PopID();
}

// Opens a table whose header DrawRoundedTableHeaderRow can paint, and lets it scroll sideways when
// its stretch columns would become too narrow. On true the border colour pushed here is still on
// the style stack and has to be popped after the table ends; on false it has already been popped
// and EndTable must not be called.
bool BeginRoundedHeaderTable(const char* id, int columns, int toolkitTableFlags, float minStretchColumnWidth)
{
    ImGui::PushStyleColor(ImGuiCol_TableBorderStrong, ImVec4(0.0f, 0.0f, 0.0f, 0.0f));

    // A list of what passes: a flag not named here, such as ScrollY, is dropped without notice.
    // Row backgrounds are added in any case.
    constexpr int kKept = ImGuiTableFlags_Resizable | ImGuiTableFlags_Reorderable | ImGuiTableFlags_Hideable
                          | ImGuiTableFlags_Sortable | ImGuiTableFlags_NoSavedSettings
                          | ImGuiTableFlags_ContextMenuInBody | ImGuiTableFlags_BordersOuterH
                          | ImGuiTableFlags_BordersInnerV | ImGuiTableFlags_BordersOuterV
                          | ImGuiTableFlags_NoBordersInBody | ImGuiTableFlags_NoBordersInBodyUntilResize
                          | ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_PadOuterX | ImGuiTableFlags_ScrollX;
    int flags = (toolkitTableFlags & kKept) | ImGuiTableFlags_RowBg;

    float innerWidth = 0.0f;
    // Only a table laid out on an earlier frame can be measured.
    const ImGuiTable* table = ImGui::TableFindByID(ImGui::GetID(id));
    if (minStretchColumnWidth > 0.0f) {
        // On its first frame a table has no measurements, so sideways scrolling of this kind
        // begins on the second at the earliest.
        if (table != nullptr) {
            int stretchColumns = 0;
            float stretchWidth = 0.0f;
            for (int i = 0; i < table->ColumnsCount; ++i) {
                const ImGuiTableColumn& column = table->Columns[i];
                if (column.IsEnabled && (column.Flags & ImGuiTableColumnFlags_WidthStretch) != 0) {
                    ++stretchColumns;
                    stretchWidth += column.WidthGiven;
                }
            }
            // Replaces the present width of the stretch columns by their minimum and keeps the
            // rest. With a minimum of 100, two such columns now 260 wide together and a table of
            // 500, it needs 200 + 240 = 440; if only 400 is available, the table becomes 440 wide
            // inside and scrolls.
            const float required = minStretchColumnWidth * static_cast<float>(stretchColumns)
                                   + (table->WorkRect.GetWidth() - stretchWidth);
            if (ImGui::GetContentRegionAvail().x < required) {
                innerWidth = required;
                flags |= ImGuiTableFlags_ScrollX;
            }
        }
    }

    // A scrolling table is a child window, which would otherwise take all
    // the height left in the window: rows past it could then be reached
    // only by the wheel, and whatever follows the table not at all. Without
    // vertical scrolling of its own it is as high as its rows were on the
    // previous frame, plus the horizontal scrollbar.
    float outerHeight = 0.0f;
    // Applies both when the caller asked for sideways scrolling and when it was switched on above.
    if ((flags & ImGuiTableFlags_ScrollX) != 0 && table != nullptr) {
        float content = 0.0f;
        // A table that scrolled on the last frame has its own inner window, whose content extent
        // is the height of the rows. On the frame in which scrolling begins there is none yet, and
        // the outer rectangle stands in.
        if (table->InnerWindow != nullptr && table->InnerWindow != table->OuterWindow) {
            const ImGuiWindow* inner = table->InnerWindow;
            content = inner->DC.CursorMaxPos.y - inner->DC.CursorStartPos.y;
        } else {
            content = table->OuterRect.GetHeight();
        }
        // With nothing measured the height stays 0, which leaves the choice to ImGui.
        if (content > 0.0f)
            outerHeight = content + ImGui::GetStyle().ScrollbarSize;
    }

    if (!ImGui::BeginTable(id, columns, flags, ImVec2(0.0f, outerHeight), innerWidth)) {
        ImGui::PopStyleColor();
        return false;
    }
    return true;
}

// Belongs between the table's begin and end, once the columns are set up, as it reads their names.
// It draws one plate behind the whole row and then the names over it, each cut to its column.
void DrawRoundedTableHeaderRow()
{
    ImGuiTable* table = ImGui::GetCurrentTable();
    if (table == nullptr)
        return;
    const int columns = ImGui::TableGetColumnCount();
    if (columns <= 0)
        return;
    const ImGuiStyle& style = ImGui::GetStyle();
    const float lineHeight = ImGui::GetTextLineHeight();
    // The taller of a padded text line and a framed widget with some extra room.
    const float height = std::max(lineHeight + 2.0f * style.CellPadding.y,
                                  ImGui::GetFrameHeight() + style.FramePadding.y);

    ImGui::TableNextRow(ImGuiTableRowFlags_Headers, height);
    // The header row draws its own plate instead of a row background.
    ImGui::TableSetBgColor(ImGuiTableBgTarget_RowBg0, IM_COL32(0, 0, 0, 0));
    // Valid only now, since TableNextRow is what sets the row's position.
    const float top = table->RowPosY1;
    // The background channel is left again through the current column.
    ImGui::TableSetColumnIndex(0);
    // The background channel lies beneath the cells and is not clipped to a single column, so one
    // rectangle can span the table. It must be popped before the names are drawn.
    ImGui::TablePushBackgroundChannel();
    ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(table->WorkRect.Min.x, top),
                                              ImVec2(table->WorkRect.Max.x, top + height),
                                              ImGui::GetColorU32(WithAlpha(g_uiColors.text, 0.055f)),
                                              6.0f / 16.0f * lineHeight, ImDrawFlags_RoundCornersTop);
    ImGui::TablePopBackgroundChannel();

    for (int i = 0; i < columns; ++i) {
        // False means the column is hidden or out of view, so its name needs no work.
        if (!ImGui::TableSetColumnIndex(i))
            continue;
        const char* name = ImGui::TableGetColumnName(i);
        if (name == nullptr || name[0] == '\0')
            continue;
        const float available = WidthInView(ImGui::GetContentRegionAvail().x);
        if (available <= 0.0f)
            continue;
        // Must outlive `shown`, which may be a view into it.
        EllipsisText cut;
        const std::string_view shown = FitEllipsis(name, available, cut) ? std::string_view(name)
                                                                          : std::string_view(cut.data(), cut.size());
        const float x = ImGui::GetCursorScreenPos().x;
        ImGui::GetWindowDrawList()->AddText(ImVec2(x, top + (height - lineHeight) * 0.5f),
                                            ImGui::GetColorU32(ImGuiCol_Text), shown.data(),
                                            shown.data() + shown.size());
        // The text was drawn directly, so this item is what gives the cell its size. Without the
        // cell padding the height fits the row exactly and does not stretch it.
        ImGui::Dummy(ImVec2(TextWidth(shown), height - 2.0f * style.CellPadding.y));
    }
}


// Limits a width to what can be seen where the window scrolls sideways; elsewhere it returns it
// unchanged. With the clip edge at 500 and the cursor at 420, a width of 300 becomes 80. Past the
// edge the result is negative, which FitEllipsis takes as no room.
float WidthInView(float maxWidth)
{
    const ImGuiWindow* window = ImGui::GetCurrentWindowRead();
    if (window == nullptr || window->ScrollMax.x <= 0.0f)
        return maxWidth;
    return std::min(maxWidth, window->ClipRect.Max.x - window->DC.CursorPos.x);
}

// Returns a string of its own, for callers that keep the text beyond the current call.
std::string TextEllipsis(std::string_view text, float maxWidth)
{
    EllipsisText shown;
    if (FitEllipsis(text, maxWidth, shown))
        return std::string(text);
    return std::string(shown.data(), shown.size());
}

ImVec2 TextEllipsisWithTooltip(std::string_view text, const ImVec4* colour, float maxWidth)
{
    // Only a negative width means the rest of the line; zero is taken literally and shows nothing.
    if (maxWidth < 0.0f)
        maxWidth = ImGui::GetContentRegionAvail().x;
    maxWidth = WidthInView(maxWidth);
    EllipsisText cut;
    const bool whole = FitEllipsis(text, maxWidth, cut);
    const std::string_view shown = whole ? text : std::string_view(cut.data(), cut.size());
    if (colour != nullptr)
        ImGui::PushStyleColor(ImGuiCol_Text, *colour);
    ImGui::TextUnformatted(shown.data(), shown.data() + shown.size());
    if (colour != nullptr)
        ImGui::PopStyleColor();
    // The full text appears as a tooltip only if some of it was cut. It is printed with an
    // explicit length, as the view may lack a terminating null.
    if (!whole && ImGui::IsItemHovered())
        Tooltip::Set("%.*s", static_cast<int>(text.size()), text.data());
    return ImGui::GetItemRectSize();
}

// Returns whether the text was cut, so the caller can decide on a tooltip. Without a draw list it
// only measures.
bool DrawTextEllipsisAt(ImDrawList* drawList, ImVec2 pos, float maxX, ImU32 colour, std::string_view text)
{
    if (text.empty())
        return false;
    EllipsisText cut;
    // maxX is a screen position, not a width: starting at 100 with maxX 180 leaves 80.
    const bool whole = FitEllipsis(text, maxX - pos.x, cut);
    const std::string_view shown = whole ? text : std::string_view(cut.data(), cut.size());
    if (drawList != nullptr && !shown.empty())
        drawList->AddText(ImGui::GetFont(), ImGui::GetFontSize(), pos, colour, shown.data(), shown.data() + shown.size());
    return !whole;
}

void DrawTag(const char* icon, std::string_view text, const ImVec4& colour, std::string_view tooltipKey)
{
    if (icon == nullptr)
        icon = "";
    const float lineHeight = ImGui::GetTextLineHeight();
    const float frameHeight = ImGui::GetFrameHeight();
    const float padX = 5.0f / 16.0f * lineHeight;
    const float padY = 3.0f / 16.0f * lineHeight;
    const float gap = ImGui::GetStyle().ItemInnerSpacing.x;
    const float iconWidth = ImGui::CalcTextSize(icon).x;
    const float textWidth = TextWidth(text);
    const float tagHeight = 2.0f * padY + lineHeight;
    const ImVec2 p = ImGui::GetCursorScreenPos();
    // Centres the plate in the height of a framed widget, so a tag lines up with buttons on the
    // same line. The offset is negative when the plate is the taller of the two.
    const float top = p.y + (frameHeight - tagHeight) * 0.5f;
    // The gap is counted even when there is no icon, matching the text position used below.
    const float tagWidth = 2.0f * padX + iconWidth + gap + textWidth;

    ImDrawList* drawList = ImGui::GetWindowDrawList();
    const float rounding = tagHeight / 4.0f;
    const ImVec2 min(p.x, top);
    const ImVec2 max(p.x + tagWidth, top + tagHeight);
    drawList->AddRectFilled(min, max, ImGui::GetColorU32(WithAlpha(colour, kUiTagPlateAlpha)), rounding);
    drawList->AddRect(min, max, ImGui::GetColorU32(WithAlpha(colour, 0.48f)), rounding, 0, 1.0f);
    // The plate keeps the tag's own colour; its text is that colour made
    // legible on the plate in every theme.
    const ImU32 textColour = ImGui::GetColorU32(UiTagTextColor(colour));
    drawList->AddText(ImVec2(p.x + padX, top + padY), textColour, icon);
    drawList->AddText(ImVec2(p.x + padX + iconWidth + gap, top + padY), textColour, text.data(),
                      text.data() + text.size());
    // Comes after the drawing and before the tooltip, which attaches to the item submitted last.
    ImGui::Dummy(ImVec2(tagWidth, frameHeight));
    if (!tooltipKey.empty())
        Tooltip::SetItem("%s", Tavrin::Localization::Get(tooltipKey));
}

bool InputTextWithQuietHint(const char* id, const char* hint, char* buffer, std::size_t size, ImGuiInputTextFlags flags)
{
    UiPushQuietTextAsToolkitDisabled();
    const bool changed = ImGui::InputTextWithHint(id, hint, buffer, size, flags);
    // Takes off one colour, so the helper called above must push exactly one.
    ImGui::PopStyleColor();
    return changed;
}

// Shows how long ago something happened, moving from the success to the error colour over the
// duration. The event time must come from the same steady clock, in milliseconds. With a duration
// of 1000, an event 250 ms old gives a quarter of the way.
ImVec4 ActivityIndicatorColor(std::uint64_t eventTimeMs, std::uint64_t durationMs)
{
    const std::int64_t nowNs = Midi::SteadyNowNs();
    const std::uint64_t nowMs = nowNs > 0 ? static_cast<std::uint64_t>(nowNs / 1000000) : 0;
    // An event stamped later than now counts as happening now, instead of wrapping to a huge
    // unsigned age.
    const std::uint64_t elapsed = nowMs > eventTimeMs ? nowMs - eventTimeMs : 0;
    // A duration of 0 is treated as 1 ms to avoid dividing by zero.
    const double t = std::min(1.0, static_cast<double>(elapsed) / static_cast<double>(std::max<std::uint64_t>(durationMs, 1)));
    // More frames are requested only while the colour still changes; once it has reached the end,
    // an idle window can rest.
    if (t < 1.0)
        Tavrin::RequestAnimationFrame();
    return UiMix(g_uiColors.success, g_uiColors.error, static_cast<float>(t));
}

// On true the cell padding pushed here is still in force, and the caller has to pop it after
// ending the table; on false it has been popped.
bool BeginPropertyTable(const char* id, int toolkitTableFlags)
{
    // Pixels, not scaled: the rows stay tight at every interface scale.
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(8.0f, 4.0f));
    if (!ImGui::BeginTable(id, 2, toolkitTableFlags)) {
        ImGui::PopStyleVar();
        return false;
    }
    // The label column is fixed at 7.5 text lines, 120 px at a line height of 16; the property
    // takes the rest.
    ImGui::TableSetupColumn("Title", ImGuiTableColumnFlags_WidthFixed, 7.5f * ImGui::GetTextLineHeight());
    ImGui::TableSetupColumn("Property", ImGuiTableColumnFlags_WidthStretch);
    return true;
}

// Call it with the label's cell current, because the width left there decides where the label is
// cut.
void DrawPropertyLabel(std::string_view key)
{
    ImGui::AlignTextToFramePadding();
    TextEllipsisWithTooltip(Tavrin::Localization::Get(key), nullptr, ImGui::GetContentRegionAvail().x);
}

// Must be paired with EndContentGroup, which undoes one id, two style variables and one colour.
// The heading is drawn first, so it stands above the box and outside its id scope.
void BeginContentGroup(const char* id, const char* heading)
{
    DrawContentGroupHeading(heading);
    const float lineHeight = ImGui::GetTextLineHeight();
    ImGui::PushID(id);
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 6.0f / 16.0f * lineHeight);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(12.0f / 16.0f * lineHeight, 12.0f / 16.0f * lineHeight));
    ImGui::PushStyleColor(ImGuiCol_ChildBg, g_uiColors.groupBackground);
    ImGuiCompat::BeginChildAutoHeight("Section");
}

// The child has to end before the styles and the id go; the counts here mirror the pushes in
// BeginContentGroup and must change with them.
void EndContentGroup()
{
    ImGuiCompat::EndChildAutoHeight();
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(2);
    ImGui::PopID();
    ImGui::Spacing();
}

void DrawContentGroupHeading(const char* text)
{
    if (text == nullptr || text[0] == '\0')
        return;
    const float lineHeight = ImGui::GetTextLineHeight();
    // Tightens only the vertical spacing, so the heading sits close to the group under it; the
    // horizontal value is passed on unchanged.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 4.0f / 16.0f * lineHeight));
    ImGui::Dummy(ImVec2(0.0f, 8.0f / 16.0f * lineHeight));
    const float indent = 6.0f / 16.0f * lineHeight;
    ImGui::Indent(indent);
    ImGui::TextUnformatted(text);
    ImGui::Unindent(indent);
    ImGui::PopStyleVar();
}

void DrawGraphEdgeFade(ImDrawList* drawList, const ImVec2& min, const ImVec2& max, ImVec4 colour)
{
    // Written as negated comparisons so that a rectangle containing NaN is rejected along with
    // empty and reversed ones.
    if (drawList == nullptr || !(max.x > min.x) || !(max.y > min.y))
        return;
    // Each band is up to 60 px deep, but at most half the side: a width of 100 gives 50, so
    // opposite bands meet in the middle without overlapping.
    const float fadeX = std::min((max.x - min.x) * 0.5f, 60.0f);
    const float fadeY = std::min((max.y - min.y) * 0.5f, 60.0f);
    const ImU32 solid = ImGui::GetColorU32(colour);
    // Keeps the same red, green and blue with zero alpha, so the fade changes only in opacity and
    // does not pass through a darker tone.
    const ImU32 clear = ImGui::GetColorU32(WithAlpha(colour, 0.0f));
    // Corners in the toolkit's order: upper left, upper right, lower right,
    // lower left.
    drawList->AddRectFilledMultiColor(min, ImVec2(max.x, min.y + fadeY), solid, solid, clear, clear);
    drawList->AddRectFilledMultiColor(ImVec2(min.x, max.y - fadeY), max, clear, clear, solid, solid);
    drawList->AddRectFilledMultiColor(min, ImVec2(min.x + fadeX, max.y), solid, clear, clear, solid);
    drawList->AddRectFilledMultiColor(ImVec2(max.x - fadeX, min.y), max, clear, solid, solid, clear);
}
