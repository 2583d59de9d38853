// Every test program runs in its own private home: the user's data, config
// and runtime folders are pointed at a fresh temporary folder before any test
// starts (and before any global of the program reads them), so no test can
// read or write the real "Tavrin Pro" folder, and tests of parallel test
// processes never meet in one folder. Display and audio default to the
// headless drivers unless the caller chose others, and the program never
// joins a JACK server, a D-Bus session bus or a display the user runs; where
// the system allows, JACK's shared state is the test program's own too.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Set for the children of a test program that has a /dev/shm of its own.
constexpr const char* kPrivateSharedMemory = "TAVRIN_TEST_PRIVATE_SHM";

bool WriteProcFile(const char* path, const std::string& text)
{
    std::ofstream out(path);
    out << text;
    out.close();
    return static_cast<bool>(out);
}

// JACK servers of one user keep their state in /dev/shm: a registry, the
// servers' sockets and semaphores, and one metadata store that every server
// of the user writes, keyed by port ids that repeat from server to server (a
// server removes the metadata of its ports' ids as they go, its hardware
// ports' as it stops). Test servers there would overwrite and remove what
// the user's own JACK session keeps (pretty names of hardware ports, port
// groups). So a test program gets a /dev/shm of its own, in a mount namespace
// (inside a user namespace of its own when it is not root) that its children
// share: the servers it starts, the program it runs. Where the system allows
// neither, the tests run with the user's /dev/shm, and test servers then keep
// the store for the others (tests/support/preload).
void TakePrivateSharedMemory()
{
    if (std::getenv(kPrivateSharedMemory) != nullptr)
        return; // a child: it shares its parent's
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    bool ownUserNamespace = false;
    if (unshare(CLONE_NEWNS) != 0) {
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return;
        ownUserNamespace = true;
        // The same user and group inside as outside.
        if (!WriteProcFile("/proc/self/setgroups", "deny") ||
            !WriteProcFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
            !WriteProcFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1"))
            std::abort(); // a user namespace without the user: nothing would work
    }
    // Nothing mounted here reaches the system's mounts.
    const bool mounted = mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                         mount("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") == 0;
    if (ownUserNamespace) {
        // The capabilities a new user namespace gives go: a test sees
        // permissions as the user does.
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2] = {};
        syscall(SYS_capset, &header, data);
    }
    if (mounted)
        setenv(kPrivateSharedMemory, "1", 1);
}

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
        TakePrivateSharedMemory();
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
