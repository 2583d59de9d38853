#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stb_image.h>

#include <nlohmann/json.hpp>

#include "ProgramProcess.h"
#include "app/Platform.h"
#include "app/WindowFrame.h"
#include "platform/StatusNotifierItem.h"
#include "support/SessionBus.h"
#include "support/TempAppData.h"

namespace {

using namespace ProgramTest;

// The real program: start, draw with its menu bar, a second launch that
// hands over and ends, SIGTERM, and the user's files afterwards.
TEST(EndToEndTest, ProgramStartsDrawsItsMenuBarAndStopsInOrderOnSigterm)
{
    const std::filesystem::path program = ProgramPath();
    if (program.empty() || !std::filesystem::exists(program))
        GTEST_SKIP() << "build the tavrin-pro target first";
    TavrinTest::TempDir root;
    PrepareRoot(root.path);
    const std::filesystem::path shot = root.path / "shot.png";
    // The welcome dialog would dim the window the picture checks.
    std::filesystem::create_directories(root.path / "data" / "Tavrin Pro");
    std::ofstream(root.path / "data" / "Tavrin Pro" / "settings.json")
        << R"({"settings": {"hideWelcomeOnStartup": true}})";

    const pid_t pid = Launch(program, root.path);
    ASSERT_GT(pid, 0);
    // The screenshot is written after the 30th drawn frame; waiting for it
    // waits for the program, not for a time.
    int status = 0;
    bool exited = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!std::filesystem::exists(shot) && std::chrono::steady_clock::now() < deadline) {
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            exited = true;
            break;
        }
        ::usleep(20000);
    }
    // The set-up installs an OpenGL implementation that needs no display, so
    // a program that cannot start here is a failure, not a missing feature.
    ASSERT_FALSE(exited && !std::filesystem::exists(shot))
        << "the program ended before drawing a frame (exit status " << status << ")";
    ASSERT_TRUE(std::filesystem::exists(shot)) << "no frame drawn in 30 s";

    // A second launch asks the running one to show itself and ends at once.
    const pid_t second = Launch(program, root.path);
    int secondStatus = -1;
    ASSERT_TRUE(WaitForExit(second, secondStatus, std::chrono::seconds(10)));
    EXPECT_TRUE(WIFEXITED(secondStatus) && WEXITSTATUS(secondStatus) == 0);
    EXPECT_EQ(::waitpid(pid, &status, WNOHANG), 0) << "the first instance still runs";

    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    ASSERT_TRUE(WaitForExit(pid, status, std::chrono::seconds(20)));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    const std::filesystem::path appDir = root.path / "data" / "Tavrin Pro";
    for (const char* name : {"settings.json", "editor.json", "config.json", "window.json", "application.log"})
        EXPECT_TRUE(std::filesystem::exists(appDir / name)) << name;
    const auto frame = Tavrin::WindowFrame::ParseFrame(ReadText(appDir / "window.json"));
    ASSERT_TRUE(frame);
    EXPECT_GE(frame->width, 720);
    EXPECT_GE(frame->height, 480);
    const std::string log = ReadText(appDir / "application.log");
    EXPECT_NE(log.find("[DEBUG] Initializing Tavrin Pro 1.0.0-3zuv7e5..."), std::string::npos);
    // No session bus here: one line says there is no tray icon.
    const std::string noTray = "[INFO] No D-Bus session bus, so no tray icon";
    const std::size_t first = log.find(noTray);
    EXPECT_NE(first, std::string::npos);
    EXPECT_EQ(log.find(noTray, first + 1), std::string::npos);
    // It listens for later launches, so it may say what one does.
    const std::string promise = "; launching Tavrin Pro again shows its window.\n";
    EXPECT_EQ(log.compare(first + noTray.size(), promise.size(), promise), 0) << log.substr(first, 200);
    // A user without real-time rights is told once, with what to do.
    const std::string noRealTime = "[INFO] Tavrin Pro runs without real-time priority (";
    const std::size_t told = log.find(noRealTime);
    if (Tavrin::Platform::RealTimePriorityRefusal().empty()) {
        EXPECT_EQ(told, std::string::npos);
    } else {
        ASSERT_NE(told, std::string::npos);
        EXPECT_EQ(log.find(noRealTime, told + 1), std::string::npos);
        EXPECT_NE(log.find("log in again.", told), std::string::npos);
    }
    EXPECT_FALSE(std::filesystem::exists(root.path / "run" / "tavrin-pro.sock"));
    EXPECT_FALSE(std::filesystem::exists(root.path / "run" / "tavrin-pro.lock"));

    // The menu bar: light title text in the top strip.
    int width = 0, height = 0, channels = 0;
    unsigned char* pixels = stbi_load(shot.c_str(), &width, &height, &channels, 3);
    ASSERT_NE(pixels, nullptr);
    const auto brightIn = [&](int rowBegin, int rowEnd) {
        int count = 0;
        for (int y = rowBegin; y < rowEnd && y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const unsigned char* p = pixels + (static_cast<std::size_t>(y) * width + x) * 3;
                count += (p[0] + p[1] + p[2]) / 3 > 160;
            }
        return count;
    };
    EXPECT_GT(brightIn(0, 30), 50) << "menu titles";

    // The default dock layout: routing left and MIDI ports right above the
    // on-screen keyboard, each with its tab strip, and one frame height left
    // free at the bottom for the status bar.
    const std::string ini = ReadText(appDir / "ui.ini");
    EXPECT_NE(ini.find("[TavrinDock][Window routing]"), std::string::npos);
    const auto windowRect = [&](const char* id, int rect[4]) {
        const std::string section = std::string("[Window][###") + id + "]\n";
        const std::size_t at = ini.find(section);
        return at != std::string::npos &&
               std::sscanf(ini.c_str() + at + section.size(), "Pos=%d,%d\nSize=%d,%d", &rect[0], &rect[1], &rect[2],
                           &rect[3]) == 4;
    };
    int routing[4] = {}, ports[4] = {}, keyboard[4] = {};
    ASSERT_TRUE(windowRect("routing", routing) && windowRect("midi_ports", ports) &&
                windowRect("onscreen_keyboard", keyboard));
    const int freeStrip = height - (keyboard[1] + keyboard[3]);
    EXPECT_GT(freeStrip, 10);
    EXPECT_LT(freeStrip, 80);
    EXPECT_NEAR(static_cast<double>(routing[0] + routing[2]) / width, 0.60, 0.02);
    EXPECT_EQ(ports[0] + ports[2], width);
    EXPECT_EQ(keyboard[2], width);
    EXPECT_GT(keyboard[1], routing[1] + routing[3]) << "the keyboard's strip lies between";
    // Tab titles are drawn in the strips below the menu bar.
    EXPECT_GT(brightIn(routing[1] - 30, routing[1]), 50) << "tab titles";
    stbi_image_free(pixels);
}

// A picture taken with TAVRIN_SCREENSHOT alone: the program writes it and
// then stops in order by itself. The window is taller than a small virtual
// screen, and the picture holds all of it, drawn (the dark theme's menu bar
// at the top, not a blank band).
TEST(EndToEndTest, AScreenshotRunStopsByItselfAndHoldsATallWindowWhole)
{
    const std::filesystem::path program = ProgramPath();
    if (program.empty() || !std::filesystem::exists(program))
        GTEST_SKIP() << "build the tavrin-pro target first";
    TavrinTest::TempDir root;
    PrepareRoot(root.path);
    const std::filesystem::path appDir = root.path / "data" / "Tavrin Pro";
    std::filesystem::create_directories(appDir);
    std::ofstream(appDir / "window.json") << R"({"height": 1300.0, "width": 900.0, "x": 0.0, "y": 0.0})";
    const std::filesystem::path shot = root.path / "shot.png";

    const pid_t pid = Launch(program, root.path, {"TAVRIN_SCREENSHOT_KEEP_RUNNING=0"});
    ASSERT_GT(pid, 0);
    int status = 0;
    const bool exited = WaitForExit(pid, status, std::chrono::seconds(90));
    if (!exited)
        KillIfRunning(pid);
    ASSERT_TRUE(exited) << "still running 90 s after its start";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ASSERT_TRUE(std::filesystem::exists(shot));
    EXPECT_TRUE(std::filesystem::exists(appDir / "editor.json")) << "an orderly stop writes the user's files";
    EXPECT_NE(ReadText(appDir / "application.log").find("Stopping after the screenshot."), std::string::npos);

    int width = 0, height = 0, channels = 0;
    unsigned char* pixels = stbi_load(shot.c_str(), &width, &height, &channels, 3);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(height, 1300);
    int white = 0;
    for (int y = 0; y < 20 && y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const unsigned char* p = pixels + (static_cast<std::size_t>(y) * width + x) * 3;
            white += p[0] > 240 && p[1] > 240 && p[2] > 240;
        }
    EXPECT_LT(white, width * 20 / 10) << "the top of the picture is blank";
    stbi_image_free(pixels);
}

// A data folder that cannot be made ($XDG_DATA_HOME names a regular file):
// the program runs and stops in order, and writes nothing of the user's
// anywhere, the folder it was started in included.
TEST(EndToEndTest, WithoutADataFolderNothingIsWrittenOutsideIt)
{
    const std::filesystem::path program = ProgramPath();
    if (program.empty() || !std::filesystem::exists(program))
        GTEST_SKIP() << "build the tavrin-pro target first";
    TavrinTest::TempDir root;
    PrepareRoot(root.path);
    const std::filesystem::path dataHome = root.path / "data-home";
    std::ofstream(dataHome) << "a file";
    const std::filesystem::path work = root.path / "work";
    std::filesystem::create_directories(work);

    // The program starts in the folder the test is in.
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(work);
    const pid_t pid =
        Launch(program, root.path, {"TAVRIN_SCREENSHOT_KEEP_RUNNING=0", "XDG_DATA_HOME=" + dataHome.string()});
    std::filesystem::current_path(previous);
    ASSERT_GT(pid, 0);
    int status = 0;
    const bool exited = WaitForExit(pid, status, std::chrono::seconds(90));
    if (!exited)
        KillIfRunning(pid);
    ASSERT_TRUE(exited) << "still running 90 s after its start";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(std::filesystem::exists(root.path / "shot.png")) << "it ran and drew";

    EXPECT_TRUE(std::filesystem::is_empty(work));
    EXPECT_EQ(ReadText(dataHome), "a file");
    EXPECT_TRUE(std::filesystem::is_empty(root.path / "data"));
}

// Started hidden on a desktop with a tray: the icon registers, nothing is
// drawn until a click on it shows the window, and its menu's quit ends the
// program, taking the icon off the bus.
TEST(EndToEndTest, ProgramStartedHiddenComesBackThroughItsTrayIcon)
{
    const std::filesystem::path program = ProgramPath();
    if (program.empty() || !std::filesystem::exists(program))
        GTEST_SKIP() << "build the tavrin-pro target first";
    if (!TavrinTest::PrivateSessionBus::DaemonInstalled())
        GTEST_SKIP() << "dbus-daemon is not installed (scripts/setup.sh installs it)";
    TavrinTest::PrivateSessionBus bus;
    ASSERT_FALSE(bus.Address().empty()) << bus.Error();
    TavrinTest::FakeStatusNotifierWatcher watcher(bus.Address());
    ASSERT_TRUE(watcher.Running());
    TavrinTest::BusClient client(bus.Address());
    ASSERT_TRUE(client.Connected());

    TavrinTest::TempDir root;
    std::filesystem::create_directories(root.path / "run");
    ::chmod((root.path / "run").c_str(), 0700);
    const std::filesystem::path appDir = root.path / "data" / "Tavrin Pro";
    std::filesystem::create_directories(appDir);
    std::ofstream(appDir / "settings.json") << R"({"settings": {"hideOnStartup": true}})";
    const std::filesystem::path shot = root.path / "shot.png";

    const pid_t pid = Launch(program, root.path, {"DBUS_SESSION_BUS_ADDRESS=" + bus.Address()});
    ASSERT_GT(pid, 0);
    int status = 0;
    const auto running = [&] { return ::waitpid(pid, &status, WNOHANG) == 0; };
    ASSERT_TRUE(client.WaitUntil([&] { return watcher.Items().size() == 1 || !running(); }));
    ASSERT_EQ(watcher.Items().size(), 1u) << "the program ended (status " << status << ") or never registered";
    const std::string service = watcher.Items().front();
    EXPECT_FALSE(std::filesystem::exists(shot)) << "a frame was drawn while hidden";

    namespace Tray = Tavrin::Platform::StatusNotifier;
    ASSERT_TRUE(client.Call(service, Tray::kItemPath, "org.kde.StatusNotifierItem", "Activate", [](sd_bus_message* m) {
                          return sd_bus_message_append(m, "ii", 0, 0);
                      }).ok());
    ASSERT_TRUE(client.WaitUntil([&] { return std::filesystem::exists(shot) || !running(); }));
    ASSERT_TRUE(std::filesystem::exists(shot)) << "the window was not shown";

    ASSERT_TRUE(client.Call(service, Tray::kMenuPath, "com.canonical.dbusmenu", "Event", [](sd_bus_message* m) {
                          return sd_bus_message_append(m, "isvu", Tray::kQuitItemId, "clicked", "i", 0, 0u);
                      }).ok());
    ASSERT_TRUE(WaitForExit(pid, status, std::chrono::seconds(30)));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(client.WaitUntil([&] { return watcher.GoneItems() == std::vector<std::string>{service}; }));
    EXPECT_EQ(ReadText(appDir / "application.log").find("no tray"), std::string::npos);
}

// What a desktop session does to a program that runs all day: its display
// goes away (logging out, a crashed X server) or the terminal it was started
// from closes. Either is an orderly stop without a question: the user's four
// files are written and the process ends with status 0 (never an abort of
// static destructors racing the program's threads).
TEST(EndToEndTest, LosingTheDisplayOrTheTerminalStopsInOrderAndWritesTheFiles)
{
    const std::filesystem::path program = ProgramPath();
    if (program.empty() || !std::filesystem::exists(program))
        GTEST_SKIP() << "build the tavrin-pro target first";
    if (FindOnPath("Xvfb").empty())
        GTEST_SKIP() << "Xvfb is not installed: the display-loss check needs its own X server";

    struct Case {
        const char* name;
        bool killDisplay;
        const char* logLine;
    };
    const Case cases[] = {
        {"display lost", true, "[WARNING] The connection to the display was lost; saving and stopping."},
        {"SIGHUP", false, "[INFO] Stopping on SIGHUP."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TavrinTest::TempDir root;
        PrepareRoot(root.path);
        PrivateXServer x;
        std::string error;
        ASSERT_TRUE(x.Start(error)) << error;

        const pid_t pid = Launch(program, root.path, {"SDL_VIDEODRIVER=x11", "DISPLAY=" + x.display});
        ASSERT_GT(pid, 0);
        int status = 0;
        // Running with its window drawn (the 30th frame's picture is written).
        const bool drawn = WaitWhileRunning(
            pid, [&] { return std::filesystem::exists(root.path / "shot.png"); }, std::chrono::seconds(60), &status);
        if (!drawn)
            KillIfRunning(pid);
        ASSERT_TRUE(drawn) << "no frame drawn on " << x.display << " (exit status " << status << ")";

        if (c.killDisplay)
            x.Kill();
        else
            ASSERT_EQ(::kill(pid, SIGHUP), 0);
        const bool exited = WaitForExit(pid, status, std::chrono::seconds(30));
        if (!exited)
            KillIfRunning(pid);
        ASSERT_TRUE(exited) << "still running 30 s after";
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        EXPECT_EQ(WEXITSTATUS(status), 0);

        const std::filesystem::path appDir = root.path / "data" / "Tavrin Pro";
        for (const char* name : {"settings.json", "config.json", "editor.json", "remote-control.json"}) {
            const nlohmann::json parsed = nlohmann::json::parse(ReadText(appDir / name), nullptr, false);
            EXPECT_TRUE(parsed.is_object()) << name;
        }
        const std::string log = ReadText(appDir / "application.log");
        EXPECT_NE(log.find(c.logLine), std::string::npos);
        EXPECT_NE(log.find("[DEBUG] Shutting down..."), std::string::npos);
        EXPECT_FALSE(std::filesystem::exists(root.path / "run" / "tavrin-pro.sock"));
        EXPECT_FALSE(std::filesystem::exists(root.path / "run" / "tavrin-pro.lock"));
    }
}

} // namespace
