/*
 * Lays out a piano keyboard, answers the mouse on it and paints it, in one call per frame.
 * DrawPianoKeyboard works out the displayed and editable notes, builds a geometry that hit testing
 * and painting share, then plays and edits, and paints last, so a change made by the mouse shows
 * in the same frame. What has to outlive the call sits outside it: the key-set drag and the last
 * shown frame at file scope, the sounding and latched notes in variables shared with the
 * application. The functions in the namespace hold the arithmetic for ranges, fading and bits and
 * draw nothing themselves.
 */
#include "ui/PianoKeyboard.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <imgui.h>

#include "app/EventPump.h"
#include "app/MonitoringData.h"
#include "app/OnscreenKeyboardNotes.h"
#include "ui/editors/CalibrationAssistant.h"
#include "app/Redraw.h"
#include "midi/MidiInput.h"
#include "ui/Monitoring.h"
#include "ui/PaintStroke.h"
#include "ui/NoteNames.h"
#include "ui/Theme.h"

namespace {

// One key-set drag at a time for all keyboards: the press picks the set
// and the state the drag paints, and only the keyboard showing that set
// paints until the button is released.
struct KeySetDrag {
    bool dragging = false;
    // Serves as the identity of the set being painted: it is only compared with the mask of the
    // keyboard being drawn, and writes go through that keyboard's own pointer.
    const Tavrin::KeyMask* dragMask = nullptr;
    bool dragValue = false;
    bool restrictDragToKeyType = false;
    bool dragStartsOnBlackKey = false;
};

// Reset by whichever keyboard reaches its mouse handling while the left button is up, so a drag
// also ends when the keyboard it began on is no longer drawn.
KeySetDrag g_keySetDrag;

// The pitch-class view's key names, sharps over flats.
constexpr const char* kPitchClassKeyNames[12] = {"C",    "C#/\nDb", "D",    "D#/\nEb", "E",    "F",
                                                 "F#/\nGb", "G",    "G#/\nAb", "A",    "A#/\nBb", "B"};

// Converts the colour as it stands; ImGui::GetColorU32 would also multiply in the style's global
// alpha.
ImU32 ToU32(const ImVec4& colour)
{
    return ImGui::ColorConvertFloat4ToU32(colour);
}

ImU32 Rgb(int r, int g, int b)
{
    return IM_COL32(r, g, b, 255);
}

// Where the keys are, by note: white keys by their index among the white
// keys (hit test and drawing share it), black keys by the index of the white
// key to their right, so their centre sits on the seam.
struct KeyboardLayout {
    ImVec2 origin;
    float width = 0.0f;
    float height = 0.0f;
    float whiteWidth = 0.0f;
    float blackWidth = 0.0f;
    float blackHeight = 0.0f;
    int first = 0;
    // With first at 0, a last of -1 makes the default range empty, so a loop from first to last
    // does not run.
    int last = -1;
    // Indexed by note number; only the entries from first to last are filled in.
    std::array<int, 128> whiteIndex{};
};

// Finds the key under a point, or -1. A white key is only remembered, because a later black key
// may overlap it, while a black key ends the search. With white keys 20 px wide from x = 0 and
// black keys 13.6 px wide, C# covers 13.2 to 26.8: a point at x = 15 near the top first matches C
// and then returns C#, but below the black key it stays C. On a seam between two white keys the
// right one wins, being tested later.
int KeyAt(const KeyboardLayout& layout, ImVec2 mouse)
{
    const float x = layout.origin.x;
    const float y = layout.origin.y;
    int lastWhite = -1;
    for (int note = layout.first; note <= layout.last; ++note) {
        const float i = static_cast<float>(layout.whiteIndex[note]);
        if (Tavrin::IsBlackKey(note)) {
            const float left = x + i * layout.whiteWidth - layout.blackWidth * 0.5f;
            if (mouse.x >= left && mouse.x <= left + layout.blackWidth && mouse.y >= y &&
                mouse.y <= y + layout.blackHeight)
                return note; // black keys lie on top
        } else if (mouse.x >= x + i * layout.whiteWidth && mouse.x <= x + (i + 1.0f) * layout.whiteWidth &&
                   mouse.y >= y && mouse.y <= y + layout.height) {
            lastWhite = note;
        }
    }
    return lastWhite;
}

// A label at `size` px, each line centred on centreX, its last line's bottom
// at `bottom`. Sizes that round below 1 px are not drawn.
void DrawKeyLabel(ImDrawList* drawList, const char* text, float size, float centreX, float bottom, ImU32 colour)
{
    if (std::lround(size) < 1)
        return;
    ImFont* font = ImGui::GetFont();
    int lines = 1;
    for (const char* c = text; *c != '\0'; ++c)
        lines += *c == '\n' ? 1 : 0;
    const float lineHeight = font->CalcTextSizeA(size, FLT_MAX, 0.0f, "A").y;
    // Worked out upwards from the bottom: two lines of 14 px with bottom at 100 start at 72.
    float top = bottom - lineHeight * static_cast<float>(lines);
    const char* start = text;
    while (true) {
        const char* end = std::strchr(start, '\n');
        if (end == nullptr)
            end = start + std::strlen(start);
        const ImVec2 extent = font->CalcTextSizeA(size, FLT_MAX, 0.0f, start, end);
        // Whole pixel positions keep the glyphs from being blurred between pixels.
        drawList->AddText(font, size, ImVec2(std::floor(centreX - extent.x * 0.5f), std::floor(top)), colour, start,
                          end);
        if (*end == '\0')
            break;
        start = end + 1;
        top += lineHeight;
    }
}

// The frame in which a keyboard that plays was last drawn where it can be
// seen and clicked.
int g_playableShownFrame = -1;

} // namespace

namespace PianoKeyboard {

// True only after the keyboard has been drawn in the current frame, so code that asks earlier in
// the frame gets false even if the keyboard follows.
bool PlayableKeyboardShownThisFrame()
{
    return g_playableShownFrame == ImGui::GetFrameCount();
}

// Picks the displayed range first and derives the editable one from it. An explicit range wins,
// and firstNote and lastNote also count for a keyboard that plays without a set; otherwise the
// set's own limits are shown, and with neither the defaults 0 to 127 remain.
Range ComputeRange(const Tavrin::KeyMask* mask, bool playable, std::uint8_t firstNote, std::uint8_t lastNote,
                   bool rangeGiven, bool pitchClassView, std::uint8_t root)
{
    Range range;
    if (rangeGiven || (mask == nullptr && playable)) {
        range.first = std::min<int>(firstNote, 127);
        // Reversed limits collapse to one key instead of an empty range: 60 and 40 give 60 to 60.
        range.last = std::min<int>(lastNote < range.first ? firstNote : lastNote, 127);
    } else if (mask != nullptr) {
        range.first = std::min<int>(mask->min, 127);
        range.last = mask->max < range.first ? range.first : std::min<int>(mask->max, 127);
    }
    // Unless an explicit range comes together with a set, what is displayed is also what can be
    // edited or played.
    range.lo = range.first;
    range.hi = range.last;
    if (rangeGiven && mask != nullptr) {
        if (pitchClassView) {
            // The set's pitch classes (min..max, normally 0..11) land on the
            // octave that starts at the root in the middle third.
            const int offset = root + range.first + (range.last - range.first + 1) / 3;
            // For keys 0 to 35 and root 2 the offset is 2 + 0 + 36 / 3 = 14, so a set of 0..11
            // becomes the editable notes 14 to 25, whose pitch classes run from 2 round to 1.
            range.lo = static_cast<std::uint8_t>(mask->min + offset);
            range.hi = static_cast<std::uint8_t>(mask->max + offset);
        } else {
            // These limits may reach past the displayed keys; only the part that is displayed can
            // be clicked.
            range.lo = mask->min;
            range.hi = mask->max;
        }
    }
    return range;
}

// The curve is flat at both ends, so the light neither drops abruptly at the release nor stops
// abruptly at the end. After 125 ms x is 0.25 and the result about 0.84; after 250 ms it is 0.5.
float ReleaseIntensity(std::int64_t elapsedMs)
{
    if (elapsedMs >= 500)
        return 0.0f;
    // A negative time counts as 0 and gives full brightness.
    const float x = static_cast<float>(std::max<std::int64_t>(elapsedMs, 0)) / 500.0f;
    return 1.0f - (3.0f * x * x - 2.0f * x * x * x);
}

// Gathers the highlights in one pass into an array indexed by the note they end up as, so several
// highlights can compete for one entry.
std::array<LitNote, 128> CollectLitNotes(const MonitoringTarget& target, std::uint64_t nowMs)
{
    std::array<LitNote, 128> lit{};
    // Kept apart from the intensity, because a key released this very millisecond also has
    // intensity 1 and must still give way to a held one.
    std::array<bool, 128> held{};
    for (const KeyHighlight& highlight : g_keyHighlights) {
        if (!IsMonitored(target, highlight))
            continue;
        const NoteStage after = GetMonitoredNote(target, highlight.stages).second;
        // The bound has to be tested first, since the note then indexes both arrays.
        if (after.note > 127 || held[after.note])
            continue;
        LitNote& note = lit[after.note];
        // A held key overwrites a fading entry that an earlier highlight left, and the flag blocks
        // later ones.
        if (highlight.held) {
            held[after.note] = true;
            note = {1.0f, after.value};
            continue;
        }
        // A release stamped after now (a clock step) counts as just released.
        const std::int64_t elapsed =
            static_cast<std::int64_t>(nowMs) - static_cast<std::int64_t>(highlight.releaseMs);
        // The subtraction was done on signed values: a release at 1005 seen at 1000 gives -5 and
        // full light, where unsigned arithmetic would give a huge age and no light.
        const float intensity = ReleaseIntensity(elapsed);
        // The strict comparison keeps the earlier highlight on a tie, and leaves the entry at its
        // default when the fade has reached 0.
        if (intensity > note.intensity)
            note = {intensity, after.value};
    }
    return lit;
}

// Note 70 is bit 6 of m1. A note outside 0 to 127 reads as not set, which also keeps the shift
// below the width of the word.
bool IsKeySet(const Tavrin::KeyMask& mask, int note)
{
    if (note < 0 || note > 127)
        return false;
    return note < 64 ? ((mask.m0 >> note) & 1u) != 0 : ((mask.m1 >> (note - 64)) & 1u) != 0;
}

// Changes one bit and leaves the rest of the set as it was; a note outside 0 to 127 is ignored.
void SetKey(Tavrin::KeyMask& mask, int note, bool value)
{
    if (note < 0 || note > 127)
        return;
    std::uint64_t& word = note < 64 ? mask.m0 : mask.m1;
    // The 1 must be 64 bits wide: shifting a plain int by 32 or more is undefined.
    const std::uint64_t bit = std::uint64_t{1} << (note % 64);
    word = value ? (word | bit) : (word & ~bit);
}

// Also forgets the last shown frame; the sounding and latched notes are not touched.
void ResetForTesting()
{
    g_keySetDrag = KeySetDrag{};
    g_playableShownFrame = -1;
}

} // namespace PianoKeyboard

// The steps depend on their order: the item must be submitted before hover can be asked, notes and
// bits change before painting reads them, and white keys are painted before the black ones that
// overlap them. The early returns come after the item has taken up its space, so the window's
// layout is the same whether or not the keyboard is painted.
void DrawPianoKeyboard(Tavrin::KeyMask* mask, const MonitoringTarget& target, bool playable, std::uint8_t velocity,
                       int randomMin, int randomMax, std::uint8_t channel, std::uint8_t firstNote,
                       std::uint8_t lastNote, int transpose, bool rangeGiven, bool pitchClassView, bool noteNames,
                       std::uint8_t root, bool latch)
{
    using namespace PianoKeyboard;
    const Range range = ComputeRange(mask, playable, firstNote, lastNote, rangeGiven, pitchClassView, root);
    // The unit for gaps, outlines and rounding, so they grow with the font; fractions in
    // sixteenths are pixels at a line height of 16.
    const float L = ImGui::GetTextLineHeight();
    // A toolkit item cannot be empty; a window narrower than nothing still
    // gets a keyboard of one pixel.
    const float W = std::max(1.0f, ImGui::GetContentRegionAvail().x);

    KeyboardLayout layout;
    layout.first = range.first;
    layout.last = range.last;
    // A lone black key has no white key to measure by, so it is treated as lying between two. At W
    // = 200 the white width is 100, the seam is at 100 and the black key covers 66 to 134. A
    // longer range needs no such care, because two black keys are never neighbours.
    const bool singleBlackKey = range.first == range.last && Tavrin::IsBlackKey(range.first);
    int whiteCount = singleBlackKey ? 1 : 0;
    for (int note = range.first; note <= range.last; ++note) {
        // A black key takes the count so far, which is the index of the next white key: from C the
        // indices run 0, 1, 1, 2, 2, 3 for C, C#, D, D#, E, F.
        layout.whiteIndex[note] = whiteCount;
        if (!Tavrin::IsBlackKey(note))
            ++whiteCount;
    }
    if (singleBlackKey)
        whiteCount = 2;

    // A tenth of the width normally. The pitch-class view uses 0.18 of it, held between 6.25 and
    // 11.25 text lines: with L = 16, between 100 and 180 px, so W = 800 gives 144.
    float h = 0.1f * W;
    if (pitchClassView)
        h = 0.18f * W < 6.25f * L ? 6.25f * L : std::min(0.18f * W, 11.25f * L);
    // The white key width below is a division by this count.
    if (whiteCount == 0) {
        ImGui::Dummy(ImVec2(W, h));
        return;
    }

    layout.origin = ImGui::GetCursorScreenPos();
    layout.width = W;
    layout.height = h;
    layout.whiteWidth = W / static_cast<float>(whiteCount);
    layout.blackWidth = (pitchClassView ? 0.82f : 0.68f) * layout.whiteWidth;
    layout.blackHeight = 0.62f * h;

    const bool interactive = mask != nullptr || playable;
    if (interactive) {
        // The address of the set goes into the id, so keyboards that edit different sets in one
        // window remain separate items.
        ImGui::PushID(mask);
        ImGui::InvisibleButton("##PianoKeyboard", ImVec2(W, h));
        ImGui::PopID();
    } else {
        // Takes the same space without becoming an item that can be pressed.
        ImGui::Dummy(ImVec2(W, h));
    }

    const bool mouseDown = ImGui::IsMouseDown(ImGuiMouseButton_Left);
    // Done before the visibility test, so a keyboard scrolled out of view still ends a finished
    // drag.
    if (!mouseDown)
        g_keySetDrag = KeySetDrag{};
    // Out of view, the note held by the mouse is still released once the button is up; latched
    // notes are left sounding.
    if (!ImGui::IsItemVisible()) {
        if (playable && !mouseDown && g_onscreenKeyboardNote.note >= 0)
            ReleaseOnscreenKeyboardNote();
        return;
    }
    // Reached only by a visible keyboard, which is what PlayableKeyboardShownThisFrame reports.
    if (playable)
        g_playableShownFrame = ImGui::GetFrameCount();

    const auto editable = [&](int note) { return note >= range.lo && note <= range.hi; };

    // Only a keyboard that edits or plays answers the mouse: a display-only
    // keyboard shows no hover mark. A press begun elsewhere counts once the
    // mouse slides on (that other item stays active).
    const bool hovered = interactive && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem) &&
                         ImGui::IsMousePosValid();
    // -1 stands for no key; later code tests for it through hitEditable or by comparing with real
    // notes.
    const int hit = hovered ? KeyAt(layout, ImGui::GetIO().MousePos) : -1;
    const bool hitEditable = hit >= 0 && editable(hit);
    const bool clicked = hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left);

    // ---- Playing ----
    const std::uint8_t playChannel = std::min<std::uint8_t>(channel, 15);
    // Indexed by the key that was clicked, not by the note that sounds.
    std::array<bool, 128> latchedKey{};
    if (playable) {
        if (g_onscreenKeyboardNote.note >= 0 && !mouseDown)
            ReleaseOnscreenKeyboardNote();
        // The sum is made in a wider type so that an extreme transposition cannot overflow, then
        // clamped: key 120 with +12 plays 127. With no key hit the value is meaningless, and
        // hitEditable keeps it from being used.
        const int note = static_cast<int>(std::clamp<long long>(static_cast<long long>(transpose) + hit, 0, 127));
        // Without latch one note sounds at a time. It changes only when the pointer reaches an
        // editable key with another resulting note, or the channel changes; sliding off the keys
        // leaves it sounding until the button goes up.
        if (!latch) {
            // Sliding with the button down plays key after key.
            if (hovered && mouseDown && hitEditable &&
                (note != g_onscreenKeyboardNote.note || playChannel != g_onscreenKeyboardNote.channel)) {
                // Must come before the assignment below, which overwrites the only record of the
                // note to be switched off.
                ReleaseOnscreenKeyboardNote();
                // Taken once, so the note sent and the one the calibration receives have the same
                // velocity even when it is random.
                const std::uint8_t played = GetOnscreenKeyboardOutputVelocity(velocity, randomMin, randomMax);
                Midi::SendKeyboardNote(static_cast<std::uint8_t>(note), played, playChannel, true);
                CalibrationAssistant::CaptureOnscreenKeyboardNoteOn(played);
                g_onscreenKeyboardNote = {note, playChannel};
            }
        } else if (clicked && hitEditable) {
            // Found by what sounds, so a transposition changed between the
            // two clicks leaves the old note latched.
            const auto found = std::find_if(
                g_latchedOnscreenKeyboardNotes.begin(), g_latchedOnscreenKeyboardNotes.end(),
                [&](const OnscreenKeyboardNote& n) { return n.note == note && n.channel == playChannel; });
            if (found != g_latchedOnscreenKeyboardNotes.end()) {
                Midi::SendKeyboardNote(static_cast<std::uint8_t>(note), 0, playChannel, false);
                g_latchedOnscreenKeyboardNotes.erase(found);
            } else {
                const std::uint8_t played = GetOnscreenKeyboardOutputVelocity(velocity, randomMin, randomMax);
                Midi::SendKeyboardNote(static_cast<std::uint8_t>(note), played, playChannel, true);
                CalibrationAssistant::CaptureOnscreenKeyboardNoteOn(played);
                // Keeps both numbers: the sounding note is what a second click looks for, and the
                // key is what gets marked.
                g_latchedOnscreenKeyboardNotes.push_back({note, playChannel, hit});
            }
        }
        for (const OnscreenKeyboardNote& held : g_latchedOnscreenKeyboardNotes) {
            if (held.key >= 0 && held.key <= 127)
                latchedKey[held.key] = true;
        }
    }

    // ---- Key-set editing ----
    const auto bitOf = [&](int note) { return pitchClassView ? note % 12 : note; };
    // The press decides what the whole drag paints, the opposite of the key's present state:
    // starting on a set key clears. In the pitch-class view the bit is the note modulo 12, so key
    // 62 changes bit 2.
    if (mask != nullptr && clicked && hitEditable) {
        g_keySetDrag.dragging = true;
        g_keySetDrag.dragMask = mask;
        g_keySetDrag.restrictDragToKeyType = ImGui::GetIO().KeyShift;
        g_keySetDrag.dragStartsOnBlackKey = Tavrin::IsBlackKey(hit);
        const int bit = bitOf(hit);
        g_keySetDrag.dragValue = !IsKeySet(*mask, bit);
        SetKey(*mask, bit, g_keySetDrag.dragValue);
    }
    // A drag paints every editable key the pointer passed since the frame
    // before (with Shift held at the press, only keys of the pressed key's
    // colour).
    if (mask != nullptr && g_keySetDrag.dragging && g_keySetDrag.dragMask == mask) {
        // Painting assigns a fixed value instead of toggling, so the pressed key, or a key crossed
        // twice, is not flipped back.
        PaintStroke::ForEachPoint(PaintStroke::FramePath(), layout.origin, ImVec2(layout.origin.x + W, layout.origin.y + h),
                                  [&](ImVec2 point) {
                                      const int note = KeyAt(layout, point);
                                      // A miss is rejected first; in gaps of the editable range
                                      // and outside it the stroke simply paints nothing.
                                      if (note < 0 || !editable(note) ||
                                          (g_keySetDrag.restrictDragToKeyType &&
                                           Tavrin::IsBlackKey(note) != g_keySetDrag.dragStartsOnBlackKey))
                                          return;
                                      SetKey(*mask, bitOf(note), g_keySetDrag.dragValue);
                                  });
    }

    // Whether an editable key shows pressed.
    const auto pressed = [&](int note) { return note == hit || latchedKey[note]; };
    // Reads the set at paint time, after the edits above, and without a set no key shows as set.
    const auto isSet = [&](int note) { return mask != nullptr && IsKeySet(*mask, bitOf(note)); };

    // Stays dark in the pitch-class view, which shows no played notes.
    std::array<LitNote, 128> lit{};
    if (!pitchClassView) {
        lit = CollectLitNotes(target, EventPump::SteadyNowWholeMs());
        // Released keys fade out.
        if (std::any_of(lit.begin(), lit.end(),
                        [](const LitNote& note) { return note.intensity > 0.0f && note.intensity < 1.0f; }))
            Tavrin::RequestAnimationFrame();
    }

    // ---- Drawing ----
    ImDrawList* drawList = ImGui::GetWindowDrawList();
    const ImVec2 origin = layout.origin;
    const float x = origin.x;
    const float y = origin.y;
    const float w = layout.whiteWidth;
    const float b = layout.blackWidth;
    // Rounding follows the key width on narrow keys and stops at 6/16 of a line on wide ones.
    const float rounding = std::min(0.18f * w, 6.0f / 16.0f * L);
    drawList->PushClipRect(origin, ImVec2(x + W, y + h), true);

    // The bottom corners are rounded on each key, the top ones only where the key touches an end
    // of the keyboard. The small tolerances absorb the rounding of key edges to pixels.
    const auto cornersFor = [&](float x0, float x1) {
        ImDrawFlags flags = ImDrawFlags_RoundCornersBottom;
        if (x0 <= x + 0.5f)
            flags |= ImDrawFlags_RoundCornersTopLeft;
        if (x1 >= x + W - L / 16.0f)
            flags |= ImDrawFlags_RoundCornersTopRight;
        return flags;
    };
    // Lit notes run from the success to the error colour with the velocity,
    // each made to stand out from the key it lies on.
    const UiContrastColors& contrast = g_uiContrastColors;
    // The intensity becomes the alpha, so a fading note lets the key's own colour come back
    // through. The velocity picks the hue: 64 lies at 64 / 127, about halfway between the two
    // colours.
    const auto drawLit = [&](int note, ImVec2 p0, ImVec2 p1, ImDrawFlags corners) {
        const LitNote& l = lit[note];
        if (l.intensity <= 0.0f)
            return;
        const bool black = Tavrin::IsBlackKey(note);
        ImVec4 colour = UiMix(black ? contrast.litBlackKeyLow : contrast.litWhiteKeyLow,
                              black ? contrast.litBlackKeyHigh : contrast.litWhiteKeyHigh,
                              static_cast<float>(std::clamp(l.value, 0.0, 127.0) / 127.0));
        colour.w = l.intensity;
        drawList->AddRectFilled(ImVec2(p0.x + 1.0f, p0.y + 1.0f), ImVec2(p1.x - 1.0f, p1.y - 1.0f), ToU32(colour),
                                std::max(0.0f, rounding - 1.0f), corners);
    };
    const float markInset = std::max(1.0f, std::floor(L / 8.0f));
    const auto drawMark = [&](ImVec2 p0, ImVec2 p1, const ImVec4& colour, ImDrawFlags corners) {
        drawList->AddRectFilled(ImVec2(p0.x + markInset, p0.y + markInset), ImVec2(p1.x - markInset, p1.y - markInset),
                                ToU32(colour), std::max(0.0f, rounding - markInset), corners);
    };

    const char* const* noteLabels = KeyboardNoteNames();

    // The pitch-class view paints both kinds of key the same way.
    const ImVec4 windowBackground = ImGui::GetStyleColorVec4(ImGuiCol_WindowBg);
    // Keys outside the editable octave stay close to the window background and show no state.
    const auto paintPitchClassKey = [&](int note, ImVec2 p0, ImVec2 p1, bool black) {
        const ImVec4 base = UiMix(windowBackground, g_uiColors.text, black ? 0.2f : 0.1f);
        ImVec4 fill = base;
        bool down = false;
        if (editable(note)) {
            down = pressed(note);
            if (isSet(note))
                fill = black ? contrast.pitchClassBlackSet : contrast.pitchClassWhiteSet;
            else
                fill = black ? contrast.pitchClassBlack : contrast.pitchClassWhite;
        }
        if (down)
            fill = UiMix(fill, g_uiColors.accent, 0.25f);
        // The face must be opaque, or the white keys would show through the black ones.
        fill.w = 1.0f;
        const ImDrawFlags corners = cornersFor(p0.x, p1.x);
        p1.x -= L / 32.0f;
        drawList->AddRectFilled(p0, p1, ToU32(fill), rounding, corners);
        if (black)
            drawList->AddRect(p0, p1, ToU32(windowBackground), rounding, corners, L / 16.0f);
        // Chosen from the finished fill, so the label suits the key in its current state, set or
        // hovered.
        const ImU32 textColour = ToU32(UiPitchClassLabelColor(fill));
        DrawKeyLabel(drawList, kPitchClassKeyNames[note % 12], std::min(0.36f * (p1.x - p0.x), L),
                     (p0.x + p1.x) * 0.5f, p1.y - 7.0f / 16.0f * L, textColour);
    };

    // A key's face: its fill (lighter, mixed with `uneditableMix`, where
    // the key cannot be edited; the pressed colour where its bit is set),
    // then, on an editable key, the lit overlay and the mark of a key held
    // down.
    const auto paintKeyFace = [&](int note, ImVec2 p0, ImVec2 p1, ImDrawFlags corners, const ImVec4& base,
                                  const ImVec4& uneditableMix, float uneditableAmount, const ImVec4& setFill,
                                  const ImVec4& markColour) {
        const bool canEdit = editable(note);
        ImVec4 fill = base;
        if (!canEdit)
            fill = UiMix(base, uneditableMix, uneditableAmount);
        else if (isSet(note))
            fill = setFill;
        fill.w = 1.0f;
        drawList->AddRectFilled(p0, p1, ToU32(fill), rounding, corners);
        // Outside the editable range neither played notes nor the pointer are shown. The mark is
        // drawn after the light so that both remain visible.
        if (canEdit) {
            drawLit(note, p0, p1, corners);
            // Hovering is enough for the mark, as the key under the pointer counts as pressed
            // whether or not the button is down.
            if (pressed(note))
                drawMark(p0, p1, markColour, corners);
        }
    };

    // White keys, left to right.
    const float gap = std::min(0.04f * w, L / 32.0f);
    for (int note = range.first; note <= range.last; ++note) {
        if (Tavrin::IsBlackKey(note))
            continue;
        const float i = static_cast<float>(layout.whiteIndex[note]);
        // Both edges are rounded from the same formula, so a key ends exactly where the next
        // begins and no error builds up along the keyboard. The last key takes the exact right
        // end.
        const float x0 = std::round(x + i * w);
        const bool lastWhite = layout.whiteIndex[note] == whiteCount - 1;
        const float x1 = lastWhite ? x + W : std::round(x + (i + 1.0f) * w);
        const ImVec2 p0(x0, y);
        const ImVec2 p1(x1 - gap, y + h);
        if (pitchClassView) {
            // Gets the full width, since the function trims its own gap.
            paintPitchClassKey(note, p0, ImVec2(x1, y + h), false);
            continue;
        }
        const ImDrawFlags corners = cornersFor(x0, x1);
        paintKeyFace(note, p0, p1, corners, g_uiColors.whiteKey, g_uiColors.outline, 0.55f,
                     g_uiColors.whiteKeyPressed, g_uiColors.whiteKeyMark);
        drawList->AddRect(p0, p1, ToU32(contrast.whiteKeyOutline), rounding, corners, L / 32.0f);
        const float keyWidth = p1.x - p0.x;
        const float bottom = y + h - 0.04f * h;
        if (noteNames)
            DrawKeyLabel(drawList, noteLabels[note], std::min(0.12f * h, 0.38f * keyWidth), (p0.x + p1.x) * 0.5f,
                         bottom, Rgb(64, 64, 64));
        else if (note % 12 == 0) {
            char octave[12];
            // Octaves are numbered so that note 60 shows 3 and note 0 shows -2.
            std::snprintf(octave, sizeof octave, "%d", note / 12 - 2);
            DrawKeyLabel(drawList, octave, std::min({0.5f * w, 0.1f * h, L}), (p0.x + p1.x) * 0.5f, bottom,
                         Rgb(72, 72, 72));
        }
    }

    // Black keys over them.
    for (int note = range.first; note <= range.last; ++note) {
        if (!Tavrin::IsBlackKey(note))
            continue;
        const float centre = x + static_cast<float>(layout.whiteIndex[note]) * w;
        // A range may begin or end with a black key, whose centre then lies on the keyboard's
        // edge; clamping leaves the half that is inside.
        const float x0 = std::max(x, centre - b * 0.5f);
        const float x1 = std::min(x + W, centre + b * 0.5f);
        const ImVec2 p0(x0, y);
        const ImVec2 p1(x1, y + layout.blackHeight);
        if (pitchClassView) {
            paintPitchClassKey(note, p0, p1, true);
            continue;
        }
        const ImDrawFlags corners = cornersFor(x0, x1);
        paintKeyFace(note, p0, p1, corners, g_uiColors.blackKey, g_uiColors.mutedText, 0.45f,
                     g_uiColors.blackKeyPressed, g_uiColors.blackKeyMark);
        drawList->AddRect(p0, p1, ToU32(g_uiColors.keyOutline), rounding, corners, L / 16.0f);
        if (noteNames)
            DrawKeyLabel(drawList, noteLabels[note], std::min(0.12f * h, 0.38f * (x1 - x0)), (x0 + x1) * 0.5f,
                         p1.y - 0.04f * h, Rgb(230, 230, 230));
    }

    drawList->PopClipRect();
}
