#include "ui/PianoKeyboard.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "app/MonitoringData.h"
#include "app/OnscreenKeyboardNotes.h"
#include "engine/BackendWorker.h"
#include "support/HeadlessImGui.h"
#include "support/KeyboardMessages.h"
#include "ui/NoteNames.h"
#include "ui/UiTestState.h"

using PianoKeyboard::ComputeRange;
using PianoKeyboard::IsKeySet;
using PianoKeyboard::Range;
using TavrinTest::KeyboardMessage;
using TavrinTest::TakeKeyboardMessages;

namespace {

constexpr std::uint64_t kAll = ~std::uint64_t{0};

Tavrin::KeyMask EmptyMask(int min = 21, int max = 108)
{
    Tavrin::KeyMask mask;
    mask.m0 = 0;
    mask.m1 = 0;
    mask.min = static_cast<std::uint8_t>(min);
    mask.max = static_cast<std::uint8_t>(max);
    return mask;
}

std::vector<int> SetKeys(const Tavrin::KeyMask& mask)
{
    std::vector<int> keys;
    for (int note = 0; note < 128; ++note) {
        if (IsKeySet(mask, note))
            keys.push_back(note);
    }
    return keys;
}

TEST(PianoKeyboardRange, DisplayedAndEditableRanges)
{
    const Tavrin::KeyMask set36to96 = EmptyMask(36, 96);
    const Tavrin::KeyMask setReversed = EmptyMask(60, 50);
    const Tavrin::KeyMask setPastTheEnd = EmptyMask(100, 200);
    const Tavrin::KeyMask setAllPastTheEnd = EmptyMask(200, 255);
    const Tavrin::KeyMask pitchClasses = EmptyMask(0, 11);
    struct Case {
        const char* name;
        const Tavrin::KeyMask* mask;
        bool playable;
        int first, last;
        bool rangeGiven, pitchClassView;
        int root;
        Range expected;
    };
    const Case cases[] = {
        {"range given", nullptr, false, 21, 108, true, false, 0, {21, 108, 21, 108}},
        {"last below first", nullptr, false, 60, 40, true, false, 0, {60, 60, 60, 60}},
        {"last above 127", nullptr, false, 120, 200, true, false, 0, {120, 127, 120, 127}},
        {"first above 127", nullptr, false, 200, 10, true, false, 0, {127, 127, 127, 127}},
        {"key set", &set36to96, false, 0, 127, false, false, 0, {36, 96, 36, 96}},
        {"key set max below min", &setReversed, false, 0, 127, false, false, 0, {60, 60, 60, 60}},
        {"key set max above 127", &setPastTheEnd, false, 0, 127, false, false, 0, {100, 127, 100, 127}},
        {"key set entirely above 127", &setAllPastTheEnd, false, 0, 127, false, false, 0, {127, 127, 127, 127}},
        {"key set wins over playable", &set36to96, true, 10, 20, false, false, 0, {36, 96, 36, 96}},
        {"playable", nullptr, true, 48, 72, false, false, 0, {48, 72, 48, 72}},
        {"playable, last below first", nullptr, true, 48, 30, false, false, 0, {48, 48, 48, 48}},
        {"nothing", nullptr, false, 48, 72, false, false, 0, {0, 127, 0, 127}},
        {"range given with a key set edits the set's range", &set36to96, false, 0, 127, true, false, 0,
         {0, 127, 36, 96}},
        {"pitch classes, root C", &pitchClasses, false, 48, 83, true, true, 0, {48, 83, 60, 71}},
        {"pitch classes, root G", &pitchClasses, false, 48, 83, true, true, 7, {48, 83, 67, 78}},
        // 200 + 48 + 12 = 260 wraps to 4 in 8 bits.
        {"pitch classes wrap in 8 bits", &pitchClasses, false, 48, 83, true, true, 200, {48, 83, 4, 15}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Range r = ComputeRange(c.mask, c.playable, static_cast<std::uint8_t>(c.first),
                                     static_cast<std::uint8_t>(c.last), c.rangeGiven, c.pitchClassView,
                                     static_cast<std::uint8_t>(c.root));
        EXPECT_EQ(r.first, c.expected.first);
        EXPECT_EQ(r.last, c.expected.last);
        EXPECT_EQ(r.lo, c.expected.lo);
        EXPECT_EQ(r.hi, c.expected.hi);
    }
}

class LitNotesTest : public ::testing::Test {
protected:
    void SetUp() override { MonitoringData::ResetForTesting(); }
    void TearDown() override { MonitoringData::ResetForTesting(); }

    // A highlight whose sent note (stage 0) is `note`; released at
    // `releaseMs` unless held.
    static KeyHighlight Highlight(int note, double value, bool held, std::uint64_t releaseMs = 0)
    {
        KeyHighlight h;
        h.stages.stages[kNoteStageSent] = {static_cast<std::uint8_t>(note), value};
        h.stages.stages[kNoteStageReceived] = {static_cast<std::uint8_t>(note), value};
        h.held = held;
        h.releaseMs = releaseMs;
        h.routeUniqueId = 7;
        return h;
    }
};

TEST_F(LitNotesTest, HeldKeysWinAndReleasedKeysFadeOverHalfASecond)
{
    const std::uint64_t now = 10'000;
    g_keyHighlights = {
        Highlight(40, 10, false, now),       // just released
        Highlight(41, 10, false, now - 250), // half way
        Highlight(42, 10, false, now - 499), // nearly gone
        Highlight(43, 10, false, now - 500), // gone
        Highlight(44, 10, false, now + 30),  // stamped after now: just released
        // The first held highlight of a note wins over later ones.
        Highlight(50, 50, true), Highlight(50, 90, true), Highlight(50, 120, false, now),
        // A held one replaces an earlier released one.
        Highlight(51, 30, false, now - 250), Highlight(51, 80, true),
        // Among released ones the brighter wins.
        Highlight(52, 10, false, now - 250), Highlight(52, 20, false, now - 100), Highlight(52, 30, false, now - 400),
    };
    const auto lit = PianoKeyboard::CollectLitNotes(MonitoringTarget{}, now);
    EXPECT_FLOAT_EQ(lit[40].intensity, 1.0f);
    EXPECT_FLOAT_EQ(lit[41].intensity, 0.5f);
    EXPECT_GT(lit[42].intensity, 0.0f);
    EXPECT_LT(lit[42].intensity, 0.001f);
    EXPECT_EQ(lit[43].intensity, 0.0f);
    EXPECT_FLOAT_EQ(lit[44].intensity, 1.0f);
    EXPECT_FLOAT_EQ(lit[50].intensity, 1.0f);
    EXPECT_EQ(lit[50].value, 50.0);
    EXPECT_FLOAT_EQ(lit[51].intensity, 1.0f);
    EXPECT_EQ(lit[51].value, 80.0);
    EXPECT_FLOAT_EQ(lit[52].intensity, 0.896f);
    EXPECT_EQ(lit[52].value, 20.0);
    EXPECT_EQ(lit[60].intensity, 0.0f);
}

TEST_F(LitNotesTest, TheTargetsLaterStageNamesTheLitNote)
{
    KeyHighlight h = Highlight(60, 100, true);
    h.stages.stages[kNoteStageAfterInputChain] = {62, 90}; // the input port's chain transposed it
    h.inputPortUniqueId = 5;
    h.portUniqueId = 9;
    KeyHighlight other = Highlight(70, 100, true);
    other.routeUniqueId = 8;
    g_keyHighlights = {h, other};

    const auto inputSide = PianoKeyboard::CollectLitNotes({7, 5, true}, 0);
    EXPECT_FLOAT_EQ(inputSide[62].intensity, 1.0f);
    EXPECT_EQ(inputSide[62].value, 90.0);
    EXPECT_EQ(inputSide[60].intensity, 0.0f);
    EXPECT_EQ(inputSide[70].intensity, 0.0f); // another route

    const auto whole = PianoKeyboard::CollectLitNotes({kAll, kAll, false}, 0);
    EXPECT_FLOAT_EQ(whole[60].intensity, 1.0f); // as sent
    EXPECT_FLOAT_EQ(whole[70].intensity, 1.0f);

    const auto none = PianoKeyboard::CollectLitNotes({kAll - 1, kAll, false}, 0);
    EXPECT_EQ(none[60].intensity, 0.0f);
}

// Keyboards in a borderless window without padding at the top left, so the
// keys sit at known places: 88 keys (21 to 108) over 1040 px give white keys
// of 20 px and black keys of 13.6 px, 104 and 64.48 px high.
class PianoKeyboardWidgetTest : public ::testing::Test {
protected:
    static constexpr float kWidth = 1040.0f;

    void SetUp() override
    {
        TavrinTest::ResetUiFoundation();
        ui = std::make_unique<TavrinTest::HeadlessImGui>();
        ApplyUiTheme();
        BackendWorker::ResetForTesting();
        OnscreenKeyboardNotes::ResetForTesting();
        PianoKeyboard::ResetForTesting();
        MonitoringData::ResetForTesting();
    }

    void TearDown() override
    {
        ui.reset();
        OnscreenKeyboardNotes::ResetForTesting();
        PianoKeyboard::ResetForTesting();
        BackendWorker::ResetForTesting();
        TavrinTest::RestoreUiFoundation();
    }

    // `contents` draws inside the window; keyboardTop records where the
    // first keyboard starts (below anything drawn before it).
    std::function<void()> Window(std::function<void()> contents)
    {
        return [contents] {
            ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
            ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
            ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(kWidth, 700));
            ImGui::Begin("keyboards", nullptr,
                         ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize |
                             ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoSavedSettings);
            contents();
            ImGui::End();
            ImGui::PopStyleVar(3);
        };
    }

    std::function<void()> Player(int first = 21, int last = 108, const int* transpose = nullptr, bool latch = false)
    {
        return Window([=] {
            DrawPianoKeyboard(nullptr, MonitoringTarget{}, true, 100, 0, 0, 0, static_cast<std::uint8_t>(first),
                              static_cast<std::uint8_t>(last), transpose ? *transpose : 0, false, false, false, 0,
                              latch);
        });
    }

    std::function<void()> Editor(Tavrin::KeyMask* mask)
    {
        return Window([=] {
            DrawPianoKeyboard(mask, MonitoringTarget{}, false, 100, 0, 0, 0, 0, 127, 0, false, false, false, 0, false);
        });
    }

    // Centre of a key of the 88-key keyboard: white keys near their bottom,
    // black keys near their top.
    static ImVec2 KeyPos(int note, float top = 0.0f)
    {
        int whitesBefore = 0;
        for (int n = 21; n < note; ++n)
            whitesBefore += Tavrin::IsBlackKey(n) ? 0 : 1;
        if (Tavrin::IsBlackKey(note))
            return ImVec2(whitesBefore * 20.0f, top + 10.0f);
        return ImVec2(whitesBefore * 20.0f + 10.0f, top + 95.0f);
    }

    // The note a click at pos plays, or -1.
    int PlayedAt(ImVec2 pos, const std::function<void()>& draw)
    {
        ui->Click(pos, draw);
        const auto sent = TakeKeyboardMessages();
        if (sent.empty())
            return -1;
        EXPECT_EQ(sent.size(), 2u);
        EXPECT_EQ(sent.back(), KeyboardMessage::Off(sent.front().data1));
        return sent.front().data1;
    }

    void Hold(ImVec2 pos, const std::function<void()>& draw, bool down = true)
    {
        ui->SetMousePos(pos);
        ui->SetMouseButton(0, down);
        ui->Frame(draw);
    }

    std::unique_ptr<TavrinTest::HeadlessImGui> ui;
};

TEST_F(PianoKeyboardWidgetTest, HitTestFindsTheKeyUnderTheMouse)
{
    const auto draw = Player();
    ui->Frame(draw);
    struct Case {
        ImVec2 pos;
        int note;
    };
    const Case cases[] = {
        {{10, 95}, 21},   // first white key
        {{20, 10}, 22},   // A#0 over the A0/B0 seam
        {{26.5f, 10}, 22}, // black key's right edge (20 + 6.8)
        {{27.5f, 10}, 23}, // just past it: the white key below
        {{20, 95}, 23},   // seam below the black keys: the later white key
        {{40, 95}, 24},   // B0/C1 seam
        {{40, 10}, 24},   // no black key between B and C
        {{470, 95}, 60},  // C3
        {{1039, 95}, 108}, // the last white key reaches the right edge
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pos.x << "," << c.pos.y);
        EXPECT_EQ(PlayedAt(c.pos, draw), c.note);
    }
    EXPECT_EQ(PlayedAt({500, 300}, draw), -1); // below the keyboard

    // A range of one black key: two white widths, the key on their seam.
    const auto single = Player(61, 61);
    ui->Frame(single);
    EXPECT_EQ(PlayedAt({520, 10}, single), 61);
    EXPECT_EQ(PlayedAt({520 + 176, 10}, single), 61); // 0.68 x 520 / 2 = 176.8
    EXPECT_EQ(PlayedAt({520 + 178, 10}, single), -1);
    EXPECT_EQ(PlayedAt({520, 95}, single), -1); // below the black key
}

TEST_F(PianoKeyboardWidgetTest, SlidingPlaysKeyAfterKeyAndHoldsTheLastUntilRelease)
{
    const auto draw = Player();
    ui->Frame(draw);
    Hold(KeyPos(60), draw);
    Hold(KeyPos(62), draw);
    Hold(KeyPos(62), draw); // staying on a key sends nothing more
    Hold(KeyPos(64), draw);
    EXPECT_EQ(TakeKeyboardMessages(),
              (std::vector<KeyboardMessage>{KeyboardMessage::On(60, 100), KeyboardMessage::Off(60),
                                            KeyboardMessage::On(62, 100), KeyboardMessage::Off(62),
                                            KeyboardMessage::On(64, 100)}));
    // Leaving the keyboard with the button held keeps the note.
    Hold({500, 400}, draw);
    Hold({-50, -50}, draw);
    EXPECT_TRUE(TakeKeyboardMessages().empty());
    EXPECT_EQ(g_onscreenKeyboardNote.note, 64);
    Hold({-50, -50}, draw, false);
    EXPECT_EQ(TakeKeyboardMessages(), std::vector<KeyboardMessage>{KeyboardMessage::Off(64)});
    EXPECT_EQ(g_onscreenKeyboardNote.note, -1);
}

TEST_F(PianoKeyboardWidgetTest, AKeyboardOutOfSightOnlyReleasesTheMouseNote)
{
    bool scrolledAway = false;
    const auto draw = Window([&] {
        if (scrolledAway)
            ImGui::SetCursorPosY(5000.0f); // below the window: clipped
        DrawPianoKeyboard(nullptr, MonitoringTarget{}, true, 100, 0, 0, 0, 21, 108, 0, false, false, false, 0, false);
    });
    ui->Frame(draw);
    Hold(KeyPos(60), draw);
    EXPECT_EQ(TakeKeyboardMessages(), std::vector<KeyboardMessage>{KeyboardMessage::On(60, 100)});
    scrolledAway = true;
    Hold(KeyPos(62), draw); // the mouse is where a key was: nothing plays
    EXPECT_TRUE(TakeKeyboardMessages().empty());
    Hold(KeyPos(62), draw, false);
    EXPECT_EQ(TakeKeyboardMessages(), std::vector<KeyboardMessage>{KeyboardMessage::Off(60)});
}

TEST_F(PianoKeyboardWidgetTest, APressBegunOnAnotherItemPlaysOnceTheMouseSlidesOn)
{
    int buttonClicks = 0;
    const auto draw = Window([&] {
        if (ImGui::Button("elsewhere", ImVec2(200, 40)))
            ++buttonClicks;
        DrawPianoKeyboard(nullptr, MonitoringTarget{}, true, 90, 0, 0, 3, 21, 108, 12, false, false, false, 0, false);
    });
    ui->Frame(draw);
    Hold({100, 20}, draw); // on the button
    Hold({100, 30}, draw);
    EXPECT_TRUE(TakeKeyboardMessages().empty());
    Hold(KeyPos(60, 40), draw); // onto C3: plays C4 on channel 4 with the transposition
    EXPECT_EQ(TakeKeyboardMessages(), std::vector<KeyboardMessage>{KeyboardMessage::On(72, 90, 3)});
    Hold(KeyPos(60, 40), draw, false);
    EXPECT_EQ(TakeKeyboardMessages(), std::vector<KeyboardMessage>{KeyboardMessage::Off(72, 3)});
    EXPECT_EQ(buttonClicks, 0);
}

TEST_F(PianoKeyboardWidgetTest, LatchedNotesStopOnASecondClickFoundByNoteAndChannel)
{
    int transpose = 0;
    const auto draw = Player(21, 108, &transpose, true);
    ui->Frame(draw);
    ui->Click(KeyPos(60), draw);
    ui->Click(KeyPos(61), draw);
    EXPECT_EQ(TakeKeyboardMessages(),
              (std::vector<KeyboardMessage>{KeyboardMessage::On(60, 100), KeyboardMessage::On(61, 100)}));
    EXPECT_EQ(g_latchedOnscreenKeyboardNotes,
              (std::vector<OnscreenKeyboardNote>{{60, 0, 60}, {61, 0, 61}}));
    EXPECT_EQ(g_onscreenKeyboardNote.note, -1); // latched notes are not the mouse note

    // An octave up, the same key starts another note; the old one stays.
    transpose = 12;
    ui->Click(KeyPos(60), draw);
    EXPECT_EQ(TakeKeyboardMessages(), std::vector<KeyboardMessage>{KeyboardMessage::On(72, 100)});
    EXPECT_EQ(g_latchedOnscreenKeyboardNotes.size(), 3u);
    EXPECT_EQ(g_latchedOnscreenKeyboardNotes.back(), (OnscreenKeyboardNote{72, 0, 60}));

    // Back to no transposition: the click stops the first note only.
    transpose = 0;
    ui->Click(KeyPos(60), draw);
    EXPECT_EQ(TakeKeyboardMessages(), std::vector<KeyboardMessage>{KeyboardMessage::Off(60)});
    EXPECT_EQ(g_latchedOnscreenKeyboardNotes,
              (std::vector<OnscreenKeyboardNote>{{61, 0, 61}, {72, 0, 60}}));
}

TEST_F(PianoKeyboardWidgetTest, ClicksFlipKeysAndDragsPaintTheFirstKeysNewState)
{
    Tavrin::KeyMask mask = EmptyMask();
    const auto draw = Editor(&mask);
    ui->Frame(draw);

    // Hovering draws but never edits.
    ui->SetMousePos(KeyPos(60));
    ui->Frames(12, draw);
    EXPECT_EQ(mask, EmptyMask());

    ui->Click(KeyPos(60), draw);
    EXPECT_EQ(SetKeys(mask), std::vector<int>{60});
    ui->Click(KeyPos(60), draw);
    EXPECT_TRUE(SetKeys(mask).empty());

    // Along the bottom edge: every white key crossed, no black key.
    ui->Drag(KeyPos(60), KeyPos(64), 4, draw);
    EXPECT_EQ(SetKeys(mask), (std::vector<int>{60, 62, 64}));
    // Starting on a set key clears what the drag crosses.
    ui->Drag(KeyPos(62), KeyPos(64), 2, draw);
    EXPECT_EQ(SetKeys(mask), std::vector<int>{60});
    // The range stays as it was.
    EXPECT_EQ(mask.min, 21);
    EXPECT_EQ(mask.max, 108);
}

TEST_F(PianoKeyboardWidgetTest, ShiftDragFromABlackKeyPaintsOnlyBlackKeys)
{
    Tavrin::KeyMask mask = EmptyMask();
    const auto draw = Editor(&mask);
    ui->Frame(draw);
    ui->SetModifiers(false, true);
    // Along the top edge from C#3 to A#3 in 5 px steps, crossing white keys
    // between the black ones.
    ui->Drag(KeyPos(61), {KeyPos(70).x + 4, 10}, 22, draw);
    EXPECT_EQ(SetKeys(mask), (std::vector<int>{61, 63, 66, 68, 70}));

    // Without Shift the same stroke takes the white keys too.
    mask = EmptyMask();
    ui->SetModifiers(false, false);
    ui->Drag(KeyPos(61), {KeyPos(70).x + 4, 10}, 22, draw);
    EXPECT_EQ(SetKeys(mask), (std::vector<int>{61, 62, 63, 64, 65, 66, 67, 68, 69, 70}));
}

// A quick stroke crosses many keys between two frames: every key the
// pointer passed is painted, none it did not pass.
TEST_F(PianoKeyboardWidgetTest, AQuickDragPaintsEveryKeyThePointerPassed)
{
    struct Case {
        const char* what;
        ImVec2 from;
        ImVec2 to;
        int moves;
        bool shift;
        std::vector<int> keys;
    };
    const Case cases[] = {
        {"along the bottom, C3 to C4 in one move", KeyPos(60), KeyPos(72), 1, false, {60, 62, 64, 65, 67, 69, 71, 72}},
        {"along the top, C#3 to A#3 in one move", KeyPos(61), {KeyPos(70).x + 4, 10}, 1, false,
         {61, 62, 63, 64, 65, 66, 67, 68, 69, 70}},
        {"the same with Shift", KeyPos(61), {KeyPos(70).x + 4, 10}, 1, true, {61, 63, 66, 68, 70}},
        {"back along the bottom in two moves", KeyPos(84), KeyPos(72), 2, false, {72, 74, 76, 77, 79, 81, 83, 84}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Tavrin::KeyMask mask = EmptyMask();
        const auto draw = Editor(&mask);
        ui->Frame(draw);
        ui->SetModifiers(false, c.shift);
        ui->Drag(c.from, c.to, c.moves, draw);
        ui->SetModifiers(false, false);
        EXPECT_EQ(SetKeys(mask), c.keys);
    }
}

TEST_F(PianoKeyboardWidgetTest, ADragPaintsOnlyItsOwnKeyboardAndNeverOnScreenLatchedKeys)
{
    Tavrin::KeyMask upper = EmptyMask();
    Tavrin::KeyMask lower = EmptyMask();
    const auto draw = Window([&] {
        DrawPianoKeyboard(&upper, MonitoringTarget{}, false, 100, 0, 0, 0, 0, 127, 0, false, false, false, 0, false);
        DrawPianoKeyboard(&lower, MonitoringTarget{}, false, 100, 0, 0, 0, 0, 127, 0, false, false, false, 0, false);
    });
    // A latched on-screen note (key 64) is not a key the drag crossed.
    g_latchedOnscreenKeyboardNotes = {{64, 0, 64}};
    ui->Frame(draw);
    ui->Drag(KeyPos(60), KeyPos(60, 104), 4, draw); // down onto the second keyboard
    ui->Drag(KeyPos(62, 104), KeyPos(65, 104), 6, draw);
    EXPECT_EQ(SetKeys(upper), std::vector<int>{60});
    EXPECT_EQ(SetKeys(lower), (std::vector<int>{62, 64, 65}));
    EXPECT_FALSE(IsKeySet(upper, 64));
}

TEST_F(PianoKeyboardWidgetTest, KeysOutsideTheEditableRangeIgnoreClicks)
{
    // All 128 keys shown, the set's own 21..108 editable.
    Tavrin::KeyMask mask = EmptyMask();
    const auto draw = Window([&] {
        DrawPianoKeyboard(&mask, MonitoringTarget{}, false, 100, 0, 0, 0, 0, 127, 0, true, false, false, 0, false);
    });
    ui->Frame(draw);
    // 75 white keys over 1040 px.
    const float w = kWidth / 75.0f;
    ui->Click({w * 2.5f, 95}, draw); // E-2 (note 4)
    ui->Click({w * (12 + 0.5f), 95}, draw); // A-1 (note 21)
    ui->Click({w * (74 + 0.5f), 95}, draw); // G8
    EXPECT_EQ(SetKeys(mask), std::vector<int>{21});
}

TEST_F(PianoKeyboardWidgetTest, PitchClassViewEditsTheClassOnlyInTheEditableOctave)
{
    // The global scale's keyboard: three octaves from C2, the middle one
    // editable. 21 white keys over 1040 px; the height is capped at 11.25
    // lines, so the bottom of the keys is above 140 px.
    for (const int root : {0, 7}) {
        SCOPED_TRACE(root);
        PianoKeyboard::ResetForTesting();
        Tavrin::KeyMask scale = EmptyMask(0, 11);
        const auto draw = Window([&] {
            DrawPianoKeyboard(&scale, MonitoringTarget{}, false, 100, 0, 0, 0, 48, 83, 0, true, true, true,
                              static_cast<std::uint8_t>(root), false);
        });
        ui->Frame(draw);
        const float w = kWidth / 21.0f;
        const auto white = [&](int index) { return ImVec2(w * (index + 0.5f), 120); };
        // C keys at white indices 0, 7 and 14; G keys at 4, 11 and 18. Each
        // click either toggles its pitch class or is ignored.
        std::vector<int> toggled;
        for (const int index : {0, 7, 14, 4, 11, 18}) {
            const Tavrin::KeyMask before = scale;
            ui->Click(white(index), draw);
            if (!(scale == before))
                toggled.push_back(index);
        }
        // Root C: C3 and G3 (60..71); root G: G3 and C4 (67..78).
        EXPECT_EQ(toggled, root == 0 ? (std::vector<int>{7, 11}) : (std::vector<int>{14, 11}));
        EXPECT_EQ(SetKeys(scale), (std::vector<int>{0, 7}));
        EXPECT_EQ(scale.min, 0);
        EXPECT_EQ(scale.max, 11);
    }
}

} // namespace
