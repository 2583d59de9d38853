// The arpeggiator runtime on the worker thread: creating runtimes, taking
// notes into them and out of them, starting, stopping and releasing them, and
// sending their messages through the output chain. The entry points the
// dispatch and the output chain call are declared in engine/Arpeggiator.h;
// this header adds the rest for the step engine and the route clock.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/Arpeggiator.h"
#include "engine/BackendSend.h"
#include "midi/TavrinMidi.h"
#include "model/Processor.h"

struct Route;
struct RouteEntry;

// The random seed of a new runtime: a mix of the two ids, never 0, so a
// processor on a port replays the same random sequence each time its runtime
// is created.
std::uint64_t GetArpeggiatorRuntimeSeed(std::uint64_t processorId, std::uint64_t sourcePortId);

// Stable sort by (note, inputId, inputChannel, inputNote): up mode walks the
// held notes from low to high pitch.
void SortArpeggiatorHeldNotes(std::vector<ArpeggiatorHeldNote>& notes);

// The set that note edits go to: `nextHeldNotes` while the runtime runs (so the
// pattern changes only at step boundaries), else `heldNotes`.
std::vector<ArpeggiatorHeldNote>& GetArpeggiatorHeldNotesForUpdate(ArpeggiatorRuntime& runtime);
// Replaces the held note of the same identity, or adds it; keeps the set sorted.
void UpsertArpeggiatorHeldNote(ArpeggiatorRuntime& runtime, const ArpeggiatorHeldNote& note);

// A new number for a note an arpeggiator plays (never 0). Worker thread.
std::uint64_t NewArpeggiatorVoice();

// How many captures have started an idle runtime so far (worker thread; only
// differences are meaningful). A step of one arpeggiator can start another
// through the output chain; the worker pass compares this count around its
// walk over a route's runtimes to catch a runtime started after its turn.
std::uint64_t GetArpeggiatorCaptureStartCount();

// Sets the runtime up for a new pattern anchored on the step grid (internal
// clock: steady time 0; external clock: the first pulse after a start).
void StartArpeggiator(const Route& route, RouteEntry& entry, ArpeggiatorRuntime& runtime,
                      const Tavrin::ArpeggiatorSettings& settings, double nowMs);
// The controller lanes stop (a stop, a rewind, a runtime discarded): a
// sustain, sostenuto or hold-2 lane whose last value holds the pedal down
// lets it go, as nothing else would.
void ReleaseArpeggiatorLanePedals(const Route& route, RouteEntry& entry, ArpeggiatorRuntime& runtime,
                                  std::uint64_t timestamp, BackendSendCallback send);
// The same for one lane slot, when its lane is gone or now plays another
// controller or channel.
void ReleaseArpeggiatorLaneSlot(const Route& route, RouteEntry& entry, ArpeggiatorRuntime& runtime, std::size_t slot,
                                std::uint64_t timestamp, BackendSendCallback send);
// Releases what sounds and makes the runtime idle; the held notes stay.
void StopArpeggiator(const Route& route, RouteEntry& entry, ArpeggiatorRuntime& runtime, std::uint64_t timestamp,
                     BackendSendCallback send);

// The active processor of the route that owns the runtime (same id and
// source port), or null when it was removed, deactivated or moved.
const Tavrin::Processor* FindArpeggiatorProcessor(const Route& route, const ArpeggiatorRuntime& runtime);
// Where the runtime plays: its capture port when that is an output of the
// route, else every output of the route.
std::vector<std::uint64_t> GetArpeggiatorOutputIds(const Route& route, const ArpeggiatorRuntime& runtime);

// One note-on or note-off of the held record; returns the outputs a note-on
// was passed to.
std::vector<std::uint64_t> SendArpeggiatorPacket(const Route& route, RouteEntry& entry, ArpeggiatorRuntime& runtime,
                                                 const ArpeggiatorHeldNote& held, bool noteOn,
                                                 const std::vector<std::uint64_t>& outputIds,
                                                 std::uint64_t timestamp, BackendSendCallback send);
// Any message of the runtime, through each output's chain (where later
// arpeggiators of the same output may capture it) and the send step. Muted
// outputs get note-offs only.
std::vector<std::uint64_t> SendArpeggiatorMessage(const Route& route, RouteEntry& entry, ArpeggiatorRuntime& runtime,
                                                  const ArpeggiatorHeldNote& held, Midi::MIDIPacket message,
                                                  double velocity, const std::vector<std::uint64_t>& outputIds,
                                                  std::uint64_t timestamp, BackendSendCallback send);
