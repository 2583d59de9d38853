/*
 * Draws the window of one arpeggiator processor every frame and writes the user's edits straight
 * into that processor's settings. RenderArpeggiatorProcessorEditor opens the window, draws the
 * preset bar and then a scrolling child in which DrawSections puts the collapsible sections. The
 * knobs do not work on the stored fields: ShowControls makes a corrected copy in plain ints, the
 * widgets change that copy, and a field is narrowed and stored only when its own widget reports a
 * change. The sections share one settings object, so a step count changed in the controls already
 * holds when the step grid is drawn later in the same frame.
 */
#include "ui/editors/ArpeggiatorEditor.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include <imgui.h>

#include "app/Localization.h"
#include "engine/ArpeggiatorSteps.h"
#include "ui/BipolarKnob.h"
#include "ui/DockLayout.h"
#include "ui/IconGlyphs.h"
#include "ui/ImGuiCompat.h"
#include "ui/ItemProbe.h"
#include "ui/Knob.h"
#include "ui/KnobButtons.h"
#include "ui/KnobGrid.h"
#include "ui/TextWidgets.h"
#include "ui/ToolButtons.h"
#include "ui/WindowWidgets.h"
#include "ui/editors/ArpeggiatorPresets.h"
#include "ui/editors/ArpeggiatorStepGrid.h"
#include "ui/editors/ChannelKeyFilter.h"
#include "ui/editors/ModifierEditor.h"
#include "ui/editors/ScaleModeProperties.h"

namespace {

using Tavrin::Localization::Get;

// The rate list uses one position for both tables, the label shown and the index stored, so a
// label without a partner would read past the end. Only the lengths are compared here; the order
// of the two tables has to be kept equal by hand.
static_assert(ArpeggiatorEditor::rateLabels.size() == Tavrin::kSelectableArpeggiatorStepRateIndices.size());

// A knob's label: the localised caption, and an id of its own so that two
// captions that read alike in some language stay two knobs.
std::string KnobLabel(const char* key, const char* id)
{
    return std::string(Get(key)) + "##" + id;
}

// Names the knob just drawn for the item probe.
void NoteKnob(const char* name, std::uint64_t probeKey)
{
    ItemProbe::Note(name, probeKey);
}

// Each knob edits a field of `shown`, which is made anew on every call, so a change that is not
// copied into `settings` in the same frame is lost. The casts to narrower types rely on the limits
// given to each widget.
void DrawControls(Tavrin::ArpeggiatorSettings& settings, std::uint64_t probeKey)
{
    using ArpeggiatorEditor::ShownControls;
    ShownControls shown = ArpeggiatorEditor::ShowControls(settings);

    const char* titles[] = {Get("processor.pattern"), Get("processor.playback"), Get("processor.timing"),
                            Get("processor.humanize")};
    // The last list gives the knobs per group: 2, 2, 3 and 2. The same number is the last argument
    // of each KnobGridNextItem call of that group, so adding a knob means changing both.
    const KnobGridLayout grid =
        BeginKnobGrid(4, 2, 2, 2, {titles[0], titles[1], titles[2], titles[3]}, {2, 2, 3, 2});
    const float width = grid.cellWidth;

    BeginKnobGridGroup(grid, 0, titles[0]);
    KnobGridNextItem(grid, 0, 0, 2);
    // The number after the width (4 here and for the rate, 30 for the legato delay, 0 for the
    // other single-value knobs) equals the initial value of the matching ShownControls field.
    // Change the two together.
    if (DrawKnob(KnobLabel("processor.steps", "steps").c_str(), &shown.steps, 1,
                 static_cast<int>(Tavrin::kMaxArpeggiatorStepCount), "%d", KnobMode::Large, width, 4)) {
        // The new count goes in first, then the lanes are completed, before the step section
        // further down draws with this count.
        settings.stepCount = static_cast<std::uint32_t>(shown.steps);
        settings.EnsureStepStorage(0);
    }
    NoteKnob("arpeggiator_steps", probeKey);
    KnobGridNextItem(grid, 0, 1, 2);
    // The widget works with a position in the label list, while the settings hold a rate index.
    // Position 4, for example, shows "1/16" and stores whatever entry 4 of the selectable indices
    // says.
    if (DrawKnobCombo(KnobLabel("processor.rate", "rate").c_str(), &shown.ratePosition,
                      ArpeggiatorEditor::rateLabels.data(), static_cast<int>(ArpeggiatorEditor::rateLabels.size()),
                      KnobMode::Large, width, 4, nullptr, nullptr, nullptr, false))
        settings.stepRateIndex = Tavrin::kSelectableArpeggiatorStepRateIndices[static_cast<std::size_t>(
            std::clamp(shown.ratePosition, 0, static_cast<int>(ArpeggiatorEditor::rateLabels.size()) - 1))];
    NoteKnob("arpeggiator_rate", probeKey);

    BeginKnobGridGroup(grid, 1, titles[1]);
    KnobGridNextItem(grid, 1, 0, 2);
    const char* modeNames[] = {Get("processor.mode.up"), Get("processor.mode.down"), Get("processor.mode.chord")};
    // The chosen position is cast directly to the mode, so the order of the names must follow the
    // values of ArpeggiatorMode: 0 up, 1 down, 2 chord.
    if (DrawKnobCombo(KnobLabel("processor.mode", "mode").c_str(), &shown.mode, modeNames,
                      static_cast<int>(std::size(modeNames)), KnobMode::Large, width, 0, nullptr, nullptr, nullptr,
                      false))
        settings.mode = static_cast<Tavrin::ArpeggiatorMode>(std::clamp(shown.mode, 0, 2));
    NoteKnob("arpeggiator_mode", probeKey);
    KnobGridNextItem(grid, 1, 1, 2);
    if (DrawKnob(KnobLabel("processor.octave_repeats", "octave_repeats").c_str(), &shown.octaveRepeats, -4, 4, "%+d",
                 KnobMode::Large, width, 0, false, "processor.octave_repeats_tooltip"))
        settings.octaveRepeats = static_cast<std::int8_t>(shown.octaveRepeats);
    NoteKnob("arpeggiator_octave_repeats", probeKey);

    BeginKnobGridGroup(grid, 2, titles[2]);
    KnobGridNextItem(grid, 2, 0, 3);
    if (DrawKnob(KnobLabel("processor.swing", "swing").c_str(), &shown.swingPercent, 0, 100, "%d%%", KnobMode::Large,
                 width, 0, false, "processor.swing_tooltip"))
        settings.swingPercent = static_cast<std::uint8_t>(shown.swingPercent);
    NoteKnob("arpeggiator_swing", probeKey);
    KnobGridNextItem(grid, 2, 1, 3);
    // Plus or minus 500 does not fit in eight bits, which is why this value is stored as a 16-bit
    // number while its neighbours use a single byte.
    if (DrawKnob(KnobLabel("processor.global_delay", "global_delay").c_str(), &shown.globalDelayMs, -500, 500,
                 "%+d ms", KnobMode::Large, width, 0, false, "processor.global_delay_tooltip"))
        settings.globalDelayMs = static_cast<std::int16_t>(shown.globalDelayMs);
    NoteKnob("arpeggiator_global_delay", probeKey);
    KnobGridNextItem(grid, 2, 2, 3);
    if (DrawKnob(KnobLabel("processor.legato_delay", "legato_delay").c_str(), &shown.legatoDelayMs, 0, 100, "%d ms",
                 KnobMode::Large, width, 30, false, "processor.legato_delay_tooltip"))
        settings.legatoDelayMs = static_cast<std::uint8_t>(shown.legatoDelayMs);
    NoteKnob("arpeggiator_legato_delay", probeKey);

    BeginKnobGridGroup(grid, 3, titles[3]);
    const char* lowLabel = Get("processor.humanize.minimum_label");
    const char* highLabel = Get("processor.humanize.maximum_label");
    KnobGridNextItem(grid, 3, 0, 2);
    // The knobs get the corrected pairs, so they have nothing of their own
    // to correct; both ends are stored, in order, on the first edit.
    if (DrawBipolarKnob(KnobLabel("processor.humanize.velocity", "velocity_humanize").c_str(),
                        &shown.velocityHumanizeLow, &shown.velocityHumanizeHigh, -127, 127, "%+d..%+d",
                        "processor.humanize.velocity_tooltip", lowLabel, highLabel, KnobMode::Large, width)) {
        settings.velocityHumanizeMinOffset = static_cast<std::int8_t>(shown.velocityHumanizeLow);
        settings.velocityHumanizeMaxOffset = static_cast<std::int8_t>(shown.velocityHumanizeHigh);
    }
    NoteKnob("arpeggiator_velocity_humanize", probeKey);
    KnobGridNextItem(grid, 3, 1, 2);
    if (DrawBipolarKnob(KnobLabel("processor.humanize.timing", "timing_humanize").c_str(), &shown.timingHumanizeLow,
                        &shown.timingHumanizeHigh, -30, 30, "%+d..%+d ms", "processor.humanize.timing_tooltip",
                        lowLabel, highLabel, KnobMode::Large, width)) {
        settings.timingHumanizeMinMs = static_cast<std::int8_t>(shown.timingHumanizeLow);
        settings.timingHumanizeMaxMs = static_cast<std::int8_t>(shown.timingHumanizeHigh);
    }
    NoteKnob("arpeggiator_timing_humanize", probeKey);

    EndKnobGrid(grid);
    ImGui::Spacing();
}

void DrawScaleModeSection(Tavrin::ArpeggiatorSettings& settings, std::uint64_t probeKey)
{
    // Room for the toggle drawn in the header row: one frame height and the gap beside it.
    const float controlsWidth = ImGui::GetFrameHeight() + ImGui::GetStyle().ItemSpacing.x;
    const bool open = DrawKnobCollapsingHeader(
        "arpeggiator_scale_mode_header", Icons::kMusic, Get("processor.scale_mode"), true,
        [&] {
            DrawToolToggle("##processor_scale_mode", &settings.scaleMode, ToolButtonSegment::Standalone, false);
            ItemProbe::Note("arpeggiator_scale_mode", probeKey);
            Tooltip::SetItem("%s", Get("processor.scale_mode_tooltip"));
        },
        controlsWidth, "");
    if (!open)
        return;
    // The table is begun only when the child is visible, because && stops at the first false. The
    // child is ended in either case, while the table is ended only if it was begun.
    if (ImGuiCompat::BeginChildAutoHeight("ArpeggiatorScaleModeChild") &&
        BeginPropertyTable("ArpeggiatorScaleProperties", ImGuiTableFlags_None)) {
        // With scale mode off the properties stay visible, so the stored choice can be read, but
        // they cannot be changed.
        ImGui::BeginDisabled(!settings.scaleMode);
        DrawScaleModeProperties(settings.scaleUsesGlobal, settings.scaleRoot, settings.scaleType,
                                settings.scaleSnappingMode, "processor_");
        ImGui::EndDisabled();
        ImGui::EndTable();
        // This function pushes no style variable itself, so the pop has to stay inside the branch
        // where the table was begun.
        ImGui::PopStyleVar();
    }
    ImGuiCompat::EndChildAutoHeight();
}

void DrawSections(Route& route, Tavrin::Processor& processor, std::uint64_t probeKey)
{
    Tavrin::ArpeggiatorSettings& settings = processor.settings;

    const bool filteringOpen = DrawKnobCollapsingHeader("arpeggiator_filtering_header", Icons::kFilter,
                                                        Get("processor.filtering"), true, NoKnobHeaderControls{}, 0.0f,
                                                        "filtering.help");
    ItemProbe::Note("arpeggiator_filtering_header", probeKey);
    if (filteringOpen) {
        // The end call stands outside the condition: like ImGui's own child windows, the child is
        // closed whether or not its content was drawn. The sections below follow the same pattern.
        if (ImGuiCompat::BeginChildAutoHeight("ArpeggiatorFilteringChild"))
            DrawChannelAndKeyMaskArea(settings.channelMask, settings.keyMask, route.uniqueId,
                                      "ArpeggiatorChannelProperties", "ArpeggiatorKeyMaskProperties");
        ImGuiCompat::EndChildAutoHeight();
    }

    if (DrawKnobCollapsingHeader("arpeggiator_controls_header", Icons::kSliders, Get("common.controls"), true,
                                 NoKnobHeaderControls{}, 0.0f, "")) {
        if (ImGuiCompat::BeginChildAutoHeight("ArpeggiatorControlsChild"))
            DrawControls(settings, probeKey);
        ImGuiCompat::EndChildAutoHeight();
    }

    DrawScaleModeSection(settings, probeKey);

    if (DrawKnobCollapsingHeader("arpeggiator_steps_header", Icons::kMusic, Get("processor.steps"), true,
                                 NoKnobHeaderControls{}, 0.0f, "")) {
        if (ImGuiCompat::BeginChildAutoHeight("ArpeggiatorStepsChild"))
            DrawArpeggiatorStepsSection(route, processor);
        ImGuiCompat::EndChildAutoHeight();
    }
}

} // namespace

namespace ArpeggiatorEditor {

// Only reads the settings. A stored value outside its control's range is corrected in the returned
// copy, so the original survives until the user moves that control.
ShownControls ShowControls(const Tavrin::ArpeggiatorSettings& settings)
{
    ShownControls shown;
    // A stored count of 0 shows as 1, and one above the maximum shows as the maximum.
    shown.steps = static_cast<int>(
        std::clamp<std::uint32_t>(settings.stepCount, 1, Tavrin::kMaxArpeggiatorStepCount));

    const std::uint8_t row = Tavrin::NormalizeArpeggiatorStepRateIndex(settings.stepRateIndex);
    const auto& rows = Tavrin::kSelectableArpeggiatorStepRateIndices;
    // The selectable list is searched for the normalised index, because the knob needs the
    // position and not the index. An index that the list does not offer shows as position 4,
    // "1/16".
    const auto found = std::find(rows.begin(), rows.end(), row);
    shown.ratePosition = found != rows.end() ? static_cast<int>(found - rows.begin()) : 4;

    shown.mode = std::clamp(static_cast<int>(settings.mode), 0, 2);
    shown.octaveRepeats = std::clamp(static_cast<int>(settings.octaveRepeats), -4, 4);
    // The field is stored as an unsigned byte, so only its upper end can leave the range.
    shown.swingPercent = std::min(static_cast<int>(settings.swingPercent), 100);
    shown.globalDelayMs = std::clamp(static_cast<int>(settings.globalDelayMs), -500, 500);
    shown.legatoDelayMs = std::min(static_cast<int>(settings.legatoDelayMs), 100);

    // A signed byte reaches from -128 to 127 and the knob starts at -127, so -128 is the one value
    // to correct.
    shown.velocityHumanizeLow = std::max(static_cast<int>(settings.velocityHumanizeMinOffset), -127);
    shown.velocityHumanizeHigh = std::max(static_cast<int>(settings.velocityHumanizeMaxOffset), -127);
    // A pair stored the wrong way round, such as 20 and -10, shows as -10..20.
    if (shown.velocityHumanizeLow > shown.velocityHumanizeHigh)
        std::swap(shown.velocityHumanizeLow, shown.velocityHumanizeHigh);
    shown.timingHumanizeLow = std::clamp(static_cast<int>(settings.timingHumanizeMinMs), -30, 30);
    shown.timingHumanizeHigh = std::clamp(static_cast<int>(settings.timingHumanizeMaxMs), -30, 30);
    if (shown.timingHumanizeLow > shown.timingHumanizeHigh)
        std::swap(shown.timingHumanizeLow, shown.timingHumanizeHigh);
    return shown;
}

const std::string& WindowTitle(const Route& route, std::string_view id)
{
    return CachedTitle({"processor_editor_", id}, {Icons::kMicrochip, "  ", Tavrin::Localization::Get("processor.arpeggiator"),
                                                   " (", route.name, ")"});
}

} // namespace ArpeggiatorEditor

// The size, dock and tab label calls apply to the next window begun, so they must stay ahead of
// Dock::Begin.
void RenderArpeggiatorProcessorEditor(Route& route, Tavrin::Processor& processor, std::string_view id,
                                      ModifierEditorState& editorState)
{
    const std::string& title = ArpeggiatorEditor::WindowTitle(route, id);
    ImGui::SetNextWindowSize(kInitialModifierWindowSize, ImGuiCond_FirstUseEver);
    SetDefaultDockForDynamicWindow();
    SetNextRouteWindowTabLabel(Icons::kMicrochip, route.name);
    // A collapsed or hidden window draws nothing, yet its Begin still needs the matching End
    // before the return.
    if (!Dock::Begin(title.c_str(), &editorState.editorVisible)) {
        Dock::End();
        return;
    }
    DrawWindowTitleBarHelp("processor.editor_help");

    DrawArpeggiatorPresetBar(processor.settings, id);
    ImGui::Spacing();

    // The scrollbar is permanently shown, so opening or closing a section does not change the
    // content width, and the step grid does not wrap its rows differently. EndChild follows
    // whatever BeginChild returned.
    if (ImGui::BeginChild("ArpeggiatorContent", RestOfWindowAtLeast(kMinimumContentLines), false,
                          ImGuiWindowFlags_AlwaysUseWindowPadding | ImGuiWindowFlags_NoBackground |
                              ImGuiWindowFlags_AlwaysVerticalScrollbar))
        DrawSections(route, processor, ArpeggiatorEditorProbeKey(id));
    ImGui::EndChild();
    Dock::End();
}
