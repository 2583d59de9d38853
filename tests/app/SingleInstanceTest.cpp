#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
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

    // A later launch in a child process: it ends with its claim as its exit
    // status (EncodeClaim).
    pid_t StartLaunch(const std::filesystem::path& folder, std::chrono::milliseconds wait = kHolderWait)
    {
        const pid_t child = ::fork();
        if (child == 0) {
            ResetForTesting();
            ::_exit(EncodeClaim(Acquire(folder, wait)));
        }
        return child;
    }
    static int EncodeClaim(const Claim& claim)
    {
        return static_cast<int>(claim.role) + (claim.waitedForHolder ? 8 : 0);
    }
    // Runs as the instance that answers while the launch `child` waits:
    // its exit status once it has ended, -1 when it did not end in time.
    static int AnswerUntilEnded(pid_t child)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            TakeShowRequests();
            AnswerShowRequests();
            int status = 0;
            if (::waitpid(child, &status, WNOHANG) == child)
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            ::usleep(2000);
        }
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        return -1;
    }

    TavrinTest::TempDir dir;
    bool hadPrevious = false;
    std::string previousValue;
};

// Takes the requests that come in up to `count`; false when they did not
// come within a generous bound.
bool TakeRequestsUntil(int count)
{
    for (int waited = 0; waited < 15000; ++waited) {
        if (TakeShowRequests() >= count)
            return true;
        ::usleep(2000);
    }
    return false;
}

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
    EXPECT_EQ(Acquire({}).role, Role::Unavailable);

    if (userRunUsable)
        return; // the folder of our own is not reached on this machine
    ::unsetenv("XDG_RUNTIME_DIR");
    struct stat info;
    ASSERT_EQ(::lstat(own.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // A second launch without the variable meets the first there.
    ASSERT_EQ(Acquire(RuntimeDirectory()).role, Role::Primary);
    EXPECT_TRUE(IsListening());
    EXPECT_EQ(AnswerUntilEnded(StartLaunch(RuntimeDirectory())), EncodeClaim({Role::Secondary}));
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

TEST_F(SingleInstanceTest, SecondLaunchAsksTheRunningInstanceToShowAndEndsOnceItSaysSo)
{
    const Claim claim = Acquire(dir.path);
    ASSERT_EQ(claim.role, Role::Primary);
    EXPECT_FALSE(claim.waitedForHolder);
    EXPECT_EQ(TakeShowRequests(), 0);
    // The lock file names the instance, for a message about a hung one.
    std::ifstream lockFile(dir.path / kLockFileName);
    long holder = 0;
    EXPECT_TRUE(lockFile >> holder);
    EXPECT_EQ(holder, ::getpid());

    // A second launch is another process: it cannot take the lock, so it
    // asks, and waits for the answer.
    const pid_t child = StartLaunch(dir.path);
    ASSERT_GT(child, 0);
    ASSERT_TRUE(TakeRequestsUntil(1));
    ::usleep(100000);
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, WNOHANG), 0) << "the launch ended before it was answered";
    EXPECT_EQ(AnswerUntilEnded(child), EncodeClaim({Role::Secondary}));
    EXPECT_EQ(TakeShowRequests(), 0);

    Release();
    EXPECT_FALSE(std::filesystem::exists(dir.path / kSocketFileName));
    EXPECT_FALSE(std::filesystem::exists(dir.path / kLockFileName)) << "the lock file stays after the exit";
    EXPECT_FALSE(IsListening());
}

// A launch while the running instance ends: whatever the instance did with
// the request before it let go, the launch runs as the instance once the
// lock is free, rather than ending with nothing running (or running on its
// own beside it). A holder that neither answers nor ends is a hung instance:
// the launch gives up after its wait and names it.
TEST_F(SingleInstanceTest, ALaunchWhileTheRunningInstanceEndsTakesItsPlace)
{
    enum class Holder {
        ListensWithoutAnswering,  // the kernel takes the connection; nobody reads it
        TakesTheRequestThenStops, // held, then dropped as the stop begins
        StoppedListening,         // the stop began before the launch came
    };
    struct Case {
        const char* name;
        Holder holder;
        bool ends;
    };
    const Case cases[] = {
        {"listens without answering, then ends", Holder::ListensWithoutAnswering, true},
        {"takes the request, then stops", Holder::TakesTheRequestThenStops, true},
        {"stopped listening, then ends", Holder::StoppedListening, true},
        {"listens without answering, hung", Holder::ListensWithoutAnswering, false},
        {"stopped listening, hung", Holder::StoppedListening, false},
    };
    const std::filesystem::path released = dir.path / "released";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(released);
        int ready[2];
        int finish[2];
        ASSERT_EQ(::pipe(ready), 0);
        ASSERT_EQ(::pipe(finish), 0);
        const pid_t holder = ::fork();
        ASSERT_GE(holder, 0);
        if (holder == 0) {
            ResetForTesting();
            if (Acquire(dir.path).role != Role::Primary)
                ::_exit(1);
            if (c.holder == Holder::StoppedListening)
                StopListening();
            const char taken = 'l';
            if (::write(ready[1], &taken, 1) != 1)
                ::_exit(1);
            if (c.holder == Holder::TakesTheRequestThenStops) {
                if (!TakeRequestsUntil(1))
                    ::_exit(1);
                StopListening();
            }
            // The rest of the stop, or a hang until the test is done.
            char done = 0;
            if (c.ends)
                ::usleep(300000);
            else if (::read(finish[0], &done, 1) != 1)
                ::_exit(1);
            std::ofstream(released) << "released";
            Release();
            ::_exit(0);
        }
        ::close(ready[1]);
        char taken = 0;
        ASSERT_EQ(::read(ready[0], &taken, 1), 1);
        ::close(ready[0]);

        const Claim claim = Acquire(dir.path, c.ends ? kHolderWait : std::chrono::milliseconds(600));
        if (c.ends) {
            EXPECT_EQ(claim.role, Role::Primary);
            EXPECT_TRUE(claim.waitedForHolder);
            EXPECT_TRUE(std::filesystem::exists(released)) << "ran before the ending instance let go";
            EXPECT_TRUE(IsListening());
        } else {
            EXPECT_EQ(claim.role, Role::Unanswered);
            EXPECT_EQ(claim.holderProcess, holder);
            EXPECT_FALSE(IsListening());
        }
        const char done = 'd';
        EXPECT_EQ(::write(finish[1], &done, 1), 1);
        ::close(finish[0]);
        ::close(finish[1]);
        int status = 0;
        ASSERT_EQ(::waitpid(holder, &status, 0), holder);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        Release();
    }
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
                if (Acquire(dir.path).role != Role::Primary)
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
    ASSERT_EQ(Acquire(dir.path).role, Role::Primary);
    EXPECT_EQ(AnswerUntilEnded(StartLaunch(dir.path)), EncodeClaim({Role::Secondary}));
}

} // namespace
