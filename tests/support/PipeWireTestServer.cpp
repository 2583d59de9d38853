/*
 * Runs a test a second time against PipeWire's JACK library and keeps a private daemon for its
 * clients to reach. The rerun forks and executes this same binary with an edited environment and a
 * filter for the one test, then turns the child's wait status into test results. Daemon starts its
 * program with its own runtime folder, polls with a throwaway JACK client until one opens, and
 * stops the process by the pid it stored. That probe runs in this process, so PIPEWIRE_RUNTIME_DIR
 * has to point at the daemon's folder here before Start is called.
 */
#include "support/PipeWireTestServer.h"

#include "support/ChildProcess.h"

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace PipeWireTest
{

std::string JackLibraryDir()
{
    for (const char* dir : {"/usr/lib/x86_64-linux-gnu/pipewire-0.3/jack", "/usr/lib/aarch64-linux-gnu/pipewire-0.3/jack",
                            "/usr/lib64/pipewire-0.3/jack", "/usr/lib/pipewire-0.3/jack"})
        if (std::filesystem::exists(std::filesystem::path(dir) / "libjack.so.0"))
            return dir;
    return {};
}

// The mapped path tells which libjack the loader really picked, whatever the environment says. The
// rerun executes the same test, so a test that didn't check this first would start copy after
// copy.
bool RunningOnItsJack()
{
    std::ifstream maps("/proc/self/maps");
    std::stringstream text;
    text << maps.rdbuf();
    return text.str().find("pipewire-0.3/jack/libjack") != std::string::npos;
}

void RunCurrentTestOnItsJack(std::chrono::seconds bound, const std::string& preload)
{
    const std::string libraryDir = JackLibraryDir();
    std::vector<std::string> environment;
    // The variables that are rebuilt below are left out of the copy, so that no name occurs twice
    // in the child's environment.
    for (char** entry = environ; *entry != nullptr; ++entry)
        if (std::strncmp(*entry, "LD_LIBRARY_PATH=", 16) != 0 &&
            (preload.empty() || std::strncmp(*entry, "LD_PRELOAD=", 11) != 0))
            environment.emplace_back(*entry);
    const char* libraryPath = std::getenv("LD_LIBRARY_PATH");
    // The new folder goes first so it wins the search, and an old value "/a" becomes
    // "<libraryDir>:/a". The colon is added only with an old value, since an empty entry would
    // mean the current folder.
    environment.push_back("LD_LIBRARY_PATH=" + libraryDir +
                          (libraryPath != nullptr && *libraryPath != 0 ? ":" + std::string(libraryPath) : ""));
    if (!preload.empty())
    {
        const char* preloaded = std::getenv("LD_PRELOAD");
        environment.push_back("LD_PRELOAD=" + preload +
                              (preloaded != nullptr && *preloaded != 0 ? ":" + std::string(preloaded) : ""));
    }
    std::vector<char*> envp;
    // These pointers refer into the strings of `environment`, which must not change from here
    // until execve.
    for (auto& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string self = "/proc/self/exe";
    std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
    char* argv[] = {self.data(), filter.data(), nullptr};
    const pid_t child = ::fork();
    if (child == 0)
    {
        ::execve(self.c_str(), argv, envp.data());
        ::_exit(127);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    const bool ended = TavrinTest::WaitForExit(child, status, bound);
    if (!ended)
    {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    ASSERT_TRUE(ended) << "the run on PipeWire's JACK did not end";
    // A failed execve shows up here as exit status 127, a crash as its signal number.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the run on PipeWire's JACK failed (above): "
        << (WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                              : "signal " + std::to_string(WTERMSIG(status)));
}

Daemon::Daemon(std::string program, std::filesystem::path runtimeDir)
    : m_program(std::move(program)), m_runtimeDir(std::move(runtimeDir))
{
}

Daemon::~Daemon()
{
    Stop();
}

bool Daemon::Start(std::string& error)
{
    std::vector<std::string> environment;
    // Settings of the user's own PipeWire session are dropped so they can't steer the daemon to
    // another folder or configuration.
    for (char** entry = environ; *entry != nullptr; ++entry)
        if (std::strncmp(*entry, "XDG_RUNTIME_DIR=", 16) != 0 && std::strncmp(*entry, "PIPEWIRE_", 9) != 0)
            environment.emplace_back(*entry);
    environment.push_back("XDG_RUNTIME_DIR=" + m_runtimeDir.string());
    environment.push_back("PIPEWIRE_RUNTIME_DIR=" + m_runtimeDir.string());
    std::vector<char*> envp;
    for (auto& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    const pid_t parent = ::getpid();
    m_pid = ::fork();
    if (m_pid == 0)
    {
        char* argv[] = {m_program.data(), nullptr};
        TavrinTest::RunQuietChild(parent, m_program.c_str(), argv, envp.data());
    }
    // Ready when a JACK client can open.
    jack_set_error_function([](const char*) {});
    jack_set_info_function([](const char*) {});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline)
    {
        jack_status_t status{};
        // JackNoStartServer keeps the probe from launching a server itself, which would make the
        // check succeed without this daemon.
        if (jack_client_t* probe = jack_client_open("probe", JackNoStartServer, &status))
        {
            jack_client_close(probe);
            return true;
        }
        int exitStatus = 0;
        // An early exit ends the wait at once instead of after 60 s. This waitpid has reaped the
        // child, so the pid is cleared and Stop can't signal a process that reuses it.
        if (::waitpid(m_pid, &exitStatus, WNOHANG) == m_pid)
        {
            m_pid = -1;
            error = "pipewire exited during start-up";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    error = "pipewire did not accept JACK clients within 60 s";
    Stop();
    return false;
}

void Daemon::Stop()
{
    // Makes a second call harmless, such as the destructor's after an explicit Stop.
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGTERM);
    int status = 0;
    if (!TavrinTest::WaitForExit(m_pid, status, std::chrono::seconds(5)))
    {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, &status, 0);
    }
    m_pid = -1;
}

} // namespace PipeWireTest
