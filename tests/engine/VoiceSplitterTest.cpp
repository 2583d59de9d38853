/*
 * Plays key presses and releases into the voice splitter and checks which outputs get which
 * note-ons and note-offs. A voice is a group of outputs, and held notes are spread over the voices
 * in pitch order. The Splitter helper keeps the splitter's state, the voice groups and a hand-set
 * clock between calls, so a test is a series of On and Off calls whose returned actions are
 * compared after Steps shortens them. The order of those actions counts, because a voice must end
 * its old note before it starts a new one. Other tests read the state left behind, mainly the
 * pitches remembered after a chord, or call the grouping, selection and settings functions
 * directly.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/VoiceSplitter.h"
#include "model/Settings.h"

namespace
{

using Groups = std::vector<std::vector<std::uint64_t>>;
using Tavrin::VoiceAction;
using Tavrin::VoiceNote;

constexpr std::uint64_t kIn = 7;
constexpr std::uint32_t kMemoryMs = 3000;

// (output, on?, note) of one action, for compact expectations.
struct Step
{
    std::uint64_t outputId;
    bool on;
    int note;
    bool operator==(const Step&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Step. A
// failed comparison then shows "{out 2 off 64}" instead of raw bytes.
void PrintTo(const Step& step, std::ostream* os)
{
    *os << "{out " << step.outputId << (step.on ? " on " : " off ") << step.note << "}";
}

// Keeps the order of the actions but drops their velocities, so tests about release velocity must
// read the actions themselves.
std::vector<Step> Steps(const std::vector<VoiceAction>& actions)
{
    std::vector<Step> steps;
    for (const VoiceAction& action : actions)
        steps.push_back({action.outputId, action.isNoteOn, action.note.note});
    return steps;
}

// A splitter on voices 1, 2, 3 (outputs 1, 2, 3) fed like the dispatch feeds
// it, with an injected clock.
class Splitter
{
public:
    explicit Splitter(Groups groups, bool topDown = false, std::uint32_t memoryMs = kMemoryMs)
        : m_groups(std::move(groups)), m_topDown(topDown), m_memoryMs(memoryMs)
    {
    }

    std::vector<VoiceAction> On(int note, double velocity = 100.0)
    {
        VoiceNote v = Make(note, velocity);
        // Note-ons are numbered 1, 2, 3 and so on in playing order. Off passes no such number, so
        // a release is matched to its held note without it.
        v.sequence = m_sequence++;
        return Tavrin::AssignSplitVoices(state, m_groups, v, m_topDown, true, m_memoryMs, nowMs);
    }

    // The velocity given here comes back as the releaseVelocity of the resulting note-offs.
    std::vector<VoiceAction> Off(int note, double velocity = 0.0)
    {
        return Tavrin::AssignSplitVoices(state, m_groups, Make(note, velocity), m_topDown, false, m_memoryMs, nowMs);
    }

    // The output each sounding note is on, by note.
    std::vector<Step> Sounding() const
    {
        // A voice with several outputs gives one step per output: 60 on the group {1, 4} is listed
        // for output 1 and for output 4.
        std::vector<Step> steps;
        for (const auto& assignment : state.assignments)
            for (std::uint64_t id : assignment.outputIds)
                steps.push_back({id, true, assignment.note.note});
        return steps;
    }

    Tavrin::VoiceSplitterState state;
    // Stands still unless a test moves it, so a chord played and released in a row takes no time
    // and a pause is exact to the millisecond.
    std::uint64_t nowMs = 10'000;
    // Public, like the direction below, so that a test can change the voices between two calls
    // while the state stays.
    Groups m_groups;
    bool m_topDown;
    std::uint32_t m_memoryMs;

private:
    static VoiceNote Make(int note, double velocity)
    {
        VoiceNote v;
        v.inputId = kIn;
        v.inputNote = static_cast<std::uint8_t>(note);
        v.note = static_cast<std::uint8_t>(note);
        v.velocity = velocity;
        return v;
    }

    std::uint64_t m_sequence = 1;
};

const Groups kThreeVoices{{1}, {2}, {3}};

TEST(VoiceSplitterTest, GroupsFollowVoiceIndicesThenPosition)
{
    Tavrin::OutputRouting routing;
    routing.outputs = {10, 11, 12, 13};
    // 10 -> explicit 2, 11 -> 0 means position (2), 12 -> explicit 1, 13 -> no entry: position 4.
    routing.outputVoiceIndices = {{10, 2}, {11, 0}, {12, 1}};
    // No output has voice 3, and no empty group is left for it: output 13 at position 4 becomes
    // the third group. Outputs 10 and 11 share voice 2 and keep their order in the route.
    EXPECT_EQ(Tavrin::GetVoiceOrderedOutputGroups(routing), (Groups{{12}, {10, 11}, {13}}));

    EXPECT_TRUE(Tavrin::GetVoiceOrderedOutputGroups(Tavrin::OutputRouting{}).empty());
}

TEST(VoiceSplitterTest, BottomUpChordIsRedistributedAsKeysArrive)
{
    Splitter splitter(kThreeVoices);
    EXPECT_EQ(Steps(splitter.On(64)), (std::vector<Step>{{1, true, 64}}));
    // 60 below 64: 64 moves up a voice (note-off first), 60 takes voice 1.
    EXPECT_EQ(Steps(splitter.On(60)), (std::vector<Step>{{1, false, 64}, {1, true, 60}, {2, true, 64}}));
    // 67 lies above both held notes, so nothing has to move and one note-on is enough.
    EXPECT_EQ(Steps(splitter.On(67)), (std::vector<Step>{{3, true, 67}}));
    EXPECT_EQ(splitter.Sounding(), (std::vector<Step>{{1, true, 60}, {2, true, 64}, {3, true, 67}}));
}

TEST(VoiceSplitterTest, TopDownPutsHighestNoteOnFirstVoice)
{
    Splitter splitter(kThreeVoices, true);
    splitter.On(60);
    splitter.On(67);
    splitter.On(64);
    EXPECT_EQ(splitter.Sounding(), (std::vector<Step>{{1, true, 67}, {2, true, 64}, {3, true, 60}}));
}

TEST(VoiceSplitterTest, OutputsSharingAVoiceReceiveTheSameNotes)
{
    Splitter splitter(Groups{{1, 4}, {2}});
    EXPECT_EQ(Steps(splitter.On(60)), (std::vector<Step>{{1, true, 60}, {4, true, 60}}));
    EXPECT_EQ(Steps(splitter.On(72)), (std::vector<Step>{{2, true, 72}}));
}

TEST(VoiceSplitterTest, ReleaseVelocitiesFollowTheReceivedNoteOff)
{
    Splitter splitter(kThreeVoices);
    splitter.On(64);
    // 60 pushes 64 from voice 1 to voice 2, so the first action is a note-off for a key that is
    // still down.
    const auto moved = splitter.On(60);
    ASSERT_FALSE(moved.front().isNoteOn);
    EXPECT_EQ(moved.front().note.releaseVelocity, 0.0); // moved, not released

    const auto released = splitter.Off(64, 42.0);
    ASSERT_EQ(released.size(), 1u);
    EXPECT_EQ(Steps(released), (std::vector<Step>{{2, false, 64}}));
    EXPECT_EQ(released[0].note.releaseVelocity, 42.0);
    // 60 keeps voice 1: nothing is sent for it.
}

TEST(VoiceSplitterTest, VoiceMemoryKeepsVoicesNearTheirLastChord)
{
    struct Case
    {
        const char* name;
        std::uint64_t pauseMs;
        std::vector<int> notes;
        std::vector<Step> expected;
    };
    // The remembered pitches are 60, 64 and 67 on voices 1, 2 and 3. 65 is 1 away from 64 and 2
    // from 67, so it takes voice 2. With 62 held, 69 goes to voice 3, 2 away from 67, rather than
    // to voice 2, 5 away from 64. Once the memory has run out, notes fill the voices from the
    // first one. The limit itself is included: 3000 ms still remembers, 3001 ms does not.
    const std::vector<Case> cases{
        {"62 within memory: tie 60/64 goes to the earlier voice", 1000, {62}, {{1, true, 62}}},
        {"65 within memory: nearest is 64", 1000, {65}, {{2, true, 65}}},
        {"62 and 69 within memory", 1000, {62, 69}, {{1, true, 62}, {3, true, 69}}},
        {"62 after the memory time", 3001, {62}, {{1, true, 62}}},
        {"62 and 69 after the memory time", 3001, {62, 69}, {{1, true, 62}, {2, true, 69}}},
        {"exactly the memory time still remembers", 3000, {62, 69}, {{1, true, 62}, {3, true, 69}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Splitter splitter(kThreeVoices);
        for (int note : {60, 64, 67})
            splitter.On(note);
        for (int note : {60, 64, 67})
            splitter.Off(note);
        // Letting the keys go one by one must not shrink the memory: it still holds the whole
        // chord, one pitch per voice.
        EXPECT_EQ(splitter.state.voicePitches, (std::vector<std::uint8_t>{60, 64, 67}));
        splitter.nowMs += c.pauseMs;
        for (int note : c.notes)
            splitter.On(note);
        EXPECT_EQ(splitter.Sounding(), c.expected);
    }
}

TEST(VoiceSplitterTest, MemoryIsForgottenWhenOffOrVoicesOrDirectionChange)
{
    auto playChordThenReleaseAll = [](Splitter& splitter) {
        for (int note : {60, 64, 67})
            splitter.On(note);
        for (int note : {60, 64, 67})
            splitter.Off(note);
    };

    // A memory time of 0 turns the memory off, so 69 takes voice 2 although the chord before had
    // 67 on voice 3.
    Splitter noMemory(kThreeVoices, false, 0);
    playChordThenReleaseAll(noMemory);
    EXPECT_TRUE(noMemory.state.voicePitches.empty());
    noMemory.On(62);
    noMemory.On(69);
    EXPECT_EQ(noMemory.Sounding(), (std::vector<Step>{{1, true, 62}, {2, true, 69}}));

    Splitter moreVoices(kThreeVoices);
    playChordThenReleaseAll(moreVoices);
    moreVoices.m_groups = Groups{{1}, {2}, {3}, {4}};
    moreVoices.On(67);
    // Remembered pitches belong to voice positions, so they are dropped when the number of voices
    // changes. With them, 67 would have gone back to voice 3. The list is empty although 67
    // sounds, since a note-on alone stores no pitch.
    EXPECT_TRUE(moreVoices.state.voicePitches.empty());
    EXPECT_EQ(moreVoices.Sounding(), (std::vector<Step>{{1, true, 67}}));

    Splitter turned(kThreeVoices);
    playChordThenReleaseAll(turned);
    // Turning the direction reverses which voice the high notes belong to, so the old pitches no
    // longer fit and 67 starts on voice 1.
    turned.m_topDown = true;
    turned.On(67);
    EXPECT_TRUE(turned.state.voicePitches.empty());
    EXPECT_EQ(turned.Sounding(), (std::vector<Step>{{1, true, 67}}));
}

TEST(VoiceSplitterTest, ExtraNotesWaitForAFreeVoice)
{
    Splitter splitter(kThreeVoices);
    for (int note : {60, 64, 67})
        splitter.On(note);
    // With all three voices taken, 72 sends nothing but stays held, which lets the next release
    // bring it in. 67 then has to leave voice 3 before 72 can start there, so both note-offs come
    // ahead of both note-ons, and 60 is left alone.
    EXPECT_TRUE(splitter.On(72).empty());
    // 64 leaves voice 2: the chord 60, 67, 72 is spread again over three voices.
    EXPECT_EQ(Steps(splitter.Off(64)),
              (std::vector<Step>{{2, false, 64}, {3, false, 67}, {2, true, 67}, {3, true, 72}}));
}

TEST(VoiceSplitterTest, UnknownNoteOffGoesToEveryOutputAndNoOutputsMeansNoActions)
{
    Splitter splitter(Groups{{1, 4}, {2}});
    splitter.On(60);
    // 50 was not played, so no voice is known for it. Its note-off goes to the outputs in group
    // order and leaves the held 60 untouched.
    const auto actions = splitter.Off(50, 30.0);
    EXPECT_EQ(Steps(actions), (std::vector<Step>{{1, false, 50}, {4, false, 50}, {2, false, 50}}));
    EXPECT_EQ(actions[0].note.releaseVelocity, 30.0);
    EXPECT_EQ(splitter.Sounding(), (std::vector<Step>{{1, true, 60}, {4, true, 60}})); // unchanged

    Splitter silent(Groups{});
    EXPECT_TRUE(silent.On(60).empty());
    // A key is recorded even with no output to play it, and its release must still remove it, or
    // it would stay held in the state.
    EXPECT_EQ(silent.state.notes.size(), 1u);
    EXPECT_TRUE(silent.Off(61).empty());
    EXPECT_TRUE(silent.Off(60).empty());
    EXPECT_TRUE(silent.state.notes.empty());
}

TEST(VoiceSplitterTest, ClearingReleasesEveryVoiceAndKeepsTheMemory)
{
    Splitter splitter(kThreeVoices);
    for (int note : {60, 64, 67})
        splitter.On(note);
    const auto actions = Tavrin::ClearVoiceSplitting(splitter.state);
    EXPECT_EQ(Steps(actions), (std::vector<Step>{{1, false, 60}, {2, false, 64}, {3, false, 67}}));
    EXPECT_TRUE(splitter.state.notes.empty());
    EXPECT_TRUE(splitter.state.assignments.empty());
    EXPECT_EQ(splitter.state.voicePitches, (std::vector<std::uint8_t>{60, 64, 67}));
    // The second call finds nothing sounding and returns no actions, so clearing twice sends no
    // note-off twice.
    EXPECT_TRUE(Tavrin::ClearVoiceSplitting(splitter.state).empty());
}

// The results are voice indices counted from 0, one per pitch and in rising order. For 61 and 62,
// voices 0 and 1 cost 1 + 2 = 3, while 0 and 2 cost 1 + 5 = 6. With as many pitches as voices only
// one rising choice exists, so the memory has no say.
TEST(VoiceSplitterTest, SelectVoiceIndicesMinimisesDistanceWithoutCrossing)
{
    struct Case
    {
        std::vector<std::uint8_t> pitches;
        std::vector<std::uint8_t> remembered;
        std::size_t voices;
        std::vector<std::size_t> expected;
    };
    const std::vector<Case> cases{
        {{62}, {60, 64, 67}, 3, {0}},
        {{66}, {60, 64, 68}, 3, {1}},       // tie 64/68: the earlier voice
        {{40, 90}, {60, 64, 67}, 3, {0, 2}},
        {{61, 62}, {60, 64, 67}, 3, {0, 1}}, // no crossing even though 62 is nearer 60
        {{50, 60}, {}, 3, {0, 1}},          // no memory: first voices
        {{50, 60, 70}, {1, 2, 3}, 3, {0, 1, 2}},
        {{}, {60, 64, 67}, 3, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Tavrin::SelectVoiceIndices(c.pitches, c.remembered, c.voices), c.expected);
}

TEST(VoiceSplitterTest, MemoryTimeIsClampedFromTheSettings)
{
    // The settings are global to the test program, so the old value is put back at the end.
    // EXPECT_EQ lets the test run on after a mismatch, so the restore is still reached.
    const Tavrin::SharedInt32 saved = g_settings.voiceMemoryResetMs;
    for (auto [stored, expected] : std::vector<std::pair<int, std::uint32_t>>{
             {-5, 0}, {0, 0}, {3000, 3000}, {10000, 10000}, {20000, 10000}}) {
        g_settings.voiceMemoryResetMs = stored;
        EXPECT_EQ(Tavrin::GetVoiceMemoryResetMs(), expected) << stored;
    }
    g_settings.voiceMemoryResetMs = saved;
}

} // namespace
