#pragma once

// The system MIDI services of this program: an in-process hub that the device
// layer talks to. Clients own input ports, output ports and virtual
// endpoints; outside "device" endpoints are added through
// MidiServicesDevices.h (by tests, or by a bridge to real MIDI). Every call
// returns a status (0 = success) and may be made from any thread.
//
// Receive handlers and notification handlers run on the service thread of the
// hub, one at a time and never while the hub holds its own lock, so a handler
// may call back into the services. Disposing a port, an endpoint or a client
// waits for a delivery to it that is under way (unless called from that very
// delivery) and drops the ones not yet started.

#include "midi/MidiServicesEventList.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace MidiServices
{

using ObjectRef = std::uint32_t; // 0 = none
using ClientRef = ObjectRef;
using PortRef = ObjectRef;
using EndpointRef = ObjectRef;
using Status = std::int32_t;

inline constexpr Status kNoError = 0;
inline constexpr Status kInvalidObject = -201;    // unknown or disposed reference, or an object of the wrong kind
inline constexpr Status kInvalidParameter = -202; // missing output, name that is not valid UTF-8, malformed list
inline constexpr Status kNotConnected = -203;     // disconnecting a source that is not connected
inline constexpr Status kIdNotUnique = -204;      // the unique id belongs to another live endpoint
inline constexpr Status kUnknownProperty = -205;  // the object has no such property
inline constexpr Status kNotPermitted = -206;     // e.g. a client disposing or renumbering a device endpoint

enum class Property
{
    UniqueId,    // integer: signed 32-bit, non-zero, unique among live endpoints
    Name,        // string
    DisplayName, // string; may be empty for device endpoints
};

enum class ObjectType
{
    Client,
    InputPort,
    OutputPort,
    Source,
    Destination,
};

enum class NotificationKind
{
    ObjectAdded,
    ObjectRemoved,
    PropertyChanged,
    SetupChanged, // follows every added, removed or changed endpoint
};

struct Notification
{
    NotificationKind kind = NotificationKind::SetupChanged;
    ObjectRef object = 0;                      // 0 for SetupChanged
    ObjectType objectType = ObjectType::Source; // meaningful when object is not 0
    Property property = Property::Name;         // for PropertyChanged
};

using NotificationHandler = std::function<void(const Notification&)>;
// `connectionRef` is the value given to ConnectSource for the source the list
// came from; it is null for lists sent to a virtual destination.
using ReceiveHandler = std::function<void(const EventList& list, void* connectionRef)>;

// Names must be valid UTF-8 without zero bytes; callers check a text with
// this before they name an object after it.
bool IsValidName(std::string_view text);

// --- Session -----------------------------------------------------------------
// Every client's handler gets every setup change of the hub, its own included.
Status CreateClient(std::string_view name, NotificationHandler handler, ClientRef* outClient);
// Disposes the client's ports and virtual endpoints as well.
Status DisposeClient(ClientRef client);

// --- Ports -------------------------------------------------------------------
Status CreateInputPort(ClientRef client, std::string_view name, Protocol protocol, ReceiveHandler handler,
                       PortRef* outPort);
Status CreateOutputPort(ClientRef client, std::string_view name, PortRef* outPort);
// Connecting a source again only replaces its reference value.
Status ConnectSource(PortRef inputPort, EndpointRef source, void* connectionRef);
Status DisconnectSource(PortRef inputPort, EndpointRef source);
// The destinations, by unique id, that an output port's user chose to send
// to, whether they are there now or not (replaces what the port declared
// before). A bridge to another sound server connects only those; while no
// port has declared any, it connects a destination once it is sent to.
Status DeclareDestinationsInUse(PortRef outputPort, std::vector<std::int32_t> uniqueIds);
Status DisposePort(PortRef port);

// --- Discovery (devices and every client's virtual endpoints, oldest first) ---
std::size_t GetNumberOfSources();
EndpointRef GetSource(std::size_t index); // 0 when out of range
std::size_t GetNumberOfDestinations();
EndpointRef GetDestination(std::size_t index);

// --- Properties --------------------------------------------------------------
Status GetIntegerProperty(ObjectRef object, Property property, std::int32_t* outValue);
Status GetStringProperty(ObjectRef object, Property property, std::string* outValue);
// Only the unique id of a client's own virtual endpoint can be set; a value
// that is 0 or held by another live endpoint is refused.
Status SetIntegerProperty(ObjectRef object, Property property, std::int32_t value);

// --- Virtual endpoints -------------------------------------------------------
Status CreateVirtualSource(ClientRef client, std::string_view name, Protocol protocol, EndpointRef* outSource);
Status CreateVirtualDestination(ClientRef client, std::string_view name, Protocol protocol, ReceiveHandler handler,
                                EndpointRef* outDestination);
Status DisposeEndpoint(EndpointRef endpoint);

// --- Sending -----------------------------------------------------------------
// Delivers the list to `destination` through an output port. Lists are
// handed on at once with their time stamps (0 = now) and their words as they
// are; the receiver schedules by the time stamps.
Status SendEventList(PortRef outputPort, EndpointRef destination, const EventList* list);
// Emits the list from a client's virtual source to every input port
// connected to it.
Status ReceivedEventList(EndpointRef virtualSource, const EventList* list);

// --- Host clock --------------------------------------------------------------
// Host time in ticks: nanoseconds = ticks x numerator / denominator. The real
// clock is CLOCK_MONOTONIC with the time base 1/1.
struct HostTimeBase
{
    std::uint32_t numerator = 1;
    std::uint32_t denominator = 1;
};

std::uint64_t GetHostTime();
HostTimeBase GetHostTimeBase();
// Host ticks <-> nanoseconds with the current time base.
std::uint64_t HostTicksToNanoseconds(std::uint64_t ticks);
std::uint64_t NanosecondsToHostTicks(std::uint64_t nanoseconds);

} // namespace MidiServices
