#pragma once

// Route and port records: where MIDI goes. A route takes the messages of
// some input ports, runs them through modifier lists and processors, and
// sends them to some output ports (its output side is Tavrin::OutputRouting).
// All records are plain values, copied whole into snapshots, undo entries and
// engine commands; their JSON forms are the bodies of route files and of
// "config.json".

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/Modifier.h"
#include "model/Processor.h"

// Next id of the generator shared by routes and ports (MT19937-64 seeded once
// from the system random device; safe to call from any thread, since every
// engine command builds a default route on whichever thread creates it).
std::uint64_t GenerateUniqueId();

namespace Tavrin {

// Test hooks for GenerateUniqueId: restart it from a fixed seed, or from the
// random device as on first use.
void SeedUniqueIdGeneratorForTesting(std::uint64_t seed);
void ResetUniqueIdGeneratorForTesting();

// The output side of a route.
struct OutputRouting
{
    // 0 off, 1 bottom up, 2 top down; other values are kept as stored.
    std::uint8_t voiceSplitting = 0;
    std::vector<std::uint64_t> outputs;
    std::vector<std::uint64_t> mutedOutputs;
    // Voice index of an output; no entry (or 0) means its 1-based position.
    std::unordered_map<std::uint64_t, std::uint8_t> outputVoiceIndices;
    std::unordered_map<std::uint64_t, std::vector<Modifier>> outputModifiers;

    bool operator==(const OutputRouting&) const = default;
};

// Appends the port to the outputs (unless it is one already) and gives it the
// lowest voice index from 1 upward that no earlier output has.
void AddOutput(OutputRouting& routing, std::uint64_t portId);

// The voice index of the output at `position` (0-based) of `routing.outputs`.
std::size_t OutputVoiceIndex(const OutputRouting& routing, std::size_t position);

} // namespace Tavrin

enum class RouteTriggerWhen : std::uint8_t
{
    PresetLoad = 0,
};

enum class RouteTriggerMessage : std::uint8_t
{
    NoteOn = 0,
    ControlChange = 1,
    ProgramChange = 2,
};

// A message a route sends to its outputs when a route set is loaded. Data
// bytes are stored unclamped; the sender clamps them.
struct RouteTrigger
{
    RouteTriggerWhen when = RouteTriggerWhen::PresetLoad;
    RouteTriggerMessage message = RouteTriggerMessage::NoteOn;
    std::uint64_t outputPortId = ~std::uint64_t{0}; // -1 = every output
    std::uint8_t note = 60;
    std::uint8_t velocity = 100;
    std::uint8_t controller = 1;
    std::uint8_t value = 127;
    std::uint8_t program = 0;

    bool operator==(const RouteTrigger&) const = default;
};

struct Route : Tavrin::OutputRouting
{
    std::uint64_t uniqueId = GenerateUniqueId();
    bool enabled = true;
    bool modifiersActive = true;
    std::string name = "My Route";
    std::uint64_t clockInputPortId = ~std::uint64_t{0}; // -1 = internal tempo
    std::vector<std::uint64_t> inputs;
    std::vector<std::uint64_t> mutedInputs;
    std::vector<RouteTrigger> triggers;
    std::vector<Tavrin::Processor> processors;
    std::vector<Tavrin::Modifier> modifiers;
    std::unordered_map<std::uint64_t, std::vector<Tavrin::Modifier>> inputModifiers;

    bool operator==(const Route&) const = default;
};

// One known MIDI port: a system source or destination, one side of a
// loopback endpoint, or the on-screen keyboard input (id -2).
struct Port
{
    std::uint64_t uniqueId = GenerateUniqueId();
    std::string endpointName;
    std::string endpointId;
    std::uint64_t endpointHash = ~std::uint64_t{0}; // never written to JSON
    std::string name;
    std::string customName;
    std::int32_t loopbackIndex = -1;
    std::uint8_t direction = 255; // 0 both ways, 1 input, 2 output, 255 not yet set
    std::uint8_t group = 255;     // 255 = any group / keep the group
    bool available = false;
    bool enabled = false;
    // Never written to JSON. Which appearance of a system source this is in
    // the running program: the host time at which discovery found the source
    // under its endpoint, renewed each time a scan finds it under another
    // endpoint than the scan before did (it went and came back, maybe between
    // two scans); later appearances have larger numbers. Every message
    // received from the source carries the one it was connected under. 0:
    // none yet, and for the program's own inputs.
    std::uint64_t incarnation = 0;

    bool operator==(const Port&) const = default;
};

void to_json(nlohmann::json& j, const RouteTrigger& trigger);
void from_json(const nlohmann::json& j, RouteTrigger& trigger);
void to_json(nlohmann::json& j, const Route& route);
void from_json(const nlohmann::json& j, Route& route);
void to_json(nlohmann::json& j, const Port& port);
void from_json(const nlohmann::json& j, Port& port);

namespace Tavrin {

// Gives every modifier of the route's own chain, of each input-port chain and
// of each output-port chain, and every processor, a new id from
// GenerateModifierUniqueId. A copied route (a duplicate, a loaded single-route
// preset) must not share these ids with its source: editor windows, preview
// windows and arpeggiator step highlights are keyed by them.
void AssignFreshChainIds(Route& route);

// What a port's direction lets it be in a route. A port of direction 0 works
// both ways: the windows offer it as an input and as an output, and the
// engine must then take messages from it and send messages to it alike. One
// rule for both, so a port the user can pick is never one the engine skips.
inline bool IsInputDirection(std::uint8_t direction)
{
    return direction == 0 || direction == 1;
}
inline bool IsOutputDirection(std::uint8_t direction)
{
    return direction == 0 || direction == 2;
}

} // namespace Tavrin
