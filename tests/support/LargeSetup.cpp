/*
 * Builds one large setup for tests from plain arithmetic on indexes, so two calls return the same
 * routes, ports and ids. Ports, routes and simulated devices share the same unique id numbers: a
 * route's port id, the port list in config.json and an added endpoint all come from one base plus
 * an index. Writing the files stores this setup as JSON, with the editor state keyed by route ids
 * that a separate call to build the routes gives again. Playing sends a fixed message pattern into
 * the added sources, so the devices must be added first.
 */
#include "support/LargeSetup.h"

#include <array>
#include <fstream>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

#include "midi/MidiServicesDevices.h"
#include "midi/MidiSession.h"

namespace TavrinTest::LargeSetup {

namespace {

constexpr std::int32_t kSourceUniqueIdBase = 0x5000;
constexpr std::int32_t kDestinationUniqueIdBase = 0x6000;
// Routes take base + i, processors base + index, modifiers base + i * 16 plus 0 to 3. The bases
// lie so far apart that no int index carries one range into the next.
constexpr std::uint64_t kRouteIdBase = 0x7A5E000000000000ull;
constexpr std::uint64_t kModifierIdBase = 0x7A5E100000000000ull;
constexpr std::uint64_t kProcessorIdBase = 0x7A5E200000000000ull;

constexpr std::array<const char*, 8> kRouteWords = {"Keys", "Pads", "Drums", "Bass", "Lead", "Strings", "Brass", "FX"};

// Routes take these in turn by i % 4, so routes 0, 4 and 8 get the first script and route 3 the
// default one.
constexpr std::array<const char*, 4> kScripts = {
    "-- black keys up a semitone\n"
    "function onNoteOn(note, velocity, channel, input_index)\n"
    "  if isBlackKey(note) then return note + 1, velocity, channel end\n"
    "  return note, velocity, channel\n"
    "end\n",
    "-- softer above middle C\n"
    "function onNoteOn(note, velocity, channel, input_index)\n"
    "  if note > 60 then velocity = velocity * 0.8 end\n"
    "  return note, velocity, channel\n"
    "end\n"
    "function onCC(cc_number, cc_value, channel, input_index)\n"
    "  return cc_number, cc_value, channel\n"
    "end\n",
    "-- mod wheel drives the velocity\n"
    "local depth = 0\n"
    "function onCC(cc_number, cc_value, channel, input_index)\n"
    "  if cc_number == 1 then depth = cc_value / 127 end\n"
    "  return cc_number, cc_value, channel\n"
    "end\n"
    "function onNoteOn(note, velocity, channel, input_index)\n"
    "  return note, math.max(1, velocity * (1 - depth * 0.5)), channel\n"
    "end\n",
    Tavrin::kDefaultModifierLuaScript,
};

// The number is written in decimal: source 0 has unique id 0x5000 and the key
// "coremidi:source:20480".
std::string DeviceKey(const char* kind, std::int32_t uniqueId)
{
    return std::string("coremidi:") + kind + ":" + std::to_string(uniqueId);
}

// Direction is 1 for sources and 2 for destinations; loopbackIndex is -1 for a device. The order
// of assignments matters: the id is made from the key and endpointName is copied from the name
// before either string is moved away.
Port MakePort(std::string key, std::string name, std::uint8_t direction, std::int32_t loopbackIndex)
{
    Port port;
    port.uniqueId = Midi::MakePortId(key, direction);
    port.endpointName = name;
    port.endpointId = std::move(key);
    port.name = std::move(name);
    port.loopbackIndex = loopbackIndex;
    port.direction = direction;
    port.available = false;
    port.enabled = true;
    return port;
}

// Must use the same key and direction as the matching entry in Ports(), or routes would name ports
// that config.json does not list.
std::uint64_t SourcePortId(int n)
{
    return Midi::MakePortId(DeviceKey("source", kSourceUniqueIdBase + n), 1);
}

std::uint64_t DestinationPortId(int n)
{
    return Midi::MakePortId(DeviceKey("destination", kDestinationUniqueIdBase + n), 2);
}

// Slots count from 0 but keys from 1: slot 0 gives "coremidi:loopback:1". Both directions share
// the key, so only the direction argument tells them apart.
std::uint64_t LoopbackPortId(int slot, std::uint8_t direction)
{
    return Midi::MakePortId("coremidi:loopback:" + std::to_string(slot + 1), direction);
}

Tavrin::Modifier MakeModifier(std::uint64_t id, std::uint32_t number, Tavrin::ModifierType type)
{
    Tavrin::Modifier modifier;
    modifier.uniqueId = id;
    modifier.number = number;
    modifier.type = type;
    return modifier;
}

// The index varies the settings: indexes 0, 1 and 2 get 8, 12 and 16 steps, and index 3 starts
// again at 8 but with 30 percent swing.
Tavrin::Processor MakeArpeggiator(int index, std::uint64_t sourcePortId)
{
    Tavrin::Processor processor;
    processor.uniqueId = kProcessorIdBase + static_cast<std::uint64_t>(index);
    processor.sourcePortId = sourcePortId;
    Tavrin::ArpeggiatorSettings& settings = processor.settings;
    settings.stepCount = 8 + 4 * static_cast<std::uint32_t>(index % 3);
    settings.mode = static_cast<Tavrin::ArpeggiatorMode>(index % 3);
    settings.swingPercent = static_cast<std::uint8_t>(10 * (index % 4));
    settings.octaveRepeats = static_cast<std::int8_t>(index % 3);
    // The step arrays need their storage before the loop below writes to them by index.
    settings.EnsureStepStorage(settings.stepCount);
    for (std::uint32_t step = 0; step < settings.stepCount; ++step) {
        // Offsets stay within 0 to 12 (steps 0 to 3 give 0, 5, 10, 2), gate lengths within 40 to
        // 99, and velocity offsets run -8, -4, 0, 4, 8. Step 6 is muted, and step 13 too where
        // there are 16 steps.
        settings.stepOffsets[step] = static_cast<std::int8_t>((step * 5) % 13);
        settings.stepGateLength[step] = static_cast<std::uint8_t>(40 + (step * 17) % 60);
        settings.stepVelocityOffsets[step] = static_cast<std::int8_t>(static_cast<int>(step % 5) * 4 - 8);
        settings.stepMuted[step] = step % 7 == 6;
    }
    if (index % 2 == 0) {
        Tavrin::ArpeggiatorCcLane lane;
        lane.controller = 74;
        lane.subdivisions = 4;
        settings.ccLanes.push_back(lane);
        Tavrin::ArpeggiatorCcLane pedal;
        pedal.controller = 64;
        pedal.subdivisions = 1;
        settings.ccLanes.push_back(pedal);
        // Called again because the lanes were added after the first call. The loop below goes by
        // the size it finds, and fills only the first lane: v = 14 gives 126, v = 15 wraps to 7.
        settings.EnsureStepStorage(settings.stepCount);
        for (std::size_t v = 0; v < settings.ccLanes[0].values.size(); ++v)
            settings.ccLanes[0].values[v] = static_cast<std::uint8_t>((v * 9) % 128);
    }
    return processor;
}

// A folder that cannot be made is not reported here directly: the file then fails to open, the
// stream stays in its failed state and the result is false.
bool WriteJsonFile(const std::filesystem::path& path, const nlohmann::json& json)
{
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << json.dump(2);
    return static_cast<bool>(out);
}

} // namespace

std::vector<Port> Ports()
{
    std::vector<Port> ports;
    for (int n = 0; n < kDeviceSourceCount; ++n)
        ports.push_back(MakePort(DeviceKey("source", kSourceUniqueIdBase + n), "Device In " + std::to_string(n + 1), 1,
                                 -1));
    for (int n = 0; n < kDeviceDestinationCount; ++n)
        ports.push_back(MakePort(DeviceKey("destination", kDestinationUniqueIdBase + n),
                                 "Device Out " + std::to_string(n + 1), 2, -1));
    // Each slot gives two ports, one per direction, with the same key and name.
    for (int slot = 0; slot < kLoopbackCount; ++slot)
        for (const std::uint8_t direction : {std::uint8_t{1}, std::uint8_t{2}})
            ports.push_back(MakePort("coremidi:loopback:" + std::to_string(slot + 1),
                                     "Tavrin Pro " + std::to_string(slot + 1), direction, slot));
    return ports;
}

// The conditions on i use different periods, so features meet in varying combinations. Callers
// rely on repeated calls giving equal ids in equal order.
std::vector<Route> Routes()
{
    std::vector<Route> routes;
    routes.reserve(kRouteCount);
    for (int i = 0; i < kRouteCount; ++i) {
        Route route;
        route.uniqueId = kRouteIdBase + static_cast<std::uint64_t>(i);
        route.name = std::string(kRouteWords[static_cast<std::size_t>(i) % kRouteWords.size()]) + " " +
                     std::to_string(i + 1);
        // Routes 12, 25, 38 and so on are disabled.
        route.enabled = i % 13 != 12;
        // The device source goes in first, because the transpose and arpeggiator parts below take
        // inputs.front() as their port.
        route.inputs.push_back(SourcePortId(i % kDeviceSourceCount));
        if (i % 4 == 0)
            route.inputs.push_back(LoopbackPortId(i % kLoopbackCount, 1));
        route.outputs.push_back(DestinationPortId(i % kDeviceDestinationCount));
        // The slot is one further than the input's, so with more than one loopback a route that
        // has both, such as route 0 or 12, does not send to the slot it reads.
        if (i % 3 == 0)
            route.outputs.push_back(LoopbackPortId((i + 1) % kLoopbackCount, 2));
        // Routes 5, 21, 37 and so on get a second device output. Route 21 is also a multiple of 3
        // and so ends with three outputs.
        if (i % 16 == 5) {
            route.voiceSplitting = 1;
            route.outputs.push_back(DestinationPortId((i + 7) % kDeviceDestinationCount));
        }

        // Sixteen ids are set aside per route and at most four are used: route 2 has base + 32 to
        // base + 35. A seventeenth modifier would run into the next route's ids.
        const std::uint64_t modifierBase = kModifierIdBase + static_cast<std::uint64_t>(i) * 16;
        Tavrin::Modifier velocity = MakeModifier(modifierBase, 1, Tavrin::ModifierType::Velocity);
        velocity.curveType = static_cast<Tavrin::CurveType>(i % Tavrin::kCurveTypeCount);
        // The points are reset for the type just chosen; a custom curve gets its six points only
        // after that, so the reset cannot undo the count.
        velocity.ResetCurvePoints(velocity.curveType);
        if (velocity.curveType == Tavrin::CurveType::Custom)
            velocity.SetCustomCurvePointCount(6);
        velocity.curveStrength = 0.25 + 0.05 * (i % 10);
        route.modifiers.push_back(velocity);

        Tavrin::Modifier second = MakeModifier(
            modifierBase + 1, 2, i % 2 == 0 ? Tavrin::ModifierType::ControllerCurve : Tavrin::ModifierType::Aftertouch);
        // Halving i first gives neighbours the same curve type: routes 0 and 1 get type 0, 2 and 3
        // type 1, 4 and 5 type 2, so both modifier kinds meet all three.
        second.curveType = static_cast<Tavrin::CurveType>((i / 2) % 3);
        route.modifiers.push_back(second);

        Tavrin::Modifier script = MakeModifier(modifierBase + 2, 3, Tavrin::ModifierType::Lua);
        script.luaScript = kScripts[static_cast<std::size_t>(i) % kScripts.size()];
        route.modifiers.push_back(script);

        // These modifiers belong to one input port, not to the whole route, and their numbering
        // starts at 1 again. Routes 3, 11, 19 are never multiples of 4, so that port is their only
        // input.
        if (i % 8 == 3) {
            Tavrin::Modifier transpose = MakeModifier(modifierBase + 3, 1, Tavrin::ModifierType::Transpose);
            transpose.transpose = 12;
            route.inputModifiers[route.inputs.front()].push_back(transpose);
        }
        if (i % 10 == 4) {
            RouteTrigger trigger;
            trigger.message = RouteTriggerMessage::ProgramChange;
            // The program is the route's own index, so routes 4, 14 and 24 answer to different
            // programs.
            trigger.program = static_cast<std::uint8_t>(i);
            route.triggers.push_back(trigger);
        }
        if (i < kArpeggiatorCount) {
            route.processors.push_back(MakeArpeggiator(i, route.inputs.front()));
            // One arpeggiator follows the clock of a loopback input.
            if (i == kArpeggiatorCount - 1)
                route.clockInputPortId = LoopbackPortId(0, 1);
        }
        routes.push_back(std::move(route));
    }
    return routes;
}

Tavrin::Settings Settings()
{
    Tavrin::Settings settings;
    settings.numEndpoints = kLoopbackCount;
    // Must be the name WriteFiles gives the route set file, without ".routes.json".
    settings.startupRoutePreset = kRouteSetName;
    settings.checkForUpdatesOnStartup = false;
    settings.hideWelcomeOnStartup = true;
    return settings;
}

// With too few routes only the window flags are set. The size check covers kArpeggiatorRoute
// alone, so the other two route indexes must not be larger than it.
EditorState EditorStateWithEveryWindow(const std::vector<Route>& routes)
{
    EditorState editor;
    editor.routingVisible = editor.visualizerVisible = editor.keyboardVisible = true;
    editor.globalScaleVisible = editor.remoteControlVisible = editor.logVisible = true;
    editor.portsVisible = editor.settingsVisible = true;
    editor.showInfoLogs = true;
    if (routes.size() > static_cast<std::size_t>(kArpeggiatorRoute)) {
        editor.routeStates[routes[kConfiguredRoute].uniqueId].configurationVisible = true;
        RouteState& chain = editor.routeStates[routes[kEditedChainRoute].uniqueId];
        chain.editorVisible = chain.modifierPreviewVisible = true;
        const Route& arpeggiated = routes[kArpeggiatorRoute];
        if (!arpeggiated.processors.empty())
            editor.routeStates[arpeggiated.uniqueId].processorEditors[arpeggiated.processors.front().uniqueId]
                .editorVisible = true;
        // The visualizer watches the same route whose chain editor is open.
        editor.visualizerMonitoring.routeUniqueId = routes[kEditedChainRoute].uniqueId;
    }
    return editor;
}

bool WriteFiles(const std::filesystem::path& appDir)
{
    return WriteFiles(appDir, Settings(), EditorStateWithEveryWindow(Routes()));
}

// The route set is written from Routes() whatever the arguments are, so per-route entries in the
// editor state match only if they use those ids.
bool WriteFiles(const std::filesystem::path& appDir, const Tavrin::Settings& settings, const EditorState& editor)
{
    const nlohmann::json routeSet = {
        {"routes", Routes()},
        {"globalScaleMask", 0x0AB5},
        {"globalScaleRoot", 0},
        {"internalClockBpm", 124},
        {"metadata", {{"group", "Live"}, {"icon", "sliders"}, {"color", {0.4, 0.6, 1.0}}}},
    };
    bool ok = WriteJsonFile(appDir / "settings.json", {{"settings", settings}});
    // The write stands left of && so that it runs even when an earlier one failed; all four files
    // are tried and one failure makes the result false.
    ok = WriteJsonFile(appDir / "config.json", {{"ports", Ports()}}) && ok;
    ok = WriteJsonFile(appDir / "editor.json", editor) && ok;
    ok = WriteJsonFile(appDir / "presets" / (std::string(kRouteSetName) + ".routes.json"), routeSet) && ok;
    return ok;
}

// Names and unique ids repeat those in Ports(), and the vectors keep index order: sources[0] is
// "Device In 1".
Devices AddDevices()
{
    Devices devices;
    for (int n = 0; n < kDeviceSourceCount; ++n) {
        MidiServices::EndpointRef source = 0;
        MidiServices::AddDeviceSource({"Device In " + std::to_string(n + 1), "", kSourceUniqueIdBase + n}, &source);
        devices.sources.push_back(source);
    }
    for (int n = 0; n < kDeviceDestinationCount; ++n) {
        MidiServices::EndpointRef destination = 0;
        // A handler that lets what is sent go, so nothing piles up.
        MidiServices::AddDeviceDestination({"Device Out " + std::to_string(n + 1), "", kDestinationUniqueIdBase + n},
                                           [](const MidiServices::EventList&, void*) {}, &destination);
        devices.destinations.push_back(destination);
    }
    return devices;
}

void Play(const Devices& devices, std::uint64_t step, int count)
{
    if (devices.sources.empty())
        return;
    for (int i = 0; i < count; ++i) {
        // Numbering runs on from step to step if count stays the same: with count 10, step 3 sends
        // messages 30 to 39.
        const std::uint64_t n = step * static_cast<std::uint64_t>(count) + static_cast<std::uint64_t>(i);
        // Channel, note and source all depend on n / 2, so a note-on at an even n and the note-off
        // at the next n match. With an odd count the note-off may come only in the next step.
        const std::uint32_t channel = static_cast<std::uint32_t>((n / 2) % 4);
        const std::uint32_t note = 36 + static_cast<std::uint32_t>((n / 2) * 7 % 60);
        std::uint32_t word = 0;
        switch (n % 10) {
        case 0: case 2: case 4: case 6:
            // Velocity lies within 20 to 126 and never reaches 0, which would make this a
            // note-off. Message 0 is 0x20902414 once the type bits are added: channel 0, note 36,
            // velocity 20.
            word = (0x90u | channel) << 16 | note << 8 | (20 + static_cast<std::uint32_t>(n * 13 % 107));
            break;
        case 1: case 3: case 5: case 7:
            word = (0x80u | channel) << 16 | note << 8 | 64;
            break;
        case 8:
            // Controller 64 and controller 1 take turns: n = 8 sends 64 with value 40, n = 18
            // sends 1 with value 90.
            word = (0xB0u | channel) << 16 | (n % 20 == 8 ? 64u : 1u) << 8 | static_cast<std::uint32_t>(n * 5 % 128);
            break;
        default:
            word = (0xD0u | channel) << 16 | static_cast<std::uint32_t>(n * 3 % 128) << 8;
            break;
        }
        word |= 0x20000000u; // a MIDI 1.0 channel-voice message in group 0
        // Raw storage for the list, aligned for the cast below; its size is passed on so that
        // adding the packet stays within it.
        alignas(8) std::array<std::uint8_t, 256> buffer{};
        auto* list = reinterpret_cast<MidiServices::EventList*>(buffer.data());
        MidiServices::EventPacket* packet = MidiServices::EventListInit(list, MidiServices::Protocol::Midi2);
        MidiServices::EventListAdd(list, buffer.size(), packet, 0, 1, &word);
        MidiServices::InjectEventList(devices.sources[(n / 2) % devices.sources.size()], list);
    }
}

} // namespace TavrinTest::LargeSetup
