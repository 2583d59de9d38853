// Clients, ports, virtual endpoints, connections, properties and sending of
// the in-process MIDI services.

#include "midi/MidiServicesState.h"

#include <algorithm>

namespace MidiServices
{

using namespace Detail;

namespace
{
bool IsEndpoint(const Object& object)
{
    return object.type == ObjectType::Source || object.type == ObjectType::Destination;
}

// The checks and fields shared by every object a client creates, with the
// hub locked: a planned failure, the out pointer, the name and the client.
Status BeginOwnedObject(Hub& hub, ClientRef client, std::string_view name, ObjectType type, Protocol protocol,
                        const void* out, Call call, Object& object)
{
    // The planned failure is tested before the arguments, so a test that planned one gets it even
    // from a call whose other arguments are bad.
    Status failure;
    if (TakeFailure(hub, call, &failure))
        return failure;
    // `out` is only tested for null here; the caller stores the new reference through its own
    // typed pointer once the object is in the hub.
    if (out == nullptr || !IsValidName(name))
        return kInvalidParameter;
    if (FindOfType(hub, client, ObjectType::Client) == nullptr)
        return kInvalidObject;
    object.type = type;
    object.owner = client;
    // The view may not outlive the call, so the object keeps a string of its own.
    object.name = std::string(name);
    object.displayName = object.name;
    object.protocol = protocol;
    return kNoError;
}

// The lock is held from the client check to the insertion, so the client cannot be disposed in
// between and leave a port without an owner. The port is built in a local object: when a check
// fails, neither the hub nor `outPort` has been touched.
Status CreatePort(ClientRef client, std::string_view name, ObjectType type, Protocol protocol, ReceiveHandler handler,
                  PortRef* outPort, Call call)
{
    auto& hub = GetHub();
    std::lock_guard lock(hub.mutex);
    Object port;
    if (const Status status = BeginOwnedObject(hub, client, name, type, protocol, outPort, call, port);
        status != kNoError)
        return status;
    // Only input ports receive, so an output port keeps a null sink. The disposal paths collect
    // that null along with the others.
    if (type == ObjectType::InputPort)
        port.sink = std::make_shared<Sink>(Sink{std::move(handler), {}, true});
    *outPort = AddObject(hub, std::move(port));
    return kNoError;
}

// Works like CreatePort, but the object also gets a unique id and the clients are told of it. The
// handler is used for a destination only; a source sends and keeps a null sink.
Status CreateVirtualEndpoint(ClientRef client, std::string_view name, ObjectType type, Protocol protocol,
                             ReceiveHandler handler, EndpointRef* outEndpoint, Call call)
{
    auto& hub = GetHub();
    std::lock_guard lock(hub.mutex);
    Object endpoint;
    if (const Status status = BeginOwnedObject(hub, client, name, type, protocol, outEndpoint, call, endpoint);
        status != kNoError)
        return status;
    // The id is chosen under the same lock that covers the insertion, so two endpoints created at
    // once cannot be given the same one.
    endpoint.uniqueId = NextFreeUniqueId(hub);
    if (type == ObjectType::Destination)
        endpoint.sink = std::make_shared<Sink>(Sink{std::move(handler), {}, true});
    const ObjectRef ref = AddObject(hub, std::move(endpoint));
    *outEndpoint = ref;
    // Queued only after the object is in the hub and the caller's reference is set. An addition
    // concerns no particular property; Name merely fills the argument.
    NotifyClients(hub, NotificationKind::ObjectAdded, ref, type, Property::Name);
    return kNoError;
}

// Removes an endpoint with the hub locked; its sink is collected for the
// caller to retire.
void EraseEndpoint(Hub& hub, ObjectRef ref, std::vector<std::shared_ptr<Sink>>& sinks)
{
    // The reference must be present: the iterator is used unchecked. The type is copied because
    // the notification needs it after the entry is gone.
    auto it = hub.objects.find(ref);
    const ObjectType type = it->second.type;
    // Connections are kept in the input ports and name sources only, so nothing has to be dropped
    // for a destination.
    if (type == ObjectType::Source)
        DropConnectionsTo(hub, ref);
    // This extra reference keeps the handler from being destroyed by the erase, while the hub is
    // still locked.
    sinks.push_back(it->second.sink);
    hub.objects.erase(it);
    NotifyClients(hub, NotificationKind::ObjectRemoved, ref, type, Property::Name);
}

// The count holds only until the lock is released. A caller that loops up to it must expect
// EndpointAt to return 0 if an endpoint goes meanwhile.
std::size_t CountEndpoints(ObjectType type)
{
    auto& hub = GetHub();
    std::lock_guard lock(hub.mutex);
    return static_cast<std::size_t>(std::count_if(hub.objects.begin(), hub.objects.end(),
                                                  [type](const auto& entry) { return entry.second.type == type; }));
}

// The index counts objects of this type only, in reference order. With a client, source A, a
// destination and source B in the map, source index 1 skips the client, drops to 0 at A, skips the
// destination and returns B. An index past the end gives 0, and positions shift when an earlier
// endpoint is removed.
EndpointRef EndpointAt(ObjectType type, std::size_t index)
{
    auto& hub = GetHub();
    std::lock_guard lock(hub.mutex);
    for (const auto& [ref, object] : hub.objects)
    {
        if (object.type != type)
            continue;
        if (index == 0)
            return ref;
        --index;
    }
    return 0;
}
} // namespace

// Accepts well-formed UTF-8 without a zero byte, decoding each character to check its range. An
// empty name passes.
bool IsValidName(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size())
    {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead == 0)
            return false;
        std::size_t length;
        std::uint32_t codePoint;
        if (lead < 0x80)
        {
            ++i;
            continue;
        }
        // The high bits of the lead byte give the sequence length, the low bits the first part of
        // the code point: 0xC3 means two bytes and contributes 3. A continuation byte (0x80 to
        // 0xBF) or 0xF8 and above cannot start a character and fails below.
        if ((lead & 0xE0) == 0xC0)
        {
            length = 2;
            codePoint = lead & 0x1Fu;
        }
        else if ((lead & 0xF0) == 0xE0)
        {
            length = 3;
            codePoint = lead & 0x0Fu;
        }
        else if ((lead & 0xF8) == 0xF0)
        {
            length = 4;
            codePoint = lead & 0x07u;
        }
        else
            return false;
        // Keeps the loop below from reading past the end when the text stops in mid-character.
        if (text.size() - i < length)
            return false;
        for (std::size_t k = 1; k < length; ++k)
        {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            // Each continuation byte adds six bits: 0xC3 0xA9 gives (3 << 6) | 0x29 = 0xE9.
            codePoint = (codePoint << 6) | (next & 0x3Fu);
        }
        // Indexed by length; the first two entries only pad the table. A value below the minimum
        // was encoded longer than needed: 0xC0 0x80 decodes to 0, under 0x80, and is refused, so a
        // zero cannot get in as two bytes. Surrogates and values above 0x10FFFF are refused too.
        constexpr std::uint32_t kSmallest[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (codePoint < kSmallest[length] || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

// Makes its own checks instead of using BeginOwnedObject, since a client has no owner to look up.
// Its `owner` stays 0, and its sink carries a notification handler only.
Status CreateClient(std::string_view name, NotificationHandler handler, ClientRef* outClient)
{
    auto& hub = GetHub();
    std::lock_guard lock(hub.mutex);
    Status failure;
    if (TakeFailure(hub, Call::CreateClient, &failure))
        return failure;
    if (outClient == nullptr || !IsValidName(name))
        return kInvalidParameter;
    Object client;
    client.type = ObjectType::Client;
    client.name = std::string(name);
    client.displayName = client.name;
    client.sink = std::make_shared<Sink>(Sink{{}, std::move(handler), true});
    *outClient = AddObject(hub, std::move(client));
    return kNoError;
}

Status DisposeClient(ClientRef client)
{
    std::vector<std::shared_ptr<Sink>> sinks; // destroyed after the lock is released
    auto& hub = GetHub();
    std::unique_lock lock(hub.mutex);
    Object* object = FindOfType(hub, client, ObjectType::Client);
    if (object == nullptr)
        return kInvalidObject;
    // The client hears nothing of its own teardown.
    object->sink->alive = false;
    sinks.push_back(object->sink);

    // The references are gathered first because erasing entries inside the loop over the map would
    // invalidate its iterator.
    std::vector<ObjectRef> owned;
    for (const auto& [ref, other] : hub.objects)
        if (other.owner == client)
            owned.push_back(ref);
    for (ObjectRef ref : owned)
    {
        Object& other = hub.objects.at(ref);
        // Endpoints take the longer way so that connections to them are dropped and the other
        // clients are notified; ports go without a notification.
        if (IsEndpoint(other))
        {
            EraseEndpoint(hub, ref, sinks);
            continue;
        }
        sinks.push_back(other.sink);
        hub.objects.erase(ref);
    }
    hub.objects.erase(client);
    // Comes last, when the objects are out of the map and no new send can find their sinks. The
    // lock is passed by reference because a delivery under way may have to be waited for.
    RetireSinks(hub, lock, sinks);
    return kNoError;
}

Status CreateInputPort(ClientRef client, std::string_view name, Protocol protocol, ReceiveHandler handler,
                       PortRef* outPort)
{
    return CreatePort(client, name, ObjectType::InputPort, protocol, std::move(handler), outPort,
                      Call::CreateInputPort);
}

Status CreateOutputPort(ClientRef client, std::string_view name, PortRef* outPort)
{
    // An output port has no receive handler, and since the caller names no protocol it is recorded
    // as Midi2.
    return CreatePort(client, name, ObjectType::OutputPort, Protocol::Midi2, {}, outPort, Call::CreateOutputPort);
}

Status ConnectSource(PortRef inputPort, EndpointRef source, void* connectionRef)
{
    auto& hub = GetHub();
    std::lock_guard lock(hub.mutex);
    Status failure;
    if (TakeFailure(hub, Call::ConnectSource, &failure))
        return failure;
    Object* port = FindOfType(hub, inputPort, ObjectType::InputPort);
    if (port == nullptr || FindOfType(hub, source, ObjectType::Source) == nullptr)
        return kInvalidObject;
    // Connecting the same source again replaces the reference value instead of adding an entry, so
    // a port holds at most one connection per source.
    for (auto& connection : port->connections)
    {
        if (connection.first == source)
        {
            connection.second = connectionRef;
            return kNoError;
        }
    }
    port->connections.emplace_back(source, connectionRef);
    return kNoError;
}

// Only the port has to exist. A source that is unknown or was never connected gives kNotConnected,
// not kInvalidObject.
Status DisconnectSource(PortRef inputPort, EndpointRef source)
{
    auto& hub = GetHub();
    std::lock_guard lock(hub.mutex);
    Object* port = FindOfType(hub, inputPort, ObjectType::InputPort);
    if (port == nullptr)
        return kInvalidObject;
    auto& connections = port->connections;
    const auto it = std::find_if(connections.begin(), connections.end(),
                                 [source](const auto& connection) { return connection.first == source; });
    if (it == connections.end())
        return kNotConnected;
    connections.erase(it);
    return kNoError;
}

// Each call replaces the port's earlier declaration. An empty list still counts as one: it says
// that no destination is in use. The ids are not checked against existing endpoints.
Status DeclareDestinationsInUse(PortRef outputPort, std::vector<std::int32_t> uniqueIds)
{
    auto& hub = GetHub();
    std::lock_guard lock(hub.mutex);
    Object* port = FindOfType(hub, outputPort, ObjectType::OutputPort);
    if (port == nullptr)
        return kInvalidObject;
    // `std::unique` drops only adjacent duplicates, hence the sort: {7, 3, 7} becomes {3, 7}.
    std::sort(uniqueIds.begin(), uniqueIds.end());
    uniqueIds.erase(std::unique(uniqueIds.begin(), uniqueIds.end()), uniqueIds.end());
    port->declaresDestinations = true;
    port->destinationsInUse = std::move(uniqueIds);
    return kNoError;
}

// Handles both kinds of port, so it looks the object up without a type and tests the type itself.
// An input port's connections are stored in the port and vanish with it.
Status DisposePort(PortRef port)
{
    std::vector<std::shared_ptr<Sink>> sinks;
    auto& hub = GetHub();
    std::unique_lock lock(hub.mutex);
    Object* object = Find(hub, port);
    if (object == nullptr || (object->type != ObjectType::InputPort && object->type != ObjectType::OutputPort))
        return kInvalidObject;
    // Taken before the erase, which leaves `object` dangling.
    sinks.push_back(object->sink);
    hub.objects.erase(port);
    RetireSinks(hub, lock, sinks);
    return kNoError;
}

std::size_t GetNumberOfSources()
{
    return CountEndpoints(ObjectType::Source);
}

EndpointRef GetSource(std::size_t index)
{
    return EndpointAt(ObjectType::Source, index);
}

std::size_t GetNumberOfDestinations()
{
    return CountEndpoints(ObjectType::Destination);
}

EndpointRef GetDestination(std::size_t index)
{
    return EndpointAt(ObjectType::Destination, index);
}

namespace
{

// The checks shared by the property readers, with the hub locked: a planned
// failure, the out pointer and the object.
Status FindReadObject(Hub& hub, Call call, ObjectRef object, const void* out, const Object*& found)
{
    Status failure;
    if (TakeFailure(hub, call, &failure))
        return failure;
    if (out == nullptr)
        return kInvalidParameter;
    // Points into the hub's map, so the caller may use it only while it holds the lock.
    found = Find(hub, object);
    if (found == nullptr)
        return kInvalidObject;
    return kNoError;
}

} // namespace

Status GetIntegerProperty(ObjectRef object, Property property, std::int32_t* outValue)
{
    auto& hub = GetHub();
    std::lock_guard lock(hub.mutex);
    const Object* found = nullptr;
    if (const Status status = FindReadObject(hub, Call::GetIntegerProperty, object, outValue, found);
        status != kNoError)
        return status;
    // The unique id is the one integer property, and only endpoints have it; clients and ports
    // answer kUnknownProperty.
    if (property != Property::UniqueId || !IsEndpoint(*found))
        return kUnknownProperty;
    *outValue = found->uniqueId;
    return kNoError;
}

// Both names can be read from every kind of object. On failure the caller's string is left as it
// was.
Status GetStringProperty(ObjectRef object, Property property, std::string* outValue)
{
    auto& hub = GetHub();
    std::lock_guard lock(hub.mutex);
    const Object* found = nullptr;
    if (const Status status = FindReadObject(hub, Call::GetStringProperty, object, outValue, found);
        status != kNoError)
        return status;
    if (property == Property::Name)
        *outValue = found->name;
    else if (property == Property::DisplayName)
        *outValue = found->displayName;
    else
        return kUnknownProperty;
    return kNoError;
}

Status SetIntegerProperty(ObjectRef object, Property property, std::int32_t value)
{
    auto& hub = GetHub();
    std::lock_guard lock(hub.mutex);
    Status failure;
    if (TakeFailure(hub, Call::SetIntegerProperty, &failure))
        return failure;
    Object* found = Find(hub, object);
    if (found == nullptr)
        return kInvalidObject;
    if (property != Property::UniqueId || !IsEndpoint(*found))
        return kUnknownProperty;
    if (found->device)
        return kNotPermitted;
    // 0 is the value of objects that have no unique id, so an endpoint cannot take it.
    if (value == 0)
        return kInvalidParameter;
    // The endpoint itself is left out of the search, so setting the id it already has succeeds,
    // and the test below then sends no notification.
    if (IsUniqueIdTaken(hub, value, object))
        return kIdNotUnique;
    if (found->uniqueId != value)
    {
        found->uniqueId = value;
        NotifyClients(hub, NotificationKind::PropertyChanged, object, found->type, Property::UniqueId);
    }
    return kNoError;
}

Status CreateVirtualSource(ClientRef client, std::string_view name, Protocol protocol, EndpointRef* outSource)
{
    return CreateVirtualEndpoint(client, name, ObjectType::Source, protocol, {}, outSource, Call::CreateVirtualSource);
}

Status CreateVirtualDestination(ClientRef client, std::string_view name, Protocol protocol, ReceiveHandler handler,
                                EndpointRef* outDestination)
{
    return CreateVirtualEndpoint(client, name, ObjectType::Destination, protocol, std::move(handler), outDestination,
                                 Call::CreateVirtualDestination);
}

Status DisposeEndpoint(EndpointRef endpoint)
{
    std::vector<std::shared_ptr<Sink>> sinks;
    auto& hub = GetHub();
    std::unique_lock lock(hub.mutex);
    const Object* found = Find(hub, endpoint);
    if (found == nullptr || !IsEndpoint(*found))
        return kInvalidObject;
    // Device endpoints belong to no client and cannot be disposed of through this call.
    if (found->device)
        return kNotPermitted;
    // `found` points to the erased entry from here on and must not be used.
    EraseEndpoint(hub, endpoint, sinks);
    RetireSinks(hub, lock, sinks);
    return kNoError;
}

Status SendEventList(PortRef outputPort, EndpointRef destination, const EventList* list)
{
    // The copy is made before locking: it is the only allocation of a send.
    const ListCopy copy = CopyList(list);
    auto& hub = GetHub();
    // The lambda's scope sets the order of the ending, on error returns too: the lock is released
    // first, then `wake` wakes the service thread, and only then do the direct deliveries run.
    const Status status = [&] {
        const WakeAfterUnlock wake(hub);
        std::lock_guard lock(hub.mutex);
        Status failure;
        if (TakeFailure(hub, Call::SendEventList, &failure))
            return failure;
        if (FindOfType(hub, outputPort, ObjectType::OutputPort) == nullptr)
            return kInvalidObject;
        Object* target = FindOfType(hub, destination, ObjectType::Destination);
        if (target == nullptr)
            return kInvalidObject;
        // A malformed list gives an empty copy, reported only after the planned failure and both
        // references have been checked.
        if (!copy)
            return kInvalidParameter;
        DeliverToDestination(hub, *target, list, copy);
        return kNoError;
    }();
    // Must stay outside the lock: handlers run on this thread here, and one that called back into
    // the services would block on the mutex its own thread held.
    RunDirectDeliveries(hub);
    return status;
}

// The opposite direction of SendEventList: a client's virtual source emits the list to the input
// ports connected to it. The order of copy, lock, wake-up and direct deliveries is the same.
Status ReceivedEventList(EndpointRef virtualSource, const EventList* list)
{
    const ListCopy copy = CopyList(list);
    auto& hub = GetHub();
    const Status status = [&] {
        const WakeAfterUnlock wake(hub);
        std::lock_guard lock(hub.mutex);
        Status failure;
        if (TakeFailure(hub, Call::ReceivedEventList, &failure))
            return failure;
        const Object* source = FindOfType(hub, virtualSource, ObjectType::Source);
        if (source == nullptr)
            return kInvalidObject;
        if (source->device)
            return kNotPermitted;
        if (!copy)
            return kInvalidParameter;
        // Nothing comes back from the delivery, so the status does not tell whether a port was
        // connected.
        DeliverFromSource(hub, virtualSource, copy);
        return kNoError;
    }();
    RunDirectDeliveries(hub);
    return status;
}

} // namespace MidiServices
