/*
 * Draws the settings of one modifier and corrects its values to what the controls can show.
 * DrawModifierSettings copies the stored modifier into a working copy, normalises that copy and
 * passes it through the filtering section and then the section for its type. The drawing helpers
 * edit the copy and return whether the user changed something, and only then is the copy
 * normalised again and stored. The type rules, IsCurveTypeAllowed and CurveStrengthRangeOf, serve
 * both the controls and the normalising, so what is offered and what is kept agree. Filter state
 * and the profile rows live in g_state between frames.
 */
#include "ui/editors/ModifierSettings.h"

#include <imgui.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "app/Localization.h"
#include "engine/Calibration.h"
#include "model/Settings.h"
#include "ui/IconGlyphs.h"
#include "ui/ImGuiCompat.h"
#include "ui/ItemProbe.h"
#include "ui/Knob.h"
#include "ui/KnobButtons.h"
#include "ui/TextWidgets.h"
#include "ui/Theme.h"
#include "ui/WindowWidgets.h"
#include "ui/editors/CalibrationAssistant.h"
#include "ui/editors/ChannelKeyFilter.h"
#include "ui/editors/CurveGraph.h"
#include "ui/editors/LuaScriptEditor.h"
#include "ui/editors/ScaleModeProperties.h"

namespace {

using Tavrin::CurveType;
using Tavrin::ModifierType;
using Tavrin::Localization::Get;

// Indexed by curve type.
constexpr const char* curveTypeLabelKeys[Tavrin::kCurveTypeCount] = {
    "modifier.power",
    "modifier.logarithmic",
    "modifier.sigmoid",
    "modifier.calibration_standard",
    "modifier.calibration_advanced",
    "modifier.calibration_simple",
    "modifier.profiles",
    "modifier.compress_expand",
    "modifier.crossfade",
    "modifier.bell",
    "modifier.custom",
};
// Runs in the same order as the label table. DrawCurveTypePicker reads labels, help and icons with
// one index, so a new curve type needs an entry in each of the three; a shorter list would still
// compile and leave a null pointer at the end.
constexpr const char* curveTypeHelpKeys[Tavrin::kCurveTypeCount] = {
    "modifier.curve_help.power",
    "modifier.curve_help.logarithmic",
    "modifier.curve_help.sigmoid",
    "modifier.curve_help.calibration_standard",
    "modifier.curve_help.calibration_advanced",
    "modifier.curve_help.calibration_simple",
    "modifier.curve_help.profile",
    "modifier.curve_help.compress_expand",
    "modifier.curve_help.crossfade",
    "modifier.curve_help.bell",
    "modifier.curve_help.custom",
};
constexpr const char* curveTypeIcons[Tavrin::kCurveTypeCount] = {
    Icons::kBolt,
    "\xEF\x87\xBE", // U+F1FE logarithmic
    Icons::kWaveSquare,
    "\xEF\x95\x85", // U+F545 calibration standard
    "\xEF\x95\x85", // U+F545 calibration advanced
    "\xEF\x95\x85", // U+F545 calibration simple
    "\xEF\x94\x80", // U+F500 profile
    "\xEF\x81\xBE", // U+F07E compress/expand
    "\xEF\x8D\xA2", // U+F362 crossfade
    "\xEF\x83\xB3", // U+F0F3 bell
    "\xEF\x96\xAE", // U+F5AE custom
};

// Indexed by the position of a value in kCurveInterpolations, not by the enum value.
// DrawCurveInterpolationKnob turns the chosen name back into a value through that same position,
// so both lists must keep one order.
constexpr const char* kInterpolationLabelKeys[4] = {
    "modifier.interpolation.linear",
    "modifier.interpolation.modified_akima",
    "modifier.interpolation.pchip",
    "modifier.interpolation.step",
};

// The working state every modifier editor shares.
struct SettingsState {
    FilteredPopupFilter curveTypeFilter{};
    FilteredPopupFilter profileFilter{};
    // The profile picker's rows, built for one language and one list kind.
    std::vector<FilteredPopupItem> profileItems;
    // Together with the list kind below, this is the key of the cached rows. The language belongs
    // to it because the group text of each row is localised when the list is built.
    std::string profileItemsLanguage;
    bool profileItemsAftertouch = false;
    // Tells a list that was never built from one built from an empty profile table, since both
    // have zero rows.
    bool profileItemsBuilt = false;
    // Goes up once per real rebuild and stays put when the cached rows are reused, which lets a
    // test tell the two apart.
    int profileItemBuilds = 0;
};

// Shared by all modifiers that are drawn, so it may hold only what is the same for them or what is
// checked again on each draw, as the profile rows are.
SettingsState g_state;

int CurveIndex(CurveType type)
{
    return static_cast<int>(type);
}

// A CurveType is an enum that can carry a number outside the known types. This check has to pass
// before the value is used as an index into the tables above, which have kCurveTypeCount entries
// and no bounds check of their own.
bool IsValidCurveType(CurveType type)
{
    return CurveIndex(type) >= 0 && CurveIndex(type) < Tavrin::kCurveTypeCount;
}

// True for the curves described by a few numbers (strength, or width and shape, plus the input and
// output ranges) instead of a list of points. Values outside the enum end in the default case and
// give false.
bool IsAnalytic(CurveType type)
{
    switch (type) {
    case CurveType::Power:
    case CurveType::Logarithmic:
    case CurveType::Sigmoid:
    case CurveType::CompressExpand:
    case CurveType::Crossfade:
    case CurveType::Bell:
        return true;
    default:
        return false;
    }
}

bool IsCalibration(CurveType type)
{
    return type == CurveType::CalibrationStandard || type == CurveType::CalibrationAdvanced ||
           type == CurveType::CalibrationSimple;
}

// True for the curves whose shape is held in curvePoints. ApplyCurveTypeChange uses it to decide
// when an interpolation setting starts to matter.
bool IsPointBased(CurveType type)
{
    return IsCalibration(type) || type == CurveType::Profile || type == CurveType::Custom;
}

// Returns a reference to the global table, so nothing is copied. Types other than aftertouch get
// the velocity table; a controller curve also would, but IsCurveTypeAllowed keeps it from having a
// profile curve.
const std::vector<Tavrin::VelocityProfile>& ProfilesFor(ModifierType type)
{
    return type == ModifierType::Aftertouch ? g_aftertouchProfiles : g_velocityProfiles;
}

// Linear search in which the first match wins. The result points into the vector and is valid only
// while the table is not changed; it is null when no profile has the id.
const Tavrin::VelocityProfile* FindProfile(const std::vector<Tavrin::VelocityProfile>& profiles, std::uint64_t id)
{
    for (const Tavrin::VelocityProfile& profile : profiles) {
        if (profile.id == id)
            return &profile;
    }
    return nullptr;
}

// Ranges run from 1 to 127, so a stored 0 becomes 1 and a stored 200 becomes 127.
std::uint8_t RangeValue(std::uint8_t value)
{
    return std::clamp<std::uint8_t>(value, 1, 127);
}

// Clamps both ends first and swaps them if needed, so the minimum is never above the maximum
// afterwards. For example 100 and 20 become 20 and 100, and 0 and 0 become 1 and 1.
void OrderRange(std::uint8_t& minimum, std::uint8_t& maximum)
{
    const std::uint8_t a = RangeValue(minimum);
    const std::uint8_t b = RangeValue(maximum);
    minimum = std::min(a, b);
    maximum = std::max(a, b);
}

// The settings of curve modifiers that hold a value the controls cannot
// show, corrected.
void NormalizeCurve(Tavrin::Modifier& m)
{
    const CurveType type = m.curveType;
    if (IsCalibration(type) || type == CurveType::Custom) {
        m.EnsureCurvePointStorage();
    } else if (type == CurveType::Profile) {
        const std::vector<Tavrin::VelocityProfile>& profiles = ProfilesFor(m.type);
        // An id of 0 counts as "nothing chosen" only if no profile really has that id. The first
        // profile is then adopted with its points, so that id and curve match. An unknown id other
        // than 0 is left alone, and the profile button then shows its prompt text; with an empty
        // table nothing changes.
        if (m.profileId == 0 && FindProfile(profiles, 0) == nullptr && !profiles.empty()) {
            m.profileId = profiles.front().id;
            m.curvePoints = profiles.front().points;
        }
    } else if (IsAnalytic(type)) {
        const CurveStrengthRange range = CurveStrengthRangeOf(type);
        // The finite test must come before the clamp: comparisons with NaN are false, so
        // std::clamp would hand a NaN straight back. Infinities also become the default and not
        // the nearest limit. A finite value is cut to the range of its type, so a strength of 25
        // on a Power curve becomes 10.
        m.curveStrength = std::isfinite(m.curveStrength)
                              ? std::clamp(m.curveStrength, range.minimum, range.maximum)
                              : Tavrin::Modifier::kDefaultCurveStrength;
        OrderRange(m.minInputVelocity, m.maxInputVelocity);
        OrderRange(m.minOutputVelocity, m.maxOutputVelocity);
    }
}

// "label##id": the caption is the localised text, the id stays the same in
// every language (two captions may read alike, as "Min Value" does).
std::string KnobLabel(const char* key, const char* id)
{
    return std::string(Get(key)) + "##" + id;
}

// ---- Filtering ----------------------------------------------------------

void DrawFilteringSection(const Route& route, Tavrin::Modifier& shown)
{
    ImGui::Spacing();
    // When the header is collapsed the function leaves before the child region is begun, so the
    // begin and end calls below stay paired.
    if (!DrawKnobCollapsingHeader("modifier_filtering_header", Icons::kFilter, Get("processor.filtering"), true,
                                  NoKnobHeaderControls{}, 0.0f, "filtering.help"))
        return;
    ImGuiCompat::BeginChildAutoHeight("ModifierFilteringChild", 0.0f, false,
                                      ImGuiWindowFlags_AlwaysUseWindowPadding);
    // A controller curve is filtered by channel alone, so its key mask is neither shown nor
    // changed here. The mask controls write straight into `shown`; DrawModifierSettings finds the
    // change by comparing the masks before and after.
    if (shown.type == ModifierType::ControllerCurve)
        DrawChannelSelectorArea(shown.channelMask, "ModifierChannelProperties");
    else
        DrawChannelAndKeyMaskArea(shown.channelMask, shown.keyMask, route.uniqueId, "ModifierChannelProperties",
                                  "ModifierKeyMaskProperties");
    ImGuiCompat::EndChildAutoHeight();
}

// ---- The curve-type picker ----------------------------------------------

// Rewrites `items` in place: a row keeps its storage from frame to frame.
void FillCurveTypeItems(std::vector<FilteredPopupItem>& items, ModifierType type)
{
    std::size_t count = 0;
    for (const CurveType value : kCurveTypeValues) {
        // Disallowed types are left out of the rows altogether, so a row number is not a curve
        // type.
        if (!IsCurveTypeAllowed(type, value))
            continue;
        if (count == items.size())
            items.emplace_back();
        FilteredPopupItem& item = items[count++];
        item.label = Get(curveTypeLabelKeys[CurveIndex(value)]);
        // The id is the index of the curve type and not of the row, because the two differ as soon
        // as a type has been skipped. The pick callback casts this id back to a CurveType.
        item.id = CurveIndex(value);
        item.icon = curveTypeIcons[CurveIndex(value)];
    }
    // Drops the rows left from an earlier modifier that allowed more types, such as a velocity
    // modifier drawn before a controller curve.
    items.resize(count);
}

// The header's control area: the picker of the curve type. A pick applies
// the change to `shown`; true when it changed the type.
bool DrawCurveTypePicker(Tavrin::Modifier& shown)
{
    const ImGuiStyle& style = ImGui::GetStyle();
    // Used below as a table index without a check. That relies on `shown` having been normalised,
    // which replaces an invalid curve type with Power before anything is drawn.
    const int current = CurveIndex(shown.curveType);
    static std::vector<FilteredPopupItem> items; // one picker is drawn at a time
    FillCurveTypeItems(items, shown.type);
    float widest = 0.0f;
    for (const FilteredPopupItem& item : items)
        widest = std::max(widest, ImGui::CalcTextSize(item.label.c_str()).x);
    const float fontSize = ImGui::GetFontSize();
    const float available = ImGui::GetContentRegionAvail().x;
    const float natural = widest + ImGui::GetFrameHeight() + 2.0f * style.ItemSpacing.x + style.FramePadding.x +
                          ImGui::CalcTextSize(Icons::kChevronDown).x;
    // The button takes its natural width, but leaves 4.375 font sizes of the header free and never
    // gets narrower than 5 font sizes. With a font size of 16 and a natural width of 180, an
    // available width of 300 gives 180, 200 gives 130 and 100 gives the lower limit of 80.
    float width = std::max(5.0f * fontSize, std::min(available - 4.375f * fontSize, natural));
    if (width <= 0.0f)
        width = available;

    const std::string_view label = Get(curveTypeLabelKeys[current]);
    // On the stack: the header is drawn for every modifier of the chain.
    fmt::basic_memory_buffer<char, 512> tooltip;
    fmt::format_to(std::back_inserter(tooltip), "{}\n\n{}: {}", Get("modifier.curve_type_tooltip"), label,
                   Get(curveTypeHelpKeys[current]));
    // The callback only notes the pick. It is applied after the popup has been drawn, so the type
    // does not change while `current`, the label and the rows still describe the old one.
    std::optional<CurveType> picked;
    DrawFilteredPopupHeaderButton(
        "curve_type", curveTypeIcons[current], g_uiColors.text, label, style.Colors[ImGuiCol_Text],
        std::string_view(tooltip.data(), tooltip.size()), width,
        g_state.curveTypeFilter, items, [current](const FilteredPopupItem& item) { return item.id == current; },
        [&picked](const FilteredPopupItem& item) { picked = static_cast<CurveType>(item.id); },
        Get("common.no_matches"));
    ItemProbe::Note("modifier_curve_type", shown.uniqueId);
    ImGui::SameLine();
    if (!picked || *picked == shown.curveType)
        return false;
    // The strength is not adjusted here. If a logarithmic curve with strength 50 is changed to
    // Power, DrawFloatKnob shows it clamped to 10 in this frame, and the normalising at the end of
    // DrawModifierSettings stores 10.
    ApplyCurveTypeChange(shown, *picked);
    return true;
}

// ---- Knobs shared by the curve types -------------------------------------

bool DrawBlendKnob(const KnobGridLayout& grid, int group, int item, int count, Tavrin::Modifier& shown)
{
    KnobGridNextItem(grid, group, item, count);
    float value = static_cast<float>(shown.strength);
    const bool changed = DrawKnob(KnobLabel("modifier.curve_blend", "curve_blend").c_str(), &value, 0.0f, 1.0f,
                                  "%.2f", KnobMode::Large, grid.cellWidth, 1.0f, "modifier.curve_blend_tooltip");
    ItemProbe::Note("modifier_curve_blend", shown.uniqueId);
    if (changed)
        shown.strength = value;
    return changed;
}

bool DrawFloatKnob(const KnobGridLayout& grid, int item, const char* labelKey, const char* id, double& field,
                   float minimum, float maximum, float defaultValue, const char* helpKey, std::uint64_t probeKey)
{
    KnobGridNextItem(grid, 0, item, 0);
    // The clamp affects only what is shown: a width of 0.02 with a minimum of 0.05 is drawn as
    // 0.05, but the field keeps 0.02 until the user turns the knob. Writing back only on a change
    // also keeps the double from being rounded to a float just by being drawn.
    float value = static_cast<float>(std::clamp(field, static_cast<double>(minimum), static_cast<double>(maximum)));
    const bool changed = DrawKnob(KnobLabel(labelKey, id).c_str(), &value, minimum, maximum, "%.2f",
                                  KnobMode::Large, grid.cellWidth, defaultValue, helpKey);
    ItemProbe::Note(std::string("modifier_") + id, probeKey);
    if (changed)
        field = value;
    return changed;
}

bool DrawToggleKnob(const KnobGridLayout& grid, int item, const char* labelKey, const char* id, bool& field,
                    const char* tooltipKey, std::uint64_t probeKey)
{
    KnobGridNextItem(grid, 0, item, 0);
    bool value = field;
    DrawKnobToggle(KnobLabel(labelKey, id).c_str(), &value, KnobMode::Large, grid.cellWidth, false);
    ItemProbe::Note(std::string("modifier_") + id, probeKey);
    Tooltip::SetItem("%s", Get(tooltipKey));
    // The change is found by comparing with the field, which the toggle never touches because it
    // works on a copy.
    if (value == field)
        return false;
    field = value;
    return true;
}

// Draws one end of a range in a group of two. The knob does not look at the other end, so a
// minimum can be turned past the maximum. The normalising before storing puts them in order: a
// minimum turned to 90 beside a maximum of 60 is stored as 60 and 90.
bool DrawRangeKnob(const KnobGridLayout& grid, int group, int item, const char* labelKey, const char* id,
                   std::uint8_t& field, int defaultValue, const char* helpKey, std::uint64_t probeKey)
{
    KnobGridNextItem(grid, group, item, 2);
    int value = RangeValue(field);
    const bool changed = DrawKnob(KnobLabel(labelKey, id).c_str(), &value, 1, 127, "%d", KnobMode::Large,
                                  grid.cellWidth, defaultValue, false, helpKey);
    ItemProbe::Note(std::string("modifier_") + id, probeKey);
    if (changed)
        field = static_cast<std::uint8_t>(std::clamp(value, 1, 127));
    return changed;
}

// ---- Curve types ----------------------------------------------------------

bool DrawAnalyticCurveKnobs(Tavrin::Modifier& shown)
{
    const CurveType type = shown.curveType;
    const std::uint64_t id = shown.uniqueId;
    // Only these two types have the invert toggle, which decides the size of the grid: blend,
    // strength, invert and flip make four knobs. The others have three, either blend, strength and
    // flip or, for Bell, blend, width and shape.
    const bool withInvert = type == CurveType::Power || type == CurveType::Logarithmic;
    const int k = withInvert ? 4 : 3;
    bool edited = false;

    const char* curveTitle = Get("modifier.group.curve");
    KnobGridLayout grid = BeginKnobGrid(1, 1, k, k, {curveTitle}, {k});
    BeginKnobGridGroup(grid, 0, curveTitle);
    edited |= DrawBlendKnob(grid, 0, 0, 0, shown);
    if (type != CurveType::Bell) {
        // The same range NormalizeCurve clamps to, so a value the knob can reach is not cut again
        // when it is stored.
        const CurveStrengthRange range = CurveStrengthRangeOf(type);
        edited |= DrawFloatKnob(grid, 1, "modifier.curve_strength", "curve_strength", shown.curveStrength,
                                static_cast<float>(range.minimum), static_cast<float>(range.maximum), 0.0f,
                                type == CurveType::CompressExpand ? "modifier.compress_expand_tooltip"
                                                                  : "modifier.curve_strength_tooltip",
                                id);
        if (withInvert)
            edited |= DrawToggleKnob(grid, 2, "modifier.invert_curve", "curve_invert", shown.curveInvert,
                                     "modifier.invert_curve_tooltip", id);
        // Without the invert toggle the flip toggle moves up to position 2, so no gap is left in
        // the grid.
        edited |= DrawToggleKnob(grid, withInvert ? 3 : 2, "modifier.flip_curve_input", "curve_flip", shown.curveFlip,
                                 "modifier.flip_curve_input_tooltip", id);
    } else {
        edited |= DrawFloatKnob(grid, 1, "modifier.curve_width", "curve_width", shown.curveWidth, 0.05f, 1.0f, 0.3f,
                                "modifier.curve_width_tooltip", id);
        edited |= DrawFloatKnob(grid, 2, "modifier.curve_shape", "curve_shape", shown.curveShape, 0.5f, 6.0f, 2.0f,
                                "modifier.curve_shape_tooltip", id);
    }
    EndKnobGrid(grid);

    const char* inputTitle = Get("modifier.group.input_range");
    const char* outputTitle = Get("modifier.group.output_range");
    // Velocity, aftertouch and controller curves keep their ranges in the same four fields. Only
    // the captions change with the type; the control ids passed below stay the same.
    const char* minIn = "modifier.min_input_velocity";
    const char* maxIn = "modifier.max_input_velocity";
    const char* minOut = "modifier.min_output_velocity";
    const char* maxOut = "modifier.max_output_velocity";
    if (shown.type == ModifierType::Aftertouch) {
        minIn = "modifier.min_input_pressure";
        maxIn = "modifier.max_input_pressure";
        minOut = "modifier.min_output_pressure";
        maxOut = "modifier.max_output_pressure";
    } else if (shown.type == ModifierType::ControllerCurve) {
        minIn = "modifier.min_input_cc_value";
        maxIn = "modifier.max_input_cc_value";
        minOut = "modifier.min_output_cc_value";
        maxOut = "modifier.max_output_cc_value";
    }
    KnobGridLayout ranges = BeginKnobGrid(2, 2, 2, 2, {inputTitle, outputTitle}, {});
    BeginKnobGridGroup(ranges, 0, inputTitle);
    edited |= DrawRangeKnob(ranges, 0, 0, minIn, "min_input", shown.minInputVelocity, 1,
                            "modifier.min_input_range_tooltip", id);
    edited |= DrawRangeKnob(ranges, 0, 1, maxIn, "max_input", shown.maxInputVelocity, 127,
                            "modifier.max_input_range_tooltip", id);
    BeginKnobGridGroup(ranges, 1, outputTitle);
    edited |= DrawRangeKnob(ranges, 1, 0, minOut, "min_output", shown.minOutputVelocity, 1,
                            "modifier.min_output_range_tooltip", id);
    edited |= DrawRangeKnob(ranges, 1, 1, maxOut, "max_output", shown.maxOutputVelocity, 127,
                            "modifier.max_output_range_tooltip", id);
    EndKnobGrid(ranges);
    return edited;
}

bool DrawCustomCurveKnobs(Tavrin::Modifier& shown)
{
    bool edited = false;
    const char* response = Get("modifier.group.response");
    const char* curve = Get("modifier.group.curve");
    KnobGridLayout grid = BeginKnobGrid(2, 2, 3, 2, {response, curve}, {2, 1});
    BeginKnobGridGroup(grid, 0, response);
    edited |= DrawBlendKnob(grid, 0, 0, 2, shown);
    edited |= DrawCurveInterpolationKnob(grid, 0, 1, 2, shown.calibrationInterpolation);
    BeginKnobGridGroup(grid, 1, curve);
    KnobGridNextItem(grid, 1, 0, 1);
    // No separate count is kept: the knob starts from the size of the point list in each frame,
    // and the list is touched only when the knob reports a change.
    int count = static_cast<int>(shown.curvePoints.size());
    if (DrawKnob(KnobLabel("modifier.curve_points", "curve_points").c_str(), &count, Tavrin::kMinCustomCurvePoints,
                 Tavrin::kMaxCustomCurvePoints, "%d", KnobMode::Large, grid.cellWidth, 5)) {
        shown.SetCustomCurvePointCount(count);
        edited = true;
    }
    ItemProbe::Note("modifier_curve_points", shown.uniqueId);
    EndKnobGrid(grid);
    return edited;
}

// Rebuilds the picker rows only if the language, the list kind or the number of profiles differs
// from the last build. Must run before the popup is drawn, because row ids are positions in the
// table for the current list kind.
void RebuildProfileItemsIfStale(bool aftertouch)
{
    const std::vector<Tavrin::VelocityProfile>& profiles = aftertouch ? g_aftertouchProfiles : g_velocityProfiles;
    // The size check only guards against a table loaded after the list was
    // built: the tables are loaded once at start-up.
    if (g_state.profileItemsBuilt && g_state.profileItemsLanguage == g_settings.language &&
        g_state.profileItemsAftertouch == aftertouch && g_state.profileItems.size() == profiles.size())
        return;
    g_state.profileItems.clear();
    g_state.profileItems.reserve(profiles.size());
    for (std::size_t index = 0; index < profiles.size(); ++index) {
        FilteredPopupItem item;
        item.label = profiles[index].name;
        // The id is the position in the profile table, not the profile's own id.
        // DrawProfileCurveKnobs uses the picked id directly as an index into that table.
        item.id = static_cast<std::int64_t>(index);
        item.group = LocalizedVelocityProfileCategory(profiles[index]);
        g_state.profileItems.push_back(std::move(item));
    }
    g_state.profileItemsLanguage = g_settings.language;
    g_state.profileItemsAftertouch = aftertouch;
    g_state.profileItemsBuilt = true;
    ++g_state.profileItemBuilds;
}

bool DrawProfileCurveKnobs(Tavrin::Modifier& shown)
{
    const bool aftertouch = shown.type == ModifierType::Aftertouch;
    const std::vector<Tavrin::VelocityProfile>& profiles = ProfilesFor(shown.type);
    RebuildProfileItemsIfStale(aftertouch);
    // Stays empty when the modifier's profile id is not in the table; the button then shows the
    // prompt to select a profile in place of a name.
    std::optional<std::size_t> current;
    for (std::size_t index = 0; index < profiles.size(); ++index) {
        if (profiles[index].id == shown.profileId) {
            current = index;
            break;
        }
    }

    bool edited = false;
    const char* response = Get("modifier.group.response");
    const char* profileTitle = Get("modifier.group.profile");
    KnobGridLayout grid = BeginKnobGrid(2, 2, 2, 2, {response, profileTitle}, {1, 2});
    BeginKnobGridGroup(grid, 0, response);
    edited |= DrawBlendKnob(grid, 0, 0, 1, shown);
    BeginKnobGridGroup(grid, 1, profileTitle);

    KnobGridNextItem(grid, 1, 0, 2);
    // ImGui derives ids from the id stack, so opening the popup and drawing it both have to happen
    // between this push and its pop. The two names keep the velocity and aftertouch pickers apart.
    ImGui::PushID(aftertouch ? "ModifierAftertouchProfile" : "ModifierVelocityProfile");
    const std::string name = current ? profiles[*current].name : std::string(Get("modifier.select_profile"));
    const std::string faceTooltip = current ? LocalizedVelocityProfileCategory(profiles[*current]) : name;
    const std::string label = TextEllipsis(name, grid.cellWidth) + "##profile";
    if (DrawKnobButton(label.c_str(), Icons::kChartLine, KnobMode::Large, grid.cellWidth, false, nullptr,
                       faceTooltip.c_str(), Get("modifier.profile_tooltip")))
        OpenFilteredPopup(kFilteredPopupId, g_state.profileFilter);
    ItemProbe::Note("modifier_profile", shown.uniqueId);
    std::optional<std::size_t> picked;
    // Row ids start at 0, so -1 marks no row as the current one.
    const std::int64_t currentId = current ? static_cast<std::int64_t>(*current) : -1;
    DrawFilteredPopup(
        kFilteredPopupId, g_state.profileItems, g_state.profileFilter, Get("common.no_matches"),
        [currentId](const FilteredPopupItem& item) { return item.id == currentId; },
        [&picked](const FilteredPopupItem& item) { picked = static_cast<std::size_t>(item.id); });
    ImGui::PopID();
    // The id and the points are set together, because the modifier carries its own copy of the
    // curve. Later changes to the modifier's points therefore leave the profile table as it was.
    if (picked && *picked < profiles.size()) {
        shown.profileId = profiles[*picked].id;
        shown.curvePoints = profiles[*picked].points;
        edited = true;
    }

    edited |= DrawCurveInterpolationKnob(grid, 1, 1, 2, shown.calibrationInterpolation);
    EndKnobGrid(grid);
    return edited;
}

bool DrawCalibrationCurveKnobs(const Route& route, Tavrin::Modifier& shown)
{
    const CurveType type = shown.curveType;
    // The number of points follows from the curve type and also sets the number of columns in the
    // points group.
    const int n = static_cast<int>(CalibrationAssistant::PointCount(type));
    bool edited = false;
    const char* response = Get("modifier.group.response");
    const char* points = Get("modifier.group.calibration_points");
    KnobGridLayout grid = BeginKnobGrid(2, 2, n, 2, {response, points}, {3, n});
    BeginKnobGridGroup(grid, 0, response);
    edited |= DrawBlendKnob(grid, 0, 0, 2, shown);

    KnobGridNextItem(grid, 0, 1, 3);
    const std::string assistantLabel = KnobLabel("modifier.group.calibration", "calibration_assistant");
    // The assistant is given ids and not a reference to `shown`, which is a working copy that gets
    // overwritten by the next modifier drawn. This call only opens it;
    // DrawModifierEditorCalibrationAssistant renders it.
    if (DrawKnobButton(assistantLabel.c_str(), Icons::kRobot, KnobMode::Large, grid.cellWidth, false, nullptr, "",
                       ""))
        CalibrationAssistant::Open(route.uniqueId, shown.uniqueId);
    ItemProbe::Note("modifier_calibration_assistant", shown.uniqueId);
    Tooltip::SetItem("%s", Get("modifier.calibration_assistant_tooltip"));

    edited |= DrawCurveInterpolationKnob(grid, 0, 2, 3, shown.calibrationInterpolation);

    BeginKnobGridGroup(grid, 1, points);
    const std::vector<Tavrin::Modifier::CurvePoint> defaults = Tavrin::Modifier::DefaultCurvePoints(type);
    // The loop indexes the stored points and the defaults with the same i, so both lists must have
    // exactly n entries. If they do not, for instance in the frame in which the type was just
    // changed, the group is drawn without knobs.
    if (shown.curvePoints.size() == static_cast<std::size_t>(n) && defaults.size() == shown.curvePoints.size()) {
        ImGui::PushID("CalibrationPoints");
        const char* captionTooltip = Get("modifier.calibration_point_tooltip");
        for (int i = 0; i < n; ++i) {
            KnobGridNextItem(grid, 1, i, n);
            Tavrin::Modifier::CurvePoint& point = shown.curvePoints[static_cast<std::size_t>(i)];
            // kCurvePointNames has eight entries, so the level is held to 0 to 7 before it is used
            // as an index.
            const int level = std::clamp(Tavrin::CalibrationCurvePointLevel(type, i), 0, 7);
            double output = point.out;
            double input = point.in;
            const bool changed =
                DrawKnobImpl(kCurvePointNames[static_cast<std::size_t>(level)], &output, 0.0, 127.0, true, "%d",
                             KnobDiameter(KnobMode::Large), nullptr, grid.cellWidth, false, false, false, true,
                             defaults[static_cast<std::size_t>(i)].out, nullptr, nullptr, nullptr, captionTooltip,
                             &input, "modifier.calibration_point_values_tooltip",
                             defaults[static_cast<std::size_t>(i)].in);
            ItemProbe::Note("modifier_calibration_point", static_cast<std::uint64_t>(i));
            if (changed) {
                // The fraction is cut off and not rounded, so 63.9 becomes 63. The clamp has to
                // come before the cast, because converting a double that does not fit the target
                // integer type is undefined.
                point.out = static_cast<std::uint8_t>(std::clamp(std::trunc(output), 0.0, 127.0));
                point.in = static_cast<std::uint8_t>(std::clamp(std::trunc(input), 0.0, 127.0));
                edited = true;
            }
        }
        ImGui::PopID();
    }
    EndKnobGrid(grid);
    return edited;
}

bool DrawCurveSettingsBody(const Route& route, Tavrin::Modifier& shown)
{
    bool edited = false;
    // Pushed before the table begins, since the padding must be in place by then, and popped
    // outside the `if`, so the style stack stays balanced even if the table is not drawn.
    // EndTable, in contrast, may be called only when BeginTable returned true.
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(4.0f, 4.0f));
    if (ImGui::BeginTable("PropertiesAfterKeyboard", 2, ImGuiTableFlags_PadOuterX, ImVec2(0.0f, 0.0f))) {
        ImGui::TableSetupColumn("Properties", ImGuiTableColumnFlags_WidthStretch, 60.0f);
        ImGui::TableSetupColumn("ModifierCurve", ImGuiTableColumnFlags_WidthStretch, 40.0f);
        ImGui::TableNextRow();
        ImGui::TableSetColumnIndex(0);
        // Types other than custom, profile and calibration go to the analytic knobs. An invalid
        // value does not get this far: normalising turns it into Power, and ApplyCurveTypeChange
        // refuses it.
        const CurveType type = shown.curveType;
        if (type == CurveType::Custom)
            edited |= DrawCustomCurveKnobs(shown);
        else if (type == CurveType::Profile)
            edited |= DrawProfileCurveKnobs(shown);
        else if (IsCalibration(type))
            edited |= DrawCalibrationCurveKnobs(route, shown);
        else
            edited |= DrawAnalyticCurveKnobs(shown);

        ImGui::TableSetColumnIndex(1);
        // The graph edits a one-modifier chain; its point drags reach the
        // record through the copy.
        std::vector<Tavrin::Modifier> chain{shown};
        // The chain was copied from `shown` after the knobs ran, so the graph already shows this
        // frame's knob edits. The curve entry holds a pointer to the chain, which therefore has to
        // outlive the call below.
        const std::vector<CurveGraphCurve> curves{{&chain, ImGui::ColorConvertFloat4ToU32(g_uiColors.accent)}};
        if (DrawVelocityCurves(curves, route.uniqueId, 255, false, 0.0f, false,
                               shown.type == ModifierType::Aftertouch,
                               shown.type == ModifierType::ControllerCurve)) {
            // Taking the whole modifier back loses no knob edit, because the copy was made after
            // them.
            shown = chain.front();
            edited = true;
        }
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
    return edited;
}

bool DrawTransposeKnobs(Tavrin::Modifier& shown)
{
    // The stored int8_t can be -128, which has no mirror value on the -127 to 127 knob, so it is
    // shown as -127.
    const int semitoneShown = std::max<int>(shown.transpose, -127);
    int semitones = semitoneShown;
    // Integer division rounds towards zero, so 19 semitones show as 1 octave and -19 as -1. The
    // extremes of 127 and -127 give 10 and -10, which are the limits of the octave knob.
    int octaves = semitoneShown / 12;
    const int octavesShown = octaves;
    const char* title = Get("modifier.group.transpose");
    KnobGridLayout grid = BeginKnobGrid(1, 2, 2, 2, {title}, {});
    BeginKnobGridGroup(grid, 0, title);
    KnobGridNextItem(grid, 0, 0, 2);
    const bool semitonesChanged = DrawKnob(KnobLabel("modifier.transpose_semitones", "transpose_semitones").c_str(),
                                           &semitones, -127, 127, Get("modifier.transpose_semitones_format"),
                                           KnobMode::Large, grid.cellWidth, 0, false,
                                           "modifier.transpose_semitones_tooltip");
    ItemProbe::NoteRect("modifier_transpose_semitones_face", shown.uniqueId, LastKnobFaceRect(), semitones,
                        LastKnobId());
    ItemProbe::Note("modifier_transpose_semitones", shown.uniqueId, semitones);
    KnobGridNextItem(grid, 0, 1, 2);
    const bool octavesChanged =
        DrawKnob(KnobLabel("modifier.transpose_octaves", "transpose_octaves").c_str(), &octaves, -10, 10,
                 Get("modifier.transpose_octaves_format"), KnobMode::Large, grid.cellWidth, 0, false, nullptr);
    ItemProbe::Note("modifier_transpose_octaves", shown.uniqueId);
    EndKnobGrid(grid);
    // An octave turn sets whole octaves: the semitones beyond them go.
    if (octavesChanged && octaves != octavesShown) {
        shown.transpose = static_cast<std::int8_t>(std::clamp(12 * octaves, -127, 127));
        return true;
    }
    if (semitonesChanged) {
        shown.transpose = static_cast<std::int8_t>(std::clamp(semitones, -127, 127));
        return true;
    }
    return false;
}

bool DrawChannelKnob(Tavrin::Modifier& shown)
{
    // Channels are stored as 0 to 15 and shown as 1 to 16. A stored value above 15 is shown as 16,
    // and the write below subtracts the 1 again.
    int channel = std::min<int>(shown.channelOut, 15) + 1;
    const char* title = Get("modifier.group.channel");
    KnobGridLayout grid = BeginKnobGrid(1, 2, 2, 2, {title}, {});
    BeginKnobGridGroup(grid, 0, title);
    KnobGridNextItem(grid, 0, 0, 1);
    const bool changed = DrawKnob(KnobLabel("modifier.output_channel", "output_channel").c_str(), &channel, 1, 16,
                                  "%d", KnobMode::Large, grid.cellWidth, 1, false, "modifier.output_channel_tooltip");
    ItemProbe::Note("modifier_output_channel", shown.uniqueId);
    EndKnobGrid(grid);
    if (changed)
        shown.channelOut = static_cast<std::uint8_t>(std::clamp(channel, 1, 16) - 1);
    return changed;
}

bool DrawScaleSettings(Tavrin::Modifier& shown)
{
    // The property controls edit the four fields by reference and their result is not used here,
    // so a change is found by comparing with these earlier values. A new scale field drawn there
    // must be added to the comparison too, or edits to it would not be stored.
    const bool usesGlobal = shown.scaleUsesGlobal;
    const std::uint8_t root = shown.scaleRoot;
    const std::uint8_t scaleType = shown.scaleType;
    const Tavrin::ScaleSnappingMode snapping = shown.scaleSnappingMode;
    ImGui::Spacing();
    // A successful begin leaves both a table and a style variable open, which is why both are
    // closed inside this branch and not after it.
    if (BeginPropertyTable("PropertiesAfterKeyboardControls", 0)) {
        DrawScaleModeProperties(shown.scaleUsesGlobal, shown.scaleRoot, shown.scaleType, shown.scaleSnappingMode,
                                "modifier_");
        ImGui::EndTable();
        ImGui::PopStyleVar();
    }
    return usesGlobal != shown.scaleUsesGlobal || root != shown.scaleRoot || scaleType != shown.scaleType ||
           snapping != shown.scaleSnappingMode;
}

bool DrawLuaSettings(Tavrin::Modifier& shown)
{
    bool edited = false;
    if (BeginPropertyTable("PropertiesAfterKeyboardControls", 0)) {
        edited = DrawLuaScriptProperties(shown);
        ImGui::EndTable();
        ImGui::PopStyleVar();
    }
    return edited;
}

// The settings section below the filtering; true when the user edited
// `shown`.
bool DrawSettingsSection(const Route& route, Tavrin::Modifier& shown)
{
    bool edited = false;
    bool open = false;
    if (IsCurveModifier(shown.type)) {
        // The picker is drawn inside the header, before the body. A new curve type is therefore
        // already in `shown` when the body below chooses its knobs.
        open = DrawKnobCollapsingHeader(
            "modifier_settings_header", "", "", true, [&] { edited |= DrawCurveTypePicker(shown); }, 0.0f,
            "modifier.settings_help");
    } else {
        open = DrawKnobCollapsingHeader("modifier_settings_header", Icons::kSliders, Get("modifier.section"), true,
                                        NoKnobHeaderControls{}, 0.0f, "modifier.settings_help");
    }
    ItemProbe::Note("modifier_settings_header", shown.uniqueId);
    // Returns `edited` and not false, because the curve type can be changed from the header while
    // the section is collapsed.
    if (!open)
        return edited;

    ImGuiCompat::BeginChildAutoHeight("ModifierPropertiesChild", 0.0f, false,
                                      ImGuiWindowFlags_AlwaysUseWindowPadding);
    switch (shown.type) {
    case ModifierType::Velocity:
    case ModifierType::Aftertouch:
    case ModifierType::ControllerCurve:
        edited |= DrawCurveSettingsBody(route, shown);
        break;
    case ModifierType::Scale:
        edited |= DrawScaleSettings(shown);
        break;
    case ModifierType::Lua:
        edited |= DrawLuaSettings(shown);
        break;
    case ModifierType::Transpose:
        edited |= DrawTransposeKnobs(shown);
        break;
    case ModifierType::Channel:
        edited |= DrawChannelKnob(shown);
        break;
    }
    ImGuiCompat::EndChildAutoHeight();
    return edited;
}

} // namespace

const std::array<const char*, 8> kCurvePointNames = {
    "\xEE\x94\xAA", // U+E52A ppp
    "\xEE\x94\xAB", // U+E52B pp
    "\xEE\x94\xA0", // U+E520 p
    "\xEE\x94\xAC", // U+E52C mp
    "\xEE\x94\xAD", // U+E52D mf
    "\xEE\x94\xA2", // U+E522 f
    "\xEE\x94\xAF", // U+E52F ff
    "\xEE\x94\xB0", // U+E530 fff
};

bool IsCurveModifier(ModifierType type)
{
    return type == ModifierType::Velocity || type == ModifierType::Aftertouch ||
           type == ModifierType::ControllerCurve;
}

// A velocity modifier may use each valid curve type, aftertouch all but the calibration types, and
// a controller curve only the analytic ones. The other modifier types have no curve, so the answer
// for them is false.
bool IsCurveTypeAllowed(ModifierType type, CurveType curveType)
{
    // Needed before the switch, since the velocity and aftertouch cases would otherwise accept
    // numbers outside the enum.
    if (!IsValidCurveType(curveType))
        return false;
    switch (type) {
    case ModifierType::Velocity:
        return true;
    case ModifierType::Aftertouch:
        return !IsCalibration(curveType);
    case ModifierType::ControllerCurve:
        return IsAnalytic(curveType);
    default:
        return false;
    }
}

// The limits bind both the strength knob and NormalizeCurve. Narrowing one of them also cuts
// values that are already stored, the next time such a modifier is edited.
CurveStrengthRange CurveStrengthRangeOf(CurveType type)
{
    switch (type) {
    case CurveType::Power:
        return {-10.0, 10.0};
    case CurveType::CompressExpand:
    case CurveType::Crossfade:
        return {-3.0, 3.0};
    default:
        return {-100.0, 100.0};
    }
}

// Corrects the curve type first, because NormalizeCurve chooses its branch by it. Running it on a
// modifier whose values are in range leaves the fields handled here as they are.
void NormalizeModifierSettingsInPlace(Tavrin::Modifier& m)
{
    const bool curve = IsCurveModifier(m.type);
    // The permission test is limited to aftertouch and controller curves. Velocity accepts each
    // valid type anyway, and for modifiers without a curve IsCurveTypeAllowed returns false, which
    // would reset their field to Power for no reason. An aftertouch modifier holding a calibration
    // type becomes Power here.
    if (!IsValidCurveType(m.curveType) ||
        ((m.type == ModifierType::Aftertouch || m.type == ModifierType::ControllerCurve) &&
         !IsCurveTypeAllowed(m.type, m.curveType)))
        m.curveType = CurveType::Power;

    switch (m.type) {
    case ModifierType::Transpose:
        // Only -128 is changed, because 127 is already the largest value the type can hold.
        m.transpose = std::max<std::int8_t>(m.transpose, -127);
        break;
    case ModifierType::Channel:
        m.channelOut = std::min<std::uint8_t>(m.channelOut, 15);
        break;
    default:
        break;
    }
    // A filter-only velocity or controller curve shows no settings.
    const bool settingsShown =
        curve && !(m.filterOnly && (m.type == ModifierType::Velocity || m.type == ModifierType::ControllerCurve));
    // For a filter-only velocity or controller curve the hidden curve values keep what was stored.
    // An invalid curve type has still been replaced above.
    if (settingsShown)
        NormalizeCurve(m);
}

Tavrin::Modifier NormalizeModifierSettings(const Tavrin::Modifier& modifier)
{
    Tavrin::Modifier m = modifier;
    NormalizeModifierSettingsInPlace(m);
    return m;
}

// Moves a modifier to another curve type and gives it points that fit where the old ones would
// not. It does not test whether the modifier may use the type; the picker offers only allowed
// ones.
void ApplyCurveTypeChange(Tavrin::Modifier& modifier, CurveType curveType)
{
    const CurveType old = modifier.curveType;
    // Choosing the current type again must do nothing, or the user's points could be reset.
    if (curveType == old || !IsValidCurveType(curveType))
        return;
    if (curveType == CurveType::Profile) {
        const std::vector<Tavrin::VelocityProfile>& profiles = ProfilesFor(modifier.type);
        if (!profiles.empty()) {
            // A profile id that is still in the table is kept, so leaving a profile curve and
            // coming back restores the same profile. Otherwise the first one is taken. With an
            // empty table the type still changes, but id and points stay.
            const Tavrin::VelocityProfile* profile = FindProfile(profiles, modifier.profileId);
            if (profile == nullptr) {
                profile = &profiles.front();
                modifier.profileId = profile->id;
            }
            modifier.curvePoints = profile->points;
        }
    } else if (old == CurveType::Profile && (IsCalibration(curveType) || curveType == CurveType::Custom)) {
        // The current points belong to the profile being left, so they are reset for the new type
        // and do not carry over.
        modifier.ResetCurvePoints(curveType);
    }
    // An analytic curve shows no interpolation knob, so the setting starts from a fixed choice
    // when points come into use. Between two point-based types the user's setting is kept: a
    // custom curve on step stays on step as a profile.
    if (IsAnalytic(old) && IsPointBased(curveType))
        modifier.calibrationInterpolation = Tavrin::Modifier::CalibrationInterpolation::ModifiedAkima;
    // Going to or from a custom curve resets the points. A change between calibration types, or
    // from an analytic type to a calibration, leaves the list alone here; NormalizeCurve calls
    // EnsureCurvePointStorage on it before it is stored.
    if ((curveType == CurveType::Custom && old != CurveType::Custom) ||
        (IsCalibration(curveType) && old == CurveType::Custom))
        modifier.ResetCurvePoints(curveType);
    modifier.curveType = curveType;
}

// Builds a localisation key from the category text: ASCII letters and digits in lower case, with
// each run of other characters reduced to one underscore. "Soft & Bright" gives
// "modifier.profile_category.soft_bright".
std::string LocalizedVelocityProfileCategory(const Tavrin::VelocityProfile& profile)
{
    std::string key = "modifier.profile_category.";
    for (const char c : profile.category) {
        // The character functions are undefined for negative values, which a plain char may have.
        // Bytes from 0x80 up, as in UTF-8 text, count as separators.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80 && std::isalnum(byte) != 0)
            key += static_cast<char>(std::tolower(byte));
        else if (key.back() != '_')
            key += '_';
    }
    // Removes the underscore left by trailing punctuation or spaces, so "Piano!" looks up the same
    // key as "Piano".
    if (key.back() == '_')
        key.pop_back();
    const char* text = Get(key);
    // Getting the key itself back is taken to mean that there is no translation, and the category
    // is then shown as it is written in the profile.
    if (std::string_view(text) == key)
        return profile.category;
    return text;
}

bool DrawCurveInterpolationKnob(const KnobGridLayout& layout, int group, int item, int count,
                                Tavrin::Modifier::CalibrationInterpolation& value)
{
    // Position 1 is shown when the value is not in the list, and it is also the knob's default.
    // The stored value is not corrected by this; it changes only when the user picks an entry.
    int index = 1;
    for (std::size_t i = 0; i < kCurveInterpolations.size(); ++i) {
        if (kCurveInterpolations[i] == value)
            index = static_cast<int>(i);
    }
    KnobGridNextItem(layout, group, item, count);
    const char* names[4];
    for (int i = 0; i < 4; ++i)
        names[i] = Get(kInterpolationLabelKeys[i]);
    const bool changed =
        DrawKnobCombo(KnobLabel("modifier.interpolation", "interpolation").c_str(), &index, names, 4, KnobMode::Large,
                      layout.cellWidth, 1, "modifier.interpolation_tooltip", "", nullptr, false);
    ItemProbe::Note("modifier_interpolation");
    // The clamp keeps the index within the four names before it selects the value.
    if (changed)
        value = kCurveInterpolations[static_cast<std::size_t>(std::clamp(index, 0, 3))];
    return changed;
}

void DrawModifierSettings(Route& route, Tavrin::Modifier& modifier)
{
    // The normalised copy the settings are drawn from (drawing never writes
    // the stored modifier). Kept between calls, so its lists and texts reuse
    // their storage; made by copying, so no modifier id is drawn for it.
    static std::optional<Tavrin::Modifier> scratch;
    if (scratch)
        *scratch = modifier;
    else
        scratch.emplace(modifier);
    // One working copy serves all modifiers and is overwritten by the next call, so no reference
    // to it may be kept after this function returns.
    Tavrin::Modifier& shown = *scratch;
    NormalizeModifierSettingsInPlace(shown);
    // Corrections made by the normalising above do not count as an edit. A stored value out of
    // range is shown corrected but stays as it is until the user changes something.
    bool edited = false;

    // Both masks are remembered because DrawFilteringSection returns nothing; comparing them
    // afterwards is the only way its edits are noticed.
    const std::uint16_t channelMask = shown.channelMask;
    const Tavrin::KeyMask keyMask = shown.keyMask;
    DrawFilteringSection(route, shown);
    edited |= channelMask != shown.channelMask || keyMask != shown.keyMask;

    const bool filterOnly = shown.filterOnly && (shown.type == ModifierType::Velocity ||
                                                 shown.type == ModifierType::ControllerCurve);
    if (!filterOnly)
        edited |= DrawSettingsSection(route, shown);

    // Normalised once more, because the edits themselves can leave the copy out of order, such as
    // a minimum above its maximum or a strength too large for a newly picked type.
    if (edited)
        modifier = NormalizeModifierSettings(shown);
}

// Renders the assistant that the calibration knobs only open. It is kept out of
// DrawModifierSettings, which runs for a single modifier, and the modifier list it receives is not
// used.
void DrawModifierEditorCalibrationAssistant(Route& route, std::vector<Tavrin::Modifier>&)
{
    RenderCalibrationAssistant(&route);
}

namespace ModifierSettings {

void ResetForTesting()
{
    // Clears the filters and the cached rows and sets the build count back to 0, so the next
    // profile curve drawn builds its rows anew. The static working copies inside the drawing
    // functions are not affected.
    g_state = SettingsState{};
}

const std::vector<FilteredPopupItem>& ProfileItemsForTesting()
{
    // Refers to the live list, so a later rebuild or reset changes what the caller sees.
    return g_state.profileItems;
}

int ProfileItemBuildCountForTesting()
{
    return g_state.profileItemBuilds;
}

} // namespace ModifierSettings
