// Built in the ThreadSanitizer configuration: threads that report at once
// (as libjack may on the JACK process thread and others) hold messages while
// one thread takes them. Every message is either handed on whole or counted
// as not kept, and each reporter's messages come in the order it held them.
#include "midi/JackBridgeMessages.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(JackBridgeMessagesTsan, ReportersHoldWhileOneThreadTakesAndNothingGoesUnaccounted)
{
    constexpr int kReporters = 3;
    constexpr int kPerReporter = 20000;
    Midi::Jack::HeldMessages<16, 64> messages;
    std::atomic<int> reporting{kReporters};

    std::vector<std::thread> reporters;
    for (int r = 0; r < kReporters; ++r)
        reporters.emplace_back([&messages, &reporting, r] {
            for (int i = 0; i < kPerReporter; ++i) {
                char text[64];
                std::snprintf(text, sizeof text, "%d %d", r, i);
                messages.Hold(text);
                if (i % 64 == 0)
                    std::this_thread::yield();
            }
            reporting.fetch_sub(1);
        });

    std::uint64_t handed = 0;
    std::uint64_t lost = 0;
    bool intact = true;
    bool inOrder = true;
    std::array<int, kReporters> last;
    last.fill(-1);
    const auto take = [&] {
        lost += messages.Take([&](const char* text) {
            int reporter = -1;
            int index = -1;
            if (std::sscanf(text, "%d %d", &reporter, &index) != 2 || reporter < 0 || reporter >= kReporters ||
                std::string(text) != std::to_string(reporter) + " " + std::to_string(index)) {
                intact = false;
                return;
            }
            inOrder = inOrder && index > last[static_cast<std::size_t>(reporter)];
            last[static_cast<std::size_t>(reporter)] = index;
            ++handed;
        });
    };
    while (reporting.load() > 0)
        take();
    for (std::thread& reporter : reporters)
        reporter.join();
    take();

    EXPECT_TRUE(intact);
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(handed + lost, std::uint64_t{kReporters} * kPerReporter);
    EXPECT_GT(handed, 0u);
}

// A message longer than a slot is cut, and an empty one stays empty.
TEST(JackBridgeMessagesTsan, ALongMessageIsCutToTheSlot)
{
    Midi::Jack::HeldMessages<2, 8> messages;
    EXPECT_TRUE(messages.Hold("a long report"));
    EXPECT_TRUE(messages.Hold(nullptr));
    EXPECT_FALSE(messages.Hold("no room"));
    std::vector<std::string> taken;
    EXPECT_EQ(messages.Take([&](const char* text) { taken.emplace_back(text); }), 1u);
    EXPECT_EQ(taken, (std::vector<std::string>{"a long ", ""}));
    EXPECT_TRUE(messages.Hold("again"));
}

} // namespace
