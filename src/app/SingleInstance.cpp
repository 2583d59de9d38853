#include "app/SingleInstance.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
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

// A second launch may start while the first is between taking the lock and
// listening, or ending; it tries this many times, this far apart.
constexpr int kConnectAttempts = 20;
constexpr useconds_t kConnectRetryMicroseconds = 50000;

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

bool TryConnect(const std::filesystem::path& socketPath)
{
    sockaddr_un address;
    if (!MakeAddress(socketPath, address))
        return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    bool delivered = false;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
        const char request = 's';
        delivered = ::send(fd, &request, 1, MSG_NOSIGNAL) == 1;
    }
    ::close(fd);
    return delivered;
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

void CloseAll()
{
    if (g_listenFd >= 0) {
        ::close(g_listenFd);
        g_listenFd = -1;
        std::error_code ignored;
        std::filesystem::remove(g_socketPath, ignored);
    }
    if (g_lockFd >= 0) {
        GiveUpLock(g_lockFd, g_lockPath);
        g_lockFd = -1;
    }
    g_socketPath.clear();
    g_lockPath.clear();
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

Role Acquire(const std::filesystem::path& runtimeDirectory)
{
    if (runtimeDirectory.empty())
        return Role::Unavailable;
    if (g_lockFd >= 0)
        return Role::Primary;

    const std::filesystem::path lockPath = runtimeDirectory / kLockFileName;
    const std::filesystem::path socketPath = runtimeDirectory / kSocketFileName;
    sockaddr_un address;
    if (!MakeAddress(socketPath, address))
        return Role::Unavailable;

    int lockFd = -1;
    for (int attempt = 0; lockFd < 0; ++attempt) {
        // The holder does not answer: run on our own rather than not at all.
        if (attempt == kConnectAttempts)
            return Role::Unavailable;
        const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
            return Role::Unavailable;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            if (IsFileAt(fd, lockPath))
                lockFd = fd;
            else
                ::close(fd); // its holder ended as we opened it
            continue;
        }
        ::close(fd);
        if (TryConnect(socketPath))
            return Role::Secondary;
        // Still starting, or ending: the lock may be free by the next try.
        ::usleep(kConnectRetryMicroseconds);
    }

    // We hold the lock, so a socket file left here is stale.
    std::error_code ignored;
    std::filesystem::remove(socketPath, ignored);
    const int listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listenFd < 0) {
        GiveUpLock(lockFd, lockPath);
        return Role::Unavailable;
    }
    if (::bind(listenFd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0
        || ::listen(listenFd, 8) != 0) {
        ::close(listenFd);
        GiveUpLock(lockFd, lockPath);
        return Role::Unavailable;
    }
    ::chmod(socketPath.c_str(), 0600);
    g_lockFd = lockFd;
    g_listenFd = listenFd;
    g_socketPath = socketPath;
    g_lockPath = lockPath;
    return Role::Primary;
}

bool NotifyRunningInstance(const std::filesystem::path& runtimeDirectory)
{
    if (runtimeDirectory.empty())
        return false;
    return TryConnect(runtimeDirectory / kSocketFileName);
}

bool IsListening()
{
    return g_listenFd >= 0;
}

int PollShowRequests()
{
    if (g_listenFd < 0)
        return 0;
    int requests = 0;
    for (;;) {
        const int fd = ::accept4(g_listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        // Each connection is one request; what it sent does not matter.
        ::close(fd);
        ++requests;
    }
    return requests;
}

void Release()
{
    CloseAll();
}

void ResetForTesting()
{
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
