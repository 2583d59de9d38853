/*
 * Turns mouse input over one screen cell into changes of one or two numbers and draws the result
 * as a round dial with arc, text and caption. The two DrawKnob overloads convert their value to
 * double and call DrawKnobImpl, which lays out the cell, submits an invisible button, applies
 * press, drag, release and typed input, and draws last so that the picture shows the new values.
 * What must survive between frames of one drag sits in the window's state storage under ids made
 * from the label. The face and id of the latest knob are kept in two file-level variables.
 */
#include "ui/Knob.h"

#include "app/Localization.h"
#include "ui/ImGuiCompat.h"
#include "ui/ItemProbe.h"
#include "ui/TextWidgets.h"
#include "ui/Theme.h"
#include "ui/WindowWidgets.h"
#include "ui/WrappedText.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// Small and large are fixed sizes times the style scale, while inline and compact follow the frame
// height and so the font. A mode without a case of its own gets the large size, in step with
// IsLargeKnobMode.
float KnobDiameter(KnobMode mode)
{
    const float scale = ImGuiCompat::StyleScale();
    switch (mode) {
    case KnobMode::Small:
        return 48.0f * scale;
    case KnobMode::Inline:
        return ImGui::GetFrameHeight();
    case KnobMode::Compact:
        return std::round(0.8f * ImGui::GetFrameHeight());
    case KnobMode::Large:
    default:
        return 84.0f * scale;
    }
}

// Returns a pointer into the label, so it lives as long as the label does. "Gain##2" ends after
// "Gain"; a label without "##" ends at its terminator, and null gives null.
const char* KnobLabelEnd(const char* label)
{
    if (label == nullptr)
        return nullptr;
    const char* hashes = std::strstr(label, "##");
    return hashes != nullptr ? hashes : label + std::strlen(label);
}

// Text of exactly one visible glyph is centred by its inked box, since the advance width and line
// height would leave an icon off centre. With a font of 16 drawn at 8, scale is 0.5; ink from X0 2
// to X1 10 puts the text at centre - 3, so the ink covers centre - 2 to centre + 2. Longer text, a
// missing glyph or a null font falls back to the measured size.
ImVec2 CenterKnobTextPosition(const ImVec2& centre, ImFont* font, float fontSize, std::string_view text,
                              const ImVec2& textSize)
{
    if (font != nullptr && !text.empty() && font->FontSize > 0.0f) {
        unsigned int c = 0;
        const int length = ImTextCharFromUtf8(&c, text.data(), text.data() + text.size());
        // The decoded length must equal the whole text, which is how a single character is told
        // from the start of a longer string.
        if (length > 0 && static_cast<std::size_t>(length) == text.size() && c <= IM_UNICODE_CODEPOINT_MAX) {
            const ImFontGlyph* glyph = font->FindGlyphNoFallback(static_cast<ImWchar>(c));
            if (glyph != nullptr && glyph->Visible) {
                const float scale = fontSize / font->FontSize;
                return ImVec2(centre.x - scale * (glyph->X0 + glyph->X1) * 0.5f,
                              centre.y - scale * (glyph->Y0 + glyph->Y1) * 0.5f);
            }
        }
    }
    return ImVec2(centre.x - textSize.x * 0.5f, centre.y - textSize.y * 0.5f);
}

void AddKnobCenterText(ImDrawList* drawList, const ImVec2& centre, ImFont* font, float fontSize, std::string_view text,
                       const ImVec2& textSize, ImU32 colour)
{
    if (drawList == nullptr || text.empty())
        return;
    ImVec2 pos = CenterKnobTextPosition(centre, font, fontSize, text, textSize);
    // Whole physical pixels, so a glyph stays sharp on a scaled display.
    const ImVec2 fb = ImGui::GetIO().DisplayFramebufferScale;
    // A display scale of zero counts as 1, because the position is divided by it below.
    const float sx = fb.x > 0.0f ? fb.x : 1.0f;
    const float sy = fb.y > 0.0f ? fb.y : 1.0f;
    pos.x = std::round(pos.x * sx) / sx;
    pos.y = std::round(pos.y * sy) / sy;

    // The toolkit snaps text to whole logical pixels (truncating), which
    // would undo the physical-pixel placement above: draw at the snapped
    // place and move the new vertices by what the snapping took away.
    const ImVec2 snapped(static_cast<float>(static_cast<int>(pos.x)), static_cast<float>(static_cast<int>(pos.y)));
    // Vertices from this index on belong to this text; those before it are other drawings in the
    // same list and must not move.
    const int first = drawList->VtxBuffer.Size;
    drawList->AddText(font, fontSize, pos, colour, text.data(), text.data() + text.size());
    const ImVec2 shift(pos.x - snapped.x, pos.y - snapped.y);
    // With a display scale of 2, x = 10.3 becomes round(20.6) / 2 = 10.5; the toolkit draws at 10,
    // so the new vertices move right by 0.5.
    if (shift.x != 0.0f || shift.y != 0.0f) {
        for (int i = first; i < drawList->VtxBuffer.Size; ++i) {
            drawList->VtxBuffer[i].pos.x += shift.x;
            drawList->VtxBuffer[i].pos.y += shift.y;
        }
    }
}

// ---- The knob core ----------------------------------------------------------

namespace {

constexpr float kPi = 3.14159265358979323846f;
// The value arc runs from the lower left through the top to the lower right.
constexpr float kArcStart = 0.75f * kPi;
// 270 degrees. Screen y grows downward, so angles run clockwise: half the sweep ends at 1.5 pi,
// the top, and the open quarter lies at the bottom.
constexpr float kArcSweep = 1.5f * kPi;
// A vertical drag of this many pixels sweeps the whole range.
constexpr double kDragPixelsForRange = 200.0;

bool IsEmpty(const char* text)
{
    return text == nullptr || text[0] == '\0';
}

// Blends all four channels, alpha included; t = 0 gives a and t = 1 gives b. t is not clamped
// here, so callers pass 0 to 1.
ImVec4 Mix(const ImVec4& a, const ImVec4& b, float t)
{
    return ImVec4(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t, a.w + (b.w - a.w) * t);
}

// Replaces the colour's own alpha. GetColorU32 still multiplies by the style's alpha, so these
// parts fade along with the rest of the window.
ImU32 WithAlpha(ImVec4 colour, float alpha)
{
    colour.w = alpha;
    return ImGui::GetColorU32(colour);
}

// NaN fails both comparisons and comes back unchanged, which is why code that needs a usable
// number tests for NaN itself.
double Clamp(double v, double lo, double hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

// Clamped to the range and, for integer knobs, rounded half away from zero.
double Settle(double v, double minimum, double maximum, bool integer)
{
    v = Clamp(v, minimum, maximum);
    return integer ? std::round(v) : v;
}

// Two NaNs count as equal. With plain == a stored NaN would differ from itself and the knob would
// report a change in every frame.
bool SameValue(double a, double b)
{
    return a == b || (std::isnan(a) && std::isnan(b));
}

// Clamps before the cast, because converting a double outside the int range is undefined. NaN
// becomes 0.
int ToInt(double v)
{
    if (std::isnan(v))
        return 0;
    return static_cast<int>(std::round(Clamp(v, static_cast<double>(INT_MIN), static_cast<double>(INT_MAX))));
}

// The item a choice knob shows for a value. The value may come from a
// caller's stored data, so it never indexes outside the names.
int ChoiceIndex(double value, double minimum, double maximum, bool round)
{
    // The highest index allowed: a range of 0 to 3 has four names and a last index of 3, so a
    // stored 7 shows the fourth name.
    const double last = std::floor(maximum - minimum);
    if (std::isnan(value))
        return 0;
    // The two modes differ for fractions: 1.6 gives 2 when rounded and 1 when truncated.
    const double v = round ? std::round(value) : std::trunc(value);
    return static_cast<int>(Clamp(v, 0.0, std::max(0.0, last)));
}

// The format must match `integer`: an int is passed for integer knobs and a double otherwise, so
// "%d" and "%f" are not interchangeable. Output longer than the buffer is cut off and still
// terminated.
void PrintValue(char* buffer, std::size_t size, const char* format, double value, bool integer)
{
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
    if (integer)
        std::snprintf(buffer, size, IsEmpty(format) ? "%d" : format, ToInt(value));
    else
        std::snprintf(buffer, size, IsEmpty(format) ? "%.6f" : format, value);
#pragma GCC diagnostic pop
}

// FLT_MAX and a wrap width of 0 mean no limit and no wrapping, so the result is the natural size
// of the text.
ImVec2 MeasureText(ImFont* font, float size, std::string_view text)
{
    return font->CalcTextSizeA(size, FLT_MAX, 0.0f, text.data(), text.data() + text.size());
}

// The lines of `text` no wider than `width` at font size `size`, broken as
// all wrapped text is (empty lines left out).
std::vector<std::string_view> WrapLines(ImFont* font, float size, std::string_view text, float width)
{
    std::vector<WrappedLine> wrapped;
    BreakTextLines(font, size, text, width, wrapped);
    std::vector<std::string_view> lines;
    for (const WrappedLine& line : wrapped)
        if (!line.text.empty())
            lines.push_back(line.text);
    return lines;
}

// Text at the centre, shrunk to fit `maxWidth`.
void DrawFittedCenterText(ImDrawList* drawList, const ImVec2& centre, float size, float maxWidth, std::string_view text,
                          ImU32 colour)
{
    ImFont* font = ImGui::GetFont();
    ImVec2 textSize = MeasureText(font, size, text);
    // Width grows in proportion to font size: text 60 wide in a space of 45 is drawn at three
    // quarters of its size. It is measured again because centring needs the new size.
    if (textSize.x > maxWidth && textSize.x > 0.0f) {
        size *= maxWidth / textSize.x;
        textSize = MeasureText(font, size, text);
    }
    AddKnobCenterText(drawList, centre, font, size, text, textSize, colour);
}

// Either Enter key counts. Key repeat is ignored, so holding the key confirms once.
bool IsEnterPressed()
{
    return ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false) ||
           ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter), false);
}

} // namespace

void MarkKnobItemEdited(ImGuiID id)
{
    // The toolkit accepts the mark only while this item or none is active; a
    // correction of stored values may happen while another widget is held.
    ImGuiContext& g = *GImGui;
    // The other branch sets the edited flag on the last item directly and leaves the active
    // widget's own edit tracking untouched.
    if (g.ActiveId == id || g.ActiveId == 0)
        ImGui::MarkItemEdited(id);
    else
        g.LastItemData.StatusFlags |= ImGuiItemStatusFlags_Edited;
}

// Defined by exclusion, so a mode added later counts as large. The DrawKnob overloads print the
// value inside the face for these modes.
bool IsLargeKnobMode(KnobMode mode)
{
    return mode != KnobMode::Small && mode != KnobMode::Inline && mode != KnobMode::Compact;
}

// Call it directly after the field, since IsItemDeactivated looks at the last item. The number
// fields report a changed number, so Enter on an unchanged one may report nothing; the second test
// catches that and lets the popup close.
bool KnobFieldEntered(bool reported)
{
    return reported || (ImGui::IsItemDeactivated() && IsEnterPressed());
}

// Computes positions from the cursor without submitting an item, so it has to run before the
// button that moves the cursor. The label must not be null. With diameter 48, caption width 70 and
// width 0, the cell is 70 wide, the face starts 11 from the left and the radius is 22.
KnobCellLayout LayoutKnobCell(const char* label, float diameter, float width, bool shortenCaption)
{
    KnobCellLayout cell;
    const ImGuiStyle& style = ImGui::GetStyle();
    cell.origin = ImGui::GetCursorScreenPos();
    cell.diameter = diameter;
    const char* labelEnd = KnobLabelEnd(label);
    cell.caption = std::string_view(label, static_cast<std::size_t>(labelEnd - label));
    const float captionWidth = ImGui::CalcTextSize(label, labelEnd).x;
    cell.cellWidth = std::max(width > 0.0f ? width : captionWidth, diameter);
    if (!cell.caption.empty()) {
        // Half a pixel of tolerance keeps a caption that practically fits from being shortened.
        // Without a given width the cell is at least as wide as the caption, so nothing is cut.
        if (shortenCaption && captionWidth > cell.cellWidth + 0.5f)
            cell.shownCaption = TextEllipsis(cell.caption, cell.cellWidth);
        else
            cell.shownCaption = std::string(cell.caption);
        // Measured from the text actually shown, so a shortened caption is centred too.
        cell.captionSize = ImGui::CalcTextSize(cell.shownCaption.c_str());
        cell.gap = style.ItemSpacing.y;
    }
    const float x = cell.origin.x;
    const float y = cell.origin.y;
    cell.faceMin = ImVec2(x + (cell.cellWidth - diameter) * 0.5f, y);
    cell.faceMax = ImVec2(cell.faceMin.x + diameter, y + diameter);
    cell.centre = ImVec2(x + cell.cellWidth * 0.5f, y + diameter * 0.5f);
    // The inset leaves space for the dark ring that DrawKnobFace paints 1.25 scaled pixels outside
    // this radius.
    cell.radius = diameter * 0.5f - 2.0f;
    cell.itemSize = ImVec2(cell.cellWidth, diameter + (cell.caption.empty() ? 0.0f : cell.captionSize.y + cell.gap));
    cell.captionPos = ImVec2(x + (cell.cellWidth - cell.captionSize.x) * 0.5f, y + diameter + cell.gap);
    return cell;
}

namespace {
// Kept here because a drawn caption becomes the toolkit's last item, after which GetItemRect no
// longer describes the knob. A knob refused for bad arguments leaves the previous one's data in
// place.
ImRect g_lastKnobFace;
ImGuiID g_lastKnobId = 0;
} // namespace

// Read it before the next knob is drawn, which overwrites it; the same holds for LastKnobId.
ImRect LastKnobFaceRect()
{
    return g_lastKnobFace;
}

ImGuiID LastKnobId()
{
    return g_lastKnobId;
}

// The button must still be the last item. It covers the caption as well, so the second test
// narrows hovering to the square around the face.
bool IsKnobFaceHovered(const KnobCellLayout& cell)
{
    return ImGui::IsItemHovered() && ImGui::IsMouseHoveringRect(cell.faceMin, cell.faceMax);
}

// Returns whether either value differs from what it was on entry. Values are settled into the
// range when the user edits them; a stored value outside it is drawn clamped but left as it is.
bool DrawKnobImpl(const char* label, double* value, double minimum, double maximum, bool integer, const char* format,
                  float diameter, const char* const* itemNames, float width, bool toggle, bool showItemName,
                  bool allowEqualRange, bool showValueText, double defaultValue, const char* helpKey,
                  const char* const* itemTooltips, bool* dragging, const char* captionTooltip,
                  double* secondaryValue, const char* rangeTooltipKey, double secondaryDefault)
{
    // Cleared before the argument checks, so an early return does not leave an old true behind.
    if (dragging != nullptr)
        *dragging = false;
    if (label == nullptr || value == nullptr)
        return false;
    // Written as a negation so that a NaN bound is refused too. An empty range needs the caller's
    // consent.
    if (!(minimum <= maximum) || (minimum == maximum && !allowEqualRange))
        return false;

    const KnobCellLayout cell = LayoutKnobCell(label, diameter, width, true);
    const bool choice = itemNames != nullptr;
    const bool hasSecondary = secondaryValue != nullptr;
    const double range = maximum - minimum;
    const double valueBefore = *value;
    const double secondaryBefore = hasSecondary ? *secondaryValue : 0.0;
    const ImGuiIO& io = ImGui::GetIO();
    ImGuiStorage* storage = ImGui::GetStateStorage();

    // The whole label is hashed, including what follows "##", so "Gain##1" and "Gain##2" keep
    // separate drag state and popups.
    ImGui::PushID(label);
    const ImGuiID dragStartId = ImGui::GetID("##drag_start");
    const ImGuiID dragEnabledId = ImGui::GetID("##drag_enabled");
    const ImGuiID secondaryDragId = ImGui::GetID("##secondary_drag");
    const ImGuiID secondaryResetId = ImGui::GetID("##secondary_reset_click");
    const ImGuiID secondaryDraggedId = ImGui::GetID("##secondary_dragged");

    // Everything read about the button (id, hover, active, activation, release) has to be read
    // before another item is submitted.
    ImGui::InvisibleButton("##knob", cell.itemSize);
    const ImGuiID knobId = ImGui::GetItemID();
    g_lastKnobFace = ImRect(cell.faceMin, cell.faceMax);
    g_lastKnobId = knobId;
    const bool hovered = IsKnobFaceHovered(cell);
    const bool active = ImGui::IsItemActive();
    // A press is the item's activation: the invisible button itself only
    // reports a press on release.
    const bool clicked = ImGui::IsItemActivated();
    const bool released = ImGui::IsItemDeactivated();

    // The stored flag counts while the button is held. A press that began on the caption stored
    // false, so moving onto the face later does not start a drag.
    bool dragEnabled = active && storage->GetBool(dragEnabledId, false);
    bool secondary = hasSecondary && storage->GetBool(secondaryDragId, false);
    if (clicked) {
        // Which value is edited is decided at the press and stored, so letting go of Shift during
        // a drag does not switch to the other value.
        secondary = hasSecondary && hovered && io.KeyShift;
        storage->SetBool(secondaryDragId, secondary);
        // A Shift press on a two-value knob may become a drag of the second value or a reset of
        // both. The release decides, depending on whether a drag was seen.
        storage->SetBool(secondaryResetId, secondary);
        storage->SetBool(secondaryDraggedId, false);
    }
    double* target = secondary ? secondaryValue : value;

    bool opened = false;
    // The second press of a double click is also an activation; `opened` keeps it from toggling,
    // resetting or starting a drag while the field opens.
    if (!toggle && !choice && hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
        ImGui::OpenPopup("##knob_value");
        opened = true;
    }
    // With one value there is nothing else Shift could mean, so the reset happens at the press. If
    // the mouse then moves on, the drag starts from the default.
    const bool resetPress = clicked && !opened && !hasSecondary && io.KeyShift;
    if (clicked) {
        dragEnabled = !opened && hovered;
        storage->SetBool(dragEnabledId, dragEnabled);
    }
    if (clicked && hovered && !opened) {
        if (resetPress)
            *value = Settle(defaultValue, minimum, maximum, integer);
        else if (toggle)
            *target = *target >= (minimum + maximum) * 0.5 ? minimum : maximum;
        // Stored after the reset or toggle, so a following drag continues from the new value. A
        // toggle from 0 to 1 treats 0.5 and above as on and goes to 0, and anything lower goes to
        // 1.
        storage->SetFloat(dragStartId, static_cast<float>(*target));
    }

    // The drag moves the value only once the mouse passed the drag
    // threshold, so a plain press leaves it exactly as it was.
    const bool pastThreshold = ImGui::IsMouseDragging(ImGuiMouseButton_Left);
    if (!opened && !resetPress && dragEnabled && !ImGui::IsPopupOpen("##knob_value")) {
        // Remembers that the second value was dragged, so the release does not reset both values.
        if (secondary && pastThreshold)
            storage->SetBool(secondaryDraggedId, true);
        if (pastThreshold) {
            const double dy = ImGui::GetMouseDragDelta(ImGuiMouseButton_Left).y;
            // Each frame computes from the value at the press, not from the last frame, so
            // rounding does not add up. For an integer knob from 0 to 127 starting at 64, 20
            // pixels up give 64 + 12.7 = 76.7, settled to 77.
            const double start = storage->GetFloat(dragStartId, static_cast<float>(*target));
            *target = Settle(start - dy * range / kDragPixelsForRange, minimum, maximum, integer);
        }
    }

    if (released) {
        storage->SetBool(dragEnabledId, false);
        // Shift pressed and released without a drag puts both values back to their defaults.
        if (hasSecondary && storage->GetBool(secondaryResetId, false) && !storage->GetBool(secondaryDraggedId, false)) {
            *value = Settle(defaultValue, minimum, maximum, integer);
            *secondaryValue = Settle(secondaryDefault, minimum, maximum, integer);
        }
        storage->SetBool(secondaryDragId, false);
        storage->SetBool(secondaryResetId, false);
        storage->SetBool(secondaryDraggedId, false);
        // From here on the tooltip and the number field work on the main value again.
        secondary = false;
        target = value;
    }

    // True from the press on the face, before the mouse has passed the drag threshold;
    // `draggingNow` adds that condition.
    const bool dragInProgress = active && dragEnabled && !resetPress;
    if (dragging != nullptr)
        *dragging = dragInProgress;

    // Hover tooltip: at once while dragging, after the hover delay otherwise.
    const bool draggingNow = dragInProgress && pastThreshold;
    // The second condition keeps the tooltip up when a drag carries the mouse off the face.
    if (hovered || draggingNow) {
        char text[128];
        if (!IsEmpty(rangeTooltipKey) && hasSecondary) {
            char first[64];
            char second[64];
            PrintValue(first, sizeof(first), integer ? "%d" : format, *value, integer);
            PrintValue(second, sizeof(second), integer ? "%d" : format, *secondaryValue, integer);
            std::snprintf(text, sizeof(text), "%s",
                          Tavrin::Localization::Format(rangeTooltipKey, std::string_view(first),
                                                       std::string_view(second))
                              .c_str());
        } else if (choice) {
            // The same index serves both arrays, so itemTooltips needs an entry for every name; a
            // null entry shows as empty text.
            const int index = ChoiceIndex(*target, minimum, maximum, false);
            const char* const* texts = itemTooltips != nullptr ? itemTooltips : itemNames;
            std::snprintf(text, sizeof(text), "%s", texts[index] != nullptr ? texts[index] : "");
        } else {
            PrintValue(text, sizeof(text), format, *target, integer);
        }
        if (draggingNow)
            Tooltip::Set("%s", text);
        else
            Tooltip::SetItem("%s", text);
    }

    // The number field of a double click.
    if (ImGui::BeginPopup("##knob_value")) {
        // Focus is requested on the first frame alone; asking every frame would keep restarting
        // the edit.
        if (ImGui::IsWindowAppearing())
            ImGui::SetKeyboardFocusHere();
        ImGui::SetNextItemWidth(ImGui::GetTextLineHeight() * 160.0f / 16.0f);
        const ImGuiInputTextFlags flags = ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_AutoSelectAll;
        bool entered = false;
        if (integer) {
            // The field edits a copy, so the value stays put while digits are typed. Closing the
            // popup without Enter drops the entry.
            int copy = ToInt(*target);
            entered = KnobFieldEntered(ImGui::InputInt("##value", &copy, 0, 0, flags));
            if (entered)
                *target = Settle(copy, minimum, maximum, true);
        } else {
            double copy = *target;
            entered = KnobFieldEntered(
                ImGui::InputDouble("##value", &copy, 0.0, 0.0, IsEmpty(format) ? "%.6f" : format, flags));
            if (entered)
                *target = Settle(copy, minimum, maximum, false);
        }
        if (entered)
            ImGui::CloseCurrentPopup();
        else
            CloseCurrentPopupOnEscape();
        ImGui::EndPopup();
    }

    // Compared with the values on entry, so a drag held still or a retyped equal number reports no
    // change.
    const bool changed =
        !SameValue(*value, valueBefore) || (hasSecondary && !SameValue(*secondaryValue, secondaryBefore));
    if (changed)
        MarkKnobItemEdited(knobId);
    // Stays below the popup, whose id was made under this label both when opening and when drawing
    // it.
    ImGui::PopID();

    // Caption hint, in two pieces joined only when it shows (the texts
    // live in the language tables and the format cache).
    std::string_view hint;
    std::string_view hintHelp;
    if (!IsEmpty(captionTooltip)) {
        hint = captionTooltip;
    } else {
        if (toggle)
            hint = Tavrin::Localization::Get("common.knob_toggle_tooltip");
        else
            hint = Tavrin::Localization::Format(choice ? "common.knob_combo_tooltip" : "common.knob_drag_tooltip",
                                                cell.caption);
        if (!IsEmpty(helpKey))
            hintHelp = Tavrin::Localization::Get(helpKey);
    }

    // Drawing.
    ImDrawList* drawList = ImGui::GetWindowDrawList();
    const float r = cell.radius;
    DrawKnobFace(drawList, cell.centre, r, hovered, dragEnabled, false);
    // Position on the arc from 0 to 1. An empty range would divide by zero and NaN has no place on
    // the arc, so both sit at the start.
    const auto fraction = [&](double v) {
        if (range <= 0.0 || std::isnan(v))
            return 0.0f;
        return static_cast<float>(Clamp((v - minimum) / range, 0.0, 1.0));
    };
    const float t = fraction(*value);
    const float t2 = hasSecondary ? fraction(*secondaryValue) : 0.0f;
    // The arc grows from the start to the value; at the minimum neither the arc nor its marker is
    // drawn.
    DrawKnobArc(drawList, cell.centre, r, diameter, 0.0f, t, t, t > 0.0f, 0.0f, false, hasSecondary, t2);

    const float lineHeight = ImGui::GetTextLineHeight();
    ImFont* font = ImGui::GetFont();
    if (showItemName && choice) {
        const char* name = itemNames[ChoiceIndex(*value, minimum, maximum, true)];
        if (!IsEmpty(name)) {
            const ImU32 colour = UiQuietTextColorU32(hovered || dragEnabled);
            AddKnobCenterText(drawList, cell.centre, font, lineHeight, name, MeasureText(font, lineHeight, name),
                              colour);
        }
    }
    if (showValueText) {
        const ImU32 colour = UiQuietTextColorU32();
        if (choice) {
            const char* name = itemNames[ChoiceIndex(*value, minimum, maximum, false)];
            if (!IsEmpty(name)) {
                const std::vector<std::string_view> lines = WrapLines(font, 0.8f * lineHeight, name, 1.5f * r);
                const float n = static_cast<float>(lines.size());
                // All lines together may take 1.3 radii in height. With r = 40, five lines get 52
                // / 5 = 10.4 pixels each where the normal size would be 12.8; a single line keeps
                // the normal size.
                const float size = std::min(1.3f * r / n, 0.8f * lineHeight);
                for (std::size_t i = 0; i < lines.size(); ++i) {
                    // Spreads the line centres evenly around the knob's centre: three lines of
                    // size 10 sit at -10, 0 and +10.
                    const ImVec2 centre(cell.centre.x,
                                        cell.centre.y - (n - 1.0f) * size * 0.5f + static_cast<float>(i) * size);
                    AddKnobCenterText(drawList, centre, font, size, lines[i], MeasureText(font, size, lines[i]),
                                      colour);
                }
            }
        } else {
            char text[128];
            PrintValue(text, sizeof(text), format, *value, integer);
            DrawFittedCenterText(drawList, cell.centre, 0.8f * lineHeight, 1.5f * r, text, colour);
        }
    }

    DrawKnobCaption(label, KnobLabelEnd(label), cell.captionPos, cell.captionSize, hint, cell.shownCaption, hintHelp);
    return changed;
}

// A double holds every int exactly, so the detour loses nothing, and the caller's value is written
// back on a change alone. Null draws nothing and returns false.
bool DrawKnob(const char* label, int* value, int minimum, int maximum, const char* format, KnobMode mode, float width,
              int defaultValue, bool allowEqualRange, const char* helpKey)
{
    if (value == nullptr)
        return false;
    double v = *value;
    const bool changed = DrawKnobImpl(label, &v, minimum, maximum, true, format, KnobDiameter(mode), nullptr, width,
                                      false, false, allowEqualRange, IsLargeKnobMode(mode), defaultValue, helpKey, nullptr,
                                      nullptr, nullptr, nullptr, nullptr, 0.0);
    if (changed)
        *value = static_cast<int>(v);
    return changed;
}

// Unlike the integer overload it does not allow equal bounds: with minimum == maximum nothing is
// drawn and no space is taken.
bool DrawKnob(const char* label, float* value, float minimum, float maximum, const char* format, KnobMode mode,
              float width, float defaultValue, const char* helpKey)
{
    if (value == nullptr)
        return false;
    double v = *value;
    const bool changed = DrawKnobImpl(label, &v, minimum, maximum, false, format, KnobDiameter(mode), nullptr, width,
                                      false, false, false, IsLargeKnobMode(mode), defaultValue, helpKey, nullptr, nullptr,
                                      nullptr, nullptr, nullptr, 0.0);
    if (changed)
        *value = static_cast<float>(v);
    return changed;
}

// ---- Drawing pieces ---------------------------------------------------------

void DrawKnobFace(ImDrawList* drawList, const ImVec2& centre, float radius, bool hovered, bool active, bool emphasised)
{
    if (drawList == nullptr)
        return;
    const float s = ImGuiCompat::StyleScale();
    const float r = radius;
    const ImVec4& text = g_uiColors.text;
    const ImVec4& accent = g_uiColors.accent;
    const ImVec4& outline = g_uiColors.outline;
    const ImVec4 face = active ? g_uiColors.frameActive : (hovered ? g_uiColors.frameHovered : g_uiColors.frame);

    // Painted back to front: dark ring, outline disc, face disc, then a slightly lighter core.
    // Each smaller disc leaves a rim of the one below, so the order makes the rings.
    drawList->AddCircleFilled(centre, r + 1.25f * s, WithAlpha(ImVec4(0, 0, 0, 1), 0.42f));
    drawList->AddCircleFilled(centre, r, ImGui::GetColorU32(outline));
    drawList->AddCircleFilled(centre, r - 1.25f * s, ImGui::GetColorU32(face));
    drawList->AddCircleFilled(centre, r - 3.25f * s, ImGui::GetColorU32(Mix(face, text, 0.06f)));
    if (emphasised)
        drawList->AddCircle(centre, r - 0.75f * s, WithAlpha(accent, 0.32f), 0, 1.5f * s);
    else
        drawList->AddCircle(centre, r - 0.75f * s,
                            ImGui::GetColorU32(hovered ? Mix(outline, accent, 0.3f) : outline), 0, s);

    ImVec4 highlight = Mix(face, text, 0.5f);
    // From about 198 to 343 degrees, which lies across the upper half because y grows downward: a
    // faint light edge on top of the knob.
    drawList->PathArcTo(centre, r - 2.0f * s, 3.45f, 5.98f);
    drawList->PathStroke(WithAlpha(highlight, 0.3f), 0, s);
}

void DrawKnobArc(ImDrawList* drawList, const ImVec2& centre, float radius, float diameter, float from, float to,
                 float marker, bool showMarker, float marker2, bool showMarker2, bool secondary,
                 float secondaryFraction)
{
    if (drawList == nullptr)
        return;
    const float s = ImGuiCompat::StyleScale();
    const float trackRadius = radius - 6.0f * s;

    drawList->PathArcTo(centre, trackRadius, kArcStart, kArcStart + kArcSweep);
    drawList->PathStroke(ImGui::GetColorU32(g_uiColors.outline), 0, 2.5f * s);

    // `from` and `to` may come in either order, so an arc can grow to either side of a middle
    // point: from 0.5 to 0.2 paints 0.2 to 0.5. Equal ends paint nothing.
    const float lo = std::clamp(std::min(from, to), 0.0f, 1.0f);
    const float hi = std::clamp(std::max(from, to), 0.0f, 1.0f);
    if (hi > lo) {
        drawList->PathArcTo(centre, trackRadius, kArcStart + lo * kArcSweep, kArcStart + hi * kArcSweep);
        // Toward white with the value, as far as the face and the track
        // behind it still let the arc stand out.
        drawList->PathStroke(
            ImGui::GetColorU32(Mix(g_uiContrastColors.knobArcLow, g_uiContrastColors.knobArcHigh, hi)), 0, 3.0f * s);
    }

    // Marker radius: 4% of the diameter, held between 1.5 and 3 scaled pixels. At scale 1 a
    // diameter of 48 gives 1.92, 84 gives 3 and 20 gives 1.5.
    float m = 1.5f * s;
    if (0.04f * diameter >= 1.5f * s)
        m = std::min(3.0f * s, 0.04f * diameter);
    // Fractions outside 0 to 1 stick to the ends of the track. The larger disc in the background
    // colour sets the dot off from the arc beneath it.
    const auto dot = [&](float at) {
        const float angle = at < 0.0f ? kArcStart : kArcStart + std::min(1.0f, at) * kArcSweep;
        const ImVec2 p(centre.x + std::cos(angle) * trackRadius, centre.y + std::sin(angle) * trackRadius);
        drawList->AddCircleFilled(p, m + 0.75f * s, ImGui::GetColorU32(g_uiColors.inputBackground));
        drawList->AddCircleFilled(p, m, ImGui::GetColorU32(g_uiColors.text));
    };
    if (showMarker)
        dot(marker);
    if (showMarker2)
        dot(marker2);

    // The second value gets a thinner ring 2 scaled pixels inside the main track. Its end dot is
    // drawn at 0 too, so the ring shows a position even without an arc.
    if (secondary) {
        const float innerRadius = radius - 8.0f * s;
        drawList->PathArcTo(centre, innerRadius, kArcStart, kArcStart + kArcSweep);
        drawList->PathStroke(ImGui::GetColorU32(g_uiColors.outline), 0, 1.75f * s);
        const float e = std::isnan(secondaryFraction) ? 0.0f : std::clamp(secondaryFraction, 0.0f, 1.0f);
        const float endAngle = kArcStart + e * kArcSweep;
        if (e > 0.0f) {
            drawList->PathArcTo(centre, innerRadius, kArcStart, endAngle);
            drawList->PathStroke(ImGui::GetColorU32(Mix(g_uiContrastColors.knobSecondaryArcLow,
                                                        g_uiContrastColors.knobSecondaryArcHigh, e)),
                                 0, 2.0f * s);
        }
        const ImVec2 p(centre.x + std::cos(endAngle) * innerRadius, centre.y + std::sin(endAngle) * innerRadius);
        drawList->AddCircleFilled(p, 2.0f * s, ImGui::GetColorU32(g_uiColors.inputBackground));
        drawList->AddCircleFilled(p, 1.35f * s, ImGui::GetColorU32(g_uiColors.text));
    }
}

void DrawKnobCaption(const char* label, const char* labelEnd, const ImVec2& position, const ImVec2& size,
                     std::string_view tooltip, std::string_view shownText, std::string_view tooltipHelp)
{
    // A label that starts with "##" has no visible caption, so no item is added and the knob stays
    // the only item of its cell.
    if (label == nullptr || labelEnd == nullptr || labelEnd == label)
        return;
    ImGui::PushID(label);
    const ImGuiID id = ImGui::GetID("##knob_caption");
    const ImRect bb(position, ImVec2(position.x + size.x, position.y + size.y));
    // Added without ItemSize, since the knob's button already reserved this space; advancing the
    // layout again would leave a gap below each knob.
    ImGui::ItemAdd(bb, id);
    const bool hovered = ImGui::IsItemHovered();
    // The texts are views that need not end in a zero byte, so their lengths are passed along.
    // Going through "%.*s" also keeps a percent sign in a translation from being read as a format.
    if (!tooltipHelp.empty())
        Tooltip::SetItem("%.*s\n\n%.*s", static_cast<int>(tooltip.size()), tooltip.data(),
                         static_cast<int>(tooltipHelp.size()), tooltipHelp.data());
    else if (!tooltip.empty())
        Tooltip::SetItem("%.*s", static_cast<int>(tooltip.size()), tooltip.data());
    ImGui::GetWindowDrawList()->AddText(position, UiQuietTextColorU32(hovered),
                                        shownText.data(), shownText.data() + shownText.size());
    // Notes the last submitted item, so it has to follow the ItemAdd above with no other item
    // between. The id as key tells captions with equal text apart.
    ItemProbe::NoteText("knob_caption", id, shownText);
    ImGui::PopID();
}
