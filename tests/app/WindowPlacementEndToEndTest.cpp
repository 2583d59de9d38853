// The real program's main window under a real window manager (openbox on a
// private X server): it comes back where the user left it, restart after
// restart, and a title bar left off the screen is brought back onto it.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "ProgramProcess.h"
#include "support/TempAppData.h"

// Last: Xlib defines short macros (None, Status, Success...).
#include "RealInput.h"

namespace {

using namespace ProgramTest;

// Where a window is on the screen, as the window manager framed it.
struct Placement {
    int frameX = 0;
    int frameY = 0;
    int width = 0;  // content
    int height = 0; // content
    long decorationTop = 0;
    long decorationLeft = 0;
    long decorationBottom = 0;

    // The bottom edge of the whole frame, decorations included.
    long FrameBottom() const { return frameY + decorationTop + height + decorationBottom; }
};

// A connection of the test's own to the private X server.
class XConnection {
public:
    explicit XConnection(const std::string& display) : m_display(XOpenDisplay(display.c_str())) {}
    ~XConnection()
    {
        if (m_display != nullptr)
            XCloseDisplay(m_display);
    }
    XConnection(const XConnection&) = delete;
    XConnection& operator=(const XConnection&) = delete;

    bool Open() const { return m_display != nullptr; }

    // The window manager has announced itself on the root window.
    bool WindowManagerReady() const
    {
        return !Cardinals(DefaultRootWindow(m_display), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW).empty();
    }

    // The framed main window of the program, once the manager has told its
    // decorations.
    std::optional<Placement> ProgramWindow() const
    {
        for (const long client : Cardinals(DefaultRootWindow(m_display), "_NET_CLIENT_LIST", XA_WINDOW)) {
            const Window window = static_cast<Window>(client);
            char* name = nullptr;
            if (XFetchName(m_display, window, &name) == 0 || name == nullptr)
                continue;
            const bool ours = std::string(name).rfind("Tavrin Pro", 0) == 0;
            XFree(name);
            if (!ours)
                continue;
            const std::vector<long> extents = Cardinals(window, "_NET_FRAME_EXTENTS", XA_CARDINAL);
            XWindowAttributes attributes;
            if (extents.size() != 4 || XGetWindowAttributes(m_display, window, &attributes) == 0 ||
                attributes.map_state != IsViewable)
                return std::nullopt;
            int x = 0, y = 0;
            Window child = 0;
            XTranslateCoordinates(m_display, window, DefaultRootWindow(m_display), 0, 0, &x, &y, &child);
            m_window = window;
            return Placement{x - static_cast<int>(extents[0]), y - static_cast<int>(extents[2]), attributes.width,
                             attributes.height, extents[2], extents[0], extents[3]};
        }
        return std::nullopt;
    }

    // Moves the window's frame as a pager or a drag would: through the
    // window manager, which then tells the program.
    void MoveFrame(int x, int y) const
    {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = m_window;
        event.xclient.message_type = XInternAtom(m_display, "_NET_MOVERESIZE_WINDOW", False);
        event.xclient.format = 32;
        constexpr long kNorthWest = 1, kX = 1 << 8, kY = 1 << 9, kFromPager = 2 << 12;
        event.xclient.data.l[0] = kNorthWest | kX | kY | kFromPager;
        event.xclient.data.l[1] = x;
        event.xclient.data.l[2] = y;
        XSendEvent(m_display, DefaultRootWindow(m_display), False,
                   SubstructureRedirectMask | SubstructureNotifyMask, &event);
        XFlush(m_display);
    }

private:
    std::vector<long> Cardinals(Window window, const char* property, Atom type) const
    {
        std::vector<long> values;
        Atom actualType = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(m_display, window, XInternAtom(m_display, property, False), 0, 1024, False, type,
                               &actualType, &format, &count, &after, &data) == Success &&
            data != nullptr && format == 32) {
            const long* longs = reinterpret_cast<const long*>(data);
            values.assign(longs, longs + count);
        }
        if (data != nullptr)
            XFree(data);
        return values;
    }

    Display* m_display;
    mutable Window m_window = 0;
};

bool WaitFor(const std::function<bool()>& condition, std::chrono::seconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

nlohmann::json ReadFrameFile(const std::filesystem::path& path)
{
    return nlohmann::json::parse(ReadText(path), nullptr, false);
}

class WindowPlacementTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        program = ProgramPath();
        if (program.empty() || !std::filesystem::exists(program))
            GTEST_SKIP() << "build the tavrin-pro target first";
        if (FindOnPath("Xvfb").empty() || (withManager && FindOnPath("openbox").empty()))
            GTEST_SKIP() << "Xvfb and openbox are needed (scripts/setup.sh installs them)";
        PrepareRoot(root.path);
        std::string error;
        ASSERT_TRUE(x.Start(error, screen)) << error;
        connection.emplace(x.display);
        ASSERT_TRUE(connection->Open());
        if (withManager) {
            ASSERT_TRUE(manager.Start(x.display, root.path / "wm"));
            ASSERT_TRUE(WaitFor([&] { return connection->WindowManagerReady(); }, std::chrono::seconds(30)))
                << "openbox did not take the display";
        }
        std::filesystem::create_directories(AppDir());
    }

    void TearDown() override
    {
        KillIfRunning(pid);
        connection.reset();
        manager.Kill();
        x.Kill();
    }

    std::filesystem::path AppDir() const { return root.path / "data" / "Tavrin Pro"; }
    std::filesystem::path FrameFile() const { return AppDir() / "window.json"; }

    void WriteFrame(double x, double y, double width, double height) const
    {
        std::ofstream(FrameFile()) << nlohmann::json{{"x", x}, {"y", y}, {"width", width}, {"height", height}};
    }

    std::filesystem::path DumpFile() const { return root.path / "items.txt"; }

    void Launch()
    {
        std::filesystem::remove(root.path / "shot.png");
        pid = ProgramTest::Launch(program, root.path,
                                  {"SDL_VIDEODRIVER=x11", "DISPLAY=" + x.display,
                                   "TAVRIN_ITEM_DUMP=" + DumpFile().string()});
        EXPECT_GT(pid, 0);
    }

    // Starts the program and waits for its framed, drawn window.
    Placement Start()
    {
        Launch();
        std::optional<Placement> placement;
        const bool shown = WaitWhileRunning(
            pid,
            [&] {
                placement = connection->ProgramWindow();
                return placement && std::filesystem::exists(root.path / "shot.png");
            },
            std::chrono::seconds(60));
        EXPECT_TRUE(shown) << "no framed window on " << x.display;
        return placement.value_or(Placement{});
    }

    // SIGTERM, as a logout does; the program saves and ends.
    void Stop()
    {
        ASSERT_EQ(::kill(pid, SIGTERM), 0);
        int status = 0;
        const bool exited = WaitForExit(pid, status, std::chrono::seconds(30));
        if (!exited)
            KillIfRunning(pid);
        pid = -1;
        ASSERT_TRUE(exited) << "still running 30 s after SIGTERM";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    std::string screen = "1280x800x24";
    bool withManager = true;
    std::filesystem::path program;
    TavrinTest::TempDir root;
    PrivateXServer x;
    PrivateWindowManager manager;
    std::optional<XConnection> connection;
    pid_t pid = -1;
};

TEST_F(WindowPlacementTest, TheWindowComesBackWhereItWasLeftRestartAfterRestart)
{
    WriteFrame(150, 100, 900, 600);
    Placement placed = Start();
    ASSERT_GT(placed.decorationTop, 0) << "the window manager drew no title bar";
    EXPECT_EQ(placed.frameX, 150);
    EXPECT_EQ(placed.frameY, 100);
    EXPECT_EQ(placed.width, 900);
    EXPECT_EQ(placed.height, 600);

    // The user moves it.
    connection->MoveFrame(300, 200);
    ASSERT_TRUE(WaitFor(
        [&] {
            const std::optional<Placement> now = connection->ProgramWindow();
            return now && now->frameX == 300 && now->frameY == 200;
        },
        std::chrono::seconds(30)));
    Stop();

    for (int restart = 1; restart <= 3; ++restart) {
        SCOPED_TRACE("restart " + std::to_string(restart));
        const nlohmann::json saved = ReadFrameFile(FrameFile());
        EXPECT_EQ(saved.value("x", 0.0), 300.0);
        EXPECT_EQ(saved.value("y", 0.0), 200.0);
        EXPECT_EQ(saved.value("width", 0.0), 900.0);
        EXPECT_EQ(saved.value("height", 0.0), 600.0);
        placed = Start();
        EXPECT_EQ(placed.frameX, 300);
        EXPECT_EQ(placed.frameY, 200);
        EXPECT_EQ(placed.width, 900);
        Stop();
    }
}

TEST_F(WindowPlacementTest, ATitleBarOffTheScreenIsBroughtBackOntoIt)
{
    // Most of the window would show, but not its title bar: it could not be
    // grabbed to move it.
    WriteFrame(200, -300, 900, 600);
    const Placement placed = Start();
    ASSERT_GT(placed.decorationTop, 0);
    EXPECT_EQ(placed.frameX, 200);
    EXPECT_GE(placed.frameY, 0);
    EXPECT_LT(placed.frameY + placed.decorationTop, 800);
    Stop();
    EXPECT_GE(ReadFrameFile(FrameFile()).value("y", -1.0), 0.0);
}

// A laptop's screen, 1366 x 768: the default size (as tall as the screen)
// and a frame saved from it leave no room for the title bar.
class SmallScreenPlacementTest : public WindowPlacementTest {
protected:
    SmallScreenPlacementTest() { screen = "1366x768x24"; }
};

// The whole window, the window manager's frame and the status bar at the
// bottom of the content included, is on the screen at the first start and
// after a start that had saved a frame as tall as the screen; the frame saved
// for the next start fits as well.
TEST_F(SmallScreenPlacementTest, TheWholeWindowWithItsStatusBarIsOnTheScreen)
{
    for (const bool savedTooTall : {false, true}) {
        SCOPED_TRACE(savedTooTall ? "a saved frame as tall as the screen" : "first start");
        if (savedTooTall)
            WriteFrame(69, 0, 1228, 768);
        else
            std::filesystem::remove(FrameFile());
        Start();
        std::optional<Placement> placed;
        const bool fits = WaitFor(
            [&] {
                placed = connection->ProgramWindow();
                return placed && placed->frameY >= 0 && placed->FrameBottom() <= 768;
            },
            std::chrono::seconds(30));
        ASSERT_TRUE(placed);
        ASSERT_GT(placed->decorationTop, 0) << "the window manager drew no title bar";
        EXPECT_TRUE(fits) << "the frame reaches from " << placed->frameY << " down to " << placed->FrameBottom();
        EXPECT_GE(placed->frameX, 0);
        EXPECT_LE(placed->frameX + placed->width, 1366);

        // The status bar's tempo, drawn in the frame that shows the fitted
        // size, lies on the screen.
        const int height = placed->height;
        std::optional<RealInput::Dump> dump;
        EXPECT_TRUE(WaitFor(
            [&] {
                dump = RealInput::ReadDump(DumpFile());
                return dump && dump->windowHeight == height && dump->Find("clock_text") != nullptr;
            },
            std::chrono::seconds(30)));
        if (dump && dump->Find("clock_text") != nullptr) {
            const RealInput::DumpItem* tempo = dump->Find("clock_text");
            EXPECT_LE(tempo->y1, static_cast<float>(dump->windowHeight));
            EXPECT_LE(static_cast<float>(dump->windowY) + tempo->y1, 768.0f) << "the tempo is below the screen";
        }
        Stop();

        const nlohmann::json saved = ReadFrameFile(FrameFile());
        EXPECT_LE(saved.value("y", -1.0) + placed->decorationTop + saved.value("height", 0.0) +
                      placed->decorationBottom,
                  768.0)
            << "the saved frame fits too";
    }
}

// A bare X server: no window manager, so nothing but the program can move its
// window.
class BareScreenPlacementTest : public WindowPlacementTest {
protected:
    BareScreenPlacementTest() { withManager = false; }
};

// A frame saved on a wider screen (1366 pixels, say) lies past this screen's
// right edge; with no title bar to drag it back by, the program brings it
// wholly onto the screen, the status bar's tempo at its right end included,
// and saves it so.
TEST_F(BareScreenPlacementTest, AFrameSavedOnAWiderScreenComesWhollyOntoThisOne)
{
    WriteFrame(69, 0, 1228, 760);
    Launch();
    std::optional<RealInput::Dump> dump;
    const bool onScreen = WaitWhileRunning(
        pid,
        [&] {
            dump = RealInput::ReadDump(DumpFile());
            return dump && dump->Find("clock_text") != nullptr && dump->windowX >= 0
                   && dump->windowX + dump->windowWidth <= 1280;
        },
        std::chrono::seconds(60));
    ASSERT_TRUE(dump);
    EXPECT_TRUE(onScreen) << "the window lies from " << dump->windowX << " to " << dump->windowX + dump->windowWidth;
    EXPECT_EQ(dump->windowWidth, 1228) << "it fits: moved, not shrunk";
    EXPECT_EQ(dump->windowY, 0);
    if (const RealInput::DumpItem* tempo = dump->Find("clock_text")) {
        EXPECT_LE(static_cast<float>(dump->windowX) + tempo->x1, 1280.0f) << "the tempo is past the screen's edge";
    }
    Stop();
    const nlohmann::json saved = ReadFrameFile(FrameFile());
    EXPECT_EQ(saved.value("x", 0.0) + saved.value("width", 0.0), 1280.0) << "saved where it now is";
}

} // namespace
