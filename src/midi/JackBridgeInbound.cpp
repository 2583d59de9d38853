// The inbound half of the JACK bridge after the process callback: the
// services thread drains the ring the callback fills and hands each port's
// events to the services, so received MIDI reaches the device layer with one
// thread switch (process callback -> services thread), not two.

#include "engine/BackendWorker.h"
#include "midi/JackBridgeState.h"
#include "midi/MidiServicesDevices.h"

#include <cstddef>
#include <limits>
#include <span>

namespace Midi::Jack::Detail
{

namespace
{
// How many messages the program's command queue can still take. Each
// message a received list carries becomes one command there (a system
// exclusive message once, when its last piece came), and a full queue drops
// what does not fit; while the queue is full the events wait in the ring
// (which holds many cycles' worth) for the worker to catch up. While the
// queue refuses everything (the worker stopping) there is nothing to wait
// for.
std::size_t CommandQueueRoom()
{
    if (!g_backendCommandsAccepting.load(std::memory_order_acquire))
        return std::numeric_limits<std::size_t>::max();
    return kBackendCommandQueueSize - g_backendCommands.ApproximateSize();
}

// Whether the words the parser emitted make a command: any message but a
// system exclusive piece that starts or continues a message.
bool MakesCommand(std::span<const std::uint32_t> words)
{
    if ((words[0] >> 28) != 3)
        return true;
    const std::uint32_t status = (words[0] >> 20) & 0xFu;
    return status == 0 || status == 3;
}

void FlushList(InboundTable& table, const InboundRoute& route)
{
    MidiServices::EventList* list = table.list.List();
    if (list->numPackets == 0)
        return;
    if (route.device)
        MidiServices::InjectEventList(route.target, list);
    else
        MidiServices::SendEventList(table.output, route.target, list);
    table.list.Clear();
}
} // namespace

InboundTable& GetInboundTable()
{
    // Never destroyed: the services thread may drain while the process ends.
    static InboundTable* table = new InboundTable;
    return *table;
}

bool DrainInbound()
{
    Shared& shared = GetShared();
    InboundTable& table = GetInboundTable();
    std::lock_guard lock(table.mutex);
    const std::size_t room = CommandQueueRoom();
    std::size_t taken = 0;
    bool leftBehind = false;
    JackEventRing::Event event;
    InboundRoute* current = nullptr;
    table.list.Clear();
    while (shared.inbound.Peek(event))
    {
        InboundRoute& route = table.routes[event.tag & 0xFFFFu];
        if (route.target != 0 && route.generation == (event.tag >> 16) &&
            shared.inbound.ReadPosition() >= route.firstPosition)
        {
            // The last event taken may carry more messages than there is
            // room for (a JACK event is one message but for running status).
            if (taken >= room)
            {
                leftBehind = true;
                break;
            }
            // The consecutive events of one port (a cycle's worth) go in one list.
            if (current != &route)
            {
                if (current != nullptr)
                    FlushList(table, *current);
                current = &route;
            }
            // One pointer captured: the handler fits in the function object
            // itself, so no event allocates.
            struct Target
            {
                InboundTable& table;
                InboundRoute& route;
                std::uint64_t time;
                std::size_t& taken;
            } target{table, route, event.time, taken};
            route.parser.Parse(event.bytes, [to = &target](std::span<const std::uint32_t> words) {
                if (MakesCommand(words))
                    ++to->taken;
                if (!to->table.list.Add(to->time, words))
                {
                    FlushList(to->table, to->route);
                    to->table.list.Add(to->time, words);
                }
            });
            shared.receivedEvents.fetch_add(1, std::memory_order_relaxed);
        }
        shared.inbound.Pop();
    }
    if (current != nullptr)
        FlushList(table, *current);
    return leftBehind;
}

} // namespace Midi::Jack::Detail
