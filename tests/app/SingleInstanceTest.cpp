#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/SingleInstance.h"
#include "support/TempAppData.h"

namespace {

using namespace Tavrin::SingleInstance;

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

TEST_F(SingleInstanceTest, RuntimeDirectoryMustBePrivate)
{
    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_TRUE(RuntimeDirectory().empty());
    ::setenv("XDG_RUNTIME_DIR", "relative/path", 1);
    EXPECT_TRUE(RuntimeDirectory().empty());
    ::setenv("XDG_RUNTIME_DIR", (dir.path / "missing").c_str(), 1);
    EXPECT_TRUE(RuntimeDirectory().empty());

    ::setenv("XDG_RUNTIME_DIR", dir.path.c_str(), 1);
    EXPECT_EQ(RuntimeDirectory(), dir.path);
    ::chmod(dir.path.c_str(), 0770);
    EXPECT_TRUE(RuntimeDirectory().empty()) << "others could replace the socket";
    EXPECT_EQ(Acquire({}), Role::Unavailable);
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
    EXPECT_FALSE(NotifyRunningInstance(dir.path)) << "nobody listens any more";
}

TEST_F(SingleInstanceTest, StaleSocketFileIsReplaced)
{
    std::ofstream(dir.path / kSocketFileName) << "left by a crash";
    ASSERT_EQ(Acquire(dir.path), Role::Primary);
    EXPECT_TRUE(NotifyRunningInstance(dir.path));
    EXPECT_EQ(PollShowRequests(), 1);
}

} // namespace
