#include "app/SingleInstance.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace Tavrin::SingleInstance {

namespace {

int g_lockFd = -1;
int g_listenFd = -1;
std::filesystem::path g_socketPath;
std::filesystem::path g_lockPath;
// Connections of later launches taken but not answered yet.
std::vector<int> g_heldRequests;

// A launch sends this on connecting; the running instance answers with
// kShown only when it goes on running and shows its window.
constexpr char kShowRequest = 's';
constexpr char kShown = 'y';
// While it waits, a launch looks at the lock (and for an answer) this often.
constexpr std::chrono::milliseconds kRetryInterval{25};

bool MakeAddress(const std::filesystem::path& path, sockaddr_un& address)
{
    const std::string text = path.string();
    std::memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    if (text.size() >= sizeof(address.sun_path))
        return false;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return true;
}

// Which file is at a path: a socket file made anew after the last one was
// removed is another instance's.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    timespec changed{};
    bool exists = false;

    bool operator==(const FileIdentity& other) const
    {
        return exists == other.exists && device == other.device && inode == other.inode
               && changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
    }
};

FileIdentity IdentityOf(const std::filesystem::path& path)
{
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0)
        return {};
    return {info.st_dev, info.st_ino, info.st_ctim, true};
}

// A show request on a new connection, or -1 when nobody listens there (no
// socket, one whose instance is ending, or a full queue of connections).
int SendShowRequest(const sockaddr_un& address)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0
        || ::send(fd, &kShowRequest, 1, MSG_NOSIGNAL) != 1) {
        ::close(fd);
        return -1;
    }
    return fd;
}

enum class Answer { Shown, Dropped, NotYet };

// Waits up to `wait` for the instance's answer on a request's connection. A
// connection closed without the answer was dropped by an instance that
// began to stop (or died).
Answer AwaitAnswer(int fd, std::chrono::milliseconds wait)
{
    pollfd ready{fd, POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(wait.count()));
    if (polled <= 0)
        return Answer::NotYet;
    char answer = 0;
    const ssize_t got = ::recv(fd, &answer, 1, MSG_DONTWAIT);
    if (got == 1)
        return answer == kShown ? Answer::Shown : Answer::Dropped;
    if (got < 0 && (errno == EAGAIN || errno == EINTR))
        return Answer::NotYet;
    return Answer::Dropped;
}

// The process id the holder wrote in the lock file, 0 when none is there.
long HolderProcess(const std::filesystem::path& lockPath)
{
    const int fd = ::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return 0;
    char text[32] = {};
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    return got > 0 ? std::strtol(text, nullptr, 10) : 0;
}

// The lock file names its holder, for a user who has to find a hung one
// (only a hint for a message: the lock works without it).
bool WriteHolderProcess(int fd)
{
    const std::string text = std::to_string(::getpid()) + "\n";
    return ::ftruncate(fd, 0) == 0
           && ::pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
}

// A folder of this user's that others cannot write to. In a shared folder
// it must be the folder itself, not a link, and closed to others entirely.
bool IsPrivateFolder(const char* path, bool ownFolder)
{
    struct stat info;
    if ((ownFolder ? ::lstat(path, &info) : ::stat(path, &info)) != 0 || !S_ISDIR(info.st_mode))
        return false;
    // Others must not be able to place or replace our socket.
    if (info.st_uid != ::getuid() || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return false;
    return !ownFolder || (info.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

// Whether the locked file is still the one at `path`: its holder removes it
// before letting go, so a lock taken on a file opened just before that is a
// lock on a file nobody else will look at.
bool IsFileAt(int fd, const std::filesystem::path& path)
{
    struct stat held;
    struct stat named;
    return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev
           && held.st_ino == named.st_ino;
}

// Removes the lock file while still holding it, then lets it go: a launch
// that opened it just before finds, once it has the lock, that the file is
// gone, and tries again with the one at the path.
void GiveUpLock(int fd, const std::filesystem::path& path)
{
    ::unlink(path.c_str());
    ::close(fd);
}

void DropHeldRequests()
{
    for (const int fd : g_heldRequests)
        ::close(fd);
    g_heldRequests.clear();
}

} // namespace

std::filesystem::path RuntimeDirectory()
{
    const char* value = std::getenv("XDG_RUNTIME_DIR");
    if (value != nullptr && value[0] == '/' && IsPrivateFolder(value, false))
        return value;
    // The folder that systemd keeps for this user, where a desktop session's
    // XDG_RUNTIME_DIR points: a launch from outside the session (su, ssh, a
    // bare X session) meets the running instance there.
    const std::string userRun = "/run/user/" + std::to_string(::getuid());
    if (IsPrivateFolder(userRun.c_str(), false))
        return userRun;
    // Else a folder of our own in the temporary folder, made closed to
    // others. One that someone else made, or opened, is not used.
    const char* temporary = std::getenv("TMPDIR");
    const std::filesystem::path base = temporary != nullptr && temporary[0] == '/' ? temporary : "/tmp";
    const std::filesystem::path own = base / ("tavrin-pro-" + std::to_string(::getuid()));
    if (::mkdir(own.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    if (!IsPrivateFolder(own.c_str(), true))
        return {};
    return own;
}

Claim Acquire(const std::filesystem::path& runtimeDirectory, std::chrono::milliseconds wait)
{
    if (runtimeDirectory.empty())
        return {};
    if (g_lockFd >= 0)
        return {Role::Primary};

    const std::filesystem::path lockPath = runtimeDirectory / kLockFileName;
    const std::filesystem::path socketPath = runtimeDirectory / kSocketFileName;
    sockaddr_un address;
    if (!MakeAddress(socketPath, address))
        return {};

    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + wait;
    Claim claim{Role::Primary};
    int request = -1;
    FileIdentity asked; // the socket the request went to
    // The socket of an instance that dropped our request: it is ending, and
    // asking it again would only be dropped again (or, from an instance that
    // took requests without answering, show its window over and over).
    FileIdentity dropped;
    int lockFd = -1;
    while (lockFd < 0) {
        const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            if (request >= 0)
                ::close(request);
            return {};
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            if (IsFileAt(fd, lockPath))
                lockFd = fd;
            else
                ::close(fd); // its holder ended as we opened it
            continue;
        }
        ::close(fd);

        // Another process holds the lock: ask it, unless it already let us
        // know it is ending.
        if (request < 0) {
            asked = IdentityOf(socketPath);
            if (!(dropped.exists && asked == dropped))
                request = SendShowRequest(address);
            // Nobody listens: the holder is ending, or has not begun to listen.
            if (request < 0)
                claim.waitedForHolder = true;
        }
        const Clock::time_point now = Clock::now();
        if (now >= deadline) {
            if (request >= 0)
                ::close(request);
            return {Role::Unanswered, false, HolderProcess(lockPath)};
        }
        const auto slice = std::min<std::chrono::milliseconds>(
            kRetryInterval, std::chrono::ceil<std::chrono::milliseconds>(deadline - now));
        if (request < 0) {
            std::this_thread::sleep_for(slice);
            continue;
        }
        switch (AwaitAnswer(request, slice)) {
        case Answer::Shown:
            ::close(request);
            return {Role::Secondary};
        case Answer::Dropped:
            ::close(request);
            request = -1;
            dropped = asked;
            claim.waitedForHolder = true;
            break;
        case Answer::NotYet:
            break;
        }
    }
    if (request >= 0)
        ::close(request);

    // We hold the lock, so a socket file left here is stale.
    std::error_code ignored;
    std::filesystem::remove(socketPath, ignored);
    const int listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listenFd < 0) {
        GiveUpLock(lockFd, lockPath);
        return {};
    }
    if (::bind(listenFd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0
        || ::listen(listenFd, 8) != 0) {
        ::close(listenFd);
        GiveUpLock(lockFd, lockPath);
        return {};
    }
    ::chmod(socketPath.c_str(), 0600);
    WriteHolderProcess(lockFd);
    g_lockFd = lockFd;
    g_listenFd = listenFd;
    g_socketPath = socketPath;
    g_lockPath = lockPath;
    return claim;
}

bool IsListening()
{
    return g_listenFd >= 0;
}

int TakeShowRequests()
{
    if (g_listenFd < 0)
        return 0;
    for (;;) {
        const int fd = ::accept4(g_listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        // Each connection is one request; what it sent does not matter.
        g_heldRequests.push_back(fd);
    }
    return static_cast<int>(g_heldRequests.size());
}

void AnswerShowRequests()
{
    for (const int fd : g_heldRequests) {
        // A launch that gave up waiting is gone; nothing to tell it then.
        ::send(fd, &kShown, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        ::close(fd);
    }
    g_heldRequests.clear();
}

void StopListening()
{
    DropHeldRequests();
    if (g_listenFd >= 0) {
        ::close(g_listenFd);
        g_listenFd = -1;
        std::error_code ignored;
        std::filesystem::remove(g_socketPath, ignored);
    }
}

void Release()
{
    StopListening();
    if (g_lockFd >= 0) {
        GiveUpLock(g_lockFd, g_lockPath);
        g_lockFd = -1;
    }
    g_socketPath.clear();
    g_lockPath.clear();
}

void ResetForTesting()
{
    for (const int fd : g_heldRequests)
        ::close(fd);
    g_heldRequests.clear();
    if (g_listenFd >= 0)
        ::close(g_listenFd);
    if (g_lockFd >= 0)
        ::close(g_lockFd);
    g_listenFd = -1;
    g_lockFd = -1;
    g_socketPath.clear();
    g_lockPath.clear();
}

} // namespace Tavrin::SingleInstance
