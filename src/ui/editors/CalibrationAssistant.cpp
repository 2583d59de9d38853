/*
 * Measures how hard a player strikes each dynamic level and writes the mean velocities into the
 * inputs of a velocity modifier's calibration curve. Open records a route and a modifier by id in
 * one global state; RenderCalibrationAssistant then runs every frame with a route, looks the
 * modifier up again and draws the introduction, measuring or complete phase. While measuring,
 * CaptureOnscreenKeyboardNoteOn adds notes to a histogram, and Continue stores its mean for the
 * current step and moves on. The means stay in the state until Finish copies them to the curve, so
 * cancelling or an invalidated modifier discards them.
 */
#include "ui/editors/CalibrationAssistant.h"

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>

#include "app/Localization.h"
#include "app/ProgramState.h"
#include "engine/Calibration.h"
#include "midi/MidiSession.h"
#include "model/Route.h"
#include "ui/FilteredPopup.h"
#include "ui/IconGlyphs.h"
#include "ui/ImGuiCompat.h"
#include "ui/ItemProbe.h"
#include "ui/Knob.h"
#include "ui/KnobButtons.h"
#include "ui/PianoKeyboard.h"
#include "ui/TextWidgets.h"
#include "ui/Theme.h"
#include "ui/ToolButtons.h"
#include "ui/UiFonts.h"
#include "ui/WindowWidgets.h"
#include "ui/WrappedText.h"
#include "ui/editors/ModifierSettings.h"
#include "ui/routing/RouteProcessorsSection.h"

// One state serves the whole program, so opening the assistant for another modifier drops what was
// measured before. It holds ids rather than pointers, which lets the modifier disappear between
// frames without leaving anything dangling.
CalibrationAssistantState g_calibrationAssistant;

namespace {

using Tavrin::Localization::Get;

// Stands for no route, modifier or port. Cast to the signed id of a popup item it is -1, and -1
// casts back to it.
constexpr std::uint64_t kNoId = ~std::uint64_t{0};
// The keys the assistant offers for the on-screen keyboard: C2 to C4.
constexpr std::uint8_t kCalibrationKeyboardFirstNote = 48;
constexpr std::uint8_t kCalibrationKeyboardLastNote = 72;

FilteredPopupFilter g_inputPortFilter{};
// What the dialog showed last. It is emptied at the start of each drawn frame, so a field the
// current phase doesn't set reads as its default.
CalibrationAssistant::Shown g_shown;

// The pointer refers into the chain itself and is good only until that vector changes. Null when
// no element has the id.
Tavrin::Modifier* FindIn(std::vector<Tavrin::Modifier>& chain, std::uint64_t id)
{
    for (Tavrin::Modifier& modifier : chain) {
        if (modifier.uniqueId == id)
            return &modifier;
    }
    return nullptr;
}

// The glyph of the dynamic level of point `index`.
const char* LevelGlyph(Tavrin::CurveType type, std::uint64_t index)
{
    // The index is capped while still 64 bits wide, so narrowing to int can't turn it negative; 9
    // becomes 7. The level is clamped again because it indexes the name table directly.
    const int level = Tavrin::CalibrationCurvePointLevel(type, static_cast<int>(std::min<std::uint64_t>(index, 7)));
    return kCurvePointNames[static_cast<std::size_t>(std::clamp(level, 0, 7))];
}

// Takes a localisation key, not a finished text. The probe is noted straight after the button,
// while that is still the last item drawn.
bool DialogButton(const char* labelKey, const char* glyph, ToolButtonEmphasis emphasis, const char* probeName)
{
    const bool pressed = DrawToolButton(Get(labelKey), glyph, ToolButtonSegment::Standalone, false,
                                        ToolButtonSize::Dialog, emphasis);
    ItemProbe::Note(probeName);
    return pressed;
}

// Call only between the popup's begin and end, since ImGui closes the popup being drawn. The step
// and the captured velocities are gone afterwards, so callers do nothing more with them.
void Close(CalibrationAssistantState& state)
{
    CalibrationAssistant::Reset(state);
    ImGui::CloseCurrentPopup();
}

void DrawIntroduction(CalibrationAssistantState& state, Tavrin::Modifier& modifier, std::size_t pointCount)
{
    const std::vector<FilteredPopupItem> items = InputPortItems(Get("common.none"));
    const std::int64_t currentId = static_cast<std::int64_t>(state.inputPortId);
    std::string currentLabel;
    bool listed = false;
    for (const FilteredPopupItem& item : items) {
        if (item.id == currentId) {
            currentLabel = item.label;
            listed = true;
            break;
        }
    }
    // A port that was chosen but has left the list is missing: its name is replaced, the button
    // takes the warning colour and Begin stays disabled. Having chosen nothing is not missing.
    const bool missing = state.inputPortId != kNoId && !listed;
    if (missing)
        currentLabel = Get("ports.missing");
    // The limit scales with the font: 180 pixels at size 16, 270 at size 24. Only the button's
    // text is cut; the full label goes to the knob button separately.
    std::string pickerLabel = TextEllipsis(currentLabel, 180.0f / 16.0f * ImGui::GetFontSize());
    if (pickerLabel.empty())
        pickerLabel = Get("calibration.input_port");

    g_shown.portLabel = currentLabel;
    g_shown.portMissing = missing;
    DrawWrappedText(Get("calibration.introduction"));
    ImGui::Spacing();

    ImGui::PushID("calibration_input_port");
    const std::string buttonLabel = pickerLabel + "##input_port";
    const bool pressed =
        DrawKnobButton(buttonLabel.c_str(), Icons::kPlug, KnobMode::Small, 0.0f, false,
                       missing ? &g_uiColors.warning : nullptr, currentLabel.c_str(),
                       Get("calibration.select_input_port"));
    ItemProbe::Note("calibration_input_port");
    if (pressed)
        OpenFilteredPopup(kFilteredPopupId, g_inputPortFilter);
    DrawFilteredPopup(
        kFilteredPopupId, items, g_inputPortFilter,
        items.empty() ? Get("calibration.no_input_ports_available") : Get("common.no_matches"),
        [&currentLabel](const FilteredPopupItem& item) { return item.label == currentLabel; },
        [&state](const FilteredPopupItem& item) {
            const auto id = static_cast<std::uint64_t>(item.id);
            // Picking the current port again changes nothing. A different port clears the samples,
            // because they belong to the instrument they were played on.
            if (id == state.inputPortId)
                return;
            state.inputPortId = id;
            CalibrationAssistant::ClearSamples(state);
        });
    ImGui::PopID();

    DrawUiSeparator();
    AlignToolButtonsRight({Get("common.cancel"), Get("calibration.begin")}, false);
    if (DialogButton("common.cancel", Icons::kXmark, ToolButtonEmphasis::Normal, "calibration_cancel")) {
        Close(state);
        return;
    }
    ImGui::SameLine();
    // Both tests are needed: an entry with id -1 would count as listed although no port is chosen.
    ImGui::BeginDisabled(state.inputPortId == kNoId || !listed);
    const bool begin = DialogButton("calibration.begin", Icons::kPlay, ToolButtonEmphasis::Strong, "calibration_begin");
    ImGui::EndDisabled();
    if (begin) {
        modifier.EnsureCurvePointStorage();
        // One slot per curve point. The length also records which curve the measurement began
        // with: RenderCalibrationAssistant compares it with the current point count every frame,
        // so 5 slots against a curve that now has 8 points end the assistant.
        state.capturedVelocities.assign(pointCount, 0);
        state.step = 0;
        state.phase = kCalibrationPhaseMeasuring;
        CalibrationAssistant::ClearSamples(state);
    }
}

// The assistant is modal: while it waits for notes nothing behind it takes
// the mouse, the on-screen keyboard window included. When that keyboard is
// the measured input, the assistant offers its velocity knob and two
// octaves of its keys, which play through the keyboard's input with the
// window's settings.
void DrawOnscreenKeyboard()
{
    EditorState& editor = g_editorState;
    const char* caption = Get("modifier.velocity");
    // The lower bound is 1 because a MIDI note-on with velocity 0 means note-off, and the capture
    // ignores it.
    int velocity = std::clamp(editor.onscreenKeyboardVelocity, 1, 127);
    const std::string label = std::string(caption) + "##calibration_keyboard_velocity";
    if (DrawKnob(label.c_str(), &velocity, 1, 127, Get("keyboard.velocity_format"), KnobMode::Small, 0.0f, 100))
        editor.onscreenKeyboardVelocity = velocity;
    ItemProbe::NoteRect("calibration_keyboard_velocity", 0, LastKnobFaceRect(), velocity, LastKnobId());
    ImGui::SameLine();
    // Works on copies: a reversed range such as 10 to -5 is passed on as -5 to 10, while the
    // editor's own settings stay as they are.
    int randomMin = std::clamp(editor.onscreenKeyboardRandomVelocityMin, -64, 64);
    int randomMax = std::clamp(editor.onscreenKeyboardRandomVelocityMax, -64, 64);
    if (randomMax < randomMin)
        std::swap(randomMin, randomMax);
    // Stored as 1 to 16, passed on as 0 to 15.
    const int channel = std::clamp(editor.onscreenKeyboardChannel, 1, 16) - 1;
    // The group turns the keys into one item, so the probe below covers the whole keyboard.
    ImGui::BeginGroup();
    DrawPianoKeyboard(nullptr, editor.onscreenKeyboardMonitoring, true, static_cast<std::uint8_t>(velocity), randomMin,
                      randomMax, static_cast<std::uint8_t>(channel), kCalibrationKeyboardFirstNote,
                      kCalibrationKeyboardLastNote, 0, true, false, false, 0, false);
    ImGui::EndGroup();
    ItemProbe::Note("calibration_keyboard");
}

// Draws the prompt, the readings and the buttons for one level. Continue needs enough samples and
// a mean above the previous level's, which keeps the curve's inputs strictly rising.
void DrawMeasuring(CalibrationAssistantState& state, const Tavrin::Modifier& modifier, std::size_t pointCount)
{
    // Only the displayed count stops at the target. Further notes still enter the histogram and
    // move the mean.
    int count = static_cast<int>(std::min(state.sampleCount, kCalibrationAssistantSampleCount));
    const char* level = LevelGlyph(modifier.curveType, state.step);
    g_shown.prompt = Tavrin::Localization::Format("calibration.play_level", kCalibrationAssistantSampleCount, level);
    // The level's mark, large beside the prompt: at the text size a music
    // font's dynamic is a few pixels high.
    const float lineHeight = ImGui::GetTextLineHeight();
    g_shown.levelGlyphSize = 2.5f * lineHeight;
    const ImVec2 cell(2.5f * lineHeight, 2.5f * lineHeight);
    // Read before the Dummy advances the cursor; the glyph is then painted over the reserved
    // square through the draw list.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy(cell);
    ImFont* font = Tavrin::Ui::FontForIconText(level, g_shown.levelGlyphSize);
    const ImVec2 centre(at.x + cell.x * 0.5f, at.y + cell.y * 0.5f);
    const ImVec2 textSize = font->CalcTextSizeA(g_shown.levelGlyphSize, FLT_MAX, 0.0f, level);
    AddKnobCenterText(ImGui::GetWindowDrawList(), centre, font, g_shown.levelGlyphSize, level, textSize,
                      ImGui::GetColorU32(ImGuiCol_Text));
    ImGui::SameLine();
    // Lowers the text by half the difference in height, so its first line is level with the
    // glyph's middle: with 16 pixel lines the cell is 40 high and the shift is 12.
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (cell.y - lineHeight) * 0.5f);
    DrawWrappedText(g_shown.prompt.c_str());
    ItemProbe::Note("calibration_play_level");
    ImGui::Spacing();

    int mean = CalibrationAssistant::MeanVelocity(state);
    g_shown.count = count;
    g_shown.mean = mean;
    // The knobs serve as read-only gauges here, and they point at local copies, not at the state.
    ImGui::BeginDisabled();
    DrawKnob((std::string(Get("calibration.samples_captured")) + "##samples").c_str(), &count, 0,
             static_cast<int>(kCalibrationAssistantSampleCount), "%d", KnobMode::Large);
    ImGui::SameLine();
    DrawKnob((std::string(Get("modifier.velocity")) + "##mean").c_str(), &mean, 0, 127, "%d", KnobMode::Large);
    ImGui::EndDisabled();

    if (state.inputPortId == Midi::kVirtualKeyboardPortId) {
        ImGui::Spacing();
        DrawOnscreenKeyboard();
    }

    const bool enough = state.sampleCount >= kCalibrationAssistantSampleCount;
    bool increasing = true;
    if (state.step > 0 && state.step - 1 < state.capturedVelocities.size()) {
        // An equal mean is refused too: after 64, a mean of 64 blocks Continue and 65 passes. The
        // first level has nothing to compare with.
        increasing = mean > state.capturedVelocities[state.step - 1];
        // The message waits for the full number of samples, since an early mean can still rise.
        if (enough && !increasing) {
            g_shown.mustIncrease = Tavrin::Localization::Format("calibration.velocity_must_increase",
                                                                LevelGlyph(modifier.curveType, state.step - 1));
            DrawWrappedText(g_shown.mustIncrease);
            ItemProbe::Note("calibration_must_increase");
        }
    }
    const bool canContinue = enough && increasing;

    ImGui::Spacing();
    DrawUiSeparator();
    AlignToolButtonsRight(
        {Get("common.cancel"), Get("calibration.back"), Get("calibration.reset_step"), Get("calibration.continue")},
        false);
    if (DialogButton("common.cancel", Icons::kXmark, ToolButtonEmphasis::Normal, "calibration_cancel")) {
        Close(state);
        return;
    }
    ImGui::SameLine();
    // Also keeps the unsigned step from wrapping below zero.
    ImGui::BeginDisabled(state.step == 0);
    if (DialogButton("calibration.back", Icons::kArrowLeft, ToolButtonEmphasis::Normal, "calibration_back")) {
        --state.step;
        // The level gone back to is measured afresh. Its old mean stays in its slot until Continue
        // overwrites it, and every later level has to be passed again.
        CalibrationAssistant::ClearSamples(state);
    }
    ImGui::EndDisabled();
    ImGui::SameLine();
    if (DialogButton("calibration.reset_step", Icons::kRotateLeft, ToolButtonEmphasis::Normal,
                     "calibration_reset_step"))
        CalibrationAssistant::ClearSamples(state);
    ImGui::SameLine();
    ImGui::BeginDisabled(!canContinue);
    const bool next =
        DialogButton("calibration.continue", Icons::kArrowRight, ToolButtonEmphasis::Normal, "calibration_continue");
    ImGui::EndDisabled();
    if (next && state.step < state.capturedVelocities.size()) {
        state.capturedVelocities[state.step] = static_cast<std::uint8_t>(mean);
        ++state.step;
        // With three points, the third Continue raises the step from 2 to 3 and completes the
        // measurement. The step then equals the point count, which is why
        // RenderCalibrationAssistant checks its range only while measuring.
        if (state.step >= pointCount)
            state.phase = kCalibrationPhaseComplete;
        else
            CalibrationAssistant::ClearSamples(state);
    }
}

void DrawComplete(CalibrationAssistantState& state, Tavrin::Modifier& modifier)
{
    DrawWrappedText(Get("calibration.complete"));
    ImGui::Spacing();
    DrawUiSeparator();
    AlignToolButtonsRight({Get("calibration.finish")}, false);
    if (DialogButton("calibration.finish", Icons::kCheck, ToolButtonEmphasis::Strong, "calibration_finish")) {
        // Every output back on its level's nominal velocity, every input
        // where the player reached that level.
        modifier.ResetCurvePoints(modifier.curveType);
        // Bounds the copy by the shorter of the two lists. Means of 20, 60 and 110 become the
        // inputs of points 0, 1 and 2.
        const std::size_t n = std::min(modifier.curvePoints.size(), state.capturedVelocities.size());
        for (std::size_t i = 0; i < n; ++i)
            modifier.curvePoints[i].in = state.capturedVelocities[i];
        Close(state);
    }
}

} // namespace

namespace CalibrationAssistant {

// Zero marks a curve type that can't be calibrated, and RenderCalibrationAssistant ends the
// assistant on it.
std::size_t PointCount(Tavrin::CurveType type)
{
    switch (type) {
    case Tavrin::CurveType::CalibrationStandard:
        return 5;
    case Tavrin::CurveType::CalibrationAdvanced:
        return 8;
    case Tavrin::CurveType::CalibrationSimple:
        return 3;
    default:
        return 0;
    }
}

// Histogram and count must be cleared together, because the mean divides the one by the other.
void ClearSamples(CalibrationAssistantState& state)
{
    state.histogram.fill(0.0f);
    state.sampleCount = 0;
}

void Reset(CalibrationAssistantState& state)
{
    state.open = false;
    state.routeId = kNoId;
    state.modifierId = kNoId;
    state.inputPortId = kNoId;
    state.step = 0;
    ClearSamples(state);
    // Swapping with an empty temporary also releases the memory, which clear() would keep.
    std::vector<std::uint8_t>().swap(state.capturedVelocities);
    state.phase = kCalibrationPhaseIntroduction;
}

// Only fills in the state. The popup appears once RenderCalibrationAssistant is called with the
// route of this id.
void Open(std::uint64_t routeId, std::uint64_t modifierId)
{
    Reset(g_calibrationAssistant);
    g_calibrationAssistant.open = true;
    g_calibrationAssistant.routeId = routeId;
    g_calibrationAssistant.modifierId = modifierId;
}

void CaptureOnscreenKeyboardNoteOn(std::uint8_t velocity)
{
    CalibrationAssistantState& state = g_calibrationAssistant;
    if (!state.open || state.phase != kCalibrationPhaseMeasuring || state.inputPortId != Midi::kVirtualKeyboardPortId ||
        velocity == 0)
        return;
    // The bin number is the velocity itself; anything beyond the histogram is counted in its last
    // bin.
    state.histogram[std::min<std::size_t>(velocity, state.histogram.size() - 1)] += 1.0f;
    state.sampleCount += 1;
}

// Weights each velocity by its count and rounds halves up: 60, 60 and 63 give 61, while 60 and 61
// give 60.5 and so 61. Without samples the result is 0, which avoids dividing by zero.
int MeanVelocity(const CalibrationAssistantState& state)
{
    if (state.sampleCount == 0)
        return 0;
    double sum = 0.0;
    for (std::size_t v = 0; v < state.histogram.size(); ++v)
        sum += static_cast<double>(v) * std::trunc(static_cast<double>(state.histogram[v]));
    const double mean = std::round(sum / static_cast<double>(state.sampleCount));
    return static_cast<int>(std::clamp(mean, 0.0, 127.0));
}

// Searches the route's own chain first, then the input chains, then the output chains. The pointer
// is valid only until one of them changes, so it is fetched anew each frame.
Tavrin::Modifier* FindModifier(Route& route, std::uint64_t modifierId)
{
    if (Tavrin::Modifier* found = FindIn(route.modifiers, modifierId))
        return found;
    for (auto& entry : route.inputModifiers) {
        if (Tavrin::Modifier* found = FindIn(entry.second, modifierId))
            return found;
    }
    for (auto& entry : route.outputModifiers) {
        if (Tavrin::Modifier* found = FindIn(entry.second, modifierId))
            return found;
    }
    return nullptr;
}

const Shown& ShownForTesting()
{
    return g_shown;
}

void ResetForTesting()
{
    Reset(g_calibrationAssistant);
    g_inputPortFilter[0] = '\0';
    g_shown = Shown{};
}

} // namespace CalibrationAssistant

void RenderCalibrationAssistant(Route* route)
{
    CalibrationAssistantState& state = g_calibrationAssistant;
    // Calls with other routes fall through here, so only the route the assistant was opened for
    // draws it.
    if (route == nullptr || !state.open || state.routeId != route->uniqueId)
        return;

    const std::string& title =
        CachedTitle({"calibration_assistant_", fmt::format_int(route->uniqueId).c_str()},
                    {Icons::kChartLine, " ", Tavrin::Localization::Get("popup.calibration_assistant")});

    Tavrin::Modifier* modifier = CalibrationAssistant::FindModifier(*route, state.modifierId);
    // A missing modifier, one of another type and an uncalibrated curve all give 0. That fails the
    // check below, so the phases can dereference the modifier.
    const std::size_t pointCount =
        modifier != nullptr && modifier->type == Tavrin::ModifierType::Velocity
            ? CalibrationAssistant::PointCount(modifier->curveType)
            : 0;
    // Measuring holds one mean per point of the curve it began with: a curve
    // type changed since (an undo, a loaded route set, a remote preset) ends
    // the measurement rather than writing a different number of points.
    const bool measuring = state.phase != kCalibrationPhaseIntroduction;
    const bool valid = pointCount > 0 &&
                       (!measuring || (state.capturedVelocities.size() == pointCount &&
                                       (state.phase != kCalibrationPhaseMeasuring || state.step < pointCount)));
    if (!valid) {
        CalibrationAssistant::Reset(state);
        // ImGui can close a popup only from inside it, so one still open is begun just to be
        // closed.
        if (ImGui::IsPopupOpen(title.c_str()) && ImGuiCompat::BeginPopupModal(title.c_str())) {
            ImGui::CloseCurrentPopup();
            ImGui::EndPopup();
        }
        return;
    }

    if (!PrepareModalPopup(title.c_str(), true, false))
        return;
    // As wide as the measuring step's row of buttons needs in the interface's
    // language (their labels are longer in some), never narrower than the
    // usual dialog width.
    const float buttons =
        ToolButtonRowWidth({Get("common.cancel"), Get("calibration.back"), Get("calibration.reset_step"),
                            Get("calibration.continue")},
                           false) +
        2.0f * ImGui::GetStyle().WindowPadding.x;
    const float width = std::max(460.0f / 16.0f * ImGui::GetFontSize(), std::ceil(buttons));
    ImGui::SetNextWindowSize(ImVec2(width, 0.0f), ImGuiCond_Appearing);
    // Equal minimum and maximum widths pin the width, while the height follows the content of each
    // phase.
    ImGui::SetNextWindowSizeConstraints(ImVec2(width, 0.0f), ImVec2(width, FLT_MAX));
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    // The title bar's close button clears only the open flag. That stops drawing and capturing;
    // the remaining fields are reset by the next Open.
    if (!ImGuiCompat::BeginPopupModal(title.c_str(), &state.open, ImGuiWindowFlags_AlwaysAutoResize))
        return;
    g_shown = CalibrationAssistant::Shown{};
    DrawWindowTitleBarHelp("calibration.assistant_help");

    switch (state.phase) {
    case kCalibrationPhaseIntroduction:
        DrawIntroduction(state, *modifier, pointCount);
        break;
    case kCalibrationPhaseMeasuring:
        DrawMeasuring(state, *modifier, pointCount);
        break;
    default:
        DrawComplete(state, *modifier);
        break;
    }
    // Escape closes it as its close button does.
    if (state.open && ImGui::IsPopupOpen(title.c_str()) && PopupEscapePressed()) {
        state.open = false;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}
