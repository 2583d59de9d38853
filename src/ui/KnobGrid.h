// Knob grids and collapsing section headers. Main thread only, inside a
// frame.
#pragma once

#include <imgui.h>

#include <string_view>
#include <type_traits>
#include <vector>

// The square icon plate of a section header (and of the filtered-popup
// header button): side `size`, centred on `centre`, accent-tinted, a little
// stronger when highlighted.
void DrawHeaderIconSurface(ImDrawList* drawList, const ImVec2& centre, float size, bool highlighted);

// ---- Knob grids ---------------------------------------------------------------
//
// Titled groups of large knobs that flow across the available width. The
// grid computes positions and draws group plates and titles; the caller
// draws each knob after moving the cursor there:
//
//   KnobGridLayout grid = BeginKnobGrid(2, 2, 4, 4, {timing, velocity}, {3, 4});
//   BeginKnobGridGroup(grid, 0, timing);
//   for (int i = 0; i < 3; ++i) { KnobGridNextItem(grid, 0, i, 3); DrawKnob(...); }
//   ...
//   EndKnobGrid(grid);

struct KnobGridLayout {
    bool active = false;          // set by BeginKnobGrid: plates and left titles
    ImVec2 origin{0.0f, 0.0f};    // the cursor's screen position at the start
    float leftOffset = 0.0f;      // centres the widest row of groups
    int groupCount = 0;
    int groupsPerRow = 1;
    int knobColumns = 1;          // knob columns in every group
    float knobDiameter = 0.0f;    // a large knob's
    float cellWidth = 0.0f;       // knob diameter + 24 x the interface scale
    float groupWidth = 0.0f;      // width of every group's plate
    float spacingX = 0.0f;        // between cells and groups
    float spacingY = 0.0f;        // between groups of one row (also ItemSpacing.x)
    std::vector<int> knobCounts;  // knobs per group
    std::vector<float> rowTops;   // row tops relative to the origin, plus the bottom
};

// Lays a grid out in the available width. `titles` (already localised) are
// only measured; `knobCounts` may be shorter than the group count (missing
// entries take knobsPerGroup, negative ones count 0, extra ones are
// ignored). Zero groups give an empty grid.
KnobGridLayout BeginKnobGrid(int groupCount, int maxGroupsPerRow, int knobsPerGroup, int maxKnobColumns,
                             const std::vector<std::string_view>& titles, const std::vector<int>& knobCounts);
// Draws the plate and title of a group.
void BeginKnobGridGroup(const KnobGridLayout& layout, int group, const char* title);
// Moves the cursor to the top-left of knob `item` of `group`; `count` is the
// number of knobs in that group (0 or less: the layout's count).
void KnobGridNextItem(const KnobGridLayout& layout, int group, int item, int count);
// Moves the cursor below the grid, with the toolkit's spacing.
void EndKnobGrid(const KnobGridLayout& layout);

// ---- Collapsing section headers -------------------------------------------------

// Selects the header without controls at its left end.
struct NoKnobHeaderControls {};

namespace KnobHeaderDetail {

// The row being drawn between the two halves of DrawKnobCollapsingHeader.
struct Row {
    const char* id = "";
    ImVec2 pos{0.0f, 0.0f};
    float width = 0.0f;
    float height = 0.0f;
    bool hovered = false;
};

// Pushes the id, draws the background and, with controls, puts the cursor
// where they go.
Row Begin(const char* id, bool hasControls);
// Draws the rest of the header, pops the id and returns the open state.
bool End(const Row& row, const char* icon, std::string_view label, bool defaultOpen, bool hasControls,
         float controlsWidth, std::string_view helpKey);

} // namespace KnobHeaderDetail

// A full-width section header row: the icon on its plate, the label, an
// optional help glyph and a chevron; a press on the row opens or closes the
// section (not on the help glyph, not on the controls). `controls` is
// NoKnobHeaderControls or a callable that draws small widgets at the row's
// left end (they are items of their own); `controlsWidth` reserves room for
// them when above 0. The open state lives in the window's state storage
// ("##expanded" in the id scope of `id`), starting at `defaultOpen`.
// Returns the open state after this frame's press.
template <typename Controls>
bool DrawKnobCollapsingHeader(const char* id, const char* icon, std::string_view label, bool defaultOpen,
                              Controls controls, float controlsWidth, std::string_view helpKey)
{
    constexpr bool hasControls = !std::is_same_v<std::decay_t<Controls>, NoKnobHeaderControls>;
    const KnobHeaderDetail::Row row = KnobHeaderDetail::Begin(id, hasControls);
    if constexpr (hasControls)
        controls();
    return KnobHeaderDetail::End(row, icon, label, defaultOpen, hasControls, controlsWidth, helpKey);
}
