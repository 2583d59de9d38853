// "Hide When Minimized" on a real desktop: the program on its own X server
// with a window manager (openbox) and a stand-in tray on a private session
// bus. Minimising the window hides it to the tray: it leaves the window
// manager's client list (the task bar's source), and the tray brings it back.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/ProgramProcess.h"
#include "platform/StatusNotifierItem.h"
#include "support/SessionBus.h"
#include "support/TempAppData.h"

// Last: Xlib's macros (None, Bool, Status) would clash with names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using namespace ProgramTest;
namespace Tray = Tavrin::Platform::StatusNotifier;

// The test's own connection to the X server: what the window manager says
// about the program's window, and the task bar's request to minimise it.
class Desktop {
public:
    explicit Desktop(const std::string& display) : m_display(XOpenDisplay(display.c_str())) {}
    ~Desktop()
    {
        if (m_display != nullptr)
            XCloseDisplay(m_display);
    }
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    bool Open() const { return m_display != nullptr; }

    // A window manager runs: it has announced itself on the root window.
    bool WindowManagerRunning() { return !Windows(DefaultRootWindow(m_display), "_NET_SUPPORTING_WM_CHECK").empty(); }

    // The windows the window manager manages (the task bar lists these).
    std::vector<Window> ClientList() { return Windows(DefaultRootWindow(m_display), "_NET_CLIENT_LIST"); }

    // The managed window whose title begins with `prefix`.
    std::optional<Window> FindClient(const std::string& prefix)
    {
        for (const Window window : ClientList()) {
            char* name = nullptr;
            if (XFetchName(m_display, window, &name) != 0 && name != nullptr) {
                const bool match = std::string(name).rfind(prefix, 0) == 0;
                XFree(name);
                if (match)
                    return window;
            }
        }
        return std::nullopt;
    }

    bool Listed(Window window)
    {
        const std::vector<Window> list = ClientList();
        return std::find(list.begin(), list.end(), window) != list.end();
    }

    bool Viewable(Window window)
    {
        XWindowAttributes attributes;
        return XGetWindowAttributes(m_display, window, &attributes) != 0 && attributes.map_state == IsViewable;
    }

    // The window's WM_STATE: NormalState, IconicState, or WithdrawnState when
    // the window manager left none.
    long WmState(Window window)
    {
        const Atom atom = XInternAtom(m_display, "WM_STATE", False);
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        long state = WithdrawnState;
        if (XGetWindowProperty(m_display, window, atom, 0, 2, False, atom, &type, &format, &count, &after, &data)
                == Success
            && data != nullptr) {
            if (format == 32 && count >= 1)
                state = reinterpret_cast<long*>(data)[0];
            XFree(data);
        }
        return state;
    }

    // What a task bar or the title bar's button does.
    void Minimize(Window window)
    {
        XIconifyWindow(m_display, window, DefaultScreen(m_display));
        XFlush(m_display);
    }

private:
    std::vector<Window> Windows(Window owner, const char* property)
    {
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        std::vector<Window> windows;
        if (XGetWindowProperty(m_display, owner, XInternAtom(m_display, property, False), 0, 1024, False, XA_WINDOW,
                               &type, &format, &count, &after, &data)
                == Success
            && data != nullptr) {
            if (format == 32)
                windows.assign(reinterpret_cast<Window*>(data), reinterpret_cast<Window*>(data) + count);
            XFree(data);
        }
        return windows;
    }

    Display* m_display;
};

// Polls the X server until the condition holds; false after the bound.
bool WaitFor(const std::function<bool()>& condition, pid_t program, std::chrono::seconds limit = std::chrono::seconds(60))
{
    return WaitWhileRunning(program, condition, limit);
}

TEST(MinimizeToTrayEndToEndTest, MinimisingHidesTheWindowFromTheTaskBarAndTheTrayBringsItBack)
{
    const std::filesystem::path program = ProgramPath();
    if (program.empty() || !std::filesystem::exists(program))
        GTEST_SKIP() << "build the tavrin-pro target first";
    if (FindOnPath("Xvfb").empty() || FindOnPath("openbox").empty())
        GTEST_SKIP() << "Xvfb and openbox are needed (scripts/setup.sh installs them)";
    if (!TavrinTest::PrivateSessionBus::DaemonInstalled())
        GTEST_SKIP() << "dbus-daemon is not installed (scripts/setup.sh installs it)";

    TavrinTest::TempDir root;
    PrepareRoot(root.path);
    const std::filesystem::path appDir = root.path / "data" / "Tavrin Pro";
    std::filesystem::create_directories(appDir);
    std::ofstream(appDir / "settings.json")
        << R"({"settings": {"minimizeToTray": true, "hideWelcomeOnStartup": true}})";

    PrivateXServer x;
    std::string error;
    ASSERT_TRUE(x.Start(error)) << error;
    PrivateWindowManager openbox;
    ASSERT_TRUE(openbox.Start(x.display, root.path / "wm"));
    Desktop desktop(x.display);
    ASSERT_TRUE(desktop.Open());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!desktop.WindowManagerRunning() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(desktop.WindowManagerRunning()) << "openbox did not start on " << x.display;

    TavrinTest::PrivateSessionBus bus;
    ASSERT_FALSE(bus.Address().empty()) << bus.Error();
    TavrinTest::FakeStatusNotifierWatcher watcher(bus.Address());
    ASSERT_TRUE(watcher.Running());
    TavrinTest::BusClient client(bus.Address());
    ASSERT_TRUE(client.Connected());

    const pid_t pid = Launch(program, root.path,
                             {"SDL_VIDEODRIVER=x11", "DISPLAY=" + x.display, "DBUS_SESSION_BUS_ADDRESS=" + bus.Address()});
    ASSERT_GT(pid, 0);
    const KillAtScopeEnd stop{pid};

    // Shown, drawn and on the task bar; its icon is in the tray.
    std::optional<Window> window;
    ASSERT_TRUE(WaitFor(
        [&] {
            window = desktop.FindClient("Tavrin Pro");
            return window && desktop.Viewable(*window) && std::filesystem::exists(root.path / "shot.png")
                   && watcher.Items().size() == 1;
        },
        pid))
        << "the window was not shown, drawn and given a tray icon";
    const std::string service = watcher.Items().front();

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "first minimise" : "second minimise");
        desktop.Minimize(*window);
        EXPECT_TRUE(WaitFor([&] { return !desktop.Listed(*window); }, pid)) << "still on the task bar";
        EXPECT_FALSE(desktop.Viewable(*window));
        EXPECT_EQ(desktop.WmState(*window), WithdrawnState);

        // The tray's click on the icon shows it again, in front.
        ASSERT_TRUE(client.Call(service, Tray::kItemPath, "org.kde.StatusNotifierItem", "Activate",
                                [](sd_bus_message* m) { return sd_bus_message_append(m, "ii", 0, 0); })
                        .ok());
        EXPECT_TRUE(WaitFor([&] { return desktop.Listed(*window) && desktop.Viewable(*window); }, pid))
            << "the tray did not bring the window back";
        EXPECT_EQ(desktop.WmState(*window), NormalState);
    }

    // The tray's quit ends the program in order.
    ASSERT_TRUE(client.Call(service, Tray::kMenuPath, "com.canonical.dbusmenu", "Event", [](sd_bus_message* m) {
                          return sd_bus_message_append(m, "isvu", Tray::kQuitItemId, "clicked", "i", 0, 0u);
                      }).ok());
    int status = 0;
    ASSERT_TRUE(WaitForExit(pid, status, std::chrono::seconds(30)));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
