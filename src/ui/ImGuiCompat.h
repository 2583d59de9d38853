// Small stand-ins for what the toolkit version we build against (Dear ImGui
// 1.86, no docking) lacks. Everything that differs from the newer toolkit the
// interface was drawn for is written once here and used everywhere:
// - colours the newer toolkit names differently map to the 1.86 colour by
//   name, never by index (the two colour lists do not line up);
// - colours 1.86 does not have at all live in our own small table, filled by
//   the theme like the toolkit's own table and read by our custom drawing;
// - style values 1.86 does not have are constants or globals of ours.
#pragma once

#include <imgui.h>

#include <cstddef>

struct ImGuiWindow;

namespace ImGuiCompat {

// ---- Colours that 1.86 names differently ------------------------------------

inline constexpr ImGuiCol kColTabSelected = ImGuiCol_TabActive;
inline constexpr ImGuiCol kColTabDimmed = ImGuiCol_TabUnfocused;
inline constexpr ImGuiCol kColTabDimmedSelected = ImGuiCol_TabUnfocusedActive;
inline constexpr ImGuiCol kColNavCursor = ImGuiCol_NavHighlight;

// ---- Colours that 1.86 lacks ------------------------------------------------

enum class ExtraColor : int {
    InputTextCursor,
    TabSelectedOverline,
    TabDimmedSelectedOverline,
    DockingPreview,
    DockingEmptyBg,
    TextLink,
    TreeLines,
    DragDropTargetBg,
    UnsavedMarker,
    Count,
};

inline constexpr int kExtraColorCount = static_cast<int>(ExtraColor::Count);

struct ExtraColors {
    ImVec4 values[kExtraColorCount];

    ImVec4& operator[](ExtraColor c) { return values[static_cast<int>(c)]; }
    const ImVec4& operator[](ExtraColor c) const { return values[static_cast<int>(c)]; }
};

// Written by the theme (main thread), read by custom drawing.
inline ExtraColors g_extraColors{};

inline ImVec4 GetExtraColor(ExtraColor c) { return g_extraColors[c]; }

// Like ImGui::GetColorU32 for one of our extra colours: the style's global
// alpha and the given multiplier apply. Needs a current context.
inline ImU32 GetExtraColorU32(ExtraColor c, float alphaMultiplier = 1.0f)
{
    ImVec4 col = g_extraColors[c];
    col.w *= ImGui::GetStyle().Alpha * alphaMultiplier;
    return ImGui::ColorConvertFloat4ToU32(col);
}

// ---- Style values that 1.86 lacks ------------------------------------------

// Every interface font is added at this size; the atlas is rasterised at this
// size times the two font scales below (1.86 cannot rasterise on demand, so a
// scale change rebuilds the atlas).
inline constexpr float kFontNominalSize = 16.0f;

// The newer toolkit's main and DPI font scales of the style. A new toolkit
// context starts them at 1.
inline float g_styleFontScaleMain = 1.0f;
inline float g_styleFontScaleDpi = 1.0f;

// The current text size as the newer toolkit computes it: the default font's
// nominal size (16 without a default font) times the style's main and DPI
// font scales and the legacy global and per-font scale factors. Needs a
// current context.
inline float CurrentStyleFontSize()
{
    const ImGuiIO& io = ImGui::GetIO();
    const ImFont* font = io.FontDefault;
    if (font == nullptr && io.Fonts != nullptr && !io.Fonts->Fonts.empty())
        font = io.Fonts->Fonts[0];
    const float perFont = font != nullptr ? font->Scale : 1.0f;
    return kFontNominalSize * g_styleFontScaleMain * g_styleFontScaleDpi * io.FontGlobalScale * perFont;
}

// ---- Glyph ranges -----------------------------------------------------------

// 1.86 has no list of excluded code points. Appends to `out` the inclusive
// range [first, last] minus the zero-terminated pairs of `exclude` (sorted or
// not, inclusive ends), as pairs; the caller adds the final 0.
inline void AppendGlyphRangeExcluding(ImVector<ImWchar>& out, unsigned first, unsigned last,
                                      const ImWchar* exclude)
{
    unsigned cursor = first;
    while (cursor <= last) {
        // The nearest excluded range that overlaps [cursor, last].
        unsigned cutFirst = last + 1;
        unsigned cutLast = last;
        for (const ImWchar* e = exclude; e != nullptr && e[0] != 0; e += 2) {
            const unsigned ef = e[0];
            const unsigned el = e[1];
            if (el < cursor || ef > last)
                continue;
            const unsigned clippedFirst = ef < cursor ? cursor : ef;
            if (clippedFirst < cutFirst) {
                cutFirst = clippedFirst;
                cutLast = el;
            } else if (clippedFirst == cutFirst && el > cutLast) {
                cutLast = el;
            }
        }
        if (cutFirst > cursor) {
            out.push_back(static_cast<ImWchar>(cursor));
            out.push_back(static_cast<ImWchar>(cutFirst - 1));
        }
        if (cutFirst > last)
            break;
        cursor = cutLast + 1;
    }
}

// ---- Digit keys ---------------------------------------------------------

// 1.86 has no ImGuiKey for letters or digits: the platform back end indexes
// io.KeysDown by SDL scancode. True when the digit key (0 to 9) of the main
// key row went down this frame (with `repeat`, also on key repeat). Other
// values are never pressed. Needs a current context.
bool IsDigitKeyPressed(int digit, bool repeat = false);

// ---- Tooltip hover ----------------------------------------------------------

// The hover delay of tooltips (seconds): the item hovered that long and the
// mouse held still that long at least once while over it.
inline constexpr float kTooltipHoverDelay = 0.15f;

// The newer toolkit's hover test for tooltips, which 1.86 lacks: the last
// item is hovered (disabled items too), it has been the hovered item for at
// least kTooltipHoverDelay seconds, and the mouse stood still for that long
// at least once while over it. Time is the toolkit's clock (ImGui::GetTime).
bool IsItemHoveredForTooltip();
// Forgets the item being timed (tests, a new context).
void ResetTooltipHoverForTesting();

// ---- Modal popups ------------------------------------------------------------

// ImGui::BeginPopupModal, standing in for what 1.86 gets wrong in the frame
// a modal popup first shows. When a window, a tooltip or a popup appears
// outside an open modal, 1.86 looks for the modal it must stay behind among
// the modals that were shown in the previous frame; one that appears after
// the new modal in the frame the modal opened (a tooltip under the pointer
// in a window drawn later, a window toggled on by a shortcut in the same
// batch of input) finds none, and the toolkit asserts (Debian's library
// keeps its assertions, so the program aborts). Every modal popup begins
// here: from its first Begin on, the modal counts as shown, as later
// toolkits count it, so whatever appears outside it in that frame goes
// behind it without taking the focus, and the windows behind it stop taking
// the pointer in that frame already.
bool BeginPopupModal(const char* name, bool* open = nullptr, ImGuiWindowFlags flags = 0);

// Puts `window` in front of every window but the open modal dialogs and the
// popups above them: what shows itself over everything (toasts) never covers
// a dialog that waits for an answer, nor takes its clicks.
void BringToFrontBehindModals(ImGuiWindow* window);

// ---- SeparatorText style values -------------------------------------------

// The newer toolkit's SeparatorText padding (20, 3) and border size 3, at
// the interface scale (main font scale x DPI font scale).
inline float StyleScale()
{
    return g_styleFontScaleMain * g_styleFontScaleDpi;
}
inline ImVec2 SeparatorTextPadding()
{
    return ImVec2(20.0f * StyleScale(), 3.0f * StyleScale());
}
inline float SeparatorTextBorderSize()
{
    return 3.0f * StyleScale();
}

// ---- Children sized to their content -----------------------------------

// A child whose height follows its content, like the newer toolkit's
// auto-height child: the height is the content height measured at the
// previous EndChildAutoHeight plus the window padding (always applied), so a
// change of content shows one frame later. It shows no scroll bar and
// leaves the mouse wheel to its parent. `width` as ImGui::BeginChild
// takes it (0 = the available width). EndChildAutoHeight must follow every
// BeginChildAutoHeight, whatever it returned.
bool BeginChildAutoHeight(const char* id, float width = 0.0f, bool border = false, ImGuiWindowFlags flags = 0);
void EndChildAutoHeight();

// ---- Text links -------------------------------------------------------------

// The newer toolkit's TextLink: `label` (up to "##", the whole text is the
// id) as a text item in the TextLink colour, underlined while hovered, with
// the hand cursor; true in the frame it is clicked.
bool TextLink(const char* label);

// ---- Title bar ---------------------------------------------------------

// The current window's title bar height (0 without a title bar).
float TitleBarHeight();
// Whether the current window shows a close button.
bool HasCloseButton();
// The buttons at the right end of the current window's title bar: the close
// button and, when the window may collapse and the style puts the menu
// button on the right, the collapse button.
int TitleBarButtonsOnRight();
// Between these two calls, drawing into the current window's draw list is
// clipped to its title bar (the content clip excludes the title bar).
void PushTitleBarClipRect();
void PopTitleBarClipRect();

} // namespace ImGuiCompat
