// The modifier-chain editor: one window per chain (a route's own chain, and
// the chain of each of its input and output ports) with a preset bar that
// loads and saves the whole chain, a toolbar, and the chain as a list of
// collapsible sections whose header rows number, switch, move and retype
// each modifier; after the editor window, the chain's curve preview window.
// Main thread only, inside a frame (the chain edits and the preset loader
// work anywhere on the main thread).
//
// The settings below each section's action row are drawn by
// DrawModifierSettings (ui/editors/ModifierSettings.h).
#pragma once

#include <imgui.h>

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "model/EditorState.h"
#include "model/Modifier.h"
#include "model/Route.h"
#include "ui/FilteredPopup.h"
#include "ui/ModifierPreviewStage.h"

// One modifier type as every type picker lists it.
struct ModifierTypeRow {
    std::uint8_t type = 0;    // a Tavrin::ModifierType value
    const char* labelKey = ""; // localisation keys
    const char* helpKey = "";  // empty: no help
    const char* icon = "";    // UTF-8 glyph of the icon font
};

// The seven types in picker order.
extern const std::array<ModifierTypeRow, Tavrin::kModifierTypeCount> kModifierTypes;
// The row of a type; a type in no row gets "modifier.type", the sliders
// glyph and no help.
const ModifierTypeRow& ModifierTypeRowOf(Tavrin::ModifierType type);
// The picker items of kModifierTypes in table order: the localised label,
// id = the type, the row's glyph, no group.
std::vector<FilteredPopupItem> ModifierTypePickerItems();
// The same list, kept: valid until the next call.
const std::vector<FilteredPopupItem>& ModifierTypePickerList();

// The editor window's size on first use (the arpeggiator editor's too).
inline const ImVec2 kInitialModifierWindowSize{760.0f, 750.0f};
// The preview window's size on first use.
inline const ImVec2 kInitialModifierPreviewWindowSize{500.0f, 500.0f};

// The last copied modifier settings, shared by every modifier editor.
extern Tavrin::Modifier g_modifierClipboard;
extern bool g_hasModifierClipboard;

// Draws the editor of one chain for this frame: its window while the
// editor is open, then its preview window while that is open.
// - idSuffix: the text after "###modifier_editor_"; empty = the route's id.
// - chain: the edited chain; null = the route's own `modifiers`.
// - state: the editor's visibility flags; null = the route's RouteState.
// - titleSuffix: shown after the route name (empty: the name alone).
// - stage, portId: the chain's place, for the preview (-1 for the route).
// The chain is used only during the call.
void RenderModifierEditor(Route* route, std::string_view idSuffix, std::vector<Tavrin::Modifier>* chain,
                          ModifierEditorState* state, std::string_view titleSuffix, ModifierPreviewStage stage,
                          unsigned long long portId);

// The preview window of one editor ("###modifier_preview_" + id), open
// while *visible: what the note's road through the chains up to the edited
// one does to velocities, controller values or pressure.
void RenderModifierPreview(Route* route, std::string_view id, std::vector<Tavrin::Modifier>* chain, bool* visible,
                           ModifierPreviewStage stage, unsigned long long portId);

// ---- Chain edits ------------------------------------------------------------
// Numbers are display labels: never renumbered; new modifiers take the
// smallest free one.

namespace ModifierChainEdit {

// The smallest n >= 1 that no modifier of the chain has as its number.
std::uint32_t NextFreeNumber(const std::vector<Tavrin::Modifier>& chain);
// A default modifier (fresh id) of `type` with the chain's next free number.
Tavrin::Modifier MakeModifier(Tavrin::ModifierType type, const std::vector<Tavrin::Modifier>& chain);
// Inserts a copy of modifier `index` right after it, with a fresh id and the
// next free number. Nothing for an index past the end.
void InsertDuplicate(std::vector<Tavrin::Modifier>& chain, std::size_t index);
// `target` takes every setting of `source` but keeps its id and number.
void PasteSettings(Tavrin::Modifier& target, const Tavrin::Modifier& source);
// `modifier` becomes a default one with a fresh id, keeping its type, curve
// type and number.
void Reset(Tavrin::Modifier& modifier);

// What the rows of one frame asked for; each later request replaces an
// earlier one of its kind.
struct PendingEdits {
    bool hasMove = false;
    std::uint64_t moveId = 0;
    int moveDirection = 0; // -1 up, +1 down
    bool hasRemoval = false;
    std::uint64_t removeId = 0;
};
// Move first (a swap with the neighbour; nothing at the ends or for a gone
// id), then the removal (when the id is still there).
void ApplyPending(std::vector<Tavrin::Modifier>& chain, const PendingEdits& edits);

} // namespace ModifierChainEdit

// ---- Presets ------------------------------------------------------------

enum class ModifiersPresetLoad {
    NoDataFolder, // no application-data folder: nothing read, nothing said
    OpenFailed,   // the file does not open (logged)
    ReadFailed,   // not JSON, or "modifiers" is no chain (logged)
    Loaded,
};
// Replaces `chain` with the preset's modifiers ("modifiers" missing: an
// empty chain), each with a fresh id and its stored number. On any failure
// the chain stays as it was.
ModifiersPresetLoad LoadModifiersPreset(std::string_view name, std::vector<Tavrin::Modifier>& chain);

// ---- The preview's road ----------------------------------------------------

struct Event;

namespace ModifierPreview {

// The newest event of g_eventsDisplay (sent note-ons) that the preview of
// this editor follows; null when none:
// - an input port's chain: one of the route's notes that came from that port;
// - the route's chain: any note of the route;
// - an output port's chain: one of the route's notes sent to that port.
const Event* NewestMatchingEvent(const Route& route, ModifierPreviewStage stage, std::uint64_t portId);
// The chain the preview samples: an input port's chain alone; otherwise the
// chain of the note's input port (the newest event's, else the route's
// first input), then the route's chain with each modifier active only while
// the route's modifiers are, then, for an output port, the edited chain.
std::vector<Tavrin::Modifier> PreviewChain(const Route& route, const std::vector<Tavrin::Modifier>& edited,
                                           ModifierPreviewStage stage, const Event* newest);
// The note as received of the event; 255 (none) without one.
std::uint8_t PreviewNote(const Event* newest);
// The display mode (0 velocity, 1 controller, 2 aftertouch) of an editor.
int DisplayMode(std::string_view editorId);
// Tests: the chain an editor's preview sampled in its last frame (kept from
// frame to frame while its sources stay the same); null before its first.
const std::vector<Tavrin::Modifier>* PreviewRoadForTesting(std::string_view editorId);
void ResetForTesting();

} // namespace ModifierPreview

namespace ModifierEditor {
// The shared working state back to its start: preset lists (stale), filters,
// save name and metadata, clipboard; the preview's display modes and filter;
// the settings' pickers, the script test run and the calibration assistant.
void ResetForTesting();
} // namespace ModifierEditor
