// Loaded into a test program that runs on PipeWire's JACK library
// (LD_PRELOAD). That library's jack_get_ports gathers the records of the
// ports it lists under its lock, then sorts them and reads their names after
// letting it go, while its own thread takes away the record of a port that
// goes: it hands the program the notice, then marks the record removed and
// may recycle it (clear it for reuse) at once. On the test's word this widens
// one of two moments a program could meet once in many runs, so that it comes
// every time:
// - a listing first: the next sort is held until a port of the list has gone
//   and its record is recycled (or, the program holding the notice of its
//   going, 2 s after the notice came);
// - a port's going first: the next notice of a port that goes is held once
//   the program has returned from it (before the library marks the record)
//   until the program sorts a list, which is then held until the record is
//   recycled (either for 2 s at most).
//
// The test finds the functions below with dlsym; see JackBridgePipeWireTest.
#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

#include <dlfcn.h>

namespace {

using Clock = std::chrono::steady_clock;
using Compare = int (*)(const void*, const void*);
using Sort = void (*)(void*, std::size_t, std::size_t, Compare);
using GetPorts = const char** (*)(jack_client_t*, const char*, const char*, unsigned long);
using SetPortRegistration = int (*)(jack_client_t*, JackPortRegistrationCallback, void*);
using PortById = jack_port_t* (*)(jack_client_t*, jack_port_id_t);

template <typename Function>
Function Next(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

constexpr auto kHoldBound = std::chrono::seconds(2);
constexpr auto kWaitForNoticeBound = std::chrono::seconds(30);

enum class Armed { Nothing, NextList, NextGoing };

std::mutex g_mutex;
std::condition_variable g_changed;
Armed g_armed = Armed::Nothing;
bool g_holding = false;            // a sort or a notice
bool g_held = false;               // since armed
bool g_recycledUnderList = false;  // since armed
// The latest port that went while something is held, once its notice came.
bool g_goneCame = false;
jack_port_id_t g_goneId = 0;
Clock::time_point g_goneAt;
// A notice held after the program returned from it, until a sort starts.
bool g_goingHeld = false;
bool g_sortStarted = false;

// The program's port-registration callback (one client per test program).
std::atomic<JackPortRegistrationCallback> g_programCallback{nullptr};

// Set on a thread inside jack_get_ports.
thread_local jack_client_t* t_listing = nullptr;

void HoldGoing(std::unique_lock<std::mutex>& lock, jack_port_id_t id)
{
    g_armed = Armed::Nothing;
    g_holding = true;
    g_held = true;
    g_goingHeld = true;
    g_sortStarted = false;
    g_goneCame = true;
    g_goneId = id;
    g_goneAt = Clock::now();
    g_changed.notify_all();
    g_changed.wait_for(lock, kHoldBound, [] { return g_sortStarted; });
    g_goingHeld = false;
    if (!g_sortStarted)
        g_holding = false;
    g_changed.notify_all();
}

void OnPortRegistration(jack_port_id_t id, int registered, void* arg)
{
    if (registered == 0) {
        std::lock_guard lock(g_mutex);
        if (g_holding && !g_goneCame) {
            g_goneCame = true;
            g_goneId = id;
            g_goneAt = Clock::now();
        }
        g_changed.notify_all();
    }
    if (const JackPortRegistrationCallback program = g_programCallback.load())
        program(id, registered, arg);
    if (registered == 0) {
        std::unique_lock lock(g_mutex);
        if (g_armed == Armed::NextGoing)
            HoldGoing(lock, id);
    }
}

// Until the record of the port that went is recycled (a recycled record is
// cleared: its port id is gone with it), or 2 s after its notice came.
void HoldSort(std::unique_lock<std::mutex>& lock, jack_client_t* client, Clock::time_point until)
{
    static const auto portById = Next<PortById>("jack_port_by_id");
    while (Clock::now() < until && portById != nullptr) {
        if (g_goneCame) {
            const jack_port_id_t id = g_goneId;
            const auto goneAt = g_goneAt;
            lock.unlock();
            const bool recycled = portById(client, id) == nullptr;
            lock.lock();
            if (recycled) {
                g_recycledUnderList = true;
                break;
            }
            if (Clock::now() - goneAt >= kHoldBound)
                break;
        }
        g_changed.wait_for(lock, std::chrono::milliseconds(1));
    }
    g_holding = false;
    g_changed.notify_all();
}

void HoldIfAsked(jack_client_t* client)
{
    std::unique_lock lock(g_mutex);
    if (g_goingHeld) {
        g_sortStarted = true;
        g_changed.notify_all();
        HoldSort(lock, client, Clock::now() + kHoldBound);
        return;
    }
    if (g_armed != Armed::NextList)
        return;
    g_armed = Armed::Nothing;
    g_holding = true;
    g_held = true;
    g_goneCame = false;
    g_changed.notify_all();
    HoldSort(lock, client, Clock::now() + kWaitForNoticeBound);
}

void Arm(Armed what)
{
    std::lock_guard lock(g_mutex);
    g_armed = what;
    g_held = false;
    g_goneCame = false;
    g_recycledUnderList = false;
}

template <typename Condition>
int WaitFor(int timeoutMs, Condition condition)
{
    std::unique_lock lock(g_mutex);
    return g_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), condition) ? 1 : 0;
}

} // namespace

extern "C" int jack_set_port_registration_callback(jack_client_t* client, JackPortRegistrationCallback callback,
                                                   void* arg)
{
    static const auto next = Next<SetPortRegistration>("jack_set_port_registration_callback");
    if (next == nullptr)
        return -1;
    g_programCallback = callback;
    return next(client, callback != nullptr ? &OnPortRegistration : nullptr, arg);
}

extern "C" const char** jack_get_ports(jack_client_t* client, const char* portNamePattern,
                                       const char* typeNamePattern, unsigned long flags)
{
    static const auto next = Next<GetPorts>("jack_get_ports");
    if (next == nullptr)
        return nullptr;
    t_listing = client;
    const char** names = next(client, portNamePattern, typeNamePattern, flags);
    t_listing = nullptr;
    return names;
}

extern "C" void qsort(void* base, std::size_t count, std::size_t size, Compare compare)
{
    static const auto next = Next<Sort>("qsort");
    if (t_listing != nullptr)
        HoldIfAsked(t_listing);
    next(base, count, size, compare);
}

// The test's side.
extern "C" void tavrin_test_hold_next_port_list()
{
    Arm(Armed::NextList);
}

extern "C" void tavrin_test_hold_next_going_port()
{
    Arm(Armed::NextGoing);
}

extern "C" int tavrin_test_held(int timeoutMs)
{
    return WaitFor(timeoutMs, [] { return g_held; });
}

extern "C" int tavrin_test_let_go(int timeoutMs)
{
    return WaitFor(timeoutMs, [] { return g_held && !g_holding; });
}

extern "C" int tavrin_test_record_recycled_under_list()
{
    std::lock_guard lock(g_mutex);
    return g_recycledUnderList ? 1 : 0;
}
