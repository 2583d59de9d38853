// What tests that start other programs share: finding a program on $PATH,
// running one in a child that ends with the test program, and a bounded wait
// for a child to end.
#pragma once

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>

#include <csignal>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace TavrinTest {

// A program on $PATH (or /usr/bin:/bin without one); empty when there is none.
inline std::string FindOnPath(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::stringstream directories(path != nullptr ? path : "/usr/bin:/bin");
    std::string directory;
    while (std::getline(directories, directory, ':')) {
        const std::string candidate = directory + "/" + name;
        if (!directory.empty() && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

// In a child just forked from `parent`: ends with the test program (also one
// that crashes), reads nothing, writes its output to `output` (nowhere when
// -1) and runs `path`. The descriptor `keep` stays open across the exec.
[[noreturn]] inline void RunQuietChild(pid_t parent, const char* path, char* const argv[], char* const envp[],
                                       int output = -1, int keep = -1)
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent)
        ::_exit(127);
    if (keep >= 0)
        ::fcntl(keep, F_SETFD, 0);
    const int devNull = ::open("/dev/null", O_RDWR);
    const int to = output >= 0 ? output : devNull;
    ::dup2(devNull, STDIN_FILENO);
    ::dup2(to, STDOUT_FILENO);
    ::dup2(to, STDERR_FILENO);
    ::execve(path, argv, envp);
    ::_exit(127);
}

// Waits for the child to end, its status in `status`; false after the limit.
inline bool WaitForExit(pid_t pid, int& status, std::chrono::seconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

} // namespace TavrinTest
