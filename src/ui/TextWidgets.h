// Text, separators, headings, callouts, tables, property tables, content
// groups, tags, the activity colour and graph edge fades: the small layout
// elements every window shares. Sizes follow the text line height L (and so
// the interface scale) unless a pixel value is said. Main thread only,
// inside a frame (TextEllipsis needs only a current font).
#pragma once

#include <imgui.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The kind of a callout: its glyph and colour role.
enum class CalloutType : int {
    Info = 0,    // circle-info, role `info`
    Warning = 1, // triangle-exclamation, role `warning`
    Tip = 2,     // light bulb, role `accent`
};

// A thin inset line across the available width, with spacing around it.
void DrawUiSeparator();
// A section heading: an accent dash and the text.
void DrawSectionHeading(const char* text);

// A tinted, bordered box with the type's glyph and the localised text of
// `key`, wrapped. `width` is in sixteenths of L; 0 or less takes the whole
// available width, and a box never grows beyond the available width.
void DrawCallout(std::string_view key, CalloutType type, float width = 0.0f);

// Begins a table with a rounded header row. Only the flags Resizable,
// Reorderable, Hideable, Sortable, NoSavedSettings, ContextMenuInBody,
// BordersOuterH, BordersInnerV, BordersOuterV, NoBordersInBody,
// NoBordersInBodyUntilResize, SizingFixedFit, PadOuterX and ScrollX are
// kept; RowBg is always added. With `minStretchColumnWidth` > 0 the table
// widens and scrolls horizontally once its stretch columns would get less
// than that (from its second frame: the first has nothing to measure).
// When true the caller ends the table and then pops one style colour; when
// false nothing is left to pop.
bool BeginRoundedHeaderTable(const char* id, int columns, int toolkitTableFlags, float minStretchColumnWidth);
// The header row of such a table, after the columns are set up.
void DrawRoundedTableHeaderRow();

// `maxWidth` narrowed to what is in view right of the cursor where the
// current window scrolls sideways (a wide table in a narrow pane): text cut
// to it ends in sight, with its "...", not under the window's edge.
float WidthInView(float maxWidth);

// `text` cut with "..." to fit `maxWidth` with the current font. Cuts only
// at the start of a UTF-8 character; "..." alone when no character fits,
// empty when not even that fits or `maxWidth` <= 0.
std::string TextEllipsis(std::string_view text, float maxWidth);
// Draws TextEllipsis(text, maxWidth) (a negative width = the available
// width; never beyond what is in view, see WidthInView), in `colour` or the
// text colour when null; the full text is the tooltip when it was cut.
// Returns the drawn item's size.
ImVec2 TextEllipsisWithTooltip(std::string_view text, const ImVec4* colour, float maxWidth);
// Draws `text` into `drawList` with its top left at `pos` in the current
// font, cut with "..." so that it ends by `maxX`. Returns whether it was cut
// (the caller shows the whole text as the tooltip of its item).
bool DrawTextEllipsisAt(ImDrawList* drawList, ImVec2 pos, float maxX, ImU32 colour, std::string_view text);

// A small coloured tag: icon and text on a tinted rounded plate; the
// localised `tooltipKey` as its tooltip when not empty.
void DrawTag(const char* icon, std::string_view text, const ImVec4& colour, std::string_view tooltipKey);

// A text field that shows `hint` while it is empty, as
// ImGui::InputTextWithHint, with the hint in the quiet text colour (the
// toolkit would write it in the disabled colour). True when the text changed.
bool InputTextWithQuietHint(const char* id, const char* hint, char* buffer, std::size_t size,
                            ImGuiInputTextFlags flags = 0);

// From `success` (the event is now, or in the future) to `error` (the
// event is `durationMs` old or older). Times are on the steady clock in
// milliseconds, the one activity records are stamped with. While the colour
// is still changing it asks for the next animation frame.
ImVec4 ActivityIndicatorColor(std::uint64_t eventTimeMs, std::uint64_t durationMs);

// A two-column table "Title" | "Property" with cell padding (8, 4) pixels.
// When true the caller ends the table and then pops one style variable;
// when false nothing is left to pop.
bool BeginPropertyTable(const char* id, int toolkitTableFlags);
// A row's title cell: the localised `key`, cut to the cell.
void DrawPropertyLabel(std::string_view key);

// A panel with a heading above it, sized to its content. EndContentGroup
// must follow every BeginContentGroup.
void BeginContentGroup(const char* id, const char* heading);
void EndContentGroup();
// The heading of a content group; nothing for a null or empty text.
void DrawContentGroupHeading(const char* text);

// Fades the four edges of a graph area into `colour` (the area's
// background): solid at the edges, transparent up to 60 px inside.
void DrawGraphEdgeFade(ImDrawList* drawList, const ImVec2& min, const ImVec2& max, ImVec4 colour);
