/*
 * Draws ids for routes and ports, gives the outputs of a route their voice indices, and converts
 * triggers, routes and ports to and from JSON. The id functions share one generator, so seeding it
 * in a test affects every later draw from it. A voice index is either stored in the map or implied
 * by the output's position, and both the lookup and the search for a free index go through
 * OutputVoiceIndex so that they agree. The readers start from a default record, which supplies the
 * fallback values.
 */
#include "model/Route.h"

#include <algorithm>

#include "model/IdGenerator.h"
#include "model/JsonRead.h"

using Tavrin::JsonRead::json;
using Tavrin::JsonRead::ReadMember;
using Tavrin::JsonRead::WriteIdMap;

namespace {

// Route and port ids. Every engine command holds a default route, so ids are
// drawn on the MIDI receive threads, the worker and the main thread alike.
Tavrin::RandomIdGenerator& GetUniqueIdGenerator()
{
    // Built at first use, so a caller that runs during another file's static initialisation still
    // finds it constructed.
    static Tavrin::RandomIdGenerator generator; // thread-safe one-time creation
    return generator;
}

} // namespace

std::uint64_t GenerateUniqueId()
{
    return GetUniqueIdGenerator().Next();
}

namespace Tavrin {

void SeedUniqueIdGeneratorForTesting(std::uint64_t seed)
{
    GetUniqueIdGenerator().Seed(seed);
}

void ResetUniqueIdGeneratorForTesting()
{
    GetUniqueIdGenerator().Reseed();
}

// The position must be below the number of outputs, as it is not checked. A missing entry and a
// stored 0 both mean "no index chosen" and give the 1-based position: with outputs A and B and an
// empty map, B at position 1 gets 2.
std::size_t OutputVoiceIndex(const OutputRouting& routing, std::size_t position)
{
    const auto it = routing.outputVoiceIndices.find(routing.outputs[position]);
    if (it != routing.outputVoiceIndices.end() && it->second != 0)
        return it->second;
    return position + 1;
}

// Renews the ids of the modifiers in the route's own chain and in the chains per port, and those
// of the processors. The route's id and the port ids that key the maps stay as they are, so
// connections are not affected.
void AssignFreshChainIds(Route& route)
{
    const auto renew = [](std::vector<Modifier>& chain) {
        for (Modifier& modifier : chain)
            modifier.uniqueId = GenerateModifierUniqueId();
    };
    renew(route.modifiers);
    for (auto& [portId, chain] : route.inputModifiers)
        renew(chain);
    for (auto& [portId, chain] : route.outputModifiers)
        renew(chain);
    for (Processor& processor : route.processors)
        processor.uniqueId = GenerateModifierUniqueId();
}

void AddOutput(OutputRouting& routing, std::uint64_t portId)
{
    // A port listed twice would get two voice indices but only one map entry;
    // the route configuration window never offers an existing output anyway.
    if (std::find(routing.outputs.begin(), routing.outputs.end(), portId) != routing.outputs.end())
        return;

    routing.outputs.push_back(portId);
    // Only the outputs before the new one are compared. The new port's own position, or an old map
    // entry for it, therefore cannot block a candidate.
    const std::size_t earlier = routing.outputs.size() - 1;
    std::size_t candidate = 1;
    // Finds the lowest index no earlier output uses, counting implied ones too. If A has 1 and B
    // has 3, adding C finds 1 taken and 2 free, so C gets 2 and not its position 3.
    for (;;)
    {
        bool taken = false;
        for (std::size_t position = 0; position < earlier; ++position)
        {
            if (OutputVoiceIndex(routing, position) == candidate)
            {
                taken = true;
                break;
            }
        }
        if (!taken)
        {
            // Stored explicitly even when it equals the position, and replaces an old entry for
            // this port.
            routing.outputVoiceIndices[portId] = static_cast<std::uint8_t>(candidate);
            return;
        }
        ++candidate;
        // Bounds the search. With n earlier outputs at most n indices are taken, so one of the
        // candidates 1 to n + 1 is free and the loop ends above before this limit is passed.
        if (candidate > routing.outputs.size())
            return;
    }
}

} // namespace Tavrin

void to_json(json& j, const RouteTrigger& t)
{
    j = json::object();
    // The casts write both enums as plain numbers, so renumbering their values would change the
    // meaning of stored triggers.
    j["when"] = static_cast<std::uint8_t>(t.when);
    j["message"] = static_cast<std::uint8_t>(t.message);
    j["outputPortId"] = t.outputPortId;
    j["note"] = t.note;
    j["velocity"] = t.velocity;
    j["controller"] = t.controller;
    j["value"] = t.value;
    j["program"] = t.program;
}

void from_json(const json& j, RouteTrigger& t)
{
    const RouteTrigger d;
    if (j.is_null())
    {
        t = d;
        return;
    }
    ReadMember(j, "when", t.when, d.when);
    ReadMember(j, "message", t.message, d.message);
    ReadMember(j, "outputPortId", t.outputPortId, d.outputPortId);
    ReadMember(j, "note", t.note, d.note);
    ReadMember(j, "velocity", t.velocity, d.velocity);
    ReadMember(j, "controller", t.controller, d.controller);
    ReadMember(j, "value", t.value, d.value);
    ReadMember(j, "program", t.program, d.program);
}

void to_json(json& j, const Route& r)
{
    j = json::object();
    j["uniqueId"] = r.uniqueId;
    j["enabled"] = r.enabled;
    j["voiceSplitting"] = r.voiceSplitting;
    j["modifiersActive"] = r.modifiersActive;
    j["name"] = r.name;
    j["clockInputPortId"] = r.clockInputPortId;
    j["inputs"] = r.inputs;
    j["outputs"] = r.outputs;
    j["mutedInputs"] = r.mutedInputs;
    j["mutedOutputs"] = r.mutedOutputs;
    j["triggers"] = r.triggers;
    // Maps keyed by port id go through WriteIdMap and not the library's own map conversion, which
    // writes non-string keys as an array of pairs.
    j["outputVoiceIndices"] = WriteIdMap(r.outputVoiceIndices);
    j["processors"] = r.processors;
    j["modifiers"] = r.modifiers;
    j["inputModifiers"] = WriteIdMap(r.inputModifiers);
    j["outputModifiers"] = WriteIdMap(r.outputModifiers);
}

void from_json(const json& j, Route& r)
{
    // A null leaves nothing of the old route: every field comes from d, the id included.
    const Route d;
    if (j.is_null())
    {
        r = d;
        return;
    }
    ReadMember(j, "uniqueId", r.uniqueId, d.uniqueId);
    ReadMember(j, "enabled", r.enabled, d.enabled);
    ReadMember(j, "voiceSplitting", r.voiceSplitting, d.voiceSplitting);
    ReadMember(j, "modifiersActive", r.modifiersActive, d.modifiersActive);
    ReadMember(j, "name", r.name, d.name);
    ReadMember(j, "clockInputPortId", r.clockInputPortId, d.clockInputPortId);
    ReadMember(j, "inputs", r.inputs, d.inputs);
    ReadMember(j, "outputs", r.outputs, d.outputs);
    ReadMember(j, "mutedInputs", r.mutedInputs, d.mutedInputs);
    ReadMember(j, "mutedOutputs", r.mutedOutputs, d.mutedOutputs);
    ReadMember(j, "triggers", r.triggers, d.triggers);
    ReadMember(j, "outputVoiceIndices", r.outputVoiceIndices, d.outputVoiceIndices);
    ReadMember(j, "processors", r.processors, d.processors);
    ReadMember(j, "modifiers", r.modifiers, d.modifiers);
    ReadMember(j, "inputModifiers", r.inputModifiers, d.inputModifiers);
    ReadMember(j, "outputModifiers", r.outputModifiers, d.outputModifiers);
}

// The member names here must match those in from_json below, since a renamed one would no longer
// be found on reading.
void to_json(json& j, const Port& p)
{
    j = json::object();
    j["uniqueId"] = p.uniqueId;
    j["endpointName"] = p.endpointName;
    j["endpointId"] = p.endpointId;
    j["name"] = p.name;
    j["customName"] = p.customName;
    j["loopbackIndex"] = p.loopbackIndex;
    j["direction"] = p.direction;
    j["group"] = p.group;
    j["available"] = p.available;
    j["enabled"] = p.enabled;
}

void from_json(const json& j, Port& p)
{
    const Port d;
    if (j.is_null())
    {
        p = d;
        return;
    }
    ReadMember(j, "uniqueId", p.uniqueId, d.uniqueId);
    ReadMember(j, "endpointName", p.endpointName, d.endpointName);
    ReadMember(j, "endpointId", p.endpointId, d.endpointId);
    ReadMember(j, "name", p.name, d.name);
    ReadMember(j, "customName", p.customName, d.customName);
    ReadMember(j, "loopbackIndex", p.loopbackIndex, d.loopbackIndex);
    ReadMember(j, "direction", p.direction, d.direction);
    ReadMember(j, "group", p.group, d.group);
    ReadMember(j, "available", p.available, d.available);
    ReadMember(j, "enabled", p.enabled, d.enabled);
    // The endpoint hash and the incarnation are never stored: discovery sets
    // them again.
    p.endpointHash = d.endpointHash;
    // Set explicitly because the target may be a port already in use, whose old values would
    // otherwise survive the read.
    p.incarnation = d.incarnation;
}

