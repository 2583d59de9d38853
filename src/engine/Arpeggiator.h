// The arpeggiator records the worker carries and the arpeggiator calls it
// makes. Route entries hold one `ArpeggiatorRuntime` per (processor, capture
// port); the input dispatch and the output chain capture notes into them and
// take note-offs out of them; clock messages and every worker pass drive them.
//
// The runtime itself lives in units of its own: ArpeggiatorRuntime.h/.cpp
// (held notes, start, stop, release, sending), ArpeggiatorSteps.h with
// ArpeggiatorSteps.cpp, ArpeggiatorService.cpp and ArpeggiatorLanes.cpp (the
// pattern, step timing and controller lanes) and RouteClock.h/.cpp (route
// clocks and the worker's arpeggiator pass).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "engine/BackendSend.h"
#include "model/Processor.h"

// The identity of a note on its way through a route: where it came in and as
// what, and what it is now. Filled by the input dispatch, carried through the
// output chain and held by arpeggiators. A held note is identified by
// (inputId, inputChannel, inputNote, voice).
struct ArpeggiatorHeldNote
{
    std::uint64_t inputId = 0;
    std::uint64_t inputOrder = 0; // 1-based position of the input in the route
    std::uint8_t inputChannel = 0;
    std::uint8_t inputNote = 0;
    std::uint8_t channel = 0;
    std::uint8_t note = 0;
    double velocity = 0.0; // 0..127
    bool isMidi2 = false;
    std::uint8_t inputGroup = 0; // packet group as received on the input
    // 0 for a key. A note an arpeggiator plays carries a number of its own,
    // new at each note-on: its note-off ends exactly that note, at the pitch
    // and on the channel it went out with, and a later arpeggiator that took
    // it lets go of exactly that note.
    std::uint64_t voice = 0;
};

namespace Tavrin
{

inline constexpr std::size_t kArpeggiatorCcLaneSlots = 8;

// Where the pattern of one runtime stands.
struct ArpeggiatorPatternState
{
    bool ccLanesStarted = false;
    std::uint32_t ccLaneStep = 0;
    double ccLanePhaseUnits = 0.0;
    // Per lane: controller << 16 | channel << 8 | value; all bits = nothing sent.
    std::array<std::uint32_t, kArpeggiatorCcLaneSlots> ccLastSent{
        ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u};
    std::uint64_t noteCursor = 0;
    std::uint64_t cycleStartCursor = 0;
    std::uint32_t stepIndex = 0;
    std::uint8_t octaveIndex = 0;
    std::uint64_t randomState = 0;
    bool notesSounding = false;
    std::int32_t humanizeMs = 0;
    std::int32_t stepOffsetMs = 0;
    std::int32_t humanizeUnits = 0;
    std::int32_t stepOffsetUnits = 0;
    std::int32_t legatoMs = 0;
    std::int32_t legatoUnits = 0;
    bool timingValid = false;
};

} // namespace Tavrin

// A note the arpeggiator has sent a note-on for and not yet released.
struct ArpeggiatorActiveNote
{
    ArpeggiatorHeldNote held;
    std::vector<std::uint64_t> outputIds;
};

// The worker's state of one arpeggiator processor for its capture port.
struct ArpeggiatorRuntime
{
    Tavrin::ArpeggiatorPatternState pattern;
    double startPhaseUnits = 0.0;
    std::uint64_t processorId = 0;
    std::uint64_t sourcePortId = 0;
    std::uint64_t lastNoteOnTimestamp = 0;
    double lastStepMs = 0.0;
    double nextStepMs = 0.0;
    double earliestStepMs = 0.0;
    double releaseMs = 0.0;
    double clockUnits = 0.0;
    double nextCcTickMs = 0.0;
    std::uint32_t stepUnits = 0;
    bool waitingForClock = false;
    std::int32_t stepCounter = 0;
    double firstStepMs = 0.0;
    bool running = false;
    bool nextHeldNotesValid = false;
    std::vector<ArpeggiatorActiveNote> activeNotes;
    std::vector<ArpeggiatorHeldNote> heldNotes;
    std::vector<ArpeggiatorHeldNote> nextHeldNotes;
    // The note whose identity the controller lanes send under, from their
    // start to their stop; a pedal a lane leaves down is released under it.
    ArpeggiatorHeldNote laneNote;
    // The orphan release's check generation under which every held note's
    // input was last found valid; a captured note clears it (0 = look again).
    std::uint64_t heldIntactIn = 0;
};

// The processor that matched a note and the port it was captured through.
struct ArpeggiatorMatch
{
    const Tavrin::Processor* processor = nullptr;
    std::uint64_t sourcePortId = ~std::uint64_t{0};
};

// The first runtime of the entry for (processor, capture port), created when
// there is none.
ArpeggiatorRuntime& GetArpeggiatorRuntime(RouteEntry& entry, const ArpeggiatorMatch& match);

// Takes a note-on into the runtime of the match; the note goes no further.
void CaptureArpeggiatorNote(const Route& route, RouteEntry& entry, const ArpeggiatorMatch& match,
                            const ArpeggiatorHeldNote& note, double nowMs, std::uint64_t timestamp,
                            BackendSendCallback send);

// Removes the held note of that identity; true when there was one.
bool RemoveArpeggiatorHeldNote(ArpeggiatorRuntime& runtime, std::uint64_t inputId, std::uint8_t inputChannel,
                               std::uint8_t inputNote, std::uint64_t voice = 0);

// Whether the runtime holds the note now (in the set its next step plays:
// a note let go since the last step no longer counts).
bool ArpeggiatorHoldsNote(const ArpeggiatorRuntime& runtime, const ArpeggiatorHeldNote& note);
// The release of a note the runtime holds now: removes it and returns true;
// false (and nothing changes) when the runtime does not hold it.
bool ReleaseArpeggiatorHeldNote(ArpeggiatorRuntime& runtime, const ArpeggiatorHeldNote& note);
// A note release on its way to a port: the first runtime capturing on that
// port that holds the note takes it, whatever has become of its processor
// (switched off, removed or moved since, maybe to be restored before the
// worker discards the runtime: it must not keep a key that went up). True
// when one took it.
bool ReleaseOnCapturePort(RouteEntry& entry, std::uint64_t portId, const ArpeggiatorHeldNote& note);

// Note-offs for every sounding note of the runtime.
void ReleaseArpeggiatorVoice(const Route& route, RouteEntry& entry, ArpeggiatorRuntime& runtime,
                             std::uint64_t timestamp, BackendSendCallback send);

// Route clock: source switches, pulse measurement, transport and pulses.
void SwitchRouteClockSource(RouteEntry& entry, std::uint64_t clockInputPortId);
void TrackRouteClockPulse(RouteEntry& entry, double pulseTimeMs);
void RewindArpeggiatorsOnTransport(const Route& route, RouteEntry& entry, bool start, double nowMs,
                                   std::uint64_t timestamp, BackendSendCallback send);
void ProcessArpeggiatorClockPulse(const Route& route, RouteEntry& entry, double pulseTimeMs,
                                  BackendSendCallback send);

namespace Midi
{
// The arpeggiator pass of one worker pass: plays what is due and returns the
// steady time (ms) at which the worker must run again, +infinity when nothing
// is pending.
double ServiceArpeggiators(const std::vector<Route>& routes, double nowMs, BackendSendCallback send);
} // namespace Midi
