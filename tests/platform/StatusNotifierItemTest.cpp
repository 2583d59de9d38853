/*
 * Drives the tray item over a private D-Bus session, with a bus client and a fake watcher playing
 * the panel's side, and checks the icon drawing without a bus. The fixture starts the bus,
 * connects the client to it and gives the item callbacks that write to a shared recorder, which
 * the tests read back under its lock. A test starts the item and waits for the expected
 * availability before it makes calls, because the item works on its own thread. Menu replies are
 * parsed recursively into a tree that the tests compare. Only one item runs at a time, so it is
 * stopped after each test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/StatusIcon.h"
#include "platform/StatusNotifierItem.h"
#include "support/SessionBus.h"

namespace {

namespace Tray = Tavrin::Platform::StatusNotifier;
using Tray::Availability;
using TavrinTest::BusClient;
using TavrinTest::BusReply;

// What the item told the program, from its own thread.
struct Recorder {
    // Guards the four records below, which the item's thread writes while the test thread reads.
    std::mutex mutex;
    int activations = 0;
    std::vector<int> clicks;
    int aboutToShow = 0;
    std::vector<Availability> availability;

    // The callbacks capture this recorder's address, so it must stay in place and outlive the
    // running item.
    Tray::Callbacks Callbacks()
    {
        Tray::Callbacks callbacks;
        callbacks.activate = [this] { std::lock_guard lock(mutex); ++activations; };
        callbacks.menuItemClicked = [this](int id) { std::lock_guard lock(mutex); clicks.push_back(id); };
        callbacks.menuAboutToShow = [this] { std::lock_guard lock(mutex); ++aboutToShow; };
        // Keeps every reported change in order, so a test can compare the whole history and not
        // just the last state. The text that comes with it is dropped.
        callbacks.availabilityChanged = [this](Availability a, const std::string&) {
            std::lock_guard lock(mutex);
            availability.push_back(a);
        };
        return callbacks;
    }
    // Runs f under the lock and returns its result by value: the auto return type drops
    // references, so a vector is copied before the lock is released. The mutex is not recursive,
    // so f must not call Read again.
    template <typename F>
    auto Read(F f)
    {
        std::lock_guard lock(mutex);
        return f();
    }
};

// One entry of the menu tree. An id of -1 means that none was read, since the root has id 0 and
// the tests expect a real id in every node.
struct MenuItem {
    int id = -1;
    std::string label;
    std::string type;
    std::vector<MenuItem> children;
};

// Reads one (ia{sv}av) layout node.
int ReadLayoutNode(sd_bus_message* m, MenuItem& item)
{
    // Entering a container gives a positive number on success, 0 when there is nothing left to
    // enter and a negative errno on failure. A missing node is therefore turned into an error
    // here, while the loops below take 0 as the normal end of their array.
    int r = sd_bus_message_enter_container(m, 'r', "ia{sv}av");
    if (r <= 0)
        return r < 0 ? r : -EBADMSG;
    r = sd_bus_message_read(m, "i", &item.id);
    if (r >= 0)
        r = sd_bus_message_enter_container(m, 'a', "{sv}");
    // Walks the property dictionary. Each step runs only while r is not negative, so the first
    // failure ends the loop, skips the remaining steps and is what the caller gets.
    while (r >= 0 && (r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
        const char* key = nullptr;
        r = sd_bus_message_read(m, "s", &key);
        const std::string name = key != nullptr ? key : "";
        if (r >= 0 && (name == "label" || name == "type")) {
            const char* text = nullptr;
            r = sd_bus_message_read(m, "v", "s", &text);
            (name == "label" ? item.label : item.type) = text != nullptr ? text : "";
        } else if (r >= 0) {
            // An entry can be left only once its contents are consumed, so the value of a property
            // the tests do not use still has to be skipped.
            r = sd_bus_message_skip(m, "v");
        }
        if (r >= 0)
            r = sd_bus_message_exit_container(m);
    }
    if (r >= 0)
        r = sd_bus_message_exit_container(m);
    if (r >= 0)
        r = sd_bus_message_enter_container(m, 'a', "v");
    // Each child comes wrapped in a variant that holds a node of this same shape, so the function
    // calls itself. For a root with three entries the loop runs three times, and each call leaves
    // the read position just behind its node, ready for the variant to be closed.
    while (r >= 0 && (r = sd_bus_message_enter_container(m, 'v', "(ia{sv}av)")) > 0) {
        MenuItem child;
        r = ReadLayoutNode(m, child);
        item.children.push_back(child);
        if (r >= 0)
            r = sd_bus_message_exit_container(m);
    }
    if (r >= 0)
        r = sd_bus_message_exit_container(m);
    // Closes the struct entered at the top, after the array of children, so that a caller can go
    // on reading behind the node.
    if (r >= 0)
        r = sd_bus_message_exit_container(m);
    return r;
}

// Gives each test a bus of its own, so neither the desktop's real panel nor another test's item
// can answer. Tests that need a panel create the fake watcher themselves, at the moment it should
// appear.
class StatusNotifierItemTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!TavrinTest::PrivateSessionBus::DaemonInstalled())
            GTEST_SKIP() << "dbus-daemon is not installed (scripts/setup.sh installs it)";
        bus = std::make_unique<TavrinTest::PrivateSessionBus>();
        // A fatal failure in SetUp keeps the test body from running, so the tests can use the bus
        // and the client without checking them.
        ASSERT_FALSE(bus->Address().empty()) << bus->Error();
        client = std::make_unique<BusClient>(bus->Address());
        ASSERT_TRUE(client->Connected());
    }
    // Runs after a failed or skipped test too. The item has to be stopped before the fixture's
    // members go, because its callbacks point into the recorder.
    void TearDown() override { Tray::Stop(); }

    // Id, title and tooltip share one text, which the property test expects back. The bus address
    // is read here, so the private bus must still exist when this is called.
    Tray::Config MakeConfig(Tray::MenuTexts menu = {"Hide Tavrin Pro", "Quit"})
    {
        Tray::Config config;
        config.id = config.title = config.toolTip = "Tavrin Pro";
        config.icon = Tavrin::Platform::DrawPianoKeysIcons();
        config.menu = std::move(menu);
        config.busAddress = bus->Address();
        config.callbacks = recorder.Callbacks();
        return config;
    }

    // Waits through the client, so it cannot be used once a test has dropped the client.
    bool WaitForAvailability(Availability wanted)
    {
        return client->WaitUntil([&] { return Tray::GetAvailability() == wanted; });
    }

    // Reads a string property, or gives the D-Bus error name in angle brackets. A failure is thus
    // never an empty string and cannot pass for a property that is really empty, such as IconName.
    // The text belongs to the reply message, so it is copied into the returned string before the
    // reply goes.
    std::string StringProperty(const char* name)
    {
        BusReply reply = client->GetProperty(Tray::GetServiceName(), Tray::kItemPath, "org.kde.StatusNotifierItem", name);
        const char* text = nullptr;
        if (!reply.ok() || sd_bus_message_read(reply.message, "v", "s", &text) < 0 || text == nullptr)
            return "<" + reply.errorName + ">";
        return text;
    }

    BusReply MenuCall(const char* member, const std::function<int(sd_bus_message*)>& append)
    {
        return client->Call(Tray::GetServiceName(), Tray::kMenuPath, "com.canonical.dbusmenu", member, append);
    }

    // The whole layout from the root; revision in `revision`.
    MenuItem Layout(std::uint32_t* revision = nullptr)
    {
        BusReply reply = MenuCall("GetLayout", [](sd_bus_message* m) {
            // Parent 0 is the root and depth -1 asks for all levels. The zero after "as" is the
            // element count of an empty list of property names, which asks for all properties.
            int r = sd_bus_message_append(m, "ii", 0, -1);
            return r < 0 ? r : sd_bus_message_append(m, "as", 0);
        });
        MenuItem root;
        std::uint32_t rev = 0;
        EXPECT_TRUE(reply.ok()) << reply.errorName;
        if (reply.ok()) {
            // The reply holds the revision first and the root node after it, and a message is read
            // strictly in order.
            EXPECT_GE(sd_bus_message_read(reply.message, "u", &rev), 0);
            EXPECT_GE(ReadLayoutNode(reply.message, root), 0);
        }
        if (revision)
            *revision = rev;
        return root;
    }

    // Sends one menu event. The variant takes its own type string, "i", before its value, and the
    // last argument is the unsigned timestamp. The values must match the signature in number and
    // type, because they travel as variadic arguments.
    BusReply Event(int id, const char* eventId)
    {
        return MenuCall("Event", [=](sd_bus_message* m) {
            return sd_bus_message_append(m, "isvu", id, eventId, "i", 0, 0u);
        });
    }

    // Members are destroyed in reverse order, so the client goes before the bus it is connected
    // to.
    std::unique_ptr<TavrinTest::PrivateSessionBus> bus;
    std::unique_ptr<BusClient> client;
    Recorder recorder;
};

TEST_F(StatusNotifierItemTest, RegistersWithTheWatcherAndPublishesItsProperties)
{
    TavrinTest::FakeStatusNotifierWatcher watcher(bus->Address());
    ASSERT_TRUE(watcher.Running());
    ASSERT_TRUE(Tray::Start(MakeConfig()));
    // The refused second start must leave the first item running, which then registers as the
    // watcher's single entry.
    EXPECT_FALSE(Tray::Start(MakeConfig())) << "one item at a time";
    ASSERT_TRUE(WaitForAvailability(Availability::Registered));
    const std::string service = Tray::GetServiceName();
    EXPECT_EQ(watcher.Items(), std::vector<std::string>{service});

    EXPECT_EQ(StringProperty("Id"), "Tavrin Pro");
    EXPECT_EQ(StringProperty("Title"), "Tavrin Pro");
    EXPECT_EQ(StringProperty("Category"), "ApplicationStatus");
    EXPECT_EQ(StringProperty("Status"), "Active");
    EXPECT_EQ(StringProperty("IconName"), "");

    BusReply isMenu = client->GetProperty(service, Tray::kItemPath, "org.kde.StatusNotifierItem", "ItemIsMenu");
    // sd-bus stores a boolean in an int. Starting from -1 keeps an unread value apart from false.
    int itemIsMenu = -1;
    ASSERT_TRUE(isMenu.ok());
    ASSERT_GE(sd_bus_message_read(isMenu.message, "v", "b", &itemIsMenu), 0);
    EXPECT_EQ(itemIsMenu, 0);

    BusReply menu = client->GetProperty(service, Tray::kItemPath, "org.kde.StatusNotifierItem", "Menu");
    const char* menuPath = nullptr;
    ASSERT_TRUE(menu.ok());
    ASSERT_GE(sd_bus_message_read(menu.message, "v", "o", &menuPath), 0);
    EXPECT_STREQ(menuPath, Tray::kMenuPath);

    BusReply toolTip = client->GetProperty(service, Tray::kItemPath, "org.kde.StatusNotifierItem", "ToolTip");
    ASSERT_TRUE(toolTip.ok());
    const char *iconName = nullptr, *title = nullptr, *description = nullptr;
    // The tooltip is a struct inside a variant, so both layers are entered before its fields are
    // read in order: icon name, pictures, title, description. The pictures are skipped to reach
    // the title.
    ASSERT_GE(sd_bus_message_enter_container(toolTip.message, 'v', "(sa(iiay)ss)"), 0);
    ASSERT_GE(sd_bus_message_enter_container(toolTip.message, 'r', "sa(iiay)ss"), 0);
    ASSERT_GE(sd_bus_message_read(toolTip.message, "s", &iconName), 0);
    ASSERT_GE(sd_bus_message_skip(toolTip.message, "a(iiay)"), 0);
    ASSERT_GE(sd_bus_message_read(toolTip.message, "ss", &title, &description), 0);
    EXPECT_STREQ(title, "Tavrin Pro");

    // Every picture read back is square, non-empty and carries w * h * 4
    // bytes; the panel sizes 16 and 22 are among them.
    BusReply icon = client->GetProperty(service, Tray::kItemPath, "org.kde.StatusNotifierItem", "IconPixmap");
    ASSERT_TRUE(icon.ok());
    ASSERT_GE(sd_bus_message_enter_container(icon.message, 'v', "a(iiay)"), 0);
    ASSERT_GE(sd_bus_message_enter_container(icon.message, 'a', "(iiay)"), 0);
    std::vector<int> sizes;
    // Ends when no struct is left in the array. A picture of 16 by 16 must carry 16 * 16 * 4 =
    // 1024 bytes, one of 22 by 22 carries 1936.
    while (sd_bus_message_enter_container(icon.message, 'r', "iiay") > 0) {
        int width = 0, height = 0;
        const void* bytes = nullptr;
        std::size_t size = 0;
        ASSERT_GE(sd_bus_message_read(icon.message, "ii", &width, &height), 0);
        ASSERT_GE(sd_bus_message_read_array(icon.message, 'y', &bytes, &size), 0);
        ASSERT_GE(sd_bus_message_exit_container(icon.message), 0);
        EXPECT_GT(width, 0);
        EXPECT_EQ(width, height);
        EXPECT_EQ(size, static_cast<std::size_t>(width) * height * 4);
        sizes.push_back(width);
    }
    EXPECT_NE(std::find(sizes.begin(), sizes.end(), 16), sizes.end());
    EXPECT_NE(std::find(sizes.begin(), sizes.end(), 22), sizes.end());

    // Stopping takes the item off the bus: the watcher sees its name go.
    Tray::Stop();
    EXPECT_FALSE(Tray::IsRunning());
    EXPECT_TRUE(client->WaitUntil([&] { return watcher.GoneItems() == std::vector<std::string>{service}; }));
    EXPECT_TRUE(watcher.Items().empty());
}

TEST_F(StatusNotifierItemTest, MenuLayoutClicksAndActivation)
{
    TavrinTest::FakeStatusNotifierWatcher watcher(bus->Address());
    ASSERT_TRUE(Tray::Start(MakeConfig({"Hide_Tavrin", "Quit"})));
    ASSERT_TRUE(WaitForAvailability(Availability::Registered));

    const MenuItem root = Layout();
    EXPECT_EQ(root.id, 0);
    // The two texts give three entries, as a separator stands between them.
    ASSERT_EQ(root.children.size(), 3u);
    EXPECT_EQ(root.children[0].id, Tray::kWindowItemId);
    // A plain underscore is not taken as a mnemonic.
    EXPECT_EQ(root.children[0].label, "Hide__Tavrin");
    EXPECT_EQ(root.children[1].type, "separator");
    EXPECT_EQ(root.children[1].label, "");
    EXPECT_EQ(root.children[2].id, Tray::kQuitItemId);
    EXPECT_EQ(root.children[2].label, "Quit");

    BusReply property = MenuCall("GetProperty", [](sd_bus_message* m) {
        return sd_bus_message_append(m, "is", Tray::kQuitItemId, "label");
    });
    const char* label = nullptr;
    ASSERT_TRUE(property.ok());
    ASSERT_GE(sd_bus_message_read(property.message, "v", "s", &label), 0);
    EXPECT_STREQ(label, "Quit");

    // Clicks on the two entries reach the program; hovering, the separator
    // and the root do nothing; an unknown id is an error.
    EXPECT_TRUE(Event(Tray::kWindowItemId, "clicked").ok());
    EXPECT_TRUE(Event(Tray::kWindowItemId, "hovered").ok());
    EXPECT_TRUE(Event(Tray::kSeparatorId, "clicked").ok());
    EXPECT_TRUE(Event(Tray::kQuitItemId, "clicked").ok());
    EXPECT_EQ(Event(42, "clicked").errorName, "com.canonical.dbusmenu.Error.UnknownId");
    // A group with one known and one unknown id succeeds as a whole: the known click is delivered
    // and the reply lists the ids that were not found, here just 9. That is one 32-bit integer, so
    // the array is 4 bytes long.
    BusReply group = MenuCall("EventGroup", [](sd_bus_message* m) {
        int r = sd_bus_message_open_container(m, 'a', "(isvu)");
        if (r >= 0)
            r = sd_bus_message_append(m, "(isvu)", Tray::kWindowItemId, "clicked", "i", 0, 0u);
        if (r >= 0)
            r = sd_bus_message_append(m, "(isvu)", 9, "clicked", "i", 0, 0u);
        return r < 0 ? r : sd_bus_message_close_container(m);
    });
    ASSERT_TRUE(group.ok()) << group.errorName;
    const void* unknown = nullptr;
    std::size_t unknownSize = 0;
    ASSERT_GE(sd_bus_message_read_array(group.message, 'i', &unknown, &unknownSize), 0);
    ASSERT_EQ(unknownSize, sizeof(std::int32_t));
    EXPECT_EQ(*static_cast<const std::int32_t*>(unknown), 9);

    EXPECT_TRUE(client->Call(Tray::GetServiceName(), Tray::kItemPath, "org.kde.StatusNotifierItem", "Activate",
                             [](sd_bus_message* m) { return sd_bus_message_append(m, "ii", 10, 10); })
                    .ok());
    // Three clicks are expected: window and quit from the single events, then window again from
    // the group. The hover, the separator and the unknown ids leave no trace.
    EXPECT_EQ(recorder.Read([&] { return recorder.clicks; }),
              (std::vector<int>{Tray::kWindowItemId, Tray::kQuitItemId, Tray::kWindowItemId}));
    EXPECT_EQ(recorder.Read([&] { return recorder.activations; }), 1);
}

TEST_F(StatusNotifierItemTest, AboutToShowWaitsForTheProgramsTexts)
{
    TavrinTest::FakeStatusNotifierWatcher watcher(bus->Address());
    Tray::Config config = MakeConfig();
    // Long enough that only the program's answer can end the wait.
    config.aboutToShowWait = std::chrono::minutes(5);
    ASSERT_TRUE(Tray::Start(std::move(config)));
    ASSERT_TRUE(WaitForAvailability(Availability::Registered));
    // Subscribed before any text is published, so that the first LayoutUpdated is counted.
    client->WatchSignal(Tray::kMenuPath, "com.canonical.dbusmenu", "LayoutUpdated");
    std::uint32_t firstRevision = 0;
    Layout(&firstRevision);

    // Sends the question without blocking for its reply. The test thread has to stay free, since
    // it is the one that publishes the texts the reply waits for.
    const auto aboutToShow = [&] {
        return client->CallLater(Tray::GetServiceName(), Tray::kMenuPath, "com.canonical.dbusmenu", "AboutToShow",
                                 [](sd_bus_message* m) { return sd_bus_message_append(m, "i", 0); });
    };
    auto pending = aboutToShow();
    ASSERT_TRUE(client->WaitUntil([&] { return recorder.Read([&] { return recorder.aboutToShow; }) == 1; }));
    // Gives a premature answer time to arrive, so that the check below would notice it.
    client->Pump(std::chrono::milliseconds(50));
    EXPECT_FALSE(pending->done) << "answered before the program published its texts";

    Tray::PublishMenu({"Open Tavrin Pro", "Quit"});
    // The answer and the signal are separate messages, so both are waited for before either is
    // checked.
    ASSERT_TRUE(client->WaitUntil([&] { return pending->done && client->SignalCount("LayoutUpdated") == 1; }));
    int needUpdate = -1;
    ASSERT_TRUE(pending->reply.ok()) << pending->reply.errorName;
    ASSERT_GE(sd_bus_message_read(pending->reply.message, "b", &needUpdate), 0);
    EXPECT_EQ(needUpdate, 1);
    std::uint32_t revision = 0;
    EXPECT_EQ(Layout(&revision).children.at(0).label, "Open Tavrin Pro");
    EXPECT_GT(revision, firstRevision);
    sd_bus_slot_unref(pending->slot);

    // The same texts again: nothing to update, no signal.
    pending = aboutToShow();
    // The program must have been asked before it publishes, so that the texts answer this question
    // and do not arrive ahead of it.
    ASSERT_TRUE(client->WaitUntil([&] { return recorder.Read([&] { return recorder.aboutToShow; }) == 2; }));
    Tray::PublishMenu({"Open Tavrin Pro", "Quit"});
    ASSERT_TRUE(client->WaitUntil([&] { return pending->done; }));
    ASSERT_TRUE(pending->reply.ok());
    ASSERT_GE(sd_bus_message_read(pending->reply.message, "b", &needUpdate), 0);
    EXPECT_EQ(needUpdate, 0);
    // Still the one signal from the first change: publishing equal texts answers the question with
    // false and announces nothing.
    EXPECT_EQ(client->SignalCount("LayoutUpdated"), 1);
    sd_bus_slot_unref(pending->slot);

    // Stopping answers a question still waiting.
    pending = aboutToShow();
    ASSERT_TRUE(client->WaitUntil([&] { return recorder.Read([&] { return recorder.aboutToShow; }) == 3; }));
    Tray::Stop();
    ASSERT_TRUE(client->WaitUntil([&] { return pending->done; }));
    sd_bus_slot_unref(pending->slot);
}

TEST_F(StatusNotifierItemTest, AProgramThatDoesNotAnswerLeavesNoMenuHanging)
{
    TavrinTest::FakeStatusNotifierWatcher watcher(bus->Address());
    Tray::Config config = MakeConfig();
    config.aboutToShowWait = std::chrono::milliseconds(20);
    ASSERT_TRUE(Tray::Start(std::move(config)));
    ASSERT_TRUE(WaitForAvailability(Availability::Registered));
    // Nothing here calls PublishMenu, so the 20 ms limit ends the wait and the reply says that no
    // update is needed. A blocking call is enough because no answer has to come from this thread.
    BusReply reply = MenuCall("AboutToShow", [](sd_bus_message* m) { return sd_bus_message_append(m, "i", 0); });
    ASSERT_TRUE(reply.ok()) << reply.errorName;
    int needUpdate = -1;
    ASSERT_GE(sd_bus_message_read(reply.message, "b", &needUpdate), 0);
    EXPECT_EQ(needUpdate, 0);
    EXPECT_EQ(MenuCall("AboutToShow", [](sd_bus_message* m) { return sd_bus_message_append(m, "i", 7); }).errorName,
              "com.canonical.dbusmenu.Error.UnknownId");
}

TEST_F(StatusNotifierItemTest, WithoutABusTheItemSaysSo)
{
    Tray::Config config = MakeConfig();
    // A socket path with no bus behind it, so connecting fails while Start itself still succeeds:
    // the outcome is reported later, as an availability.
    config.busAddress = "unix:path=" + (std::filesystem::temp_directory_path() / "tavrin-no-such-bus").string();
    ASSERT_TRUE(Tray::Start(std::move(config)));
    ASSERT_TRUE(WaitForAvailability(Availability::NoSessionBus));
    Tray::Stop();
    // Exactly one report is expected, so neither the failed connection nor Stop may add another.
    EXPECT_EQ(recorder.Read([&] { return recorder.availability; }),
              std::vector<Availability>{Availability::NoSessionBus});

    // A bus that goes away under a registered item (the session ends).
    recorder.availability.clear();
    {
        TavrinTest::FakeStatusNotifierWatcher watcher(bus->Address());
        ASSERT_TRUE(Tray::Start(MakeConfig()));
        ASSERT_TRUE(WaitForAvailability(Availability::Registered));
        // The client leaves before its bus is shut down. The watcher is still in scope then, so
        // the item loses the whole bus and not just its watcher.
        client.reset();
        bus.reset();
    }
    // The client is gone, so the state is polled directly, with a deadline that turns a missed
    // change into a failure and not an endless loop.
    const auto deadline = std::chrono::steady_clock::now() + TavrinTest::kBusWaitLimit;
    while (Tray::GetAvailability() != Availability::NoSessionBus && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(Tray::GetAvailability(), Availability::NoSessionBus);
    Tray::Stop();
}

// A panel that starts after the program, restarts, or comes without a host.
TEST_F(StatusNotifierItemTest, RegistersWheneverAWatcherAppears)
{
    // Starting without a watcher succeeds, and the same item, under the same service name,
    // registers each time one appears.
    ASSERT_TRUE(Tray::Start(MakeConfig()));
    ASSERT_TRUE(WaitForAvailability(Availability::NoWatcher));
    const std::string service = Tray::GetServiceName();
    {
        TavrinTest::FakeStatusNotifierWatcher watcher(bus->Address());
        ASSERT_TRUE(WaitForAvailability(Availability::Registered));
        EXPECT_EQ(watcher.Items(), std::vector<std::string>{service});
    }
    ASSERT_TRUE(WaitForAvailability(Availability::NoWatcher));
    {
        // This watcher starts without a host. The item is listed with it all the same, but counts
        // as registered only once a host is there.
        TavrinTest::FakeStatusNotifierWatcher watcher(bus->Address(), false);
        ASSERT_TRUE(WaitForAvailability(Availability::NoHost));
        EXPECT_EQ(watcher.Items(), std::vector<std::string>{service});
        watcher.SetHostRegistered(true);
        ASSERT_TRUE(WaitForAvailability(Availability::Registered));
    }
    ASSERT_TRUE(WaitForAvailability(Availability::NoWatcher));
    // The full history shows that each change was reported once and in order, with no repeated or
    // passing state between them.
    EXPECT_EQ(recorder.Read([&] { return recorder.availability; }),
              (std::vector<Availability>{Availability::NoWatcher, Availability::Registered, Availability::NoWatcher,
                                         Availability::NoHost, Availability::Registered, Availability::NoWatcher}));
}

TEST(StatusIconTest, PianoKeysOnATransparentGround)
{
    for (int size : Tavrin::Platform::kStatusIconSizes) {
        SCOPED_TRACE(size);
        const Tavrin::Platform::IconPixmap icon = Tavrin::Platform::DrawPianoKeysIcon(size);
        ASSERT_EQ(icon.width, size);
        ASSERT_EQ(icon.argb.size(), static_cast<std::size_t>(size) * size * 4);
        // Pixels lie row by row, four bytes each with alpha first. At size 16 the middle pixel (8,
        // 8) starts at byte (8 * 16 + 8) * 4 = 544.
        const auto pixel = [&](int x, int y) { return &icon.argb[(static_cast<std::size_t>(y) * size + x) * 4]; };
        // The corners are see-through, the middle is opaque.
        EXPECT_EQ(pixel(0, 0)[0], 0);
        EXPECT_EQ(pixel(size - 1, size - 1)[0], 0);
        EXPECT_EQ(pixel(size / 2, size / 2)[0], 255);
        // Light white keys and dark black keys (and outline) are both there.
        int light = 0, dark = 0;
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) {
                // Only opaque pixels count, and the first colour byte alone decides between light
                // and dark. At size 16, more than 256 / 8 = 32 pixels must be light and more than
                // 256 / 16 = 16 dark.
                const std::uint8_t* p = pixel(x, y);
                light += p[0] == 255 && p[1] > 200;
                dark += p[0] == 255 && p[1] < 60;
            }
        EXPECT_GT(light, size * size / 8);
        EXPECT_GT(dark, size * size / 16);
    }
    // A size of zero gives an empty picture.
    EXPECT_TRUE(Tavrin::Platform::DrawPianoKeysIcon(0).argb.empty());
}

} // namespace
