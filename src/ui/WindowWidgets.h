// Window and popup titles, the modal-popup gate, the title-bar help glyph,
// default docking of per-route windows and the one styled tooltip window
// every tooltip of the interface goes through. Main thread only, inside a
// frame (the title builders work anywhere).
#pragma once

#include <imgui.h>

#include <cstdarg>
#include <initializer_list>
#include <string>
#include <string_view>

// icon + two spaces + the localised text of `key`. The two spaces come also
// after an empty icon.
std::string IconLabel(const char* icon, std::string_view key);

// A title "text###id", where the text is `textParts` joined and the id is
// `idParts` joined. Windows and popups name themselves every frame, so the
// title is kept per id and rebuilt only when its text changed (a language
// change, a renamed route). The returned text stays valid through the frame
// (asking for the same id with another text in the same frame rewrites it).
const std::string& CachedTitle(std::initializer_list<std::string_view> idParts,
                               std::initializer_list<std::string_view> textParts);
// IconLabel(icon, key) + "###" + id: the window is known by `id` in every
// language (position, size and docking stay when the language changes).
// Kept as CachedTitle keeps it.
const std::string& WindowTitle(const char* icon, std::string_view key, std::string_view id);
// The localised text of `key` + "###" + id, without an icon. Kept as
// CachedTitle keeps it.
const std::string& PopupTitle(std::string_view key, std::string_view id);

// Whether the caller shall draw the modal popup `name` this frame. Callers
// pass the dialog's persistent visibility flag as `want` on every frame and
// begin the modal themselves afterwards. Without `force` the popup waits
// while the message box shows or while any other popup is open; a popup that
// is already open stays open (true) and is not opened again.
bool PrepareModalPopup(const char* name, bool want, bool force);

// Inside a popup (modal or not), right before its EndPopup: true when
// Escape was pressed while this popup was the front one in this frame and in
// the one before, so the Escape that closed a popup of its own (a picker, a
// filter list) does not close it too. The caller then closes the popup as
// its Cancel or close button does.
bool PopupEscapePressed();
// Inside a plain popup that holds a text field, right before its EndPopup:
// closes the popup on Escape (PopupEscapePressed); true when it did. The
// toolkit closes a plain popup on Escape by itself only while none of its
// fields is being edited; a field being edited takes the Escape to give its
// text back, and the popup would stay until a second one.
bool CloseCurrentPopupOnEscape();

// The least gap between a menu entry's label and its shortcut, in text
// heights.
inline constexpr float kMenuShortcutGapEm = 2.0f;
// A menu entry with an icon (may be empty) and a shortcut text (may be null):
// the icons of a menu stand in a column as wide as its widest icon, so every
// label of the menu starts at one x, and the shortcuts in a column at least
// kMenuShortcutGapEm right of the longest label, written in the quiet text
// colour (a disabled entry is faded as a whole). True when chosen.
bool IconMenuItem(const char* icon, const char* label, const char* shortcut = nullptr, bool selected = false,
                  bool enabled = true);

// Before a dialog (a popup window named `name`) begins: when it was shown
// last frame and no longer lies inside the main viewport (the main window
// shrank), it is moved back in, as far as its size allows; while the user
// drags it, it is left alone.
void KeepNextDialogOnScreen(const char* name);

// Inside a window's begin/end pair: the help glyph of the window (in its
// title bar, or on its tab strip while docked) with the localised `key` as
// tooltip.
void DrawWindowTitleBarHelp(std::string_view key);

// The size of a child region that takes the rest of the window, but never
// less than `minimumLines` text lines high: in a window too short for it the
// window itself scrolls to the region, where a region squeezed to nothing
// would hide its content. Pass it to ImGui::BeginChild.
ImVec2 RestOfWindowAtLeast(float minimumLines);
// The least a window's main region is given, in text lines.
inline constexpr float kMinimumContentLines = 8.0f;

// Just before a per-route window begins: docks it into `node` (0 = nothing)
// on the frame the default layout was rebuilt, and otherwise only the first
// time the window is ever shown, so a window the user moved stays put.
void SetDefaultDockForDynamicWindow(ImGuiID node);
// The same into the default left node (route configuration and editors).
void SetDefaultDockForDynamicWindow();
// Just before a per-route window begins: the short label of its tab, the
// icon, two spaces and the route's name (then " - " and `detail` when not
// empty), so that the tabs of many such windows in one pane still tell
// their routes apart when they are too narrow for the whole title. A window
// whose title does not name its route gives its title's key: its tab then
// reads icon, two spaces, that text and the name (and detail) in brackets.
void SetNextRouteWindowTabLabel(const char* icon, std::string_view routeName, std::string_view detail = {},
                                const char* titleKey = nullptr);

namespace Tooltip {

// printf-style; shows the tooltip when the last item has been hovered for
// the tooltip delay (ImGuiCompat::IsItemHoveredForTooltip).
void SetItem(const char* format, ...) IM_FMTARGS(1);
// Shows the tooltip now (the caller decided it applies).
void Set(const char* format, ...) IM_FMTARGS(1);
// The shared body of both: replaces any tooltip submitted earlier this frame.
void SetV(const char* format, va_list args) IM_FMTLIST(1);

// Opens the styled tooltip window with the toolkit's tooltip flags
// (ImGuiTooltipFlags_*). When true, the caller draws the content, then calls
// ImGui::PopTextWrapPos() and ImGui::EndTooltip() (or EndWindow()).
bool BeginWindow(int tooltipFlags);
// PopTextWrapPos + EndTooltip.
void EndWindow();

// The text of the last tooltip shown through SetV (Set and SetItem), and the
// toolkit frame it was shown on (-1 = none since the reset).
const std::string& LastTextForTesting();
int LastFrameForTesting();
void ResetForTesting();

} // namespace Tooltip
