/*
 * Drives the update check with a fake transfer function in place of the network and asserts on the
 * address asked, the state reached, the poll result and the log. A check has three moves: U::Start
 * or StartUpdateCheck begins it, the fake answers on another thread, and U::Poll hands the result
 * over once, while U::GetSnapshot goes on showing the state. The checker and the log queue are
 * shared by the whole process, so the fixture resets both before and after a test. Tests about the
 * address itself reset the checker again to drop the one the fixture set.
 */
#include "app/UpdateApi.h"

#include <atomic>
#include <cstdlib>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/Log.h"
#include "app/Version.h"

namespace U = Tavrin::Update;
using State = U::Snapshot::State;

namespace {

// Empties the queue as it reads, so a call returns just what was logged since the last one. Tests
// rely on this to tell the messages of two phases apart.
std::vector<std::string> TakeLoggedMessages() {
    std::vector<std::string> messages;
    PendingLogEntry entry;
    while (g_pendingLogEntries.TryDequeue(entry)) {
        EXPECT_EQ(entry.level, LogEntry::Level::Info);
        messages.push_back(entry.message);
    }
    return messages;
}

class UpdateCheckTest : public ::testing::Test {
protected:
    static constexpr const char* kConfigured = "https://updates.example.test/v2";

    void SetUp() override {
        U::ResetForTesting();
        Tavrin::Logging::ResetForTesting();
        // The default answer is a successful transfer with an empty body, which is not a valid
        // reply: a test that sets no answer of its own ends in kPollFailed.
        UseAnswer(true, "");
        // A build or run that names a service of its own.
        U::SetEndpointBaseAddress(kConfigured);
    }
    void TearDown() override {
        U::ResetForTesting();
        Tavrin::Logging::ResetForTesting();
    }

    // Every request answers with this body (or fails when ok is false) and
    // records the address it was sent to.
    void UseAnswer(bool ok, std::string body) {
        // The function runs on the check's thread, so it captures copies of the shared pointers
        // instead of the fixture. The counter and the string then live as long as the function
        // does.
        auto calls = m_calls;
        auto urls = m_urls;
        U::SetFetchFunctionForTesting([=](std::string_view url, std::string& out) {
            ++*calls;
            *urls = std::string(url);
            out = body;
            return ok;
        });
    }

    // Starts a check and plays it to its end.
    std::int32_t RunCheck(bool force = true) {
        // The wait has to stand between the two calls: Poll does not block, and without the wait
        // it could return kPollNothingNew for a check still under way.
        U::Start(true, force);
        U::WaitForPendingCheckForTesting();
        return U::Poll();
    }

    // The counter is atomic because a test may read it while a request runs. The address string is
    // not, so tests read it after RunCheck has waited for the request.
    std::shared_ptr<std::atomic<int>> m_calls = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::string> m_urls = std::make_shared<std::string>();
};

TEST_F(UpdateCheckTest, AsksTheConfiguredServiceForThisPlatform) {
    EXPECT_TRUE(U::IsSupported());
    RunCheck();
    EXPECT_EQ(*m_urls, "https://updates.example.test/v2/updates/latest?os=linux");

    // Trailing slashes of the setting do not double the path's.
    U::SetEndpointBaseAddress("https://updates.example.test/v3//");
    RunCheck();
    EXPECT_EQ(*m_urls, "https://updates.example.test/v3/updates/latest?os=linux");
    EXPECT_EQ(*m_calls, 2);
}

// Without a service of the project's own nobody is asked: not at start-up,
// not on the user's demand, and nothing is logged.
TEST_F(UpdateCheckTest, ThePlaceholderOrANonHttpsAddressAsksNothing) {
    U::ResetForTesting();
    // The answer offers another version, so a request that did go out would show in the state and
    // the poll result as well as in the call count.
    UseAnswer(true, R"({"latest_version": "9.9"})");
    ASSERT_EQ(U::GetBuiltInEndpointBaseAddress(), U::kPlaceholderEndpointBaseAddress)
        << "a build that names a service of its own";
    // The placeholder has to lie under example.com, a domain reserved for documentation, so it
    // cannot be a real service.
    EXPECT_NE(U::kPlaceholderEndpointBaseAddress.find(".example.com/"), std::string_view::npos);
    for (const char* base : {"https://updates.tavrin.example.com/api", "https://updates.tavrin.example.com/api/",
                             "http://updates.example.test", "https://", ""}) {
        SCOPED_TRACE(base);
        U::SetEndpointBaseAddress(base);
        EXPECT_FALSE(U::IsSupported());
        // Both entry points are tried, the automatic and the user's check as well as U::Start with
        // everything allowed, since the refusal must not depend on the caller.
        StartUpdateCheck(false);
        StartUpdateCheck(true);
        U::Start(true, true);
        EXPECT_EQ(U::GetSnapshot().state, State::Idle);
        EXPECT_EQ(U::Poll(), U::kPollNothingNew);
    }
    EXPECT_EQ(*m_calls, 0);
    EXPECT_TRUE(TakeLoggedMessages().empty());
}

TEST_F(UpdateCheckTest, TheEnvironmentNamesTheServiceForARun) {
    U::ResetForTesting();
    UseAnswer(true, R"({"latest_version": "9.9"})");
    ::unsetenv(U::kEndpointVariable);
    U::ApplyEndpointFromEnvironment();
    // Compares two answers instead of expecting false, so the line holds for a build with the
    // placeholder and for one with its own service.
    EXPECT_EQ(U::IsSupported(), U::GetBuiltInEndpointBaseAddress() != U::kPlaceholderEndpointBaseAddress);

    ::setenv(U::kEndpointVariable, "https://mirror.example.test/tavrin/", 1);
    // The address is taken over during this call. The variable is removed right after it, and the
    // check below still goes to the mirror.
    U::ApplyEndpointFromEnvironment();
    ::unsetenv(U::kEndpointVariable);
    EXPECT_TRUE(U::IsSupported());
    EXPECT_EQ(RunCheck(false), U::kPollAvailable);
    EXPECT_EQ(*m_urls, "https://mirror.example.test/tavrin/updates/latest?os=linux");
}

TEST_F(UpdateCheckTest, AnswersBecomeStatesByExactComparison) {
    const std::string version = Tavrin::kVersion;
    // The longest version text allowed; the table also tries it with one more 9, which must fail.
    const std::string longest(U::kMaxVersionLength, '9');
    struct Case {
        bool fetched;
        std::string body;
        std::int32_t poll;
        State state;
        std::string offered;
    };
    // Equality decides, not order: "0.9.0" is offered just as "2.0.0+b.7" is, and the running
    // version gives UpToDate. The failing rows expect an empty offered version, so no part of a
    // refused text reaches the snapshot.
    const Case cases[] = {
        {true, R"({"latest_version": ")" + version + R"("})", U::kPollUpToDate, State::UpToDate, ""},
        {true, R"({"latest_version": "0.9.0"})", U::kPollAvailable, State::Available, "0.9.0"},
        {true, R"({"latest_version": "1.0.0-3ZUV7E5"})", U::kPollAvailable, State::Available, "1.0.0-3ZUV7E5"},
        {true, R"({"other": 1, "latest_version": "2.0.0+b.7"})", U::kPollAvailable, State::Available, "2.0.0+b.7"},
        {true, R"({"latest_version": ")" + longest + R"("})", U::kPollAvailable, State::Available, longest},
        // Anything but a short plain version text fails.
        {true, R"({"latest_version": ")" + longest + R"(9"})", U::kPollFailed, State::Failed, ""},
        {true, R"({"latest_version": ")" + version + R"( "})", U::kPollFailed, State::Failed, ""},
        {true, R"({"latest_version": "2.0\n[ERROR] forged"})", U::kPollFailed, State::Failed, ""},
        {true, R"({"latest_version": "2.0<b>"})", U::kPollFailed, State::Failed, ""},
        {true, R"({"latest_version": ""})", U::kPollFailed, State::Failed, ""},
        {true, R"({"latest_version": 2})", U::kPollFailed, State::Failed, ""},
        {true, R"({"version": "2.0"})", U::kPollFailed, State::Failed, ""},
        {true, R"(["2.0"])", U::kPollFailed, State::Failed, ""},
        {true, R"({"latest_version": "2.0"} x)", U::kPollFailed, State::Failed, ""},
        {true, R"({"latest_version": "2.0",})", U::kPollFailed, State::Failed, ""},
        {true, "", U::kPollFailed, State::Failed, ""},
        {false, R"({"latest_version": "2.0"})", U::kPollFailed, State::Failed, ""},
    };
    // The cases share one checker without a reset between them. That works because RunCheck forces
    // by default; an unforced start would not repeat a finished check.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        UseAnswer(c.fetched, c.body);
        EXPECT_EQ(RunCheck(), c.poll);
        const auto snapshot = U::GetSnapshot();
        EXPECT_EQ(snapshot.state, c.state);
        EXPECT_EQ(snapshot.version, c.offered);
        EXPECT_EQ(U::Poll(), U::kPollNothingNew); // the result was taken
    }
}

TEST_F(UpdateCheckTest, ATransferThatThrowsIsAFailedCheck) {
    // The exception is thrown on the check's thread, where it would end the process if nothing
    // caught it.
    U::SetFetchFunctionForTesting([](std::string_view, std::string&) -> bool { throw std::runtime_error("x"); });
    EXPECT_EQ(RunCheck(), U::kPollFailed);
    EXPECT_EQ(U::GetSnapshot().state, State::Failed);
}

TEST_F(UpdateCheckTest, OnlyOneRequestRunsAndPollNeverWaitsForIt) {
    UseAnswer(true, R"({"latest_version": "9.9"})");
    // Leaves "9.9" on offer, so that the empty version expected further down shows it was cleared
    // and not merely never set.
    ASSERT_EQ(RunCheck(), U::kPollAvailable);

    // The next request waits on the test until released.
    auto release = std::make_shared<std::promise<void>>();
    // A shared future can be copied, which the lambda needs to be stored as a std::function; a
    // plain std::future would make it move-only.
    auto released = release->get_future().share();
    U::SetFetchFunctionForTesting([released, calls = m_calls](std::string_view, std::string& out) {
        ++*calls;
        released.wait();
        out = R"({"latest_version": "9.9.1"})";
        return true;
    });
    // Read before the start, because the request's thread may raise the counter at any moment
    // after it.
    const int callsBefore = *m_calls;
    StartUpdateCheck(true);
    // A user's check empties the offered version at once.
    EXPECT_EQ(U::GetSnapshot().state, State::Checking);
    EXPECT_EQ(U::GetSnapshot().version, "");
    // Exactly one message, although RunCheck has already played a full check: the line comes from
    // StartUpdateCheck, not from U::Start or U::Poll. Taking it here leaves the queue empty for
    // the ignored starts below.
    EXPECT_EQ(TakeLoggedMessages(), std::vector<std::string>{"Checking for updates..."});

    // The request is still held back by the promise, so a Poll that waited for it would hang the
    // test here.
    EXPECT_EQ(U::Poll(), U::kPollNothingNew);
    EXPECT_EQ(U::GetSnapshot().state, State::Checking);
    StartUpdateCheck(true);
    StartUpdateCheck(false);
    U::Start(true, true);
    EXPECT_TRUE(TakeLoggedMessages().empty());

    // The release must come before the wait, which would otherwise never return.
    release->set_value();
    U::WaitForPendingCheckForTesting();
    EXPECT_EQ(U::Poll(), U::kPollAvailable);
    EXPECT_EQ(U::GetSnapshot().version, "9.9.1");
    EXPECT_EQ(*m_calls, callsBefore + 1);
}

TEST_F(UpdateCheckTest, TheAutomaticCheckRunsOnceAndOnlyWhenAllowed) {
    UseAnswer(true, R"({"latest_version": ")" + std::string(Tavrin::kVersion) + R"("})");
    // Two ways to forbid the automatic check: the preference read by StartUpdateCheck, and the
    // first argument of U::Start.
    U::SetStartupCheckPreferenceReader([] { return false; });
    StartUpdateCheck(false);
    U::Start(false, false);
    EXPECT_EQ(U::GetSnapshot().state, State::Idle);
    EXPECT_EQ(U::Poll(), U::kPollNothingNew);
    EXPECT_EQ(*m_calls, 0);
    EXPECT_TRUE(TakeLoggedMessages().empty());

    // The user's button works with the preference off.
    StartUpdateCheck(true);
    EXPECT_EQ(TakeLoggedMessages(), std::vector<std::string>{"Checking for updates..."});
    U::WaitForPendingCheckForTesting();
    EXPECT_EQ(U::Poll(), U::kPollUpToDate);

    // A finished check is not repeated automatically, only on demand.
    U::SetStartupCheckPreferenceReader([] { return true; });
    StartUpdateCheck(false);
    EXPECT_EQ(U::GetSnapshot().state, State::UpToDate);
    EXPECT_EQ(*m_calls, 1);
    EXPECT_EQ(RunCheck(true), U::kPollUpToDate);
    EXPECT_EQ(*m_calls, 2);
}

TEST_F(UpdateCheckTest, TheStartupPreferenceDefaultsToChecking) {
    // No preference reader was set since the reset, so the default applies.
    StartUpdateCheck(false);
    EXPECT_EQ(U::GetSnapshot().state, State::Checking);
    U::WaitForPendingCheckForTesting();
    EXPECT_EQ(U::Poll(), U::kPollFailed); // the default answer is empty

    LogUpdateCheckStatus("You're up to date.");
    // The messages come out in the order they were logged. The failed result polled above added
    // none of its own.
    EXPECT_EQ(TakeLoggedMessages(), (std::vector<std::string>{"Checking for updates...", "You're up to date."}));
}

} // namespace
