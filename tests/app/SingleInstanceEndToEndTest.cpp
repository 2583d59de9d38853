// The real program's single instance where it is easiest to lose a launch:
// while the running instance stops. A launch then waits for the instance to
// end and runs as the instance itself; one instance runs afterwards, never
// none and never two.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "ProgramProcess.h"
#include "support/TempAppData.h"

namespace {

using namespace ProgramTest;

constexpr const char* kWaitedLine = "Tavrin Pro: the running instance was ending; started once it had ended.";
constexpr const char* kAnsweredLine = "Tavrin Pro is already running; it was asked to show its window.";

// The program with the library that can hold its stop and tells when it
// found the lock held (tests/support/preload/StopAndLaunchProbe.cpp), the
// sanitizer's own preloads (if any) first.
std::vector<std::string> ProbedEnvironment(std::vector<std::string> environment)
{
    std::string preload = TAVRIN_STOP_PROBE_PRELOAD;
    if (const char* present = std::getenv("LD_PRELOAD"); present != nullptr && *present != '\0')
        preload = std::string(present) + ":" + preload;
    environment.push_back("LD_PRELOAD=" + preload);
    return environment;
}

// A launch at the start of the stop (SIGTERM, then a launch at once) and one
// while the stop is held at its slowest part: each waits, then runs as the
// instance once the stopping one has ended, and answers the next launch.
TEST(SingleInstanceEndToEndTest, ALaunchDuringTheStopRunsAsTheInstanceOnceTheStopEnds)
{
    const std::filesystem::path program = ProgramPath();
    if (program.empty() || !std::filesystem::exists(program))
        GTEST_SKIP() << "build the tavrin-pro target first";

    struct Case {
        const char* name;
        bool holdTheStop;
    };
    const Case cases[] = {
        {"SIGTERM, then a launch at once", false},
        {"a launch while the stop is held", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TavrinTest::TempDir root;
        PrepareRoot(root.path);
        const std::filesystem::path appDir = root.path / "data" / "Tavrin Pro";
        std::filesystem::create_directories(appDir);
        std::ofstream(appDir / "settings.json") << R"({"settings": {"hideWelcomeOnStartup": true}})";
        const std::filesystem::path hold = root.path / "hold";
        const std::filesystem::path held = root.path / "hold.held";
        const std::filesystem::path secondShot = root.path / "second.png";
        const std::filesystem::path secondOutput = root.path / "second.out";
        const std::filesystem::path secondMetTheLock = root.path / "second.met";

        const pid_t first = Launch(program, root.path, ProbedEnvironment({"TAVRIN_TEST_HOLD_STOP=" + hold.string()}));
        ASSERT_GT(first, 0);
        KillAtScopeEnd firstGuard{first};
        // The picture after the 30th frame: the loop runs and serves launches.
        ASSERT_TRUE(WaitWhileRunning(first, [&] { return std::filesystem::exists(root.path / "shot.png"); },
                                     std::chrono::seconds(60)))
            << "the first instance did not start";

        if (c.holdTheStop) {
            std::ofstream(hold) << "hold";
            ASSERT_FALSE(std::filesystem::exists(held)) << "the held write came before the stop";
        }
        ASSERT_EQ(::kill(first, SIGTERM), 0);
        if (c.holdTheStop) {
            ASSERT_TRUE(WaitWhileRunning(first, [&] { return std::filesystem::exists(held); },
                                         std::chrono::seconds(30)))
                << "the stop did not reach the held write";
        }
        const pid_t second = Launch(program, root.path,
                                    ProbedEnvironment({"TAVRIN_SCREENSHOT=" + secondShot.string(),
                                                       "TAVRIN_TEST_MARK_HELD_LOCK=" + secondMetTheLock.string()}),
                                    {}, secondOutput);
        ASSERT_GT(second, 0);
        KillAtScopeEnd secondGuard{second};
        int status = 0;
        if (c.holdTheStop) {
            // The launch found the stopping instance's lock held (a loaded
            // machine may take seconds to start it) ...
            ASSERT_TRUE(WaitWhileRunning(second, [&] { return std::filesystem::exists(secondMetTheLock); },
                                         std::chrono::seconds(60), &status))
                << "the launch ended (" << DescribeExitStatus(status) << ") or never looked at the lock";
            // ... and waits through the stop, however long it takes.
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            ASSERT_EQ(::waitpid(second, &status, WNOHANG), 0)
                << "the launch ended while the instance stopped (" << DescribeExitStatus(status)
                << "): " << ReadText(secondOutput);
            std::filesystem::remove(hold);
        }
        ASSERT_TRUE(WaitForExit(first, status, std::chrono::seconds(60)))
            << "the first instance did not stop: " << DescribeStuckProgram(first, appDir / "application.log");
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << DescribeExitStatus(status);

        // The launch runs as the instance: it draws, holds the lock, and the
        // next launch is answered by it.
        int secondStatus = 0;
        ASSERT_TRUE(WaitWhileRunning(second, [&] { return std::filesystem::exists(secondShot); },
                                     std::chrono::seconds(60), &secondStatus))
            << "nothing runs: the launch during the stop ended (" << DescribeExitStatus(secondStatus)
            << "): " << ReadText(secondOutput);
        if (c.holdTheStop) {
            EXPECT_NE(ReadText(secondOutput).find(kWaitedLine), std::string::npos) << ReadText(secondOutput);
        }
        EXPECT_EQ(ReadText(root.path / "run" / "tavrin-pro.lock"), std::to_string(second) + "\n");
        const std::filesystem::path thirdOutput = root.path / "third.out";
        const pid_t third = Launch(program, root.path, {}, {}, thirdOutput);
        ASSERT_GT(third, 0);
        KillAtScopeEnd thirdGuard{third};
        ASSERT_TRUE(WaitForExit(third, status, std::chrono::seconds(60)));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << DescribeExitStatus(status);
        EXPECT_EQ(ReadText(thirdOutput), std::string(kAnsweredLine) + "\n");
        EXPECT_EQ(::waitpid(second, &status, WNOHANG), 0) << "the second instance still runs";

        ASSERT_EQ(::kill(second, SIGTERM), 0);
        ASSERT_TRUE(WaitForExit(second, status, std::chrono::seconds(60)))
            << "the second instance did not stop: " << DescribeStuckProgram(second, appDir / "application.log");
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << DescribeExitStatus(status);
        EXPECT_FALSE(std::filesystem::exists(root.path / "run" / "tavrin-pro.sock"));
        EXPECT_FALSE(std::filesystem::exists(root.path / "run" / "tavrin-pro.lock"));
    }
}

} // namespace
