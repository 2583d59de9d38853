// A seeded random run of the whole engine that looks for notes and pedals
// left sounding after every key and pedal is up, and for sounds released
// twice.
//
// Keys (two players share each source, so a key may be held twice on one
// input), pedals and live edits (routes and ports switched on and off, ports
// unplugged, sources that leave and come back under a new endpoint - the
// port list showing a new incarnation of their port, their keys let go while
// they were away or still held, messages of the former one still queued -
// outputs and inputs moved, modifier chains changed mid-note with
// transposes, scale snapping, key filters, velocity curves and Lua scripts -
// some failing or running over their budget on some messages - voice
// splitting, arpeggiators on inputs and outputs switched, moved, retuned and
// removed - through the route window's stop command or with the route -
// routes removed and brought back, edits undone) enter through the device
// layer's receive function and the worker's own loop body, on a fake clock.
// Most edits are not followed by a worker pass at once, and messages are
// taken in a pass of their own, in the middle of a pass whose periodic work
// comes later, or with what follows: several edits land between two passes
// and between the commands of one, as they do when the main thread publishes
// while the worker works through a burst; some are undone before the
// worker's periodic work has seen them.
//
// Every packet that leaves the engine reaches a model receiver per output
// port that plays it at its time stamp; each note-on must meet a note-off of
// its own route for the same group, channel and note, stamped after it, and
// pedals must come up. It also leaves through the device layer to a device
// of the MIDI services hub, which may go away while it sounds (the port list
// noticing at once or only later, the sends refused meanwhile; or the hub
// itself hearing of it only a moment later, taking what is sent to it
// meanwhile, as a bridge to another sound server does) and come back under
// its key: what a device itself heard must end silent too, with each release
// it missed while it was away or in its last moments handed to it once on its
// return, and nothing released twice - not by the orphan release and the
// key's own note-off, nor by a kept release and the key's own. Each script
// that fails tells the log once per cause. At quiet points along the way
// every key and pedal is let go and the worker runs for a few simulated
// seconds; then nothing may sound on any output or device that is there, no
// arpeggiator may run and no voice splitter may hold a note; at the end every
// device is back.
//
// Each step is recorded as a concrete action, so a failing sequence can be
// replayed, and it is shrunk to the few actions that still fail before it is
// reported.
//
// Used by the engine tests (two thousand seeds) and by the benchmark
// program (as many as asked for); free of the test framework for that.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "app/Log.h"
#include "app/ProgramState.h"
#include "engine/ActivityRecording.h"
#include "engine/BackendWorker.h"
#include "engine/InputDispatch.h"
#include "engine/TavrinLua.h"
#include "midi/MidiInput.h"
#include "midi/MidiOutput.h"
#include "midi/MidiServicesDevices.h"
#include "midi/MidiSession.h"
#include "midi/MidiTime.h"
#include "model/Route.h"

namespace StuckNoteFuzz
{

inline constexpr std::uint64_t kSourceA = 0xA0A0;
inline constexpr std::uint64_t kSourceB = 0xB0B0;
inline constexpr std::uint64_t kInA = 101;
inline constexpr std::uint64_t kInB = 102;
inline constexpr std::uint64_t kOut1 = 201;
inline constexpr std::uint64_t kOut2 = 202;
inline constexpr std::uint64_t kOut3 = 203;
inline constexpr std::int64_t kMsNs = 1'000'000;
inline constexpr double kQuietMs = 3000.0;

// What one seed found.
struct Result
{
    bool passed = true;
    std::string report; // the faults and the (shrunk) sequence that shows them
};

// ---- The clock ------------------------------------------------------------------

inline std::int64_t g_nowNs = 0;

inline std::int64_t SteadyClock()
{
    return g_nowNs;
}

inline std::uint64_t HostClock()
{
    return static_cast<std::uint64_t>(g_nowNs);
}

// ---- The model receivers ----------------------------------------------------------

// One message as a device received it: played at its time stamp (0 = when it
// was sent), messages of equal time in the order they were sent. The route
// whose runtime state sent it comes along: a device cannot tell, but the
// search can hold each route to ending what it started.
struct Received
{
    std::uint64_t timeNs = 0;
    std::uint64_t sequence = 0;
    Midi::MIDIPacket packet;
    const RouteEntry* route = nullptr;
    // A release the device layer kept while the device was away, handed to
    // it once it was back: it ends the sound on the device, whoever played it.
    bool late = false;
    // Sent to the device while it was away, and refused: it never heard it.
    bool lost = false;
    // Sent by the worker's periodic work (the orphan release, arpeggiators,
    // a splitter switched off), not for a message it took.
    bool byEngine = false;
    std::uint64_t inputId = 0;  // the input the engine sent it for
    std::uint64_t inputKey = 0; // the key or pedal it answers (see InputKey); 0: sent on the engine's own
    // When the engine sent it, on the sequence that also counts presses on
    // the inputs.
    std::uint64_t sentAt = 0;
    // Lost too, though the hub took it: the device had gone, and the hub had
    // not heard of it yet.
    bool vanished = false;
    // Not a message: the device went at timeNs.
    bool departed = false;
};

// A key or pedal of a source: what the engine sees of it (two players
// holding one key are one key struck twice).
inline std::uint64_t InputKey(std::uint64_t source, int channel, int noteOrController, bool pedal)
{
    return (source << 16) | (pedal ? 0x8000u : 0u) | (static_cast<std::uint64_t>(channel) << 8) |
           static_cast<std::uint64_t>(noteOrController);
}

// When each key or pedal was pressed: a route passes on the release of a
// press it did not route (one made while an input or the route was off, or
// the second player's of a key held).
inline std::unordered_map<std::uint64_t, std::vector<std::uint64_t>> g_inputPresses; // key -> when, in order
// The key or pedal whose message the worker is taking now.
inline std::uint64_t g_currentInputKey = 0;

inline std::map<std::uint64_t, std::vector<Received>> g_received;
// TAVRIN_FUZZ_TRACE set: the replay of a failing sequence prints each action
// and every message the devices get.
inline bool g_trace = false;
inline std::uint64_t g_receivedSequence = 0;

// ---- The devices behind the outputs ------------------------------------------------

// Each output port leads to a device destination of the MIDI services hub
// that keeps what reaches it, through the device layer the program sends
// with: a device may go away (a synth or bridge client restarting) and come
// back under the same key, and the device layer must then hand it the
// releases it missed, once. The device itself keeps sounding while it is
// away, so what it got is kept over its whole life.
struct Device
{
    std::int32_t uniqueId = 0;
    MidiServices::EndpointRef ref = 0; // 0 while it is away
    // Gone, but the hub has not heard of it yet (ref is still set); it does
    // at `hubHearsAtNs`.
    bool leftUnheard = false;
    std::int64_t hubHearsAtNs = 0;
};

inline std::map<std::uint64_t, Device> g_devices;
inline std::map<std::uint64_t, std::vector<Received>> g_heard; // by output port
// The routes of what the engine sent to each output in the pass under way,
// in order: a device that is there gets them, after the releases it missed.
inline std::map<std::uint64_t, std::vector<Received>> g_sentThisPass;
// The worker is in its periodic work: what it sends now it sends on its own.
inline bool g_inPeriodicWork = false;

inline std::string DeviceKey(const Device& device)
{
    return "coremidi:destination:" + std::to_string(device.uniqueId);
}

// What the devices have got since the last look:
// what the pass sent them, after the releases they missed.
inline void HearDevices()
{
    for (const auto& [outputId, device] : g_devices) {
        std::vector<Received> sent = std::move(g_sentThisPass[outputId]);
        g_sentThisPass[outputId].clear();
        std::vector<Received> heard;
        for (const MidiServices::CapturedPacket& captured :
             device.ref != 0 ? MidiServices::TakeCapturedPackets(device.ref) : std::vector<MidiServices::CapturedPacket>{}) {
            // (For a time gone by, or none: it plays now.)
            const std::uint64_t time = std::max(captured.timeStamp, static_cast<std::uint64_t>(g_nowNs));
            for (std::size_t at = 0; at < captured.words.size();) {
                Midi::MIDIPacket packet{};
                const std::uint32_t count = Midi::MIDIPacket::WordCount(captured.words[at] >> 28);
                for (std::uint32_t i = 0; i < count && at + i < captured.words.size(); ++i)
                    packet.words[i] = captured.words[at + i];
                at += std::max<std::uint32_t>(count, 1);
                heard.push_back({time, g_receivedSequence++, packet, nullptr});
            }
        }
        // A pass's list to a device arrives whole (what it missed first) or
        // not at all: the device was away when it was handed on, or came
        // back after the pass had looked at the endpoints. One that left
        // unheard got nothing of what the hub took for it.
        const bool refused = heard.size() < sent.size();
        const std::size_t late = refused ? heard.size() : heard.size() - sent.size();
        if (device.leftUnheard)
            for (Received& vanished : heard)
                vanished.lost = vanished.vanished = true;
        if (refused)
            for (Received& lost : sent) {
                lost.lost = true;
                lost.sequence = g_receivedSequence++;
                g_heard[outputId].push_back(lost);
                if (g_trace)
                    std::fprintf(stderr, "    device of out %llu is away for %08x at %.3f ms\n",
                                 static_cast<unsigned long long>(outputId), lost.packet.words[0],
                                 static_cast<double>(lost.timeNs) / 1e6);
            }
        for (std::size_t i = 0; i < heard.size(); ++i) {
            heard[i].late = i < late;
            if (i >= late && !refused) {
                heard[i].route = sent[i - late].route;
                heard[i].byEngine = sent[i - late].byEngine;
                heard[i].inputId = sent[i - late].inputId;
                heard[i].inputKey = sent[i - late].inputKey;
                heard[i].sentAt = sent[i - late].sentAt;
            }
            if (g_trace)
                std::fprintf(stderr, "    device of out %llu %s %08x at %.3f ms%s\n",
                             static_cast<unsigned long long>(outputId),
                             heard[i].vanished ? "has gone: the hub takes" : "hears", heard[i].packet.words[0],
                             static_cast<double>(heard[i].timeNs) / 1e6, heard[i].late ? " (missed)" : "");
        }
        g_heard[outputId].insert(g_heard[outputId].end(), heard.begin(), heard.end());
    }
}

// The moment a device went, among what it heard.
inline void NoteDeparture(std::uint64_t outputId)
{
    Received departed;
    departed.timeNs = static_cast<std::uint64_t>(g_nowNs);
    departed.sequence = g_receivedSequence++;
    departed.departed = true;
    g_heard[outputId].push_back(departed);
    if (g_trace)
        std::fprintf(stderr, "    device of out %llu goes at %.3f ms\n", static_cast<unsigned long long>(outputId),
                     static_cast<double>(g_nowNs) / 1e6);
}

// The device goes away: the hub forgets it (at once, or now that it hears
// of a device that left). (What it got so far was heard at the end of the
// last pass; the pass under way, if any, has sent nothing yet.)
inline void DeviceGoes(std::uint64_t outputId)
{
    Device& device = g_devices[outputId];
    if (device.ref == 0)
        return;
    if (!device.leftUnheard)
        NoteDeparture(outputId);
    MidiServices::RemoveDevice(device.ref);
    device.ref = 0;
    device.leftUnheard = false;
}

// The device goes, and the hub hears of it only `hubHearsMs` later.
inline void DeviceLeavesUnheard(std::uint64_t outputId, int hubHearsMs)
{
    Device& device = g_devices[outputId];
    if (device.ref == 0 || device.leftUnheard)
        return;
    NoteDeparture(outputId);
    device.leftUnheard = true;
    device.hubHearsAtNs = g_nowNs + hubHearsMs * kMsNs;
}

// When the hub next hears of a device that left (the largest time: never).
inline std::int64_t NextHubHearing()
{
    std::int64_t next = std::numeric_limits<std::int64_t>::max();
    for (const auto& [outputId, device] : g_devices)
        if (device.leftUnheard)
            next = std::min(next, device.hubHearsAtNs);
    return next;
}

inline void HubHears()
{
    for (auto& [outputId, device] : g_devices)
        if (device.leftUnheard && device.hubHearsAtNs <= g_nowNs)
            DeviceGoes(outputId);
}

// The device is back under its key; the port list's scan finds it. (One
// that left unheard: the hub sees it go and come back.)
inline void DeviceComesBack(std::uint64_t outputId)
{
    Device& device = g_devices[outputId];
    if (device.leftUnheard)
        DeviceGoes(outputId);
    if (device.ref != 0)
        return;
    MidiServices::AddDeviceDestination({"Device " + std::to_string(device.uniqueId), {}, device.uniqueId}, {},
                                       &device.ref);
    Midi::g_endpoints[DeviceKey(device)] = device.ref;
}

// The port list's scan of the endpoints, as the worker is told of it: the
// endpoints first, then the ports.
inline void ScanEndpoints()
{
    std::erase_if(Midi::g_endpoints, [](const auto& item) {
        return std::none_of(g_devices.begin(), g_devices.end(), [&](const auto& device) {
            return device.second.ref == item.second;
        });
    });
    Midi::PublishMacMidiOutputSnapshot();
}

// Every message the engine sends leaves through the device layer. The route
// that sent it is noted too, as the engine sent it to a port it could reach.
inline void ReceiveOnDevice(const Port& output, RouteEntry& entry, std::uint64_t inputId, std::uint64_t outputId,
                            Midi::MIDIPacket packet, unsigned long wordCount, std::uint64_t timestamp)
{
    Midi::SendProcessedPacket(output, entry, inputId, outputId, packet, wordCount, timestamp);
    g_sentThisPass[outputId].push_back({timestamp == 0 ? static_cast<std::uint64_t>(g_nowNs) : timestamp, 0,
                                            packet, &entry, false, false, g_inPeriodicWork, inputId,
                                            g_inPeriodicWork ? 0 : g_currentInputKey, g_receivedSequence});
    // The device layer cannot reach a port that is gone.
    if (!output.available)
        return;
    const std::uint64_t time = timestamp == 0 ? static_cast<std::uint64_t>(g_nowNs) : timestamp;
    g_received[outputId].push_back({time, g_receivedSequence, packet, &entry, false, false, g_inPeriodicWork,
                                    inputId, g_inPeriodicWork ? 0 : g_currentInputKey, g_receivedSequence});
    ++g_receivedSequence;
    if (g_trace)
        std::fprintf(stderr, "    out %llu gets %08x at %.3f ms (now %.3f ms)\n",
                     static_cast<unsigned long long>(outputId), packet.words[0], static_cast<double>(time) / 1e6,
                     static_cast<double>(g_nowNs) / 1e6);
}

inline std::uint64_t RouteIdOf(const RouteEntry* entry)
{
    for (const auto& [routeId, candidate] : g_routeEntries)
        if (&candidate == entry)
            return routeId;
    return 0;
}

// What still sounds or is held down on one device. A note is the note-ons
// one route sent for one (group, channel, note) that no later note-off of
// that route ended: a receiver ends a note at its first note-off, so one
// note-off of the route ends all of them (a route sends one note-off for
// two keys it snapped onto one note), but another route's note-off of the
// same note does not count for it. So every note-on must find a note-off of
// its own route, sent for it and stamped after it, however many notes of
// the same pitch come and go on that device in between. Pedals: whether the
// last message left them down.
//
// And nothing is released twice: a release the engine makes on its own (the
// orphan release of a way out that is lost, an arpeggiator's note-off, the
// voices a splitter lets go) or a release the device layer kept for a device
// while it was away, and another release of the same route for the same
// sound for the same input with no press between them. (Two note-offs of
// keys, one after the other, are let be: a route passes on the note-off of
// a key whose note-on did not go to that output, or that it did not see go
// down.)
struct DeviceState
{
    std::map<std::tuple<std::uint64_t, int, int, int>, int> notes; // (route, group, channel, note) -> note-ons
    std::map<std::tuple<int, int, int>, bool> pedals;
    std::vector<std::string> releasedTwice;
};

// Routes that ever had an arpeggiator lane on a pedal: a lane moves the
// pedal up and down as it likes, so their pedals may go up twice.
inline std::set<std::uint64_t> g_pedalLaneRoutes;

// Whether the key or pedal was pressed between the two moments.
inline bool PressedSince(std::uint64_t inputKey, std::uint64_t from, std::uint64_t to)
{
    const auto presses = g_inputPresses.find(inputKey);
    if (presses == g_inputPresses.end())
        return false;
    const auto after = std::upper_bound(presses->second.begin(), presses->second.end(), from);
    return after != presses->second.end() && *after < to;
}

// What a device that was away is owed: the release of each note or pedal it
// still held, by the time it plays what it got (a message for a time gone
// by plays when it arrives; of one time, the one sent last), when a release
// of it was refused - once. And it may get, once, the release of a note or
// pedal let go in the moments before it went (what the hub takes for a device
// that left before it hears of it counts as delivered), but of none let go
// before. In the order the device layer saw them.
inline void CheckKeptReleases(const std::vector<Received>& messages, DeviceState& state)
{
    struct Times
    {
        std::uint64_t pressed = 0;
        std::uint64_t released = 0;
        bool pressedLast = false;
    };
    std::map<std::tuple<int, int, int>, Times> times;
    std::set<std::tuple<int, int, int>> owed;
    // Since the device last went: from when a release may not have reached
    // it, and the sounds a kept release it heard ended since. A device that
    // went again before it heard anything may have been away all along as
    // far as the device layer could tell: the first departure counts.
    std::optional<std::uint64_t> unsureFrom;
    std::set<std::tuple<int, int, int>> keptSince;
    bool heardSinceDeparture = true;
    const auto holds = [](const Times& last) {
        return last.pressed > last.released || (last.pressed == last.released && last.pressedLast);
    };
    for (const Received& message : messages) {
        if (message.departed) {
            if (heardSinceDeparture) {
                unsureFrom = message.timeNs > Midi::kUnnoticedDepartureNs
                                 ? message.timeNs - Midi::kUnnoticedDepartureNs
                                 : 0;
                keptSince.clear();
            }
            heardSinceDeparture = false;
            continue;
        }
        if (!message.lost)
            heardSinceDeparture = true;
        const Midi::MIDIPacket& packet = message.packet;
        int target = -1;
        bool press = false;
        if (packet.IsNoteMessage()) {
            target = packet.Note();
            press = packet.StartsNote();
        } else if (packet.IsControlChange() &&
                   (packet.CCNumber() == 64 || packet.CCNumber() == 66 || packet.CCNumber() == 69)) {
            target = 128 + packet.CCNumber();
            press = packet.CCValue() >= 64.0;
        }
        if (target < 0)
            continue;
        const std::tuple<int, int, int> sound{packet.Group(), packet.Channel(), target};
        Times& last = times[sound];
        if (message.lost && !message.vanished) {
            if (!press && holds(last))
                owed.insert(sound);
            continue;
        }
        if (message.late) {
            const bool unsure = unsureFrom && keptSince.count(sound) == 0 && last.pressed != 0 && !holds(last) &&
                                last.released >= *unsureFrom;
            if (owed.erase(sound) == 0 && !unsure)
                state.releasedTwice.push_back(
                    (target < 128 ? "a kept release of note " + std::to_string(target)
                                  : "a kept release of pedal " + std::to_string(target - 128)) +
                    " (group " + std::to_string(packet.Group()) + ", ch" + std::to_string(packet.Channel()) +
                    ") that nothing held, or a second one");
            if (!message.vanished)
                keptSince.insert(sound);
        }
        std::uint64_t& at = press ? last.pressed : last.released;
        if (message.timeNs < at)
            continue;
        at = message.timeNs;
        if (last.pressed == last.released)
            last.pressedLast = press;
    }
}

// `asHeard`: what a device itself heard, where a note-off ends the note
// whichever route played it (only the engine answers for each route's own).
inline DeviceState PlayDevice(std::vector<Received> messages, bool asHeard = false)
{
    DeviceState state;
    if (asHeard)
        CheckKeptReleases(messages, state);
    std::stable_sort(messages.begin(), messages.end(), [](const Received& a, const Received& b) {
        return a.timeNs < b.timeNs || (a.timeNs == b.timeNs && a.sequence < b.sequence);
    });
    // Per route, input and sound (a note, or 128 + a pedal): the presses of
    // each key and of the engine (an arpeggiator's) not yet released, and
    // who ended the last of them: 'k' the key, 'e' the engine (0: open, or
    // never pressed). A release the device was refused counts as sent: the
    // device layer hands it on later.
    struct KeySound
    {
        int open = 0;
        char endedBy = 0;
        std::uint64_t endedAt = 0;
    };
    struct Sound
    {
        std::map<std::uint64_t, KeySound> keys;
        int engine = 0;
        char engineEndedBy = 0;
    };
    std::map<std::tuple<std::uint64_t, int, int, int, std::uint64_t>, Sound> sounds;
    const auto describe = [](int target, int group, int channel) {
        return (target < 128 ? "note " + std::to_string(target) : "pedal " + std::to_string(target - 128)) +
               " (group " + std::to_string(group) + ", ch" + std::to_string(channel) + ")";
    };
    const auto at = [](const Received& message) {
        return " (at " + std::to_string(static_cast<double>(message.timeNs) / 1e6) + " ms)";
    };
    for (const Received& message : messages) {
        const Midi::MIDIPacket& packet = message.packet;
        if (!packet.IsSupportedChannelVoice())
            continue;
        const int group = packet.Group();
        const int channel = packet.Channel();
        const std::uint64_t route = RouteIdOf(message.route);
        const bool note = packet.IsNoteMessage();
        int target = -1;
        bool press = false;
        if (note) {
            target = packet.Note();
            press = packet.StartsNote();
        } else if (packet.IsControlChange()) {
            const int controller = packet.CCNumber();
            if (controller == 64 || controller == 66 || controller == 69) {
                target = 128 + controller;
                press = packet.CCValue() >= 64.0;
            }
            if (controller == 121)
                for (auto& [key, down] : state.pedals)
                    if (std::get<0>(key) == group && std::get<1>(key) == channel) {
                        down = false;
                        for (auto& [soundKey, sound] : sounds)
                            if (std::get<1>(soundKey) == group && std::get<2>(soundKey) == channel &&
                                std::get<3>(soundKey) >= 128)
                                sound = Sound{};
                    }
        }
        if (target < 0)
            continue;

        if (message.late) {
            // A release the device layer kept for the device while it was
            // away ends the sound there, whoever played it (unless it had
            // gone again).
            if (message.lost)
                continue;
            if (note)
                state.notes[{0, group, channel, target}] = 0;
            else
                state.pedals[{group, channel, target - 128}] = false;
            continue;
        }
        if (message.lost) {
            // Refused while the device was away: it never heard it (a release
            // of what it held the device layer hands it later), but for the
            // route it was sent all the same.
        } else if (note) {
            int& sounding = state.notes[{asHeard ? 0 : route, group, channel, target}];
            sounding = press ? sounding + 1 : 0;
        } else {
            state.pedals[{group, channel, target - 128}] = press;
        }
        Sound& sound = sounds[{route, group, channel, target, message.inputId}];
        const bool byEngine = message.byEngine;
        if (press) {
            if (byEngine) {
                sound.engine += 1;
                sound.engineEndedBy = 0;
            } else {
                KeySound& keySound = sound.keys[message.inputKey];
                keySound.open += 1;
                keySound.endedBy = 0;
            }
            continue;
        }
        const auto ender = [](char by) {
            return by == 'e' ? "by the engine" : "by a key";
        };
        char endedBefore = 0;
        if (!byEngine) {
            // A key's own release; one of a press the engine already ended
            // is a second one, unless the key was struck again in between (a
            // press the route did not take: its release passes).
            KeySound& keySound = sound.keys[message.inputKey];
            if (keySound.open > 0) {
                if (--keySound.open == 0)
                    keySound.endedBy = 'k';
            } else if (keySound.endedBy == 'e' &&
                       !PressedSince(message.inputKey, keySound.endedAt, message.sentAt)) {
                endedBefore = std::exchange(keySound.endedBy, 'k');
            }
        } else if (sound.engine > 0) {
            if (--sound.engine == 0)
                sound.engineEndedBy = 'e';
        } else {
            // The orphan release, or voices let go: it ends the keys' notes;
            // one that ends nothing comes after a release.
            bool ended = false;
            char before = sound.engineEndedBy;
            for (auto& [inputKey, keySound] : sound.keys) {
                if (keySound.open > 0) {
                    ended = true;
                    keySound = {0, 'e', message.sentAt};
                } else if (keySound.endedBy != 0) {
                    before = keySound.endedBy;
                }
            }
            if (!ended)
                endedBefore = before;
        }
        const bool lane = !note && g_pedalLaneRoutes.count(route) != 0;
        if (endedBefore != 0 && !lane)
            state.releasedTwice.push_back(describe(target, group, channel) + " of route " + std::to_string(route) +
                                          " released twice (" + ender(endedBefore) + ", then " +
                                          ender(byEngine ? 'e' : 'k') + ")" + at(message));
    }
    return state;
}

inline std::string PortName(std::uint64_t id)
{
    switch (id) {
    case kInA: return "in A";
    case kInB: return "in B";
    case kOut1: return "out 1";
    case kOut2: return "out 2";
    case kOut3: return "out 3";
    default: return "port " + std::to_string(id);
    }
}

inline std::string SourceName(std::uint64_t source)
{
    return source == kSourceA ? "A" : "B";
}

// ---- The world: what the main thread and the player have done ----------------------

struct Key
{
    std::uint64_t source;
    // Two players share each source, as two programs connected to one port
    // do: both may hold the same key, and the engine sees one key struck
    // twice.
    int player;
    std::uint8_t channel;
    std::uint8_t note;
    bool midi2;         // the protocol of its source
    std::uint8_t group; // the group its source plays on
    bool operator==(const Key&) const = default;
};

struct Pedal
{
    std::uint64_t source;
    std::uint8_t channel;
    std::uint8_t controller;
    std::uint8_t group;
    bool operator==(const Pedal&) const = default;
};

// How the worker takes a message when it is sent.
enum class Taking
{
    Pass,         // in a whole pass at once
    CommandsOnly, // at once, but the rest of its pass comes later
    Later,        // with the messages and edits that follow
};

inline const char* TakingText(Taking taking)
{
    switch (taking) {
    case Taking::Pass: return "";
    case Taking::CommandsOnly: return " (taken, pass not ended)";
    default: return " (queued)";
    }
}

class World
{
public:
    std::vector<Port> ports;
    std::vector<Route> routes;
    std::vector<Route> removed;
    std::vector<Key> keys;
    std::vector<Pedal> pedals;
    std::vector<std::string> faults; // of the last quiet point that failed
    // The routes before each of the last route edits, for undo.
    std::vector<std::vector<Route>> history;

    void RememberRoutes()
    {
        history.push_back(routes);
        if (history.size() > 8)
            history.erase(history.begin());
    }

    // Undo of the last route edit: the routes as they were before it (a
    // route removed since comes back with them).
    void UndoRouteEdit(bool passNow)
    {
        if (history.empty())
            return;
        routes = std::move(history.back());
        history.pop_back();
        std::erase_if(removed, [&](const Route& gone) { return FindRoute(gone.uniqueId) != nullptr; });
        Publish(passNow);
    }

    void SetUp()
    {
        BackendWorker::ResetForTesting();
        InputDispatch::ResetForTesting();
        ActivityRecording::ResetForTesting();
        ProgramState::ResetForTesting();
        Tavrin::ResetLuaForTesting();
        Tavrin::Logging::ResetForTesting();
        Midi::ResetForTesting();
        MidiServices::ResetForTesting();
        g_received.clear();
        g_heard.clear();
        g_receivedSequence = 0;
        g_nowNs = 1'000'000 * kMsNs;
        Midi::SetSteadyClockForTesting(&SteadyClock);
        MidiServices::SetHostClockForTesting(&HostClock);
        // The device layer's session: the program's output port, and a
        // device behind each output.
        Midi::Init();
        Midi::SetProcessedPacketSink(&ReceiveOnDevice);
        // Whatever the set-up queued is taken before the count of commands
        // starts.
        while (Midi::ProcessNextBackendCommand(false)) {
        }
        m_commandKeys.clear();
        m_outOfStep = false;
        g_devices.clear();
        g_sentThisPass.clear();
        g_pedalLaneRoutes.clear();
        g_inputPresses.clear();
        for (const std::uint64_t output : {kOut1, kOut2, kOut3}) {
            g_devices[output].uniqueId = static_cast<std::int32_t>(output);
            DeviceComesBack(output);
        }
        ScanEndpoints();
        m_loop = BackendWorkerLoopState{};
        m_loop.lastUiSnapshotNs = g_nowNs;
        m_pass.reset();
        m_warned.clear();
        logFaults.clear();

        ports = {MakePort(kInA, kSourceA, 1, 255), MakePort(kInB, kSourceB, 1, 255), MakePort(kOut1, 0, 2, 255),
                 MakePort(kOut2, 0, 2, 255), MakePort(kOut3, 0, 2, 3)};
        // The sources as the first scan found them.
        m_lastIncarnation = static_cast<std::uint64_t>(g_nowNs);
        FindPort(kInA)->incarnation = FindPort(kInB)->incarnation = m_lastIncarnation;
        routes = {MakeRoute(1000, {kInA, kInB}, {kOut1, kOut2}), MakeRoute(1001, {kInA}, {kOut2, kOut3})};
        removed.clear();
        keys.clear();
        pedals.clear();
        faults.clear();
        history.clear();
        // A script's run is bounded by the clock too: a frozen one replays
        // every seed the same way.
        Tavrin::SetLuaClockForTesting([]() -> std::uint64_t { return 0; });
        Publish();
    }

    void TearDown()
    {
        m_pass.reset();
        Midi::ResetForTesting();
        MidiServices::ResetForTesting();
        g_devices.clear();
        g_heard.clear();
        BackendWorker::ResetForTesting();
        ActivityRecording::ResetForTesting();
        ProgramState::ResetForTesting();
        Tavrin::Logging::ResetForTesting();
        MidiServices::SetHostClockForTesting(nullptr);
        Midi::ResetTimeForTesting();
        Midi::SetProcessedPacketSink(nullptr);
        g_received.clear();
    }

    static Route MakeRoute(std::uint64_t id, std::vector<std::uint64_t> inputs, std::vector<std::uint64_t> outputs)
    {
        Route route;
        route.uniqueId = id;
        route.name = std::to_string(id);
        route.inputs = std::move(inputs);
        for (const std::uint64_t output : outputs)
            Tavrin::AddOutput(route, output);
        return route;
    }

    Route* FindRoute(std::uint64_t id)
    {
        for (Route& route : routes)
            if (route.uniqueId == id)
                return &route;
        return nullptr;
    }

    // The incarnation of the source's port that what it sends now carries.
    std::uint64_t IncarnationOf(std::uint64_t source) const
    {
        for (const Port& port : ports)
            if (port.endpointHash == source && port.direction == 1)
                return port.incarnation;
        return 0;
    }

    Port* FindPort(std::uint64_t id)
    {
        for (Port& port : ports)
            if (port.uniqueId == id)
                return &port;
        return nullptr;
    }

    // The main thread's publication of an edit, then a worker pass; or
    // (passNow false) the pass comes later, so that several edits land
    // between two passes, and between the commands of one.
    void Publish(bool passNow = true)
    {
        g_ports = ports;
        UpdateBackendPortSnapshot();
        CommandQueued();
        g_routes = routes;
        UpdateBackendRouteSnapshot(++m_routesHash);
        CommandQueued();
        // A script no route holds any more may lose its state, and with it
        // what it has told the user: once it is back, it may tell it again.
        CheckLog();
        std::erase_if(m_warned, [&](const auto& warned) { return !HoldsScript(warned.first); });
        if (passNow)
            Pass();
    }

    // One pass of the worker loop at the current time; its wait in ms. What
    // it sent leaves when it ends, as one list to each device.
    double Pass()
    {
        if (!m_pass)
            m_pass.emplace();
        const bool took = TakeBurst();
        g_inPeriodicWork = true;
        const double wait = Midi::RunBackendPeriodicWork(m_loop, took, g_nowNs);
        g_inPeriodicWork = false;
        m_pass.reset();
        HearDevices();
        CheckLog();
        return wait;
    }

    // The commands of a pass whose periodic work (and end) comes later.
    void TakeCommands()
    {
        if (!m_pass)
            m_pass.emplace();
        TakeBurst();
    }

    // The worker's burst of commands, each taken knowing the key or pedal
    // whose message it is (0 for the others: wake-ups, stop commands).
    bool TakeBurst()
    {
        bool took = false;
        for (int i = 0; i < kBackendCommandBurst; ++i) {
            g_currentInputKey = m_commandKeys.empty() ? 0 : m_commandKeys.front();
            if (!Midi::ProcessNextBackendCommand(false))
                break;
            took = true;
            if (m_commandKeys.empty())
                m_outOfStep = true;
            else
                m_commandKeys.pop_front();
        }
        g_currentInputKey = 0;
        if (m_commandKeys.size() > 0 && !took)
            m_outOfStep = true;
        return took;
    }

    // A command that is not a message: a wake-up, a stop.
    void CommandQueued() { m_commandKeys.push_back(0); }

    // Passes at every wake-up the worker would choose until `ms` from now;
    // the hub hears of devices that left when it is time.
    void Advance(double ms)
    {
        const std::int64_t until = g_nowNs + static_cast<std::int64_t>(ms * kMsNs);
        for (int guard = 0; guard < 100000; ++guard) {
            const double wait = Pass();
            if (wait == 0.0)
                continue;
            const std::int64_t next =
                std::isinf(wait) ? until
                                 : g_nowNs + std::max<std::int64_t>(static_cast<std::int64_t>(wait * kMsNs), kMsNs);
            if (const std::int64_t heard = NextHubHearing(); heard <= std::min(next, until)) {
                g_nowNs = std::max(g_nowNs, heard);
                HubHears();
                continue;
            }
            if (std::isinf(wait) || next > until)
                break;
            g_nowNs = next;
        }
        g_nowNs = until;
        HubHears();
        Pass();
    }

    // A message from a source, through the device layer's receive function;
    // the worker takes it in a pass now, takes it now in the middle of a pass
    // whose periodic work comes later (the main thread may publish edits
    // before the pass ends), or takes it together with later ones.
    void Send(std::uint64_t source, const Midi::MIDIPacket& packet, Taking taking)
    {
        const bool pedal = packet.IsControlChange();
        const std::uint64_t key =
            InputKey(source, packet.Channel(), pedal ? packet.CCNumber() : packet.Note(), pedal);
        if (pedal ? packet.CCValue() >= 64.0 : packet.StartsNote())
            g_inputPresses[key].push_back(g_receivedSequence++);
        Midi::ProcessUmp(source, packet, Midi::MIDIPacket::WordCount(packet.MessageType()), true, 0,
                         IncarnationOf(source));
        m_commandKeys.push_back(key);
        if (taking == Taking::Pass)
            Pass();
        else if (taking == Taking::CommandsOnly)
            TakeCommands();
    }

    // An output's device goes away; the port list notices at once or later.
    void DeviceAway(std::uint64_t outputId, bool noticed)
    {
        DeviceGoes(outputId);
        if (noticed)
            NoticeDevices();
    }

    // The hub hears of a device that left unheard; the port list notices at
    // once or later.
    void HubHearsOf(std::uint64_t outputId, bool noticed, bool passNow)
    {
        DeviceGoes(outputId);
        if (noticed)
            NoticeDevices(passNow);
    }

    // The port list's scan: outputs whose device is away are unavailable,
    // the others available.
    void NoticeDevices(bool passNow = false)
    {
        ScanEndpoints();
        for (const auto& [outputId, device] : g_devices) {
            // Once the port is gone, what it sounded is the device layer's
            // to end (the device still sounds it); the engine answers for
            // what it sends once the port is back.
            Port& port = *FindPort(outputId);
            if (port.available && device.ref == 0)
                g_received.erase(outputId);
            port.available = device.ref != 0;
        }
        Publish(passNow);
    }

    // The source of an input leaves and comes back under a new endpoint: the
    // port list shows its port's new incarnation (the time it was found),
    // which what it sends from now on carries. What its players let go
    // while it was away never reached the engine.
    void SourceReturns(std::uint64_t inputId, bool letGoWhileAway, bool passNow)
    {
        Port& port = *FindPort(inputId);
        m_lastIncarnation = std::max(m_lastIncarnation + 1, static_cast<std::uint64_t>(g_nowNs));
        port.incarnation = m_lastIncarnation;
        port.available = true;
        if (letGoWhileAway) {
            std::erase_if(keys, [&](const Key& key) { return key.source == port.endpointHash; });
            std::erase_if(pedals, [&](const Pedal& pedal) { return pedal.source == port.endpointHash; });
        }
        Publish(passNow);
    }

    void DeviceBack(std::uint64_t outputId, bool passNow)
    {
        DeviceComesBack(outputId);
        NoticeDevices(passNow);
    }

    // The warnings of scripts the chains stopped: one per script and cause.
    void CheckLog()
    {
        PendingLogEntry entry;
        while (g_pendingLogEntries.TryDequeue(entry)) {
            const std::string& text = entry.message;
            if (text.rfind("Lua modifier ", 0) != 0)
                continue;
            const std::uint64_t number = std::strtoull(text.c_str() + 13, nullptr, 10);
            const char* const causes[] = {"could not be loaded", "instructions", "memory limit", "time limit",
                                          "failed", "returned values"};
            std::string cause = "?";
            for (const char* candidate : causes)
                if (text.find(candidate) != std::string::npos) {
                    cause = candidate;
                    break;
                }
            if (!m_warned[number].insert(cause).second)
                logFaults.push_back("a script told of the same failure again: " + text);
        }
    }

    std::vector<std::string> logFaults;

    // Every key and pedal up, then the worker runs for a while; false with
    // `faults` when anything still sounds or runs. An arpeggiator stops at its
    // next step after its keys are up: the slowest step here (a quarter note
    // at 60 bpm, lengthened by swing, begun half a step off the grid) is
    // 2 seconds.
    bool Quiet(bool everyDeviceBack = false)
    {
        for (const Key& key : keys)
            Send(key.source, Midi::MIDIPacket::CreateNote(key.midi2, key.group, 0x8, key.channel, key.note, 0.0),
                 Taking::Pass);
        keys.clear();
        for (const Pedal& pedal : pedals)
            Send(pedal.source,
                 Midi::MIDIPacket::CreateControlChange(false, pedal.group, pedal.channel, pedal.controller, 0.0),
                 Taking::Pass);
        pedals.clear();
        // At the end every device is back, to get what it missed.
        if (everyDeviceBack)
            for (const auto& [outputId, device] : g_devices)
                if (device.ref == 0 || device.leftUnheard)
                    DeviceBack(outputId, true);
        Advance(kQuietMs);

        faults = logFaults;
        if (m_outOfStep)
            faults.push_back("this search lost count of the commands it queued");
        const auto check = [&](std::uint64_t outputId, const std::vector<Received>& messages, const char* who) {
            const DeviceState state = PlayDevice(messages, who[0] != 0);
            for (const auto& [key, on] : state.notes)
                if (on != 0)
                    faults.push_back(std::string(who) + "note " + std::to_string(std::get<3>(key)) + " (group " +
                                     std::to_string(std::get<1>(key)) + ", ch" + std::to_string(std::get<2>(key)) +
                                     ")" + (std::get<0>(key) != 0 ? " of route " + std::to_string(std::get<0>(key)) : "") +
                                     " sounds on " +
                                     PortName(outputId) + " (" + std::to_string(on) + " note-ons without a note-off)");
            for (const auto& [key, down] : state.pedals)
                if (down)
                    faults.push_back(std::string(who) + "pedal " + std::to_string(std::get<2>(key)) + " (group " +
                                     std::to_string(std::get<0>(key)) + ", ch" + std::to_string(std::get<1>(key)) +
                                     ") is down on " + PortName(outputId));
            for (const std::string& twice : state.releasedTwice)
                faults.push_back(std::string(who) + twice + " on " + PortName(outputId));
        };
        for (const auto& [outputId, messages] : g_received)
            check(outputId, messages, "");
        // What the devices themselves got; one that is still away sounds on
        // until it is back.
        for (const auto& [outputId, messages] : g_heard)
            if (g_devices[outputId].ref != 0 && !g_devices[outputId].leftUnheard)
                check(outputId, messages, "the device hears: ");
        for (const auto& [routeId, entry] : g_routeEntries) {
            for (const ArpeggiatorRuntime& runtime : entry.arpeggiators) {
                const bool holds = !runtime.heldNotes.empty() ||
                                   (runtime.nextHeldNotesValid && !runtime.nextHeldNotes.empty());
                if (runtime.running || holds || runtime.pattern.notesSounding)
                    faults.push_back("arpeggiator " + std::to_string(runtime.processorId) + " of route " +
                                     std::to_string(routeId) + " still runs with " +
                                     std::to_string(runtime.heldNotes.size()) + " held notes");
            }
            if (!entry.voiceSplitter.notes.empty() || !entry.voiceSplitter.assignments.empty())
                faults.push_back("the voice splitter of route " + std::to_string(routeId) + " still holds " +
                                 std::to_string(entry.voiceSplitter.notes.size()) + " notes");
        }
        return faults.empty();
    }

private:
    static Port MakePort(std::uint64_t id, std::uint64_t source, std::uint8_t direction, std::uint8_t group)
    {
        Port port;
        port.uniqueId = id;
        port.endpointHash = source;
        port.direction = direction;
        port.group = group;
        port.available = true;
        port.enabled = true;
        if (direction == 2)
            port.endpointId = DeviceKey(Device{static_cast<std::int32_t>(id), 0});
        return port;
    }

    // Whether a Lua modifier of that id (and number) is in a route.
    bool HoldsScript(std::uint64_t id) const
    {
        const auto holds = [&](const std::vector<Tavrin::Modifier>& chain) {
            return std::any_of(chain.begin(), chain.end(), [&](const Tavrin::Modifier& modifier) {
                return modifier.type == Tavrin::ModifierType::Lua && modifier.uniqueId == id;
            });
        };
        for (const Route& route : routes) {
            if (holds(route.modifiers))
                return true;
            for (const auto& [port, chain] : route.inputModifiers)
                if (holds(chain))
                    return true;
            for (const auto& [port, chain] : route.outputModifiers)
                if (holds(chain))
                    return true;
        }
        return false;
    }

    BackendWorkerLoopState m_loop;
    std::uint64_t m_routesHash = 0;
    std::optional<Midi::SendPass> m_pass; // a pass whose commands are taken and whose end comes later
    std::deque<std::uint64_t> m_commandKeys; // of the commands queued, in order
    bool m_outOfStep = false;                // the count of commands went wrong (a fault of this search)
    std::uint64_t m_lastIncarnation = 0;
    std::map<std::uint64_t, std::set<std::string>> m_warned; // script -> causes told since it came
};

// One recorded step: what it did in words, and how to do it again on a
// world that may differ (a replay of part of a sequence skips what no longer
// applies, such as releasing a key that is not held).
struct Action
{
    std::string text;
    std::function<void(World&)> apply;
    bool quietPoint = false;
};

// ---- Choosing actions -------------------------------------------------------------------

class Generator
{
public:
    // Source B plays MIDI 2.0 in every other seed, and on group 3 in every
    // third (so that outputs that keep the group and inputs that filter it
    // matter).
    explicit Generator(std::uint64_t seed)
        : m_random(seed), m_sourceBIsMidi2(seed % 2 == 0), m_sourceBGroup(seed % 3 == 0 ? 3 : 0)
    {
    }

    // The next action for the world as it stands.
    Action Next(const World& world)
    {
        const int roll = Between(0, 99);
        if (roll < 3)
            return QuietPoint();
        if (roll < 27)
            return PressKey();
        if (roll < 46)
            return world.keys.empty() ? PressKey() : ReleaseKey(world.keys[Index(world.keys.size())]);
        if (roll < 53)
            return PressOrReleasePedal(world);
        if (roll < 68)
            return Wait();
        if (roll < 84)
            return EditRoute(world);
        if (roll < 86)
            return EditAroundMessages(world);
        if (roll < 88)
            return UndoRouteEdit();
        if (roll < 95)
            return EditPort(world);
        if (roll < 97)
            return RemoveRoute(world);
        if (roll < 99)
            return AddOrRestoreRoute(world);
        return ChangeTempo();
    }

    static Action QuietPoint()
    {
        return {"quiet point: every key and pedal up, three seconds", [](World&) {}, true};
    }

private:
    int Between(int lo, int hi)
    {
        return lo + static_cast<int>(m_random() % static_cast<std::uint64_t>(hi - lo + 1));
    }
    bool Chance(int percent) { return static_cast<int>(m_random() % 100) < percent; }
    std::size_t Index(std::size_t size) { return static_cast<std::size_t>(m_random() % size); }

    static std::string KeyText(const Key& key)
    {
        return SourceName(key.source) + (key.player != 0 ? " (second player)" : "") + " ch" +
               std::to_string(key.channel) + " note " + std::to_string(key.note) +
               (key.midi2 ? " (MIDI 2.0)" : "") + (key.group != 0 ? " on group " + std::to_string(key.group) : "");
    }

    Action PressKey()
    {
        const std::uint64_t source = Chance(50) ? kSourceA : kSourceB;
        const Key key{source, Chance(20) ? 1 : 0, static_cast<std::uint8_t>(Between(0, 1)),
                      static_cast<std::uint8_t>(Between(57, 67)), source == kSourceB && m_sourceBIsMidi2,
                      GroupOf(source)};
        // MIDI 2.0 keys may strike with velocity 0: still a note-on.
        const int velocity = key.midi2 && Chance(10) ? 0 : Between(1, 127);
        const Taking taking = ChooseTaking();
        return {"press " + KeyText(key) + " vel " + std::to_string(velocity) + TakingText(taking), [=](World& world) {
                    if (std::find(world.keys.begin(), world.keys.end(), key) != world.keys.end())
                        return;
                    world.keys.push_back(key);
                    world.Send(key.source,
                               Midi::MIDIPacket::CreateNote(key.midi2, key.group, 0x9, key.channel, key.note, velocity),
                               taking);
                }};
    }

    Action ReleaseKey(const Key& key)
    {
        // Half of the MIDI 1.0 keyboards send note-ons of velocity 0.
        const bool asNoteOn = !key.midi2 && Chance(50);
        const Taking taking = ChooseTaking();
        return {"release " + KeyText(key) + TakingText(taking), [=](World& world) {
                    const auto held = std::find(world.keys.begin(), world.keys.end(), key);
                    if (held == world.keys.end())
                        return;
                    world.keys.erase(held);
                    world.Send(key.source,
                               Midi::MIDIPacket::CreateNote(key.midi2, key.group, asNoteOn ? 0x9 : 0x8, key.channel, key.note,
                                                            asNoteOn ? 0.0 : 64.0),
                               taking);
                }};
    }

    Action PressOrReleasePedal(const World& world)
    {
        const std::uint64_t source = Chance(50) ? kSourceA : kSourceB;
        const Pedal pedal{source, static_cast<std::uint8_t>(Between(0, 1)),
                          static_cast<std::uint8_t>(Chance(75) ? 64 : 66), GroupOf(source)};
        const bool down = std::find(world.pedals.begin(), world.pedals.end(), pedal) == world.pedals.end();
        const Taking taking = ChooseTaking();
        return {std::string(down ? "press" : "release") + " pedal " + std::to_string(pedal.controller) + " on " +
                    SourceName(pedal.source) + " ch" + std::to_string(pedal.channel) + TakingText(taking),
                [=](World& world) {
                    const auto held = std::find(world.pedals.begin(), world.pedals.end(), pedal);
                    if (down == (held != world.pedals.end()))
                        return;
                    if (down)
                        world.pedals.push_back(pedal);
                    else
                        world.pedals.erase(held);
                    world.Send(pedal.source,
                               Midi::MIDIPacket::CreateControlChange(false, pedal.group, pedal.channel, pedal.controller,
                                                                     down ? 127.0 : 0.0),
                               taking);
                }};
    }

    Action Wait()
    {
        const int ms = Between(1, 250);
        return {"wait " + std::to_string(ms) + " ms", [=](World& world) { world.Advance(ms); }};
    }

    // A third of the messages are taken in a pass of their own; the others
    // while a pass is under way, or later.
    Taking ChooseTaking()
    {
        const int roll = Between(0, 99);
        if (m_betweenPasses)
            return roll < 50 ? Taking::CommandsOnly : Taking::Later;
        return roll < 34 ? Taking::Pass : roll < 67 ? Taking::CommandsOnly : Taking::Later;
    }

    // Whether an edit is followed by a worker pass at once; without one,
    // edits and messages pile up until the next pass.
    bool PassAfterEdit() { return !m_betweenPasses && Chance(30); }

    // A quick hand: a route edit, a key or two struck or let go, and the
    // edit undone, all before the worker's periodic work (which would
    // discard an arpeggiator switched off, say). What the engine does to
    // the keys in between must hold whatever the edit was.
    Action EditAroundMessages(const World& world)
    {
        if (world.routes.empty())
            return AddOrRestoreRoute(world);
        m_betweenPasses = true;
        std::vector<Action> steps{EditRoute(world)};
        for (int i = Between(1, 2); i > 0; --i)
            steps.push_back(!world.keys.empty() && Chance(70) ? ReleaseKey(world.keys[Index(world.keys.size())])
                                                              : PressKey());
        steps.push_back(UndoRouteEdit());
        m_betweenPasses = false;
        std::string text = "between two passes:";
        for (const Action& step : steps)
            text += " [" + step.text + "]";
        return {text, [steps](World& w) {
                    for (const Action& step : steps)
                        step.apply(w);
                }};
    }

    static std::string PassText(bool passNow) { return passNow ? "" : " (no pass)"; }

    // An edit of one route (skipped when the route is gone), then the
    // publication and maybe a worker pass.
    // `stopProcessor`: the edit removes that processor, and the engine is
    // told to stop it with the command the route configuration window sends,
    // ahead of the new route list.
    Action RouteEdit(std::uint64_t routeId, std::string text, std::function<void(Route&)> edit,
                     std::uint64_t stopProcessor = 0)
    {
        const bool passNow = PassAfterEdit();
        return {"route " + std::to_string(routeId) + ": " + std::move(text) + PassText(passNow), [=](World& world) {
                    Route* route = world.FindRoute(routeId);
                    if (route == nullptr)
                        return;
                    world.RememberRoutes();
                    edit(*route);
                    if (stopProcessor != 0) {
                        BackendCommand stop;
                        stop.kind = kBackendCommandStopProcessor;
                        stop.route = *route;
                        stop.processorId = stopProcessor;
                        EnqueueBackendCommand(std::move(stop));
                        world.CommandQueued();
                    }
                    world.Publish(passNow);
                }};
    }

    Action UndoRouteEdit()
    {
        const bool passNow = PassAfterEdit();
        return {"undo the last route edit" + PassText(passNow), [=](World& world) { world.UndoRouteEdit(passNow); }};
    }

    static Tavrin::Modifier& FindOrAdd(std::vector<Tavrin::Modifier>& chain, Tavrin::ModifierType type)
    {
        for (Tavrin::Modifier& modifier : chain)
            if (modifier.type == type)
                return modifier;
        Tavrin::Modifier& modifier = chain.emplace_back();
        modifier.uniqueId = 1 + chain.size();
        modifier.type = type;
        return modifier;
    }

    // The chain an edit goes to: an input port's, the route's or an output
    // port's (-1 = the route's).
    static std::vector<Tavrin::Modifier>& Chain(Route& route, int kind, std::uint64_t port)
    {
        if (kind == 0)
            return route.inputModifiers[port];
        if (kind == 2)
            return route.outputModifiers[port];
        return route.modifiers;
    }

    Action EditModifiers(const Route& route)
    {
        int kind = Between(0, 2);
        std::uint64_t port = 0;
        std::string where = "the route chain";
        if (kind == 0 && !route.inputs.empty()) {
            port = route.inputs[Index(route.inputs.size())];
            where = "the chain of " + PortName(port);
        } else if (kind == 2 && !route.outputs.empty()) {
            port = route.outputs[Index(route.outputs.size())];
            where = "the chain of " + PortName(port);
        } else {
            kind = 1;
        }
        switch (Between(0, 7)) {
        case 6: {
            const bool active = Chance(70);
            const std::size_t which = static_cast<std::size_t>(Between(0, 5));
            static const char* const kScripts[] = {
                // A transpose that changes with every note.
                "function onNoteOn(note, velocity, channel) n = ((n or 0) + 1) % 3 return note + n, velocity end",
                // Soft notes are dropped.
                "function onNoteOn(note, velocity, channel) if velocity < 40 then return false end "
                "return note, velocity end",
                // Every other note moves to the second channel.
                "function onNoteOn(note, velocity, channel) m = not m if m then return note, velocity, 2 end end",
                // Fails on even notes (they pass unchanged), moves the others
                // up; pressed pedals fail too.
                "function onNoteOn(note, velocity, channel) if note % 2 == 0 then error('even') end "
                "return note + 1, velocity end "
                "function onCC(cc, value, channel) if value > 63 then error('down') end return cc, value end",
                // Runs over its budget on loud notes and on every controller,
                // moves the others down.
                "function onNoteOn(note, velocity, channel) if velocity > 80 then while true do end end "
                "return note - 1, velocity end "
                "function onCC(cc, value, channel) while true do end end",
                // Returns what is not a note on the first channel.
                "function onNoteOn(note, velocity, channel) if channel == 1 then return 'high', velocity end "
                "return note + 2, velocity end",
            };
            const char* const kScriptNames[] = {"a moving transpose",  "a soft-note filter",
                                                "a channel switch",    "a script failing on even notes",
                                                "a script running over its budget on loud notes",
                                                "a script returning a word on the first channel"};
            // Script states are kept by modifier id: each script its own.
            const std::uint64_t id = m_nextModifierId++;
            return RouteEdit(route.uniqueId,
                             std::string("Lua script with ") + kScriptNames[which] + (active ? " on" : " off") + " in " +
                                 where,
                             [=](Route& r) {
                                 Tavrin::Modifier& m = FindOrAdd(Chain(r, kind, port), Tavrin::ModifierType::Lua);
                                 m.uniqueId = id;
                                 // Its warnings name it by its number.
                                 m.number = static_cast<std::uint32_t>(id);
                                 m.luaScript = kScripts[which];
                                 m.active = active;
                             });
        }
        case 7: {
            const double strength = Between(-90, 90) / 100.0;
            return RouteEdit(route.uniqueId, "velocity curve " + std::to_string(strength) + " in " + where,
                             [=](Route& r) {
                                 std::vector<Tavrin::Modifier>& chain = Chain(r, kind, port);
                                 Tavrin::Modifier& m = chain.emplace_back();
                                 m.uniqueId = 100 + chain.size();
                                 m.type = Tavrin::ModifierType::Velocity;
                                 m.curveStrength = strength;
                                 if (chain.size() > 6)
                                     chain.erase(chain.begin());
                             });
        }
        case 0:
        case 1: {
            const auto semitones = static_cast<std::int8_t>(Between(-12, 12));
            return RouteEdit(route.uniqueId, "transpose " + std::to_string(semitones) + " in " + where,
                             [=](Route& r) {
                                 Tavrin::Modifier& m = FindOrAdd(Chain(r, kind, port), Tavrin::ModifierType::Transpose);
                                 m.transpose = semitones;
                                 m.active = true;
                             });
        }
        case 2: {
            const auto root = static_cast<std::uint8_t>(Between(0, 11));
            const auto mode = static_cast<Tavrin::ScaleSnappingMode>(Between(0, 4));
            const bool active = Chance(60);
            return RouteEdit(route.uniqueId,
                             "major scale on " + std::to_string(root) + (active ? " on" : " off") + " in " + where,
                             [=](Route& r) {
                                 Tavrin::Modifier& m = FindOrAdd(Chain(r, kind, port), Tavrin::ModifierType::Scale);
                                 m.scaleType = 1;
                                 m.scaleRoot = root;
                                 m.scaleSnappingMode = mode;
                                 m.active = active;
                             });
        }
        case 3: {
            // A key filter: note-ons below the lowest key are dropped.
            const auto lowest = static_cast<std::uint8_t>(Between(57, 67));
            const bool active = Chance(60);
            return RouteEdit(route.uniqueId,
                             "key filter from " + std::to_string(lowest) + (active ? " on" : " off") + " in " + where,
                             [=](Route& r) {
                                 Tavrin::Modifier& m = FindOrAdd(Chain(r, kind, port), Tavrin::ModifierType::Velocity);
                                 m.filterOnly = true;
                                 m.keyMask.min = lowest;
                                 m.active = active;
                             });
        }
        case 4: {
            const auto channel = static_cast<std::uint8_t>(Between(0, 2));
            const bool active = Chance(60);
            return RouteEdit(route.uniqueId,
                             "channel " + std::to_string(channel) + (active ? " on" : " off") + " in " + where,
                             [=](Route& r) {
                                 Tavrin::Modifier& m = FindOrAdd(Chain(r, kind, port), Tavrin::ModifierType::Channel);
                                 m.channelOut = channel;
                                 m.active = active;
                             });
        }
        default:
            return RouteEdit(route.uniqueId, "modifiers on or off",
                             [](Route& r) { r.modifiersActive = !r.modifiersActive; });
        }
    }

    Tavrin::ArpeggiatorSettings ArpeggiatorSettings()
    {
        Tavrin::ArpeggiatorSettings settings;
        const auto steps = static_cast<std::uint32_t>(Between(1, 4));
        settings.stepCount = steps;
        settings.EnsureStepStorage(steps);
        const std::uint8_t rates[] = {2, 3, 4, 5};
        settings.stepRateIndex = rates[Between(0, 3)];
        settings.mode = static_cast<Tavrin::ArpeggiatorMode>(Between(0, 2));
        settings.octaveRepeats = static_cast<std::int8_t>(Between(0, 1));
        for (std::uint32_t step = 0; step < steps; ++step) {
            settings.stepOffsets[step] = static_cast<std::int8_t>(Between(0, 12));
            const std::uint8_t gates[] = {25, 50, 100};
            settings.stepGateLength[step] = gates[Between(0, 2)];
            settings.stepTies[step] = static_cast<std::uint8_t>(Chance(20) ? Between(1, 2) : 0);
            settings.stepMuted[step] = static_cast<std::uint8_t>(Chance(10) ? 1 : 0);
        }
        settings.swingPercent = static_cast<std::uint8_t>(Chance(30) ? Between(0, 50) : 0);
        // Steps off their grid: late, early, drawn at random, so that one
        // step's notes may fall due before the last one's.
        if (Chance(30)) {
            settings.timingHumanizeMinMs = static_cast<std::int8_t>(Between(-30, 0));
            settings.timingHumanizeMaxMs = static_cast<std::int8_t>(Between(0, 30));
            for (std::uint32_t step = 0; step < steps; ++step) {
                settings.stepTimingOffsetsMs[step] = static_cast<std::int16_t>(Between(-100, 100));
                settings.stepTimingRandomnessMinMs[step] = static_cast<std::int8_t>(Between(-50, 0));
                settings.stepTimingRandomnessMaxMs[step] = static_cast<std::int8_t>(Between(0, 50));
            }
            settings.legatoDelayMs = static_cast<std::uint8_t>(Between(0, 100));
        }
        // A controller lane, often on the sustain pedal.
        if (Chance(30)) {
            Tavrin::ArpeggiatorCcLane& lane = settings.ccLanes.emplace_back();
            lane.controller = static_cast<std::uint8_t>(Chance(70) ? 64 : 74);
            lane.channel = static_cast<std::uint8_t>(Between(0, 1));
            lane.subdivisions = static_cast<std::uint8_t>(Between(1, 3));
            for (std::uint32_t i = 0; i < steps * lane.subdivisions; ++i)
                lane.values.push_back(static_cast<std::uint8_t>(Chance(50) ? 127 : Between(0, 127)));
        }
        return settings;
    }

    std::uint64_t AnyPort()
    {
        const std::uint64_t ports[] = {kInA, kInB, kOut1, kOut2, kOut3};
        return ports[Between(0, 4)];
    }

    Action EditArpeggiators(const Route& route)
    {
        if (route.processors.size() < 2 && (route.processors.empty() || Chance(30))) {
            Tavrin::Processor processor;
            processor.uniqueId = m_nextProcessorId++;
            processor.sourcePortId = AnyPort();
            processor.settings = ArpeggiatorSettings();
            std::ostringstream text;
            text << "arpeggiator " << processor.uniqueId << " on " << PortName(processor.sourcePortId) << ", "
                 << processor.settings.stepCount << " steps, rate " << int(processor.settings.stepRateIndex)
                 << ", mode " << int(processor.settings.mode);
            for (const Tavrin::ArpeggiatorCcLane& lane : processor.settings.ccLanes)
                text << ", a lane on controller " << int(lane.controller);
            return RouteEdit(route.uniqueId, text.str(), [=](Route& r) {
                r.processors.push_back(processor);
                NotePedalLanes(r.uniqueId, processor.settings);
            });
        }
        if (route.processors.empty())
            return EditModifiers(route);
        const std::uint64_t id = route.processors[Index(route.processors.size())].uniqueId;
        const std::string name = "arpeggiator " + std::to_string(id);
        auto onProcessor = [id](std::function<void(Route&, std::size_t)> edit) {
            return [=](Route& r) {
                for (std::size_t i = 0; i < r.processors.size(); ++i)
                    if (r.processors[i].uniqueId == id) {
                        edit(r, i);
                        return;
                    }
            };
        };
        switch (Between(0, 3)) {
        case 0:
            return RouteEdit(route.uniqueId, name + " on or off",
                             onProcessor([](Route& r, std::size_t i) { r.processors[i].active = !r.processors[i].active; }));
        case 1: {
            const std::uint64_t port = AnyPort();
            return RouteEdit(route.uniqueId, name + " moved to " + PortName(port),
                             onProcessor([=](Route& r, std::size_t i) { r.processors[i].sourcePortId = port; }));
        }
        case 2: {
            const Tavrin::ArpeggiatorSettings settings = ArpeggiatorSettings();
            return RouteEdit(route.uniqueId, name + " gets new settings", onProcessor([=](Route& r, std::size_t i) {
                                 r.processors[i].settings = settings;
                                 NotePedalLanes(r.uniqueId, settings);
                             }));
        }
        default: {
            // Through the interface, or with the route (a preset, an undo).
            const bool byInterface = Chance(60);
            return RouteEdit(route.uniqueId, name + (byInterface ? " removed in the route window" : " removed"),
                             onProcessor([](Route& r, std::size_t i) {
                                 r.processors.erase(r.processors.begin() + static_cast<std::ptrdiff_t>(i));
                             }),
                             byInterface ? id : 0);
        }
        }
    }

    static void NotePedalLanes(std::uint64_t routeId, const Tavrin::ArpeggiatorSettings& settings)
    {
        for (const Tavrin::ArpeggiatorCcLane& lane : settings.ccLanes)
            if (lane.controller == 64 || lane.controller == 66 || lane.controller == 69)
                g_pedalLaneRoutes.insert(routeId);
    }

    static void Toggle(std::vector<std::uint64_t>& ids, std::uint64_t id)
    {
        const auto it = std::find(ids.begin(), ids.end(), id);
        if (it != ids.end())
            ids.erase(it);
        else
            ids.push_back(id);
    }

    Action EditRoute(const World& world)
    {
        if (world.routes.empty())
            return AddOrRestoreRoute(world);
        const Route& route = world.routes[Index(world.routes.size())];
        const std::uint64_t outputs[] = {kOut1, kOut2, kOut3};
        switch (Between(0, 9)) {
        case 0:
            return RouteEdit(route.uniqueId, "enabled or disabled", [](Route& r) { r.enabled = !r.enabled; });
        case 1: {
            const std::uint64_t output = outputs[Between(0, 2)];
            return RouteEdit(route.uniqueId, "output " + PortName(output) + " added or removed", [=](Route& r) {
                if (std::find(r.outputs.begin(), r.outputs.end(), output) != r.outputs.end()) {
                    std::erase(r.outputs, output);
                    r.outputVoiceIndices.erase(output);
                } else {
                    Tavrin::AddOutput(r, output);
                }
            });
        }
        case 2: {
            const std::uint64_t input = Chance(50) ? kInA : kInB;
            return RouteEdit(route.uniqueId, "input " + PortName(input) + " added or removed",
                             [=](Route& r) { Toggle(r.inputs, input); });
        }
        case 3: {
            const std::uint64_t output = outputs[Between(0, 2)];
            return RouteEdit(route.uniqueId, PortName(output) + " muted or unmuted",
                             [=](Route& r) { Toggle(r.mutedOutputs, output); });
        }
        case 4: {
            const std::uint64_t input = Chance(50) ? kInA : kInB;
            return RouteEdit(route.uniqueId, PortName(input) + " muted or unmuted",
                             [=](Route& r) { Toggle(r.mutedInputs, input); });
        }
        case 5: {
            const auto splitting = static_cast<std::uint8_t>(Between(0, 2));
            return RouteEdit(route.uniqueId, "voice splitting " + std::to_string(splitting),
                             [=](Route& r) { r.voiceSplitting = splitting; });
        }
        case 6: {
            const std::uint64_t output = outputs[Between(0, 2)];
            const auto voice = static_cast<std::uint8_t>(Between(1, 3));
            return RouteEdit(route.uniqueId, "voice " + std::to_string(voice) + " for " + PortName(output),
                             [=](Route& r) { r.outputVoiceIndices[output] = voice; });
        }
        case 7:
            return EditArpeggiators(route);
        default:
            return EditModifiers(route);
        }
    }

    Action EditPort(const World& world)
    {
        const std::uint64_t id = world.ports[Index(world.ports.size())].uniqueId;
        const bool passNow = PassAfterEdit();
        if (Chance(15)) {
            const std::uint8_t groups[] = {255, 255, 0, 3, 7};
            const std::uint8_t group = groups[Between(0, 4)];
            return {PortName(id) + " on group " + std::to_string(group) + PassText(passNow), [=](World& w) {
                        w.FindPort(id)->group = group;
                        w.Publish(passNow);
                    }};
        }
        if (Chance(60))
            return {PortName(id) + " enabled or disabled" + PassText(passNow), [=](World& w) {
                        w.FindPort(id)->enabled = !w.FindPort(id)->enabled;
                        w.Publish(passNow);
                    }};
        if (id == kOut1 || id == kOut2 || id == kOut3) {
            // The device goes (the port list sees it at once, or only at a
            // later scan, its sends refused meanwhile; or the hub itself
            // hears of it only a moment later, taking what is sent to it
            // meanwhile), or comes back under its key (one the hub has not
            // heard of yet: the hub sees it go and come back).
            const bool noticed = Chance(50);
            const bool unheard = Chance(35);
            const int hubHearsMs = Between(0, 300);
            return {"device of " + PortName(id) + " goes away" +
                        (unheard ? " (the hub hears of it " + std::to_string(hubHearsMs) + " ms later)" : "") +
                        (noticed ? "" : " (not yet noticed)") + ", or is noticed gone, or comes back" +
                        PassText(passNow),
                    [=](World& w) {
                        const Device& device = g_devices[id];
                        const bool away = device.ref == 0;
                        if (device.leftUnheard) {
                            if (unheard)
                                w.DeviceBack(id, passNow);
                            else
                                w.HubHearsOf(id, noticed, passNow);
                        } else if (!away && unheard) {
                            DeviceLeavesUnheard(id, hubHearsMs);
                        } else if (!away) {
                            w.DeviceAway(id, noticed);
                        } else if (w.FindPort(id)->available && !noticed) {
                            w.NoticeDevices(passNow);
                        } else {
                            w.DeviceBack(id, passNow);
                        }
                        if (!away && noticed && passNow)
                            w.Pass();
                    }};
        }
        if (Chance(50)) {
            const bool letGo = Chance(60);
            return {"source of " + PortName(id) + " leaves and comes back under a new endpoint" +
                        (letGo ? ", its keys and pedals let go while it was away" : "") + PassText(passNow),
                    [=](World& w) { w.SourceReturns(id, letGo, passNow); }};
        }
        return {PortName(id) + " unplugged or plugged in" + PassText(passNow), [=](World& w) {
                    Port& port = *w.FindPort(id);
                    port.available = !port.available;
                    w.Publish(passNow);
                }};
    }

    Action RemoveRoute(const World& world)
    {
        if (world.routes.empty())
            return Wait();
        const std::uint64_t id = world.routes[Index(world.routes.size())].uniqueId;
        const bool passNow = PassAfterEdit();
        return {"route " + std::to_string(id) + " removed" + PassText(passNow), [=](World& w) {
                    for (auto it = w.routes.begin(); it != w.routes.end(); ++it)
                        if (it->uniqueId == id) {
                            w.removed.push_back(*it);
                            w.routes.erase(it);
                            w.Publish(passNow);
                            return;
                        }
                }};
    }

    Action AddOrRestoreRoute(const World& world)
    {
        const bool passNow = PassAfterEdit();
        if (!world.removed.empty() && Chance(60)) {
            const std::uint64_t id = world.removed[Index(world.removed.size())].uniqueId;
            return {"route " + std::to_string(id) + " brought back" + PassText(passNow), [=](World& w) {
                        for (auto it = w.removed.begin(); it != w.removed.end(); ++it)
                            if (it->uniqueId == id) {
                                w.routes.push_back(*it);
                                w.removed.erase(it);
                                w.Publish(passNow);
                                return;
                            }
                    }};
        }
        std::vector<std::uint64_t> inputs;
        if (Chance(70))
            inputs.push_back(kInA);
        if (Chance(50))
            inputs.push_back(kInB);
        std::vector<std::uint64_t> outputs;
        for (const std::uint64_t output : {kOut1, kOut2, kOut3})
            if (Chance(50))
                outputs.push_back(output);
        const Route route = World::MakeRoute(m_nextRouteId++, inputs, outputs);
        std::string text = "route " + std::to_string(route.uniqueId) + " added from";
        for (const std::uint64_t input : inputs)
            text += " " + PortName(input);
        text += " to";
        for (const std::uint64_t output : outputs)
            text += " " + PortName(output);
        return {text + PassText(passNow), [=](World& w) {
                    if (w.routes.size() >= 3)
                        return;
                    w.routes.push_back(route);
                    w.Publish(passNow);
                }};
    }

    Action ChangeTempo()
    {
        const auto bpm = static_cast<std::uint16_t>(Between(60, 300));
        return {"tempo " + std::to_string(bpm), [=](World& w) {
                    g_internalClockBpm.store(bpm);
                    Midi::WakeBackendWorker();
                    w.CommandQueued();
                    w.Pass();
                }};
    }

    std::uint8_t GroupOf(std::uint64_t source) const { return source == kSourceB ? m_sourceBGroup : 0; }

    std::mt19937_64 m_random;
    bool m_sourceBIsMidi2 = false;
    std::uint8_t m_sourceBGroup = 0;
    std::uint64_t m_nextRouteId = 2000;
    std::uint64_t m_nextProcessorId = 5000;
    std::uint64_t m_nextModifierId = 7000;
    bool m_betweenPasses = false; // building steps that no worker pass may follow
};

// ---- Running and shrinking ----------------------------------------------------------

// Replays the actions on a fresh engine, with a quiet point at the end;
// true when every quiet point was silent. `faults` are those of the first
// quiet point that was not.
inline bool Replay(const std::vector<Action>& actions, std::vector<std::string>& faults)
{
    World world;
    world.SetUp();
    bool silent = true;
    for (const Action& action : actions) {
        if (g_trace)
            std::fprintf(stderr, "%s\n", action.text.c_str());
        action.apply(world);
        if (action.quietPoint && !world.Quiet()) {
            silent = false;
            break;
        }
    }
    if (silent && !world.Quiet(true))
        silent = false;
    faults = world.faults;
    world.TearDown();
    return silent;
}

// The shortest sequence this search finds that still fails: drops chunks of
// actions, halving the chunk size, while the failure stays.
inline std::vector<Action> Shrink(std::vector<Action> actions)
{
    std::vector<std::string> faults;
    for (std::size_t chunk = actions.size() / 2; chunk >= 1; chunk /= 2) {
        for (std::size_t start = 0; start < actions.size();) {
            std::vector<Action> candidate;
            candidate.reserve(actions.size());
            for (std::size_t i = 0; i < actions.size(); ++i)
                if (i < start || i >= start + chunk)
                    candidate.push_back(actions[i]);
            if (!candidate.empty() && !Replay(candidate, faults))
                actions = std::move(candidate);
            else
                start += chunk;
        }
    }
    return actions;
}

// Runs one seed: `steps` random actions with quiet points along the way; a
// failure is shrunk and reported with its sequence.
inline Result RunSeed(std::uint64_t seed, int steps = 300)
{
    Generator generator(seed);
    std::vector<Action> actions;
    World world;
    world.SetUp();
    bool silent = true;
    for (int i = 0; i < steps && silent; ++i) {
        actions.push_back(generator.Next(world));
        actions.back().apply(world);
        if (actions.back().quietPoint)
            silent = world.Quiet();
    }
    if (silent)
        silent = world.Quiet(true);
    world.TearDown();

    Result result;
    if (silent)
        return result;
    const std::vector<Action> shrunk = Shrink(actions);
    std::vector<std::string> faults;
    g_trace = std::getenv("TAVRIN_FUZZ_TRACE") != nullptr;
    Replay(shrunk, faults);
    g_trace = false;
    std::ostringstream report;
    report << "seed " << seed << " (" << actions.size() << " actions, shrunk to " << shrunk.size() << "):\n";
    for (const std::string& fault : faults)
        report << "  " << fault << "\n";
    report << "sequence (a quiet point follows the last action):\n";
    for (std::size_t i = 0; i < shrunk.size(); ++i)
        report << "  " << (i + 1) << ". " << shrunk[i].text << "\n";
    result.passed = false;
    result.report = report.str();
    return result;
}

} // namespace StuckNoteFuzz
