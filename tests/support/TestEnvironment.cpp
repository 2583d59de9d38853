// Every test program runs in its own private home: the user's data, config
// and runtime folders are pointed at a fresh temporary folder before any test
// starts (and before any global of the program reads them), so no test can
// read or write the real "Tavrin Pro" folder, and tests of parallel test
// processes never meet in one folder. Display and audio default to the
// headless drivers unless the caller chose others, and the program never
// joins a JACK server, a D-Bus session bus or a display the user runs.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include <unistd.h>

namespace {

// A death test's child that gtest started afresh (the "threadsafe" style
// runs the test program again): it dies without running its exit handlers,
// so it keeps the private home its parent made (its environment names it)
// rather than leaving one of its own behind.
bool IsDeathTestChild()
{
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string arguments((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return arguments.find("--gtest_internal_run_death_test") != std::string::npos;
}

struct TestEnvironment {
    std::filesystem::path home;

    TestEnvironment()
    {
        if (IsDeathTestChild())
            return;
        std::string pattern = (std::filesystem::temp_directory_path() / "tavrin-test-home-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            std::abort();
        home = pattern;
        std::error_code ec;
        for (const char* sub : {"data", "config", "run"})
            std::filesystem::create_directory(home / sub, ec);
        std::filesystem::permissions(home / "run", std::filesystem::perms::owner_all, ec);
        setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (home / "run").c_str(), 1);
        // A JACK server the user runs is never joined by a test: the program
        // asks for the default server, and the tests start their own under
        // names of their own.
        setenv("JACK_DEFAULT_SERVER", ("tavrin-test-none-" + std::to_string(getpid())).c_str(), 1);
        // Nor does a test put an icon in the user's tray: without this the
        // session bus would be the one of the desktop the tests run in.
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        // Nor the desktop's display: with it set, the D-Bus library that SDL
        // loads tries to start a session bus for that display, and loses
        // memory doing so that the sanitizer soak reports. Tests that need
        // an X display start their own Xvfb and name it.
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        setenv("SDL_AUDIODRIVER", "dummy", 0);
    }

    ~TestEnvironment()
    {
        std::error_code ec;
        if (!home.empty())
            std::filesystem::remove_all(home, ec);
    }
};

// Constructed before main, ahead of every other global of this program that
// is initialised later; the folders go away when the process ends normally.
TestEnvironment g_testEnvironment [[gnu::init_priority(101)]];

} // namespace
