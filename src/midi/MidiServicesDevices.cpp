// Outside device endpoints, planned failures, unique ids and the reset of the
// in-process MIDI services.

#include "midi/MidiServicesState.h"

#include <algorithm>
#include <utility>

namespace MidiServices::Detail
{

// Call with hub.mutex held. The pointer survives adding or erasing other objects, since map
// entries do not move, but not erasing this one.
Object* Find(Hub& hub, ObjectRef ref)
{
    const auto it = hub.objects.find(ref);
    return it == hub.objects.end() ? nullptr : &it->second;
}

Object* FindOfType(Hub& hub, ObjectRef ref, ObjectType type)
{
    Object* object = Find(hub, ref);
    return object != nullptr && object->type == type ? object : nullptr;
}

// Uses up one planned failure of this kind, if there is one, and writes outStatus only then. The
// caller holds hub.mutex.
bool TakeFailure(Hub& hub, Call call, Status* outStatus)
{
    FailurePlan& plan = hub.failures[static_cast<std::size_t>(call)];
    if (plan.remaining <= 0)
        return false;
    --plan.remaining;
    *outStatus = plan.status;
    // Worked out anew over every kind, so that once the last planned failure is spent
    // TakeFailureUnlocked can return without the lock again.
    hub.failuresArmed = std::any_of(hub.failures.begin(), hub.failures.end(),
                                    [](const FailurePlan& each) { return each.remaining > 0; });
    return true;
}

bool TakeFailureUnlocked(Call call)
{
    auto& hub = GetHub();
    // Keeps the usual case free of the hub's lock. The flag covers all kinds together, so a set
    // flag still needs TakeFailure to look at this kind under the lock.
    if (!hub.failuresArmed.load(std::memory_order_acquire))
        return false;
    std::lock_guard lock(hub.mutex);
    Status ignored;
    return TakeFailure(hub, call, &ignored);
}

// Only sources and destinations count as holders of an id. The object named by `except` is passed
// over, so its own id is no clash.
bool IsUniqueIdTaken(const Hub& hub, std::int32_t id, ObjectRef except)
{
    return std::any_of(hub.objects.begin(), hub.objects.end(), [&](const auto& entry) {
        const Object& object = entry.second;
        return entry.first != except && object.uniqueId == id &&
               (object.type == ObjectType::Source || object.type == ObjectType::Destination);
    });
}

std::int32_t NextFreeUniqueId(Hub& hub)
{
    // A fixed xorshift sequence: ids look arbitrary, like a system's, yet
    // every run (and every reset) hands out the same ones.
    for (;;)
    {
        // Zero marks a sequence not yet started. It must be replaced by a seed, because shifts and
        // xors of zero give zero and the loop would never find an id.
        std::uint32_t x = hub.idSequence == 0 ? 0x6D2B79F5u : hub.idSequence;
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        hub.idSequence = x;
        const auto id = static_cast<std::int32_t>(x);
        // A taken id is skipped and the sequence moves on, so ids chosen by devices shift what
        // later callers get. Ids can be negative, as the top bit becomes the sign.
        if (id != 0 && !IsUniqueIdTaken(hub, id, 0))
            return id;
    }
}

// References only count upwards, and ResetForTesting leaves nextRef alone, so a reference from
// before a reset does not come to name a newer object.
ObjectRef AddObject(Hub& hub, Object object)
{
    const ObjectRef ref = hub.nextRef++;
    hub.objects.emplace(ref, std::move(object));
    return ref;
}

void DropConnectionsTo(Hub& hub, EndpointRef source)
{
    for (auto& [ref, object] : hub.objects)
        std::erase_if(object.connections, [source](const auto& connection) { return connection.first == source; });
}

} // namespace MidiServices::Detail

namespace MidiServices
{

using namespace Detail;

namespace
{
// Shared by sources and destinations. All checks come before the first change, so a refused call
// leaves the hub and *outEndpoint untouched.
Status AddDevice(const DeviceEndpointInfo& info, ObjectType type, ReceiveHandler handler, EndpointRef* outEndpoint)
{
    auto& hub = GetHub();
    std::lock_guard lock(hub.mutex);
    if (outEndpoint == nullptr || !IsValidName(info.name) || !IsValidName(info.displayName))
        return kInvalidParameter;
    if (info.uniqueId != 0 && IsUniqueIdTaken(hub, info.uniqueId, 0))
        return kIdNotUnique;
    Object device;
    device.type = type;
    device.device = true;
    device.name = info.name;
    device.displayName = info.displayName;
    device.uniqueId = info.uniqueId != 0 ? info.uniqueId : NextFreeUniqueId(hub);
    // Without a handler the sink stays null, which is what makes DeliverToDestination capture
    // packets instead. The empty second member is the notification handler: devices get lists
    // only.
    if (handler)
        device.sink = std::make_shared<Sink>(Sink{std::move(handler), {}, true});
    const ObjectRef ref = AddObject(hub, std::move(device));
    *outEndpoint = ref;
    NotifyClients(hub, NotificationKind::ObjectAdded, ref, type, Property::Name);
    return kNoError;
}

// Null also for an existing object that is not a device, so the calls built on this cannot touch a
// client's own endpoints.
Object* FindDevice(Hub& hub, EndpointRef ref)
{
    Object* object = Find(hub, ref);
    return object != nullptr && object->device ? object : nullptr;
}
} // namespace

Status AddDeviceSource(const DeviceEndpointInfo& info, EndpointRef* outSource)
{
    return AddDevice(info, ObjectType::Source, {}, outSource);
}

Status AddDeviceDestination(const DeviceEndpointInfo& info, ReceiveHandler handler, EndpointRef* outDestination)
{
    return AddDevice(info, ObjectType::Destination, std::move(handler), outDestination);
}

Status RemoveDevice(EndpointRef device, std::uint64_t departedAt)
{
    // Declared ahead of the lock and so destroyed after it: if this holds the last reference, the
    // handler and its captures go away with the hub unlocked.
    std::vector<std::shared_ptr<Sink>> sinks;
    auto& hub = GetHub();
    std::unique_lock lock(hub.mutex);
    Object* found = FindDevice(hub, device);
    if (found == nullptr)
        return kInvalidObject;
    const ObjectType type = found->type;
    if (type == ObjectType::Source)
        DropConnectionsTo(hub, device);
    // Taken before the erase, which destroys the object and leaves `found` dangling; `type` was
    // copied for the same reason. A null sink is fine, as RetireSinks skips it.
    sinks.push_back(found->sink);
    hub.objects.erase(device);
    NotifyClients(hub, NotificationKind::ObjectRemoved, device, type, Property::Name);
    // (NotifyClients keeps the removal's time: the departure goes in its place.)
    Removal& removal = hub.removals[(hub.removalsMade - 1) % hub.removals.size()];
    // The departure may only move the time back. With a removal noted at 5000, a departedAt of
    // 4200 is stored as 4200, while 6000 leaves 5000.
    if (departedAt != 0 && removal.object == device)
        removal.hostTime = std::min(removal.hostTime, departedAt);
    // Comes last because its waits release the mutex, so other threads can change the hub and
    // overwrite the removal entry meanwhile. Deliveries still queued for the sink are dropped when
    // their turn comes.
    RetireSinks(hub, lock, sinks);
    return kNoError;
}

Status RenameDevice(EndpointRef device, std::string_view name, std::string_view displayName)
{
    auto& hub = GetHub();
    std::lock_guard lock(hub.mutex);
    // Both names are checked before either is stored, so a bad display name cannot leave the
    // device half renamed. Below, only a name that really differs is announced.
    if (!IsValidName(name) || !IsValidName(displayName))
        return kInvalidParameter;
    Object* found = FindDevice(hub, device);
    if (found == nullptr)
        return kInvalidObject;
    if (found->name != name)
    {
        found->name = std::string(name);
        NotifyClients(hub, NotificationKind::PropertyChanged, device, found->type, Property::Name);
    }
    if (found->displayName != displayName)
    {
        found->displayName = std::string(displayName);
        NotifyClients(hub, NotificationKind::PropertyChanged, device, found->type, Property::DisplayName);
    }
    return kNoError;
}

Status InjectEventList(EndpointRef deviceSource, const EventList* list)
{
    const ListCopy copy = CopyList(list);
    auto& hub = GetHub();
    const Status status = [&] {
        // Declared before the lock, so it is destroyed after it: the wake-up is posted once the
        // mutex is free, and the service thread does not wake just to block on it.
        const WakeAfterUnlock wake(hub);
        std::lock_guard lock(hub.mutex);
        Object* source = FindDevice(hub, deviceSource);
        if (source == nullptr || source->type != ObjectType::Source)
            return kInvalidObject;
        if (!copy)
            return kInvalidParameter;
        DeliverFromSource(hub, deviceSource, copy);
        return kNoError;
    }();
    // Must run outside the scope above, since it takes hub.mutex itself. Until it has run, the
    // collected deliveries count in directCalls, and a RetireSinks on another thread waits for
    // them.
    RunDirectDeliveries(hub);
    return status;
}

Status DeliverOnSendersThread(ObjectRef inputPortOrDestination)
{
    auto& hub = GetHub();
    std::lock_guard lock(hub.mutex);
    Object* object = Find(hub, inputPortOrDestination);
    // A capturing device destination has no sink and is refused here too.
    if (object == nullptr || !object->sink ||
        (object->type != ObjectType::InputPort && object->type != ObjectType::Destination))
        return kInvalidObject;
    // Enqueue reads this for each new list; lists already queued still arrive on the service
    // thread.
    object->sink->direct = true;
    return kNoError;
}

std::vector<CapturedPacket> TakeCapturedPackets(EndpointRef deviceDestination)
{
    auto& hub = GetHub();
    std::lock_guard lock(hub.mutex);
    Object* destination = FindDevice(hub, deviceDestination);
    if (destination == nullptr || destination->type != ObjectType::Destination)
        return {};
    return std::exchange(destination->captured, {});
}

void FailNextCall(Call call, Status status, int times)
{
    if (call == Call::Count)
        return;
    auto& hub = GetHub();
    std::lock_guard lock(hub.mutex);
    // kNoError or a count of zero or less cancels the plan: times = -1 is stored as 0 remaining.
    hub.failures[static_cast<std::size_t>(call)] = FailurePlan{status, status != kNoError ? std::max(times, 0) : 0};
    hub.failuresArmed = std::any_of(hub.failures.begin(), hub.failures.end(),
                                    [](const FailurePlan& each) { return each.remaining > 0; });
}

void ResetForTesting()
{
    // Declared before the lock so that handlers are destroyed after it is released.
    std::vector<std::shared_ptr<Sink>> sinks;
    DeliveryQueue dropped;
    std::map<ObjectRef, Object> objects;
    {
        auto& hub = GetHub();
        std::unique_lock lock(hub.mutex);
        for (auto& [ref, object] : hub.objects)
            sinks.push_back(object.sink);
        // Swapping empties the hub at once while the objects live on in the locals, so no handler
        // is destroyed under the lock.
        objects.swap(hub.objects);
        dropped.swap(hub.queue);
        hub.failures = {};
        hub.failuresArmed = false;
        hub.idSequence = 0;
        hub.removals = {};
        hub.removalsMade = 0;
        RetireSinks(hub, lock, sinks);
        // The queue was emptied here and not by the service thread, so threads in WaitUntilIdle
        // have to be told to look again.
        hub.progress.notify_all();
    }
    ResetHostClock();
}

} // namespace MidiServices
