// A seeded random run of the whole engine that looks for notes and pedals
// left sounding after every key and pedal is up.
//
// Keys (two players share each source, so a key may be held twice on one
// input), pedals and live edits (routes and ports switched on and off, ports
// unplugged, outputs and inputs moved, modifier chains changed mid-note with
// transposes, scale snapping, key filters, velocity curves and Lua scripts,
// voice splitting, arpeggiators on inputs and outputs switched, moved,
// retuned and removed - through the route window's stop command or with the
// route - routes removed and brought back, edits undone) enter through the
// device layer's receive function and the worker's own loop body, on a fake
// clock. Most edits are not followed by a worker pass at once, and messages
// are taken in a pass of their own, in the middle of a pass whose periodic
// work comes later, or with what follows: several edits land between two
// passes and between the commands of one, as they do when the main thread
// publishes while the worker works through a burst; some are undone before
// the worker's periodic work has seen them. Every packet that leaves the
// engine reaches a model receiver per output port that plays it at its time
// stamp; each note-on must meet a note-off of its own route for the same
// group, channel and note, stamped after it, and pedals must come up. At
// quiet points along the way every key and pedal is let go and the worker
// runs for a few simulated seconds; then nothing may sound on any output, no
// arpeggiator may run and no voice splitter may hold a note.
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
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "app/Log.h"
#include "app/ProgramState.h"
#include "engine/ActivityRecording.h"
#include "engine/BackendWorker.h"
#include "engine/InputDispatch.h"
#include "engine/TavrinLua.h"
#include "midi/MidiInput.h"
#include "midi/MidiServicesDevices.h"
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
};

inline std::map<std::uint64_t, std::vector<Received>> g_received;
// TAVRIN_FUZZ_TRACE set: the replay of a failing sequence prints each action
// and every message the devices get.
inline bool g_trace = false;
inline std::uint64_t g_receivedSequence = 0;

inline void ReceiveOnDevice(const Port& output, RouteEntry& entry, std::uint64_t, std::uint64_t outputId,
                            Midi::MIDIPacket packet, unsigned long, std::uint64_t timestamp)
{
    // The device layer cannot reach a port that is gone.
    if (!output.available)
        return;
    const std::uint64_t time = timestamp == 0 ? static_cast<std::uint64_t>(g_nowNs) : timestamp;
    g_received[outputId].push_back({time, g_receivedSequence++, packet, &entry});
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
struct DeviceState
{
    std::map<std::tuple<std::uint64_t, int, int, int>, int> notes; // (route, group, channel, note) -> note-ons
    std::map<std::tuple<int, int, int>, bool> pedals;
};

inline DeviceState PlayDevice(std::vector<Received> messages)
{
    std::stable_sort(messages.begin(), messages.end(), [](const Received& a, const Received& b) {
        return a.timeNs < b.timeNs || (a.timeNs == b.timeNs && a.sequence < b.sequence);
    });
    DeviceState state;
    for (const Received& message : messages) {
        const Midi::MIDIPacket& packet = message.packet;
        if (!packet.IsSupportedChannelVoice())
            continue;
        const int group = packet.Group();
        const int channel = packet.Channel();
        if (packet.IsNoteMessage()) {
            int& sounding = state.notes[{RouteIdOf(message.route), group, channel, packet.Note()}];
            sounding = packet.StartsNote() ? sounding + 1 : 0;
        } else if (packet.IsControlChange()) {
            const int controller = packet.CCNumber();
            if (controller == 64 || controller == 66 || controller == 69)
                state.pedals[{group, channel, controller}] = packet.CCValue() >= 64.0;
            if (controller == 121)
                for (auto& [key, down] : state.pedals)
                    if (std::get<0>(key) == group && std::get<1>(key) == channel)
                        down = false;
        }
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
        g_received.clear();
        g_receivedSequence = 0;
        g_nowNs = 1'000'000 * kMsNs;
        Midi::SetSteadyClockForTesting(&SteadyClock);
        MidiServices::SetHostClockForTesting(&HostClock);
        Midi::SetProcessedPacketSink(&ReceiveOnDevice);
        m_loop = BackendWorkerLoopState{};
        m_loop.lastUiSnapshotNs = g_nowNs;

        ports = {MakePort(kInA, kSourceA, 1, 255), MakePort(kInB, kSourceB, 1, 255), MakePort(kOut1, 0, 2, 255),
                 MakePort(kOut2, 0, 2, 255), MakePort(kOut3, 0, 2, 3)};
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

    static void TearDown()
    {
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
        g_routes = routes;
        UpdateBackendRouteSnapshot(++m_routesHash);
        if (passNow)
            Pass();
    }

    // One pass of the worker loop at the current time; its wait in ms.
    double Pass()
    {
        const bool took = Midi::TakeBackendCommandBurst();
        return Midi::RunBackendPeriodicWork(m_loop, took, g_nowNs);
    }

    // Passes at every wake-up the worker would choose until `ms` from now.
    void Advance(double ms)
    {
        const std::int64_t until = g_nowNs + static_cast<std::int64_t>(ms * kMsNs);
        for (int guard = 0; guard < 100000; ++guard) {
            const double wait = Pass();
            if (wait == 0.0)
                continue;
            if (std::isinf(wait))
                break;
            const std::int64_t next =
                g_nowNs + std::max<std::int64_t>(static_cast<std::int64_t>(wait * kMsNs), kMsNs);
            if (next > until)
                break;
            g_nowNs = next;
        }
        g_nowNs = until;
        Pass();
    }

    // A message from a source, through the device layer's receive function;
    // the worker takes it in a pass now, takes it now in the middle of a pass
    // whose periodic work comes later (the main thread may publish edits
    // before the pass ends), or takes it together with later ones.
    void Send(std::uint64_t source, const Midi::MIDIPacket& packet, Taking taking)
    {
        Midi::ProcessUmp(source, packet, Midi::MIDIPacket::WordCount(packet.MessageType()), true, 0);
        if (taking == Taking::Pass)
            Pass();
        else if (taking == Taking::CommandsOnly)
            Midi::TakeBackendCommandBurst();
    }

    // Every key and pedal up, then the worker runs for a while; false with
    // `faults` when anything still sounds or runs. An arpeggiator stops at its
    // next step after its keys are up: the slowest step here (a quarter note
    // at 60 bpm, lengthened by swing, begun half a step off the grid) is
    // 2 seconds.
    bool Quiet()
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
        Advance(kQuietMs);

        faults.clear();
        for (const auto& [outputId, messages] : g_received) {
            const DeviceState state = PlayDevice(messages);
            for (const auto& [key, on] : state.notes)
                if (on != 0)
                    faults.push_back("note " + std::to_string(std::get<3>(key)) + " (group " +
                                     std::to_string(std::get<1>(key)) + ", ch" + std::to_string(std::get<2>(key)) +
                                     ") of route " + std::to_string(std::get<0>(key)) + " sounds on " +
                                     PortName(outputId) + " (" + std::to_string(on) + " note-ons without a note-off)");
            for (const auto& [key, down] : state.pedals)
                if (down)
                    faults.push_back("pedal " + std::to_string(std::get<2>(key)) + " (group " +
                                     std::to_string(std::get<0>(key)) + ", ch" + std::to_string(std::get<1>(key)) +
                                     ") is down on " + PortName(outputId));
        }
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
        return port;
    }

    BackendWorkerLoopState m_loop;
    std::uint64_t m_routesHash = 0;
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
            const std::size_t which = static_cast<std::size_t>(Between(0, 2));
            static const char* const kScripts[] = {
                // A transpose that changes with every note.
                "function onNoteOn(note, velocity, channel) n = ((n or 0) + 1) % 3 return note + n, velocity end",
                // Soft notes are dropped.
                "function onNoteOn(note, velocity, channel) if velocity < 40 then return false end "
                "return note, velocity end",
                // Every other note moves to the second channel.
                "function onNoteOn(note, velocity, channel) m = not m if m then return note, velocity, 2 end end",
            };
            const char* const kScriptNames[] = {"a moving transpose", "a soft-note filter", "a channel switch"};
            // Script states are kept by modifier id: each script its own.
            const std::uint64_t id = m_nextModifierId++;
            return RouteEdit(route.uniqueId,
                             std::string("Lua script with ") + kScriptNames[which] + (active ? " on" : " off") + " in " +
                                 where,
                             [=](Route& r) {
                                 Tavrin::Modifier& m = FindOrAdd(Chain(r, kind, port), Tavrin::ModifierType::Lua);
                                 m.uniqueId = id;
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
            return RouteEdit(route.uniqueId, text.str(), [=](Route& r) { r.processors.push_back(processor); });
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
            return RouteEdit(route.uniqueId, name + " gets new settings",
                             onProcessor([=](Route& r, std::size_t i) { r.processors[i].settings = settings; }));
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
        return {PortName(id) + " unplugged or plugged in" + PassText(passNow), [=](World& w) {
                    Port& port = *w.FindPort(id);
                    port.available = !port.available;
                    // A device that goes away takes what it was playing with it.
                    if (!port.available)
                        g_received.erase(id);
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
    if (silent && !world.Quiet())
        silent = false;
    faults = world.faults;
    World::TearDown();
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
        silent = world.Quiet();
    World::TearDown();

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
