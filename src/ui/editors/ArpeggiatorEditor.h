// The editor window of one arpeggiator processor: the preset bar, then four
// collapsible sections (filtering, controls, scale mode, steps). It edits
// the processor's settings in place in the live route set; drawing alone
// never writes: stored values outside what a control offers are shown
// corrected and stored only when the user moves that control. Main thread
// only, inside a frame.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "model/EditorState.h"
#include "model/Processor.h"
#include "model/Route.h"

namespace ArpeggiatorEditor {

// The labels of the Rate knob, one per entry of
// Tavrin::kSelectableArpeggiatorStepRateIndices (not localised).
inline constexpr std::array<const char*, 19> rateLabels{
    "1/1",         "1/2",          "1/4",          "1/8",         "1/16",       "1/32",       "1/64",
    "1/128",       "1/2 Triplet",  "1/4 Triplet",  "1/8 Triplet", "1/16 Triplet", "1/32 Triplet", "1/2 Dotted",
    "1/4 Dotted",  "1/8 Dotted",   "1/16 Dotted",  "1/32 Dotted", "1/64 Dotted"};

// What the controls show for stored settings: every value within its
// control's range, the rate as a position in rateLabels, each humanize pair
// in order.
struct ShownControls {
    int steps = 4;
    int ratePosition = 4;
    int mode = 0;
    int octaveRepeats = 0;
    int swingPercent = 0;
    int globalDelayMs = 0;
    int legatoDelayMs = 30;
    int velocityHumanizeLow = 0;
    int velocityHumanizeHigh = 0;
    int timingHumanizeLow = 0;
    int timingHumanizeHigh = 0;
};
ShownControls ShowControls(const Tavrin::ArpeggiatorSettings& settings);

// "<icon>  Arpeggiator (<route name>)###processor_editor_<id>": the visible
// title follows the route's name, the window's identity only the id.
const std::string& WindowTitle(const Route& route, std::string_view id);

} // namespace ArpeggiatorEditor

// Draws the editor of `processor` of `route` for this frame. `id` names the
// window ("processor_<route id>_<processor id>" from the frame); the close
// button clears `editorState.editorVisible`.
void RenderArpeggiatorProcessorEditor(Route& route, Tavrin::Processor& processor, std::string_view id,
                                      ModifierEditorState& editorState);
