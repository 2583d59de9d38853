#include "support/SessionBus.h"

#include "support/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <utility>

#include <systemd/sd-event.h>

#include "app/MainThreadTasks.h"

namespace TavrinTest {

// ---- PrivateSessionBus ---------------------------------------------------------------

bool PrivateSessionBus::DaemonInstalled()
{
    return !FindOnPath("dbus-daemon").empty();
}

PrivateSessionBus::PrivateSessionBus()
{
    const std::string daemon = FindOnPath("dbus-daemon");
    if (daemon.empty()) {
        m_error = "dbus-daemon is not installed";
        return;
    }
    // mkdtemp replaces the six X's in place, so the string holds the real folder name only after
    // it succeeds. m_folder is set after that, and the destructor removes nothing when this step
    // failed.
    std::string pattern = (std::filesystem::temp_directory_path() / "tavrin-bus-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        m_error = "no temporary folder";
        return;
    }
    m_folder = pattern;
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
        m_error = "no pipe";
        return;
    }
    // Everything the child needs is made before fork.
    const std::string addressArgument = "--address=unix:path=" + m_folder + "/bus";
    // The daemon writes its address to the inherited write end of the pipe, for example
    // "--print-address=6" for descriptor 6. The pipe is made without close-on-exec so that the
    // descriptor survives execv.
    const std::string printArgument = "--print-address=" + std::to_string(pipeFds[1]);
    std::vector<char*> argv = {const_cast<char*>(daemon.c_str()), const_cast<char*>("--session"),
                               const_cast<char*>("--nofork"), const_cast<char*>("--nopidfile"),
                               const_cast<char*>(addressArgument.c_str()), const_cast<char*>(printArgument.c_str()),
                               nullptr};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipeFds[0]);
        const int devNull = ::open("/dev/null", O_RDWR);
        if (devNull >= 0) {
            ::dup2(devNull, STDIN_FILENO);
            ::dup2(devNull, STDOUT_FILENO);
            ::dup2(devNull, STDERR_FILENO);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    if (pid < 0) {
        ::close(pipeFds[0]);
        m_error = std::string("fork failed: ") + std::strerror(errno);
        return;
    }
    m_pid = pid;

    // The daemon prints its address once it listens.
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + kBusWaitLimit;
    // The address may come in pieces, so text is gathered up to the newline. Polling in 100 ms
    // steps lets the deadline be checked even when the daemon stays silent.
    while (text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd waitFor{pipeFds[0], POLLIN, 0};
        if (::poll(&waitFor, 1, 100) <= 0)
            continue;
        char buffer[256];
        const ssize_t got = ::read(pipeFds[0], buffer, sizeof buffer);
        // Zero means that the write end is closed. As the parent closed its own copy after fork, a
        // daemon that dies or can't be executed ends the loop here rather than at the deadline.
        if (got <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(pipeFds[0]);
    const std::size_t end = text.find('\n');
    if (end == std::string::npos) {
        m_error = "dbus-daemon printed no address";
        return;
    }
    m_address = text.substr(0, end);
}

PrivateSessionBus::~PrivateSessionBus()
{
    // A pid of 0 or below would make kill address a whole process group or more. Waiting for the
    // exit comes before the folder is removed, because the daemon's socket lies in it.
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
    if (!m_folder.empty()) {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code error;
        std::filesystem::remove_all(m_folder, error);
    }
}

// ---- FakeStatusNotifierWatcher -----------------------------------------------------

struct FakeStatusNotifierWatcher::State {
    // Guards the fields from `items` to `stop`, which both threads use. `bus` and `event` are set
    // up before the thread starts and belong to it from then on, so they need no lock.
    std::mutex mutex;
    std::vector<std::string> items;
    std::vector<std::string> goneItems;
    // Counts every call, also repeated ones, while `items` holds each name once. An item that
    // registers twice gives 2 here and one entry there.
    int registrations = 0;
    bool hostRegistered = true;
    // Set with a new `hostRegistered` and cleared by the loop when it takes the change over for
    // its signal.
    bool hostChangePending = false;
    bool stop = false;
    sd_bus* bus = nullptr;
    sd_event* event = nullptr;
};

namespace {

using WatcherState = FakeStatusNotifierWatcher::State;

// Stores the item under the name whose loss OnNameOwnerChanged later looks for, then announces it
// and answers the caller. A message that can't be read returns its negative code, which sd-bus
// turns into an error reply.
int OnRegister(sd_bus_message* call, void* userdata, sd_bus_error*)
{
    auto& state = *static_cast<WatcherState*>(userdata);
    const char* service = nullptr;
    int r = sd_bus_message_read(call, "s", &service);
    if (r < 0)
        return r;
    // An object path alone names an item on the caller's connection.
    std::string name = service;
    // With "/StatusNotifierItem" from connection ":1.42" the stored name is ":1.42". A service
    // name is kept as it was sent.
    if (!name.empty() && name.front() == '/')
        name = sd_bus_message_get_sender(call);
    {
        // The lock ends before the signal and the reply are sent, so the test's thread isn't held
        // up by bus traffic.
        std::lock_guard lock(state.mutex);
        ++state.registrations;
        if (std::find(state.items.begin(), state.items.end(), name) == state.items.end())
            state.items.push_back(name);
    }
    sd_bus_emit_signal(state.bus, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                       "StatusNotifierItemRegistered", "s", name.c_str());
    return sd_bus_reply_method_return(call, "");
}

// Accepts the call but leaves `hostRegistered` alone, which the test alone controls.
int OnRegisterHost(sd_bus_message* call, void*, sd_bus_error*)
{
    return sd_bus_reply_method_return(call, "");
}

// One getter serves the three properties of the table, and what isn't matched by name falls
// through to the item list. It must append exactly the type that the table declares.
int GetWatcherProperty(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply,
                       void* userdata, sd_bus_error*)
{
    auto& state = *static_cast<WatcherState*>(userdata);
    std::lock_guard lock(state.mutex);
    const std::string name = property;
    // sd-bus reads a "b" argument as an int, hence the cast from bool.
    if (name == "IsStatusNotifierHostRegistered")
        return sd_bus_message_append(reply, "b", static_cast<int>(state.hostRegistered));
    if (name == "ProtocolVersion")
        return sd_bus_message_append(reply, "i", 0);
    // Once a step fails, the remaining items are skipped and its code is returned. No items gives
    // a valid empty array.
    int r = sd_bus_message_open_container(reply, 'a', "s");
    for (const std::string& item : state.items)
        if (r >= 0)
            r = sd_bus_message_append(reply, "s", item.c_str());
    return r < 0 ? r : sd_bus_message_close_container(reply);
}

const sd_bus_vtable kWatcherTable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("RegisteredStatusNotifierItems", "as", GetWatcherProperty, 0, 0),
    SD_BUS_PROPERTY("IsStatusNotifierHostRegistered", "b", GetWatcherProperty, 0, 0),
    SD_BUS_PROPERTY("ProtocolVersion", "i", GetWatcherProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("RegisterStatusNotifierItem", "s", "", OnRegister, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("RegisterStatusNotifierHost", "s", "", OnRegisterHost, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("StatusNotifierItemRegistered", "s", 0),
    SD_BUS_SIGNAL("StatusNotifierItemUnregistered", "s", 0),
    SD_BUS_SIGNAL("StatusNotifierHostRegistered", "", 0),
    SD_BUS_SIGNAL("StatusNotifierHostUnregistered", "", 0),
    SD_BUS_VTABLE_END,
};

// The bus sends this for each name that changes hands. An empty new owner means that the name is
// gone, by release or disconnect, so an item moves from `items` to `goneItems` even when its
// program ended without a word.
int OnNameOwnerChanged(sd_bus_message* signal, void* userdata, sd_bus_error*)
{
    auto& state = *static_cast<WatcherState*>(userdata);
    const char *name = nullptr, *oldOwner = nullptr, *newOwner = nullptr;
    if (sd_bus_message_read(signal, "sss", &name, &oldOwner, &newOwner) < 0 || newOwner == nullptr || *newOwner)
        return 0;
    std::lock_guard lock(state.mutex);
    const auto found = std::find(state.items.begin(), state.items.end(), name);
    if (found != state.items.end()) {
        state.items.erase(found);
        state.goneItems.push_back(name);
    }
    return 0;
}

// Carries requests from the test's thread over to the loop's thread, so that the bus connection is
// used by one thread only.
int OnWatcherWake(sd_event_source*, int fd, std::uint32_t, void* userdata)
{
    auto& state = *static_cast<WatcherState*>(userdata);
    std::uint64_t count = 0;
    // Reading resets the eventfd's counter. Without it the descriptor would stay readable and the
    // loop would call this handler again and again.
    [[maybe_unused]] const ssize_t got = ::read(fd, &count, sizeof count);
    bool stop = false, announce = false, registered = false;
    {
        // The flags are copied and the pending one cleared in one locked step, so a change made
        // after this is seen at the next wake-up.
        std::lock_guard lock(state.mutex);
        stop = state.stop;
        announce = state.hostChangePending;
        state.hostChangePending = false;
        registered = state.hostRegistered;
    }
    if (announce)
        sd_bus_emit_signal(state.bus, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                           registered ? "StatusNotifierHostRegistered" : "StatusNotifierHostUnregistered", "");
    // Comes after the announcement, so a host change made just before destruction is still
    // signalled. sd_event_exit only asks the loop to end; the thread then flushes what is queued.
    if (stop)
        sd_event_exit(state.event, 0);
    return 0;
}

// An eventfd takes 8-byte writes and adds them up, so several wakes before the loop reads cause a
// single handler call.
void Wake(int fd)
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(fd, &one, sizeof one);
}

} // namespace

// Each set-up step runs only when the one before it succeeded, and a failure leaves no thread and
// a watcher that isn't running.
FakeStatusNotifierWatcher::FakeStatusNotifierWatcher(const std::string& address, bool hostRegistered)
    : m_state(std::make_shared<State>())
{
    m_state->hostRegistered = hostRegistered;
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    State& state = *m_state;
    int r = sd_bus_new(&state.bus);
    if (r >= 0)
        r = sd_bus_set_address(state.bus, address.c_str());
    // Marks the peer as a message bus, so that sd-bus says Hello and gets a unique name.
    // Requesting names and matching the bus's signals depend on it.
    if (r >= 0)
        r = sd_bus_set_bus_client(state.bus, 1);
    if (r >= 0)
        r = sd_bus_start(state.bus);
    if (r >= 0)
        r = sd_event_new(&state.event);
    if (r >= 0)
        r = sd_bus_attach_event(state.bus, state.event, 0);
    if (r >= 0)
        r = sd_event_add_io(state.event, nullptr, m_wakeFd, EPOLLIN, OnWatcherWake, &state);
    if (r >= 0)
        r = sd_bus_add_object_vtable(state.bus, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                     kWatcherTable, &state);
    if (r >= 0)
        r = sd_bus_match_signal(state.bus, nullptr, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                "org.freedesktop.DBus", "NameOwnerChanged", OnNameOwnerChanged, &state);
    // The name is requested last, when the object and the match are in place, so a program that
    // reacts to its appearance finds a watcher that answers. Flags of 0 make this fail when
    // another connection owns the name.
    if (r >= 0)
        r = sd_bus_request_name(state.bus, "org.kde.StatusNotifierWatcher", 0);
    if (r < 0) {
        // An attached bus and its event loop refer to each other, so the bus is detached before
        // both are released.
        if (state.event)
            sd_bus_detach_event(state.bus);
        state.bus = sd_bus_flush_close_unref(state.bus);
        state.event = sd_event_unref(state.event);
        return;
    }
    m_running = true;
    // The thread holds its own share of State, which keeps the raw `&state` pointers given to the
    // handlers valid for as long as the loop runs.
    m_thread = std::thread([state = m_state] {
        sd_event_loop(state->event);
        // Signals and replies still queued go out before the connection is closed.
        sd_bus_flush(state->bus);
        sd_bus_detach_event(state->bus);
        state->bus = sd_bus_close_unref(state->bus);
        state->event = sd_event_unref(state->event);
    });
}

FakeStatusNotifierWatcher::~FakeStatusNotifierWatcher()
{
    // No thread exists after a failed set-up, and then only the descriptor is closed.
    if (m_thread.joinable()) {
        {
            // `stop` is set before the wake-up, otherwise the loop could wake, see nothing to do
            // and sleep on while join waits.
            std::lock_guard lock(m_state->mutex);
            m_state->stop = true;
        }
        Wake(m_wakeFd);
        m_thread.join();
    }
    // Closed after the join because the loop polls this descriptor until it ends.
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
}

std::vector<std::string> FakeStatusNotifierWatcher::Items() const
{
    // The result is copied under the lock, so the caller can walk it while the thread goes on
    // registering items.
    std::lock_guard lock(m_state->mutex);
    return m_state->items;
}

std::vector<std::string> FakeStatusNotifierWatcher::GoneItems() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->goneItems;
}

int FakeStatusNotifierWatcher::Registrations() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->registrations;
}

// Returns before the signal is sent, so a test has to wait for it. Changes that come before the
// loop wakes merge into one: true followed quickly by false announces only
// StatusNotifierHostUnregistered.
void FakeStatusNotifierWatcher::SetHostRegistered(bool registered)
{
    {
        std::lock_guard lock(m_state->mutex);
        m_state->hostRegistered = registered;
        m_state->hostChangePending = true;
    }
    Wake(m_wakeFd);
}

// ---- BusClient -------------------------------------------------------------------------

BusReply::BusReply(BusReply&& other) noexcept
    : message(std::exchange(other.message, nullptr)), errorName(std::move(other.errorName))
{
}

BusReply& BusReply::operator=(BusReply&& other) noexcept
{
    // Without this check a move onto itself would release the message and then keep the dead
    // pointer.
    if (this != &other) {
        sd_bus_message_unref(message);
        message = std::exchange(other.message, nullptr);
        errorName = std::move(other.errorName);
    }
    return *this;
}

BusReply::~BusReply()
{
    // A moved-from or failed reply holds null, which the unref accepts.
    sd_bus_message_unref(message);
}

namespace {

// Completes a PendingCall from inside sd_bus_process. A call that times out also ends here, since
// sd-bus delivers the timeout as an error reply.
int OnReply(sd_bus_message* reply, void* userdata, sd_bus_error*)
{
    auto& pending = *static_cast<BusClient::PendingCall*>(userdata);
    pending.done = true;
    if (sd_bus_message_is_method_error(reply, nullptr)) {
        const sd_bus_error* error = sd_bus_message_get_error(reply);
        pending.reply.errorName = error != nullptr && error->name != nullptr ? error->name : "error";
    } else {
        // The message is sd-bus's own during the callback, so a reference is taken that BusReply
        // later drops.
        pending.reply.message = sd_bus_message_ref(reply);
    }
    return 0;
}

int OnSignal(sd_bus_message* signal, void* userdata, sd_bus_error*)
{
    // Counted by member name alone, so equal names watched on different paths or interfaces share
    // one count.
    auto& counts = *static_cast<std::map<std::string, int>*>(userdata);
    if (const char* member = sd_bus_message_get_member(signal))
        ++counts[member];
    return 0;
}

} // namespace

BusClient::BusClient(const std::string& address)
{
    int r = sd_bus_new(&m_bus);
    if (r >= 0)
        r = sd_bus_set_address(m_bus, address.c_str());
    if (r >= 0)
        r = sd_bus_set_bus_client(m_bus, 1);
    if (r >= 0)
        r = sd_bus_start(m_bus);
    // A failed step leaves `m_bus` null.
    if (r < 0)
        m_bus = sd_bus_flush_close_unref(m_bus);
}

BusClient::~BusClient()
{
    sd_bus_flush_close_unref(m_bus);
}

// Sends without waiting; the reply comes in while Pump or WaitUntil runs. The PendingCall's
// address is handed to OnReply, so the caller must keep it alive until `done` is set or its slot
// is released.
std::unique_ptr<BusClient::PendingCall> BusClient::CallLater(const std::string& service, const char* path,
                                                             const char* interface, const char* member,
                                                             const std::function<int(sd_bus_message*)>& append)
{
    auto pending = std::make_unique<PendingCall>();
    sd_bus_message* call = nullptr;
    int r = sd_bus_message_new_method_call(m_bus, &call, service.c_str(), path, interface, member);
    // `append` adds the arguments and returns an sd-bus result. A negative one stops the call from
    // being sent, and an empty function means no arguments.
    if (r >= 0 && append)
        r = append(call);
    if (r >= 0)
        r = sd_bus_call_async(m_bus, &pending->slot, call, OnReply, pending.get(),
                              std::chrono::duration_cast<std::chrono::microseconds>(kBusWaitLimit).count());
    sd_bus_message_unref(call);
    // A call that wasn't sent gets no callback, so it is marked done here and a waiter returns at
    // once with the reason in `errorName`.
    if (r < 0) {
        pending->done = true;
        pending->reply.errorName = std::string("not sent: ") + std::strerror(-r);
    }
    return pending;
}

BusReply BusClient::Call(const std::string& service, const char* path, const char* interface, const char* member,
                         const std::function<int(sd_bus_message*)>& append)
{
    std::unique_ptr<PendingCall> pending = CallLater(service, path, interface, member, append);
    if (!WaitUntil([&] { return pending->done; }))
        pending->reply.errorName = "no answer";
    // Releasing the slot cancels a call still unanswered. Otherwise a late reply would write into
    // `pending`, which is destroyed on return.
    sd_bus_slot_unref(pending->slot);
    return std::move(pending->reply);
}

BusReply BusClient::GetProperty(const std::string& service, const char* path, const char* interface,
                                const char* name)
{
    // The Get reply wraps its value in a variant, which the caller has to enter before reading.
    return Call(service, path, "org.freedesktop.DBus.Properties", "Get",
                [&](sd_bus_message* m) { return sd_bus_message_append(m, "ss", interface, name); });
}

void BusClient::WatchSignal(const char* path, const char* interface, const char* member)
{
    // The first null leaves the slot to the bus, so the match lasts as long as the connection; the
    // second accepts any sender. The handler keeps a pointer to `m_signals`, so this client must
    // stay where it is.
    sd_bus_match_signal(m_bus, nullptr, nullptr, path, interface, member, OnSignal, &m_signals);
}

int BusClient::SignalCount(const std::string& member) const
{
    const auto found = m_signals.find(member);
    // A signal that hasn't come yet counts as 0, and asking doesn't add an entry.
    return found == m_signals.end() ? 0 : found->second;
}

void BusClient::Pump(std::chrono::milliseconds wait)
{
    // Each call handles at most one message, so it is repeated until nothing is left. What was
    // already read in is dealt with before the wait, which could otherwise sleep over it.
    while (sd_bus_process(m_bus, nullptr) > 0) {
    }
    Tavrin::MainThreadTasks::RunPending();
    // Ends early when traffic arrives, so `wait` is an upper bound. The second round below handles
    // what came in and the tasks it queued.
    sd_bus_wait(m_bus, std::chrono::duration_cast<std::chrono::microseconds>(wait).count());
    while (sd_bus_process(m_bus, nullptr) > 0) {
    }
    Tavrin::MainThreadTasks::RunPending();
}

bool BusClient::WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the deadline, so one that is already true succeeds even with
    // a limit of 0. The limit can be overrun by about the length of one Pump.
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        Pump();
    }
    return true;
}

} // namespace TavrinTest
