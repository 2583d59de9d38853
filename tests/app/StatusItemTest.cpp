// The status item as the program wires it: the host shell's launch puts the
// tray icon on a private session bus, a fake panel talks to it, and what the
// panel asks for runs through the main thread's task queue.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/HostShell.h"
#include "app/Localization.h"
#include "app/Log.h"
#include "app/MainThreadTasks.h"
#include "app/MenuBridge.h"
#include "app/Platform.h"
#include "model/Settings.h"
#include "support/SessionBus.h"
#include "support/TempAppData.h"

namespace {

using namespace Tavrin;
namespace Tray = Tavrin::Platform::StatusNotifier;
using TavrinTest::BusClient;
using TavrinTest::BusReply;

class StatusItemTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!TavrinTest::PrivateSessionBus::DaemonInstalled())
            GTEST_SKIP() << "dbus-daemon is not installed (scripts/setup.sh installs it)";
        bus = std::make_unique<TavrinTest::PrivateSessionBus>();
        ASSERT_FALSE(bus->Address().empty()) << bus->Error();
        client = std::make_unique<BusClient>(bus->Address());
        ASSERT_TRUE(client->Connected());

        MainThreadTasks::ResetForTesting();
        Logging::ResetForTesting();
        Logging::SetOutputForTesting([this](std::string_view line) { logLines.emplace_back(line); });
        g_settings = Settings{};
        Localization::SetDirectory(Platform::GetExecutableDirectory() / "locales");
        ASSERT_TRUE(Localization::Load("en-US"));
        InstallShell();
    }

    // A fresh shell whose status item is the real one, on the private bus.
    void InstallShell()
    {
        HostShell::ResetForTesting();
        MenuBridge::ResetForTesting();
        MenuBridge::SetStatusItemBusAddressForTesting(bus->Address());
        HostShell::Hooks hooks;
        hooks.initCore = [] { return 0; };
        hooks.shutdownCore = [this] { calls.push_back("shutdown"); };
        hooks.hasUnsavedRouteChanges = [this] { return unsaved; };
        hooks.requestQuitConfirmation = [this] { calls.push_back("question"); };
        hooks.buildStatusItem = [] { MenuBridge::BuildStatusItem(); };
        hooks.removeStatusItem = [this] {
            calls.push_back("removeStatus");
            MenuBridge::RemoveStatusItem();
        };
        hooks.statusItemAvailable = [] { return MenuBridge::IsStatusItemAvailable(); };
        hooks.minimizeWindow = [this] { calls.push_back("minimize"); };
        HostShell::SetHooks(hooks);
    }

    void TearDown() override
    {
        MenuBridge::ResetForTesting();
        HostShell::ResetForTesting();
        MainThreadTasks::ResetForTesting();
        Logging::ResetForTesting();
        // Other tests expect no language loaded.
        Localization::ResetForTesting();
        g_settings = Settings{};
    }

    // The launch and the event loop's first pass after it (the status item
    // is made just before the window is shown).
    void LaunchAndPass()
    {
        HostShell::Launch();
        MainThreadTasks::RunPending();
        MenuBridge::SyncStatusItem();
    }

    bool WaitForAvailability(Tray::Availability wanted)
    {
        return client->WaitUntil([&] { return MenuBridge::GetStatusItemAvailability() == wanted; });
    }

    BusReply MenuCall(const char* member, const std::function<int(sd_bus_message*)>& append)
    {
        return client->Call(Tray::GetServiceName(), Tray::kMenuPath, "com.canonical.dbusmenu", member, append);
    }

    // The labels of the menu's entries ("-" for the separator).
    std::vector<std::string> MenuLabels()
    {
        std::vector<std::string> labels;
        for (int id : {Tray::kWindowItemId, Tray::kSeparatorId, Tray::kQuitItemId}) {
            BusReply reply = MenuCall("GetProperty", [id](sd_bus_message* m) {
                return sd_bus_message_append(m, "is", id, id == Tray::kSeparatorId ? "type" : "label");
            });
            const char* text = nullptr;
            if (!reply.ok() || sd_bus_message_read(reply.message, "v", "s", &text) < 0)
                labels.push_back("<" + reply.errorName + ">");
            else if (id == Tray::kSeparatorId && std::string_view(text) == "separator")
                labels.push_back("-");
            else
                labels.push_back(text);
        }
        return labels;
    }

    bool Click(int id)
    {
        return MenuCall("Event", [id](sd_bus_message* m) {
                   return sd_bus_message_append(m, "isvu", id, "clicked", "i", 0, 0u);
               }).ok();
    }

    bool Activate()
    {
        return client
            ->Call(Tray::GetServiceName(), Tray::kItemPath, "org.kde.StatusNotifierItem", "Activate",
                   [](sd_bus_message* m) { return sd_bus_message_append(m, "ii", 0, 0); })
            .ok();
    }

    int Count(const std::string& name) const { return static_cast<int>(std::count(calls.begin(), calls.end(), name)); }

    TavrinTest::TempAppData appData;
    std::unique_ptr<TavrinTest::PrivateSessionBus> bus;
    std::unique_ptr<BusClient> client;
    std::vector<std::string> calls;
    std::vector<std::string> logLines;
    bool unsaved = false;
};

TEST_F(StatusItemTest, MenuTextsInTheLanguageOfLaunch)
{
    struct Case {
        const char* language;
        std::vector<std::string> labels;
    };
    const Case cases[] = {
        {"en-US", {"Hide Tavrin Pro", "-", "Quit"}},
        {"de-DE", {"Tavrin Pro ausblenden", "-", "Beenden"}},
    };
    TavrinTest::FakeStatusNotifierWatcher watcher(bus->Address());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        InstallShell();
        ASSERT_TRUE(Localization::Load(c.language));
        LaunchAndPass();
        ASSERT_TRUE(WaitForAvailability(Tray::Availability::Registered));
        EXPECT_EQ(MenuLabels(), c.labels);
        HostShell::TerminateWithoutAsking();
    }
}

TEST_F(StatusItemTest, WindowItemFollowsTheWindowAndTheLanguage)
{
    TavrinTest::FakeStatusNotifierWatcher watcher(bus->Address());
    LaunchAndPass();
    ASSERT_TRUE(WaitForAvailability(Tray::Availability::Registered));
    ASSERT_EQ(MenuLabels().front(), "Hide Tavrin Pro");

    // The menu about to open retitles its window item from the window's
    // state, and in the current language; the quit item keeps the language
    // it was made in.
    HostShell::HideToStatusItem();
    ASSERT_TRUE(Localization::Load("fr-FR"));
    BusReply reply = MenuCall("AboutToShow", [](sd_bus_message* m) { return sd_bus_message_append(m, "i", 0); });
    ASSERT_TRUE(reply.ok()) << reply.errorName;
    int needUpdate = 0;
    ASSERT_GE(sd_bus_message_read(reply.message, "b", &needUpdate), 0);
    EXPECT_EQ(needUpdate, 1);
    EXPECT_EQ(MenuLabels(), (std::vector<std::string>{"Ouvrir Tavrin Pro", "-", "Quit"}));

    // A change of the window's state is announced at once by the event
    // loop's pass, without waiting for the menu to open.
    client->WatchSignal(Tray::kMenuPath, "com.canonical.dbusmenu", "LayoutUpdated");
    HostShell::ShowApplicationWindow();
    MenuBridge::SyncStatusItem();
    ASSERT_TRUE(client->WaitUntil([&] { return client->SignalCount("LayoutUpdated") == 1; }));
    EXPECT_EQ(MenuLabels().front(), "Masquer Tavrin Pro");
    HostShell::OnWindowMinimized();
    MenuBridge::SyncStatusItem();
    ASSERT_TRUE(client->WaitUntil([&] { return client->SignalCount("LayoutUpdated") == 2; }));
    EXPECT_EQ(MenuLabels().front(), "Ouvrir Tavrin Pro");
}

TEST_F(StatusItemTest, ClicksToggleTheWindowAndQuitPassesTheGate)
{
    TavrinTest::FakeStatusNotifierWatcher watcher(bus->Address());
    LaunchAndPass();
    ASSERT_TRUE(WaitForAvailability(Tray::Availability::Registered));
    const std::string service = Tray::GetServiceName();

    // A click on the icon, then the window item: hidden, shown again.
    ASSERT_TRUE(Activate());
    ASSERT_TRUE(client->WaitUntil([] { return HostShell::GetState().applicationHidden; }));
    ASSERT_TRUE(Click(Tray::kWindowItemId));
    ASSERT_TRUE(client->WaitUntil([] { return HostShell::IsWindowVisibleForTick(); }));

    // Quit with unsaved routes: the window is shown with the question.
    ASSERT_TRUE(Activate());
    ASSERT_TRUE(client->WaitUntil([] { return HostShell::GetState().applicationHidden; }));
    unsaved = true;
    ASSERT_TRUE(Click(Tray::kQuitItemId));
    ASSERT_TRUE(client->WaitUntil([&] { return Count("question") == 1; }));
    EXPECT_FALSE(HostShell::GetState().terminated);
    EXPECT_TRUE(HostShell::IsWindowVisibleForTick());

    // Quit without: the application ends, taking the icon off the bus
    // before the core stops.
    unsaved = false;
    ASSERT_TRUE(Click(Tray::kQuitItemId));
    ASSERT_TRUE(client->WaitUntil([] { return HostShell::GetState().terminated; }));
    EXPECT_EQ(calls, (std::vector<std::string>{"question", "removeStatus", "shutdown"}));
    EXPECT_FALSE(Tray::IsRunning());
    EXPECT_TRUE(client->WaitUntil([&] { return watcher.GoneItems() == std::vector<std::string>{service}; }));
}

TEST_F(StatusItemTest, WithoutATrayOneLineIsLoggedAndTheHiddenWindowComesBack)
{
    g_settings.hideOnStartup = true;
    HostShell::Launch();
    EXPECT_TRUE(HostShell::GetState().applicationHidden);
    ASSERT_TRUE(WaitForAvailability(Tray::Availability::NoWatcher));
    // Launched hidden, nothing on screen could bring the window back.
    EXPECT_FALSE(HostShell::GetState().applicationHidden);
    EXPECT_EQ(Count("minimize"), 1);

    // A panel starting later shows the icon; going away again brings no
    // second line.
    {
        TavrinTest::FakeStatusNotifierWatcher watcher(bus->Address());
        ASSERT_TRUE(WaitForAvailability(Tray::Availability::Registered));
    }
    ASSERT_TRUE(WaitForAvailability(Tray::Availability::NoWatcher));
    ProcessPendingLogs();
    const auto infoLines = std::count_if(logLines.begin(), logLines.end(), [](const std::string& line) {
        return line.find("[INFO]") != std::string::npos && line.find("tray") != std::string::npos;
    });
    EXPECT_EQ(infoLines, 1);
    const auto noTray = std::find_if(logLines.begin(), logLines.end(), [](const std::string& line) {
        return line.find("[INFO] No tray on this desktop") != std::string::npos;
    });
    ASSERT_NE(noTray, logLines.end());
    // Nothing listens for a later launch here, so the line promises nothing
    // of it.
    EXPECT_EQ(noTray->find("launching"), std::string::npos) << *noTray;
}

} // namespace
