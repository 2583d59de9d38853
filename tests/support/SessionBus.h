// A private desktop session bus for tests of the tray icon: a dbus-daemon of
// the test's own, a stand-in for the panel's StatusNotifierWatcher, and a
// client connection that calls methods while the main thread's tasks run.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <systemd/sd-bus.h>

namespace TavrinTest {

// Generous bounds: the tests run on loaded machines.
inline constexpr std::chrono::seconds kBusWaitLimit{30};

// `dbus-daemon --session` on a socket in a temporary folder, stopped by its
// process id when the object goes.
class PrivateSessionBus {
public:
    PrivateSessionBus();
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    // Whether dbus-daemon is on the PATH (tests skip without it).
    static bool DaemonInstalled();
    // The bus's address; empty when it did not start (see Error).
    const std::string& Address() const { return m_address; }
    const std::string& Error() const { return m_error; }

private:
    std::string m_folder;
    std::string m_address;
    std::string m_error;
    pid_t m_pid = -1;
};

// The panel's side of the tray protocol: owns "org.kde.StatusNotifierWatcher"
// and notes which items register and which of them leave the bus again.
// Serves on a thread of its own until the object goes.
class FakeStatusNotifierWatcher {
public:
    explicit FakeStatusNotifierWatcher(const std::string& address, bool hostRegistered = true);
    ~FakeStatusNotifierWatcher();
    FakeStatusNotifierWatcher(const FakeStatusNotifierWatcher&) = delete;
    FakeStatusNotifierWatcher& operator=(const FakeStatusNotifierWatcher&) = delete;

    // True once it owns the watcher's name.
    bool Running() const { return m_running; }
    // Bus names of the items registered and still on the bus.
    std::vector<std::string> Items() const;
    // Items whose name left the bus after they registered.
    std::vector<std::string> GoneItems() const;
    // Every RegisterStatusNotifierItem call so far.
    int Registrations() const;
    // A panel that shows items starts (announced) or stops.
    void SetHostRegistered(bool registered);

    struct State;

private:
    std::shared_ptr<State> m_state;
    std::thread m_thread;
    int m_wakeFd = -1;
    bool m_running = false;
};

// A reply of BusClient::Call: the message (owned) or the error's name.
struct BusReply {
    BusReply() = default;
    BusReply(BusReply&& other) noexcept;
    BusReply& operator=(BusReply&& other) noexcept;
    ~BusReply();
    bool ok() const { return message != nullptr; }
    sd_bus_message* message = nullptr;
    std::string errorName;
};

// The test's own connection to the bus. While it waits for an answer it
// also runs the main thread's task queue, so the program's main-thread side
// can answer through it.
class BusClient {
public:
    explicit BusClient(const std::string& address);
    ~BusClient();
    BusClient(const BusClient&) = delete;
    BusClient& operator=(const BusClient&) = delete;

    bool Connected() const { return m_bus != nullptr; }
    // Calls a method; `append` adds its arguments. Waits up to the bound.
    BusReply Call(const std::string& service, const char* path, const char* interface, const char* member,
                  const std::function<int(sd_bus_message*)>& append = {});
    // Sends a call and returns at once; its answer lands in `reply` (done
    // set) while the client pumps.
    struct PendingCall {
        bool done = false;
        BusReply reply;
        sd_bus_slot* slot = nullptr;
    };
    std::unique_ptr<PendingCall> CallLater(const std::string& service, const char* path, const char* interface,
                                           const char* member, const std::function<int(sd_bus_message*)>& append = {});
    // org.freedesktop.DBus.Properties.Get.
    BusReply GetProperty(const std::string& service, const char* path, const char* interface, const char* name);
    // Counts a signal (by member name) from any sender at `path`.
    void WatchSignal(const char* path, const char* interface, const char* member);
    int SignalCount(const std::string& member) const;
    // Processes the connection and runs the main thread's tasks until the
    // condition holds; false after the bound.
    bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = kBusWaitLimit);
    // One round of processing (no waiting beyond `wait`).
    void Pump(std::chrono::milliseconds wait = std::chrono::milliseconds(5));

private:
    sd_bus* m_bus = nullptr;
    std::map<std::string, int> m_signals;
};

} // namespace TavrinTest
