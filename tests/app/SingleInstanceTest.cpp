#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/SingleInstance.h"
#include "support/TempAppData.h"

namespace {

using namespace Tavrin::SingleInstance;

// Sets TMPDIR for one test.
class ScopedTmpDir {
public:
    explicit ScopedTmpDir(const std::filesystem::path& value)
    {
        if (const char* previous = std::getenv("TMPDIR"))
            m_previous = previous;
        ::setenv("TMPDIR", value.c_str(), 1);
    }
    ~ScopedTmpDir()
    {
        if (m_previous)
            ::setenv("TMPDIR", m_previous->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }

private:
    std::optional<std::string> m_previous;
};

class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::chmod(dir.path.c_str(), 0700);
        const char* previous = std::getenv("XDG_RUNTIME_DIR");
        hadPrevious = previous != nullptr;
        if (previous)
            previousValue = previous;
    }
    void TearDown() override
    {
        Release();
        if (hadPrevious)
            ::setenv("XDG_RUNTIME_DIR", previousValue.c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
    }

    TavrinTest::TempDir dir;
    bool hadPrevious = false;
    std::string previousValue;
};

TEST_F(SingleInstanceTest, RuntimeDirectoryIsPrivateAndAlwaysFound)
{
    // Without a usable XDG_RUNTIME_DIR: systemd's folder for this user where
    // there is one (a desktop session's own), else a folder of our own in
    // TMPDIR that only we may enter.
    const std::filesystem::path temporary = dir.path / "tmp";
    std::filesystem::create_directories(temporary);
    ScopedTmpDir tmpdir(temporary);
    const std::filesystem::path userRun = "/run/user/" + std::to_string(::getuid());
    struct stat runInfo;
    const bool userRunUsable = ::stat(userRun.c_str(), &runInfo) == 0 && S_ISDIR(runInfo.st_mode)
                               && runInfo.st_uid == ::getuid() && (runInfo.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    const std::filesystem::path own = temporary / ("tavrin-pro-" + std::to_string(::getuid()));
    const std::filesystem::path fallback = userRunUsable ? userRun : own;

    for (const char* value : {static_cast<const char*>(nullptr), "relative/path", "/nonexistent/run"}) {
        SCOPED_TRACE(value ? value : "unset");
        if (value)
            ::setenv("XDG_RUNTIME_DIR", value, 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
        EXPECT_EQ(RuntimeDirectory(), fallback);
    }
    ::setenv("XDG_RUNTIME_DIR", dir.path.c_str(), 1);
    EXPECT_EQ(RuntimeDirectory(), dir.path);
    ::chmod(dir.path.c_str(), 0770);
    EXPECT_EQ(RuntimeDirectory(), fallback) << "others could replace the socket";
    ::chmod(dir.path.c_str(), 0700);
    EXPECT_EQ(Acquire({}), Role::Unavailable);

    if (userRunUsable)
        return; // the folder of our own is not reached on this machine
    ::unsetenv("XDG_RUNTIME_DIR");
    struct stat info;
    ASSERT_EQ(::lstat(own.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // A second launch without the variable meets the first there.
    ASSERT_EQ(Acquire(RuntimeDirectory()), Role::Primary);
    EXPECT_TRUE(IsListening());
    EXPECT_TRUE(NotifyRunningInstance(RuntimeDirectory()));
    EXPECT_EQ(PollShowRequests(), 1);
    Release();
    EXPECT_FALSE(IsListening());

    // Opened to others, or a link put there in its place: not used.
    ::chmod(own.c_str(), 0755);
    EXPECT_TRUE(RuntimeDirectory().empty());
    std::filesystem::remove_all(own);
    std::filesystem::create_directories(dir.path / "elsewhere");
    ::chmod((dir.path / "elsewhere").c_str(), 0700);
    std::filesystem::create_directory_symlink(dir.path / "elsewhere", own);
    EXPECT_TRUE(RuntimeDirectory().empty());
}

TEST_F(SingleInstanceTest, SecondLaunchAsksTheRunningInstanceToShow)
{
    ASSERT_EQ(Acquire(dir.path), Role::Primary);
    EXPECT_EQ(PollShowRequests(), 0);

    // A second launch is another process: it cannot take the lock, so it
    // connects and ends.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ResetForTesting();
        ::_exit(Acquire(dir.path) == Role::Secondary ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    EXPECT_TRUE(NotifyRunningInstance(dir.path));
    EXPECT_EQ(PollShowRequests(), 2);
    EXPECT_EQ(PollShowRequests(), 0);

    Release();
    EXPECT_FALSE(std::filesystem::exists(dir.path / kSocketFileName));
    EXPECT_FALSE(std::filesystem::exists(dir.path / kLockFileName)) << "the lock file stays after the exit";
    EXPECT_FALSE(NotifyRunningInstance(dir.path)) << "nobody listens any more";
}

// A launch while the running instance ends (it holds the lock, it no longer
// listens) runs as the instance once the lock is free, rather than on its
// own beside no one.
TEST_F(SingleInstanceTest, ALaunchWhileTheRunningInstanceEndsTakesItsPlace)
{
    const std::filesystem::path lock = dir.path / kLockFileName;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT, 0600);
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0)
            ::_exit(1);
        const char taken = 'l';
        if (::write(ready[1], &taken, 1) != 1)
            ::_exit(1);
        ::usleep(200000);
        ::unlink(lock.c_str());
        ::_exit(0);
    }
    ::close(ready[1]);
    char taken = 0;
    ASSERT_EQ(::read(ready[0], &taken, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(Acquire(dir.path), Role::Primary);
    EXPECT_TRUE(IsListening());
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Launches and exits in quick turns from several processes: a launch that
// opened the lock file just before its holder removed it and ended must not
// run as a second instance beside the one that made the file anew. Each
// process that becomes the running instance claims a marker file that only
// one can hold.
TEST_F(SingleInstanceTest, LaunchesMeetingExitsNeverMakeTwoRunningInstances)
{
    constexpr int kProcesses = 6;
    const std::filesystem::path marker = dir.path / "running";
    std::vector<pid_t> children;
    for (int n = 0; n < kProcesses; ++n) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ResetForTesting();
            int primaries = 0;
            for (int round = 0; round < 300; ++round) {
                if (Acquire(dir.path) != Role::Primary)
                    continue;
                const int held = ::open(marker.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
                if (held < 0)
                    ::_exit(2); // another process runs as the instance too
                ::usleep(100);
                ::close(held);
                ::unlink(marker.c_str());
                Release();
                ++primaries;
            }
            ::_exit(primaries > 0 ? 0 : 1);
        }
        children.push_back(child);
    }
    int ranAsTheInstance = 0;
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_NE(WEXITSTATUS(status), 2) << "two running instances at once";
        ranAsTheInstance += WEXITSTATUS(status) == 0 ? 1 : 0;
    }
    EXPECT_GE(ranAsTheInstance, 2) << "the instance never passed from one process to another";
    EXPECT_FALSE(std::filesystem::exists(dir.path / kLockFileName));
    EXPECT_FALSE(std::filesystem::exists(dir.path / kSocketFileName));
}

TEST_F(SingleInstanceTest, StaleSocketFileIsReplaced)
{
    std::ofstream(dir.path / kSocketFileName) << "left by a crash";
    ASSERT_EQ(Acquire(dir.path), Role::Primary);
    EXPECT_TRUE(NotifyRunningInstance(dir.path));
    EXPECT_EQ(PollShowRequests(), 1);
}

} // namespace
