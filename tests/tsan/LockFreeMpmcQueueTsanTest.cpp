// Built in the ThreadSanitizer configuration: several producers and
// consumers on one queue; every element arrives exactly once, and each
// consumer sees any one producer's elements in the order they were sent.
#include "app/LockFreeMpmcQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Tells where an element came from, so a consumer can check it with no record shared with the
// producer: payload must spell out the same two numbers, such as "2:5".
struct Item {
    std::uint32_t producer = 0;
    std::uint32_t sequence = 0;
    // Owned memory, so the sanitizer also watches the element's own moves.
    std::string payload;
};

// Consumers stop once consumed reaches total, not when the queue looks empty, since it may be
// empty only for the moment. The order and payload checks run on the consumer threads and set
// flags, which are asserted after the joins.
template <std::size_t N>
void RunProducersAndConsumers(int producers, int consumers, std::uint32_t perProducer)
{
    auto queue = std::make_unique<LockFreeMpmcQueue<Item, N>>();
    // The cast comes first so that the product is computed as std::size_t and not in 32 bits.
    const std::size_t total = static_cast<std::size_t>(producers) * perProducer;
    std::vector<std::atomic<int>> seen(total);
    std::atomic<std::size_t> consumed{0};
    std::atomic<bool> orderBroken{false};
    std::atomic<bool> payloadBroken{false};

    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
        threads.emplace_back([&, p] {
            for (std::uint32_t i = 0; i < perProducer; ++i) {
                Item item{static_cast<std::uint32_t>(p), i, std::to_string(p) + ":" + std::to_string(i)};
                // A refused element is offered again as it is, so a failed TryEnqueue must leave
                // item intact, payload included.
                while (!queue->TryEnqueue(item))
                    std::this_thread::yield();
            }
        });
    }
    for (int c = 0; c < consumers; ++c) {
        threads.emplace_back([&] {
            // Kept per consumer, as order holds only within what one consumer takes. The start of
            // -1 lets sequence 0 pass.
            std::vector<std::int64_t> last(static_cast<std::size_t>(producers), -1);
            Item item;
            while (consumed.load() < total) {
                if (!queue->TryDequeue(item)) {
                    std::this_thread::yield();
                    continue;
                }
                // Gaps are fine, because other consumers take the elements between; a repeat or a
                // step back is not.
                if (static_cast<std::int64_t>(item.sequence) <= last[item.producer])
                    orderBroken = true;
                last[item.producer] = item.sequence;
                if (item.payload != std::to_string(item.producer) + ":" + std::to_string(item.sequence))
                    payloadBroken = true;
                // One slot per element: producer 2, sequence 5 of 20000 each lands in slot 40005.
                seen[item.producer * perProducer + item.sequence].fetch_add(1);
                consumed.fetch_add(1);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();

    std::size_t missing = 0;
    std::size_t duplicated = 0;
    for (auto& count : seen) {
        if (count.load() == 0)
            ++missing;
        else if (count.load() > 1)
            ++duplicated;
    }
    EXPECT_EQ(missing, 0u);
    EXPECT_EQ(duplicated, 0u);
    EXPECT_FALSE(orderBroken.load());
    EXPECT_FALSE(payloadBroken.load());
    // A duplicate would bring consumed to total early and leave an element behind, which this
    // would find.
    Item extra;
    EXPECT_FALSE(queue->TryDequeue(extra));
}

TEST(LockFreeMpmcQueueTsan, FourProducersFourConsumersSmallRing)
{
    RunProducersAndConsumers<16>(4, 4, 20000);
}

TEST(LockFreeMpmcQueueTsan, ManyProducersOneConsumerAtProgramSize)
{
    RunProducersAndConsumers<1024>(6, 1, 20000);
}

TEST(LockFreeMpmcQueueTsan, OneProducerManyConsumers)
{
    RunProducersAndConsumers<1024>(1, 5, 50000);
}

} // namespace
