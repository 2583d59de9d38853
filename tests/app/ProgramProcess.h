// Helpers of the end-to-end tests: the real program started as a child
// process with its own user folders, a private X server for it, and bounded
// waits for what it writes.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "midi/MidiLoopback.h"
#include "midi/StringHash.h"
#include "support/ChildProcess.h"
#include "support/TempAppData.h"

namespace ProgramTest {

inline std::filesystem::path ProgramPath()
{
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path{} : self.parent_path() / "tavrin-pro";
}

// The port id of loopback `slot` (0-based) on one side (1 input, 2 output).
inline std::uint64_t LoopbackPortId(int slot, int direction)
{
    return StringHash64(Midi::MakeLoopbackEndpointId(slot) + ":0:" + std::to_string(direction));
}

inline std::string ReadText(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

using TavrinTest::FindOnPath;
using TavrinTest::RunQuietChild;

// The folders of one run: data, config and a private runtime folder.
inline void PrepareRoot(const std::filesystem::path& root)
{
    for (const char* sub : {"data", "config", "run"})
        std::filesystem::create_directories(root / sub);
    ::chmod((root / "run").c_str(), 0700);
}

// Starts the program with its own user folders, no display (unless `extra`
// names one: its entries replace the defaults of the same name), the dummy
// audio driver and no JACK server of the user's. What it prints goes
// nowhere, or its error output to `errorLog` and its output to `outputLog`
// when they are named.
inline pid_t Launch(const std::filesystem::path& program, const std::filesystem::path& root,
                    const std::vector<std::string>& extra = {}, const std::filesystem::path& errorLog = {},
                    const std::filesystem::path& outputLog = {})
{
    std::vector<std::string> environment = {
        "XDG_DATA_HOME=" + (root / "data").string(),
        "XDG_CONFIG_HOME=" + (root / "config").string(),
        "XDG_RUNTIME_DIR=" + (root / "run").string(),
        "TAVRIN_SCREENSHOT=" + (root / "shot.png").string(),
        // The picture tells that the program runs; the checks go on after it.
        "TAVRIN_SCREENSHOT_KEEP_RUNNING=1",
        "SDL_VIDEODRIVER=offscreen",
        "SDL_AUDIODRIVER=dummy",
        "LANG=C.UTF-8",
        "HOME=" + root.string(),
        "JACK_DEFAULT_SERVER=tavrin-test-none-" + std::to_string(::getpid()),
    };
    // A sanitizer build checks the program under the same runtime settings
    // (leak suppressions, preloaded libraries) as this test program.
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "LD_PRELOAD", "PATH"})
        if (const char* value = std::getenv(name))
            environment.push_back(std::string(name) + "=" + value);
    for (const std::string& entry : extra) {
        const std::string key = entry.substr(0, entry.find('=') + 1);
        std::erase_if(environment, [&](const std::string& existing) { return existing.rfind(key, 0) == 0; });
        environment.push_back(entry);
    }
    std::vector<char*> envp;
    for (const std::string& entry : environment)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    const std::string path = program.string();
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    const std::string errorPath = errorLog.string();
    const std::string outputPath = outputLog.string();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int devNull = ::open("/dev/null", O_WRONLY);
        const int output =
            outputPath.empty() ? -1 : ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        ::dup2(output >= 0 ? output : devNull, STDOUT_FILENO);
        const int errors = errorPath.empty() ? -1 : ::open(errorPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        ::dup2(errors >= 0 ? errors : devNull, STDERR_FILENO);
        ::execve(path.c_str(), argv, envp.data());
        ::_exit(127);
    }
    return pid;
}

using TavrinTest::WaitForExit;

// How a child ended, for a failure message.
inline std::string DescribeExitStatus(int status)
{
    if (WIFEXITED(status))
        return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return std::string("killed by signal ") + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) +
               ")" + (WCOREDUMP(status) ? ", core dumped" : "");
    return "wait status " + std::to_string(status);
}

// Polls until `condition` holds, or the child ends, or the bound passes;
// true when the condition held.
inline bool WaitWhileRunning(pid_t pid, const std::function<bool()>& condition, std::chrono::seconds limit,
                             int* exitStatus = nullptr)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            if (exitStatus)
                *exitStatus = status;
            return false;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Stops a child that is still running (a failed test must not leave it).
inline void KillIfRunning(pid_t pid)
{
    if (pid <= 0)
        return;
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
}

// Kills the child when the test leaves its scope, however it leaves (a
// failed assertion returns early).
struct KillAtScopeEnd {
    pid_t pid;
    ~KillAtScopeEnd() { KillIfRunning(pid); }
};

// Each thread of a process: its id, name, state (R running, S sleeping, ...)
// and the kernel function it waits in.
inline std::string DescribeThreads(pid_t pid)
{
    std::string text = "threads of " + std::to_string(pid) + ":\n";
    std::error_code error;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::string name = ReadText(task.path() / "comm");
        if (!name.empty() && name.back() == '\n')
            name.pop_back();
        // "<tid> (<name>) <state> ...": the name may hold spaces.
        const std::string stat = ReadText(task.path() / "stat");
        const std::size_t close = stat.rfind(')');
        const std::string state =
            close != std::string::npos && close + 2 < stat.size() ? stat.substr(close + 2, 1) : "?";
        text += "  " + task.path().filename().string() + " " + name + " " + state + " in " +
                ReadText(task.path() / "wchan") + "\n";
    }
    if (error)
        text += "  (none: " + error.message() + ")\n";
    return text;
}

// Every thread's stack of a process, when gdb is installed (empty if not).
// The process stands still while gdb looks (a test's own process too).
inline std::string ThreadStacks(pid_t pid)
{
    const std::string gdb = FindOnPath("gdb");
    if (gdb.empty())
        return {};
    std::error_code error;
    const std::filesystem::path out = std::filesystem::temp_directory_path() /
                                      ("tavrin-stacks-" + std::to_string(::getpid()) + "-" + std::to_string(pid) + ".txt");
    const std::string command = "timeout 60 " + gdb + " -p " + std::to_string(pid) +
                                " -batch -ex 'thread apply all bt' >" + out.string() + " 2>&1";
    std::string text;
    if (std::system(command.c_str()) == 0)
        text = ReadText(out);
    std::filesystem::remove(out, error);
    return text;
}

// What a program that does not stop is doing: each thread's name and the
// kernel function it waits in, the stacks when gdb is installed, and the end
// of its log. For the failure message of a test that waited in vain.
inline std::string DescribeStuckProgram(pid_t pid, const std::filesystem::path& logPath)
{
    std::string text = DescribeThreads(pid) + ThreadStacks(pid);
    const std::string log = ReadText(logPath);
    text += "the log's end:\n" + log.substr(log.size() > 6000 ? log.size() - 6000 : 0);
    return text;
}

// Threads that keep processors busy for as long as they live.
class BusyThreads {
public:
    explicit BusyThreads(int count)
    {
        for (int i = 0; i < count; ++i)
            m_threads.emplace_back([this] {
                std::uint64_t spin = 0;
                while (!m_stop.load(std::memory_order_relaxed))
                    spin = spin * 6364136223846793005ull + 1;
                m_sink.fetch_add(spin, std::memory_order_relaxed);
            });
    }
    ~BusyThreads()
    {
        m_stop = true;
        for (std::thread& thread : m_threads)
            thread.join();
    }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<std::uint64_t> m_sink{0};
    std::vector<std::thread> m_threads;
};

// The processors this test may run on.
inline int UsableProcessors()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0)
        return 1;
    return std::max(1, CPU_COUNT(&set));
}

// A private X server (Xvfb) on a display number it chooses itself, so tests
// running side by side never meet. Killed by its process id.
class PrivateXServer {
public:
    ~PrivateXServer() { Kill(); }

    // False with the reason in `error` (Xvfb missing, or it did not start).
    // `screen` is Xvfb's WIDTHxHEIGHTxDEPTH.
    bool Start(std::string& error, const std::string& screen = "1280x800x24")
    {
        const std::string xvfb = FindOnPath("Xvfb");
        if (xvfb.empty()) {
            error = "Xvfb is not installed";
            return false;
        }
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            error = "no pipe";
            return false;
        }
        const std::string fd = std::to_string(fds[1]);
        const pid_t parent = ::getpid();
        m_pid = ::fork();
        if (m_pid == 0) {
            const char* argv[] = {xvfb.c_str(), "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(),
                                  "-nolisten",  "tcp",        nullptr};
            // The pipe's write end stays open across exec.
            RunQuietChild(parent, xvfb.c_str(), const_cast<char* const*>(argv), environ, -1, fds[1]);
        }
        ::close(fds[1]);
        // Xvfb writes its display number once it accepts clients.
        std::string number;
        pollfd wait{fds[0], POLLIN, 0};
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            if (::poll(&wait, 1, 100) <= 0)
                continue;
            char buffer[16];
            const ssize_t got = ::read(fds[0], buffer, sizeof buffer);
            if (got <= 0)
                break;
            number.append(buffer, static_cast<std::size_t>(got));
        }
        ::close(fds[0]);
        if (number.find('\n') == std::string::npos) {
            error = "Xvfb did not start";
            Kill();
            return false;
        }
        display = ":" + number.substr(0, number.find('\n'));
        return true;
    }

    // Asked to stop first: a killed Xvfb leaves its lock file and socket in
    // the temporary folder, and then they go here (only while the lock names
    // this server).
    void Kill()
    {
        if (m_pid <= 0)
            return;
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == 0) {
            ::kill(m_pid, SIGTERM);
            if (!WaitForExit(m_pid, status, std::chrono::seconds(10))) {
                ::kill(m_pid, SIGKILL);
                ::waitpid(m_pid, &status, 0);
            }
        }
        if (!display.empty()) {
            const std::string number = display.substr(1);
            const std::filesystem::path lock = "/tmp/.X" + number + "-lock";
            std::ifstream in(lock);
            long owner = 0;
            if (in >> owner && owner == m_pid) {
                std::error_code ignored;
                std::filesystem::remove("/tmp/.X11-unix/X" + number, ignored);
                std::filesystem::remove(lock, ignored);
            }
        }
        m_pid = -1;
    }

    std::string display;

private:
    pid_t m_pid = -1;
};

// A window manager (openbox) on a private X server, started and killed by its
// process id, with its own home so it reads and writes nothing of the user's.
class PrivateWindowManager {
public:
    ~PrivateWindowManager() { Kill(); }

    // False when openbox is not installed or could not be started.
    bool Start(const std::string& display, const std::filesystem::path& home)
    {
        const std::string openbox = FindOnPath("openbox");
        if (openbox.empty())
            return false;
        const std::string displayEntry = "DISPLAY=" + display;
        const std::string homeEntry = "HOME=" + home.string();
        const std::string configEntry = "XDG_CONFIG_HOME=" + (home / "config").string();
        const std::string cacheEntry = "XDG_CACHE_HOME=" + (home / "cache").string();
        const pid_t parent = ::getpid();
        m_pid = ::fork();
        if (m_pid == 0) {
            char* envp[] = {const_cast<char*>(displayEntry.c_str()), const_cast<char*>(homeEntry.c_str()),
                            const_cast<char*>(configEntry.c_str()), const_cast<char*>(cacheEntry.c_str()),
                            const_cast<char*>("LANG=C.UTF-8"), nullptr};
            // No session manager to talk to (nor a session bus: none is passed on).
            char* argv[] = {const_cast<char*>(openbox.c_str()), const_cast<char*>("--sm-disable"), nullptr};
            RunQuietChild(parent, openbox.c_str(), argv, envp);
        }
        return m_pid > 0;
    }

    bool Running() const
    {
        int status = 0;
        return m_pid > 0 && ::waitpid(m_pid, &status, WNOHANG) == 0;
    }

    void Kill()
    {
        KillIfRunning(m_pid);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
};

} // namespace ProgramTest
