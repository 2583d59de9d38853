/*
 * Keeps a fixed table of virtual MIDI endpoint pairs, one source and one destination per slot, in
 * step with the settings and the port list. A synchronizing pass works out each slot's name,
 * removes pairs that are surplus or renamed, and creates those that are wanted and absent. What
 * arrives at a destination goes into ProcessEventList under a source id hashed from the slot's
 * endpoint id. Each change to the table is followed by publishing the output snapshot and then
 * marking the ports invalidated.
 */
#include "midi/MidiLoopback.h"

#include "app/Log.h"
#include "app/ProgramState.h"
#include "midi/MidiInput.h"
#include "midi/MidiOutput.h"
#include "midi/MidiSession.h"
#include "midi/StringHash.h"
#include "model/Settings.h"

namespace Midi
{

// Indexed by slot, the same number a port carries as loopbackIndex; null means the slot has no
// endpoint pair.
std::array<std::shared_ptr<LoopbackEndpoint>, kMaxLoopbackEndpoints> g_loopbacks;

LoopbackEndpoint::LoopbackEndpoint(MidiServices::EndpointRef destinationRef, MidiServices::EndpointRef sourceRef,
                                   std::string endpointName, std::string endpointId)
    : destination(destinationRef), source(sourceRef), name(std::move(endpointName)), id(std::move(endpointId))
{
}

// Runs when the last shared_ptr to the pair goes, which may be later than its removal from the
// table.
LoopbackEndpoint::~LoopbackEndpoint()
{
    if (destination != 0)
        MidiServices::DisposeEndpoint(destination);
    if (source != 0)
        MidiServices::DisposeEndpoint(source);
}

namespace
{

std::string WantedLoopbackName(int slot)
{
    for (const Port& port : g_ports) {
        if (port.loopbackIndex == slot && !port.customName.empty())
            return port.customName;
    }
    return MakeDefaultLoopbackName(slot);
}

// Fills the slot only if both halves were made. After a failure it stays null, so the next
// synchronizing pass tries again.
void CreateLoopbackEndpoint(int slot, const std::string& name)
{
    // The services take UTF-8 names only; anything else cannot name an endpoint.
    if (!MidiServices::IsValidName(name))
        return;

    std::string id = MakeLoopbackEndpointId(slot);
    // Hashed before the id is moved into the endpoint below. The receive handler captures the
    // number by value, so it never reaches into the table or the endpoint object.
    const std::uint64_t sourceId = StringHash64(id);

    MidiServices::EndpointRef source = 0;
    MidiServices::EndpointRef destination = 0;
    const MidiServices::Status sourceStatus =
        MidiServices::CreateVirtualSource(g_client, name, MidiServices::Protocol::Midi2, &source);
    // Starts as the source's status, so a failed source also fails the check below without a
    // destination being tried.
    MidiServices::Status destinationStatus = sourceStatus;
    if (sourceStatus == MidiServices::kNoError) {
        destinationStatus = MidiServices::CreateVirtualDestination(
            g_client, name, MidiServices::Protocol::Midi2,
            [sourceId](const MidiServices::EventList& list, void*) { ProcessEventList(sourceId, &list); },
            &destination);
    }

    if (sourceStatus == MidiServices::kNoError && destinationStatus == MidiServices::kNoError && source != 0 &&
        destination != 0) {
        // Two consecutive ids per slot: slot 0 takes the base and base + 1, slot 1 takes base + 2
        // and base + 3. A refusal is only logged, and the pair is still used.
        const std::int32_t preferred = kPreferredLoopbackUniqueIdBase + 2 * slot;
        bool assigned = MidiServices::SetIntegerProperty(source, MidiServices::Property::UniqueId, preferred) ==
                        MidiServices::kNoError;
        if (assigned)
            assigned = MidiServices::SetIntegerProperty(destination, MidiServices::Property::UniqueId,
                                                        preferred + 1) == MidiServices::kNoError;
        if (!assigned)
            LogDebug("CoreMIDI could not assign the preferred identifier for " + name + ".");

        g_loopbacks[static_cast<std::size_t>(slot)] =
            std::make_shared<LoopbackEndpoint>(destination, source, name, std::move(id));
        PublishMacMidiOutputSnapshot();
        g_portsInvalidated.store(true, std::memory_order_release);
        LogDebug("Loopback endpoint " + name + " created successfully.");
        return;
    }

    // No LoopbackEndpoint owns the refs yet, so a half-made pair must be disposed of here.
    if (destination != 0)
        MidiServices::DisposeEndpoint(destination);
    if (source != 0)
        MidiServices::DisposeEndpoint(source);
    LogWarning("Failed to create loopback endpoint " + name + ".");
    LogDebug("Loopback endpoint " + name + " creation failed: source status " + std::to_string(sourceStatus) +
             ", destination status " + std::to_string(destinationStatus) + ".");
}

} // namespace

std::string MakeLoopbackEndpointId(int slot)
{
    // Built from the slot alone, so renaming keeps the id and its hash: slot 0 gives
    // "coremidi:loopback:1".
    return "coremidi:loopback:" + std::to_string(slot + 1);
}

std::string MakeDefaultLoopbackName(int slot)
{
    return "Tavrin Pro " + std::to_string(slot + 1);
}

void SynchronizeLoopbackEndpoints()
{
    std::array<std::string, kMaxLoopbackEndpoints> wantedNames;
    for (int slot = 0; slot < kMaxLoopbackEndpoints; ++slot)
        wantedNames[static_cast<std::size_t>(slot)] = WantedLoopbackName(slot);

    const std::int32_t count = g_settings.numEndpoints;

    for (int slot = 0; slot < kMaxLoopbackEndpoints; ++slot) {
        const std::string& wanted = wantedNames[static_cast<std::size_t>(slot)];
        if (const auto& loopback = g_loopbacks[static_cast<std::size_t>(slot)]) {
            // With a count of 2, slots 0 and 1 stay if their names still match. A new name means
            // removing the pair and creating another.
            if (slot < count && loopback->name == wanted)
                continue;
            RemoveLoopbackEndpoint(slot);
        }
        if (slot >= count)
            continue;
        CreateLoopbackEndpoint(slot, wanted);
    }

    g_portsInvalidated.store(true, std::memory_order_release);
}

// Does nothing for a slot that is out of range or already empty.
void RemoveLoopbackEndpoint(int slot)
{
    if (slot < 0 || slot >= kMaxLoopbackEndpoints)
        return;
    auto& loopback = g_loopbacks[static_cast<std::size_t>(slot)];
    if (!loopback)
        return;
    loopback.reset();
    PublishMacMidiOutputSnapshot();
    g_portsInvalidated.store(true, std::memory_order_release);
}

} // namespace Midi
