/*
 * Draws the playable keyboard with its control row, the line naming the sounding notes and the
 * pedal lamps. Each frame first settles whether the window can be seen, releasing held notes if
 * not, then lifts a pedal left on an old channel, draws the buttons, takes a corrected copy of the
 * settings and draws the knobs and the piano from that copy. Controls write to the editor state,
 * so a knob's change reaches the piano on the next frame. The sustain pedal lives outside the
 * settings as the channel it was pressed on, with a negative value for a pedal that is up.
 */
#include "ui/windows/KeyboardWindow.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "app/Localization.h"
#include "app/MonitoringData.h"
#include "app/OnscreenKeyboardNotes.h"
#include "midi/MidiInput.h"
#include "ui/BipolarKnob.h"
#include "ui/DockLayout.h"
#include "ui/FilteredPopup.h"
#include "ui/IconGlyphs.h"
#include "ui/ItemProbe.h"
#include "ui/Knob.h"
#include "ui/KnobButtons.h"
#include "ui/KnobPanel.h"
#include "ui/Monitoring.h"
#include "ui/NoteNames.h"
#include "ui/PianoKeyboard.h"
#include "ui/TextWidgets.h"
#include "ui/Theme.h"
#include "ui/ToolButtons.h"
#include "ui/WindowWidgets.h"
#include "ui/WrapRow.h"
#include "ui/windows/ChordDetection.h"

namespace {

constexpr std::uint8_t kSustainController = 64;
// Cast to a signed 64-bit value this is -1, the id of the "none" entry in the playback list, so
// the stored value and the list ids convert into each other without loss.
constexpr std::uint64_t kNoPlayback = ~std::uint64_t{0};
constexpr std::uint64_t kPianoPlayback = 0;
constexpr int kPedalDown = 64;
// The least the notes line, the lamps and the piano are given, in text
// lines: in a shorter window the window scrolls to them.
constexpr float kMinimumKeyboardContentLines = 3.0f;

FilteredPopupFilter g_keyboardPlaybackFilter = {};

// The settings as this frame uses them, brought into range. Only what a
// knob changes is written back, so a hand-edited file is never rewritten by
// merely drawing.
struct KeyboardSettings {
    int velocity = 100;
    int randomMin = 0;
    int randomMax = 0;
    int channel = 1;
    int transpose = 0;
    int firstNote = 21;
    int lastNote = 108;
};

// Limits each stored value to the range its knob or the piano takes, working on a copy. A random
// range stored as 20 to -10 comes out as -10 to 20, and a velocity of 0 as 1.
KeyboardSettings CorrectedSettings(const EditorState& state)
{
    KeyboardSettings s;
    s.velocity = std::clamp(state.onscreenKeyboardVelocity, 1, 127);
    s.randomMin = std::clamp(state.onscreenKeyboardRandomVelocityMin, -64, 64);
    s.randomMax = std::clamp(state.onscreenKeyboardRandomVelocityMax, -64, 64);
    if (s.randomMax < s.randomMin)
        std::swap(s.randomMin, s.randomMax);
    s.channel = std::clamp(state.onscreenKeyboardChannel, 1, 16);
    s.transpose = std::clamp(state.onscreenKeyboardTranspose, -24, 24);
    s.firstNote = std::clamp(state.onscreenKeyboardFirstNote, 0, 127);
    // The first note must be corrected before this, since it is the lower limit here: a stored
    // range of 90 to 60 becomes the single key 90, never an empty or reversed range.
    s.lastNote = std::clamp(state.onscreenKeyboardLastNote, s.firstNote, 127);
    return s;
}

// Turns the channel as shown, 1 to 16, into the 0 to 15 that MIDI messages carry. A stored 17 is
// limited to 16 first and gives 15.
int SustainChannelFor(int channel)
{
    return std::clamp(channel, 1, 16) - 1;
}

// Sends the pedal release to the channel recorded when the pedal went down, not to the one now
// set, because a receiver holds its notes until the release arrives on the same channel. Call it
// only while a channel is recorded: the marker -1 would be masked to channel 15.
void LiftSustain()
{
    Midi::SendKeyboardControlChange(kSustainController, 0,
                                    static_cast<std::uint8_t>(g_onscreenKeyboardSustainChannel & 0x0F));
    g_onscreenKeyboardSustainChannel = -1;
}

void ResetKeyboardSettings(EditorState& state)
{
    // Held notes are released first, while the channel and transposition they were played with are
    // still in place. The sustain pedal is not touched here: if it is down on a channel other than
    // 1, the check in RenderKeyboardWindow lifts it the next time the window is drawn.
    ReleaseAllOnscreenKeyboardNotes();
    state.onscreenKeyboardVelocity = 100;
    state.onscreenKeyboardRandomVelocityMin = 0;
    state.onscreenKeyboardRandomVelocityMax = 0;
    state.onscreenKeyboardChannel = 1;
    state.onscreenKeyboardLatch = false;
    state.onscreenKeyboardMonitoring = MonitoringTarget{};
    state.onscreenKeyboardPlaybackUniqueId = kNoPlayback;
    state.onscreenKeyboardTranspose = 0;
    state.onscreenKeyboardFirstNote = 21;
    state.onscreenKeyboardLastNote = 108;
}

void DrawPlaybackChooser(EditorState& state)
{
    ImGui::PushID("keyboard_playback");
    // Any stored id other than the piano's reads as "none" on the button, whereas the list below
    // marks an entry only on an exact match.
    const char* current = Tavrin::Localization::Get(state.onscreenKeyboardPlaybackUniqueId == kPianoPlayback
                                                        ? "keyboard.playback.piano"
                                                        : "keyboard.playback.none");
    if (DrawToolButton(current, Icons::kVolumeHigh, ToolButtonSegment::Standalone, false, ToolButtonSize::Large,
                       ToolButtonEmphasis::Normal))
        OpenFilteredPopup(kFilteredPopupId, g_keyboardPlaybackFilter);
    Tooltip::SetItem("%s", Tavrin::Localization::Get("keyboard.playback.tooltip"));

    // Kept between frames: the labels are written in place.
    static std::vector<FilteredPopupItem> items(2);
    items[0].label = Tavrin::Localization::Get("keyboard.playback.none");
    items[0].id = -1;
    items[1].label = Tavrin::Localization::Get("keyboard.playback.piano");
    items[1].id = static_cast<std::int64_t>(kPianoPlayback);
    const auto stored = static_cast<std::int64_t>(state.onscreenKeyboardPlaybackUniqueId);
    DrawFilteredPopup(
        kFilteredPopupId, items, g_keyboardPlaybackFilter, nullptr,
        [&](const FilteredPopupItem& item) { return item.id == stored; },
        [&](const FilteredPopupItem& item) {
            // The id -1 converts back to all bits set, which is kNoPlayback.
            state.onscreenKeyboardPlaybackUniqueId = static_cast<std::uint64_t>(item.id);
        });
    ImGui::PopID();
}

void DrawLatchAndSustain(EditorState& state)
{
    if (DrawToolButton(Tavrin::Localization::Get("keyboard.latch"), Icons::kMagnet, ToolButtonSegment::Left,
                       state.onscreenKeyboardLatch, ToolButtonSize::Large, ToolButtonEmphasis::Normal)) {
        state.onscreenKeyboardLatch = !state.onscreenKeyboardLatch;
        // Latch off lets the latched notes go; latch on the note under the
        // mouse, which would otherwise never be released by a click.
        if (state.onscreenKeyboardLatch)
            ReleaseOnscreenKeyboardNote();
        else
            ReleaseLatchedOnscreenKeyboardNotes();
    }
    Tooltip::SetItem("%s", Tavrin::Localization::Get("keyboard.latch_tooltip"));

    ImGui::SameLine(0.0f, 0.0f);
    // Read before the button is drawn, so the press below toggles the state the user saw.
    const bool down = g_onscreenKeyboardSustainChannel >= 0;
    if (DrawToolButton(Tavrin::Localization::Get("keyboard.sustain_label"), Icons::kShoePrints,
                       ToolButtonSegment::Right, down, ToolButtonSize::Large, ToolButtonEmphasis::Normal)) {
        if (down) {
            LiftSustain();
        } else {
            // The channel is recorded together with the press, so that LiftSustain can address the
            // release to it even after the channel knob has moved.
            g_onscreenKeyboardSustainChannel = SustainChannelFor(state.onscreenKeyboardChannel);
            Midi::SendKeyboardControlChange(kSustainController, 127,
                                            static_cast<std::uint8_t>(g_onscreenKeyboardSustainChannel));
        }
    }
    Tooltip::SetItem("%s", Tavrin::Localization::Get("keyboard.sustain_tooltip"));
}

// Draws three panels of two knobs, each panel a wrap item of its own so that its pair stays
// together when the row breaks. The callback runs with a column number: column 0 draws the left
// knob and returns, the other falls through to the right one. Knobs work on local copies of the
// corrected settings, and the editor state is written only when a knob reports a change.
void DrawKnobPanels(EditorState& state, const KeyboardSettings& settings)
{
    const char* velocityCaption = Tavrin::Localization::Get("modifier.velocity");
    const char* randomCaption = Tavrin::Localization::Get("keyboard.random_velocity_label");
    BeginWrapItem("velocity_panel", false);
    DrawKnobPanel("velocity_controls", {velocityCaption, randomCaption}, [&](int column) {
        if (column == 0) {
            int velocity = settings.velocity;
            if (DrawKnob(velocityCaption, &velocity, 1, 127, Tavrin::Localization::Get("keyboard.velocity_format"),
                         KnobMode::Small, 0.0f, 100))
                state.onscreenKeyboardVelocity = velocity;
            // Has to follow the velocity knob directly, as it reads the face and id of the knob
            // drawn last.
            ItemProbe::NoteRect("keyboard_velocity", 0, LastKnobFaceRect(), velocity, LastKnobId());
            return;
        }
        // The knob gets the corrected bounds, so it has nothing of its own
        // to correct; they are stored only when the user moves it.
        int low = settings.randomMin;
        int high = settings.randomMax;
        if (DrawBipolarKnob(randomCaption, &low, &high, -64, 64, "%+d..%+d", "keyboard.random_velocity_tooltip",
                            Tavrin::Localization::Get("processor.humanize.minimum_label"),
                            Tavrin::Localization::Get("processor.humanize.maximum_label"), KnobMode::Small, 0.0f)) {
            state.onscreenKeyboardRandomVelocityMin = low;
            state.onscreenKeyboardRandomVelocityMax = high;
        }
    });
    EndWrapItem();

    const char* channelCaption = Tavrin::Localization::Get("keyboard.channel");
    const char* transposeCaption = Tavrin::Localization::Get("keyboard.transpose");
    BeginWrapItem("channel_panel", false);
    DrawKnobPanel("channel_controls", {channelCaption, transposeCaption}, [&](int column) {
        if (column == 0) {
            int channel = settings.channel;
            if (DrawKnob(channelCaption, &channel, 1, 16, "%d", KnobMode::Small, 0.0f, 1))
                state.onscreenKeyboardChannel = channel;
            return;
        }
        int transpose = settings.transpose;
        if (DrawKnob(transposeCaption, &transpose, -24, 24, Tavrin::Localization::Get("keyboard.transpose_format"),
                     KnobMode::Small, 0.0f, 0))
            state.onscreenKeyboardTranspose = transpose;
    });
    EndWrapItem();

    const char* startCaption = Tavrin::Localization::Get("keyboard.range_start_label");
    const char* endCaption = Tavrin::Localization::Get("keyboard.range_end_label");
    const char* const* names = KeyboardNoteNames();
    BeginWrapItem("range_panel", false);
    DrawKnobPanel("range_controls", {startCaption, endCaption}, [&](int column) {
        const int first = settings.firstNote;
        const int last = settings.lastNote;
        if (column == 0) {
            int index = first;
            // The list ends at the last note, so the start can never be set above the end. The
            // default is limited in the same way: with a last note of 10 it is 10, not 21.
            if (DrawKnobCombo(startCaption, &index, names, last + 1, KnobMode::Small, 0.0f, std::min(last, 21),
                              nullptr, nullptr, nullptr, false))
                state.onscreenKeyboardFirstNote = index;
            return;
        }
        // The end list begins at the first note, so its index counts from there. For the range 21
        // to 108 the index is 87 in a list of 107 names, and the stored note is 21 + 87 = 108
        // again. If the start lies above 108, the default is index 0, the start itself.
        int index = last - first;
        if (DrawKnobCombo(endCaption, &index, names + first, 128 - first, KnobMode::Small, 0.0f,
                          first > 108 ? 0 : 108 - first, nullptr, nullptr, nullptr, false))
            state.onscreenKeyboardLastNote = first + index;
    });
    EndWrapItem();
}

// Text wider than the region would give a negative offset; it starts at the left edge instead and
// is shortened to the available width.
void DrawCentredText(std::string_view text)
{
    const float available = ImGui::GetContentRegionAvail().x;
    const float width = ImGui::CalcTextSize(text.data(), text.data() + text.size()).x;
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (available - width) / 2.0f));
    TextEllipsisWithTooltip(text, nullptr, available);
}

void DrawPedalLamps(const MonitoringTarget& target)
{
    // One byte for each pedal: sustain lowest, then sostenuto, then soft. A value of 0x407F means
    // sustain 127 and sostenuto 64, both lit since 64 already counts as down, and soft 0, unlit.
    const std::uint32_t levels = GetPedalStates(target);
    struct Lamp {
        const char* labelKey;
        const char* tooltipKey;
        int level;
    };
    const Lamp lamps[3] = {
        {"keyboard.sustain_label", "keyboard.sustain_state_tooltip", static_cast<int>(levels & 0xFF)},
        {"keyboard.sostenuto_label", "keyboard.sostenuto_state_tooltip", static_cast<int>((levels >> 8) & 0xFF)},
        {"keyboard.soft_label", "keyboard.soft_state_tooltip", static_cast<int>((levels >> 16) & 0xFF)},
    };

    const float L = ImGui::GetTextLineHeight();
    float labels = 0.0f;
    for (const Lamp& lamp : lamps)
        labels += ImGui::CalcTextSize(Tavrin::Localization::Get(lamp.labelKey)).x;
    // Must match the layout in the loop below, or the row sits off centre: each lamp takes 7/16 of
    // a line plus a 5/16 gap before its label, and two gaps of one line separate the three. At a
    // line height of 16 that is 36 + 32 = 68 pixels besides the labels.
    const float row = labels + 3.0f * 12.0f / 16.0f * L + 2.0f * L;
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (ImGui::GetContentRegionAvail().x - row) / 2.0f));

    ImDrawList* drawList = ImGui::GetWindowDrawList();
    for (int i = 0; i < 3; ++i) {
        const Lamp& lamp = lamps[i];
        if (i > 0)
            ImGui::SameLine(0.0f, L);
        // Lit: a filled lamp in the accent; unlit: a ring in a quiet text
        // colour. Both colours read as text on the window.
        const bool down = lamp.level >= kPedalDown;
        const ImVec4& colour = down ? g_uiContrastColors.pedalLampOn : g_uiContrastColors.pedalLampOff;
        // The group makes lamp and label one item, so the tooltip set after EndGroup answers over
        // both.
        ImGui::BeginGroup();
        const ImVec2 at = ImGui::GetCursorScreenPos();
        const ImVec2 centre(at.x + 3.0f / 16.0f * L, at.y + L / 2.0f);
        // The ring's radius is half a pixel smaller because its one-pixel stroke is centred on the
        // radius; this way both lamps have the same outer edge.
        if (down)
            drawList->AddCircleFilled(centre, 2.5f / 16.0f * L, ImGui::GetColorU32(colour));
        else
            drawList->AddCircle(centre, 2.5f / 16.0f * L - 0.5f, ImGui::GetColorU32(colour), 0, 1.0f);
        // Shapes added to the draw list take up no layout space, so this reserves the lamp's place
        // before the label.
        ImGui::Dummy(ImVec2(7.0f / 16.0f * L, L));
        ImGui::SameLine(0.0f, 5.0f / 16.0f * L);
        ImGui::TextColored(colour, "%s", Tavrin::Localization::Get(lamp.labelKey));
        ImGui::EndGroup();
        Tooltip::SetItem("%s", Tavrin::Localization::Get(lamp.tooltipKey));
    }
}

} // namespace

namespace KeyboardWindow {

// Gathers the held notes that the target monitors and describes them in one of three ways: a fixed
// text when there are none, the chord's name when one is found, otherwise the list of the notes.
std::string_view NotesLine(const MonitoringTarget& target)
{
    // Kept between calls: its storage is reused every frame.
    static std::vector<std::uint8_t> notes;
    notes.clear();
    for (const KeyHighlight& highlight : g_keyHighlights) {
        if (highlight.held && IsMonitored(target, highlight))
            notes.push_back(GetMonitoredNote(target, highlight.stages).second.note);
    }
    if (notes.empty())
        return Tavrin::Localization::Get("keyboard.no_chord");

    // The notes go in unsorted and with doublings, which DetectChord accepts; sorting is left to
    // the branch that needs it.
    const ChordMatch chord = DetectChord(notes);
    if (chord.found)
        return Tavrin::Localization::Format("keyboard.current_chord", chord.name);

    std::sort(notes.begin(), notes.end());
    // std::unique drops only neighbouring equals, so the sort must come first. Held notes 61, 60
    // and 60 end up as "C3, C#3".
    notes.erase(std::unique(notes.begin(), notes.end()), notes.end());
    fmt::basic_memory_buffer<char, 256> list;
    for (const std::uint8_t note : notes) {
        char name[16];
        // Octaves are numbered so that note 60 is C3: 60 / 12 - 2 = 3. Note 0 is C-2 and note 127
        // is G8.
        std::snprintf(name, sizeof name, "%s%d", chord_detection::PitchClassName(note), note / 12 - 2);
        if (list.size() != 0)
            list.append(std::string_view(", "));
        list.append(std::string_view(name));
    }
    return Tavrin::Localization::Format("keyboard.current_notes", std::string_view(list.data(), list.size()));
}

void ResetForTesting()
{
    g_keyboardPlaybackFilter[0] = '\0';
}

} // namespace KeyboardWindow

void RenderKeyboardWindow()
{
    EditorState& state = g_editorState;
    // Notes held where nobody can see or click them are let go; the
    // calibration assistant's keys may hold them while this window waits
    // behind it.
    const auto releaseUnlessPlayedElsewhere = [] {
        if (!PianoKeyboard::PlayableKeyboardShownThisFrame())
            ReleaseAllOnscreenKeyboardNotes();
    };
    if (!state.keyboardVisible) {
        releaseUnlessPlayedElsewhere();
        return;
    }

    ImGui::SetNextWindowSize(kInitialKeyboardWindowSize, ImGuiCond_FirstUseEver);
    // The close button clears keyboardVisible during this call, so the flag is tested again below
    // and not only the returned value.
    const bool shown = Dock::Begin(WindowTitle(Icons::kKeyboard, "window.keyboard", "onscreen_keyboard").c_str(),
                                   &state.keyboardVisible);
    // Collapsed, behind another tab, or closed: no note may stay held where
    // nobody can see or click it.
    if (!shown || !state.keyboardVisible) {
        // Dock::End is paired with Dock::Begin on this path too, before the early return.
        Dock::End();
        releaseUnlessPlayedElsewhere();
        return;
    }
    DrawWindowTitleBarHelp("window.keyboard_help");

    // The channel changed while the pedal was down: lift it where it went down.
    if (g_onscreenKeyboardSustainChannel >= 0 &&
        g_onscreenKeyboardSustainChannel != SustainChannelFor(state.onscreenKeyboardChannel))
        LiftSustain();

    // The control row wraps where the window is too narrow for it.
    BeginWrapItem("monitoring", true);
    DrawMonitoringToolButton(state.onscreenKeyboardMonitoring, kMonitoringIndexNone);
    EndWrapItem();
    BeginWrapItem("playback", false);
    DrawPlaybackChooser(state);
    EndWrapItem();
    BeginWrapItem("reset", false);
    if (DrawToolButton(Tavrin::Localization::Get("keyboard.reset_label"), Icons::kRotateLeft,
                       ToolButtonSegment::Standalone, false, ToolButtonSize::Large, ToolButtonEmphasis::Normal))
        ResetKeyboardSettings(state);
    Tooltip::SetItem("%s", Tavrin::Localization::Get("keyboard.reset_tooltip"));
    EndWrapItem();
    BeginWrapItem("latch_sustain", false);
    DrawLatchAndSustain(state);
    EndWrapItem();

    // Everything below uses the values as corrected here, including what the
    // buttons above just reset.
    const KeyboardSettings settings = CorrectedSettings(state);
    DrawKnobPanels(state, settings);

    ImGui::Spacing();
    // ImGui requires EndChild whatever BeginChild returns, so only the contents depend on the
    // result.
    const bool content = ImGui::BeginChild(
        "KeyboardContent", RestOfWindowAtLeast(kMinimumKeyboardContentLines), false,
        ImGuiWindowFlags_AlwaysUseWindowPadding | ImGuiWindowFlags_NoBackground |
            ImGuiWindowFlags_AlwaysVerticalScrollbar);
    if (content) {
        const MonitoringTarget& target = state.onscreenKeyboardMonitoring;
        DrawCentredText(KeyboardWindow::NotesLine(target));
        DrawPedalLamps(target);
        // The casts cannot cut anything off, because the corrected settings keep velocity and
        // notes within 0 to 127 and the channel within 1 to 16, passed on as 0 to 15. The notes
        // line, the lamps and the piano share one monitoring target and so describe the same
        // source.
        DrawPianoKeyboard(nullptr, target, true, static_cast<std::uint8_t>(settings.velocity), settings.randomMin,
                          settings.randomMax, static_cast<std::uint8_t>(settings.channel - 1),
                          static_cast<std::uint8_t>(settings.firstNote), static_cast<std::uint8_t>(settings.lastNote),
                          settings.transpose, false, false, false, 0, state.onscreenKeyboardLatch);
    }
    ImGui::EndChild();
    Dock::End();
}
