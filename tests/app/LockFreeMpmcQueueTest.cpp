/*
 * Pins down the behaviour of a bounded first-in, first-out queue shared by several producers and
 * consumers: exactly N elements fit, a full queue refuses, and an empty one returns false.
 * Single-threaded tests check order, the reuse of cells as the positions go round the ring, and
 * the moments at which elements are built and destroyed, which Tracked counts. The last test lets
 * threads compete for a small ring and counts how often each element arrives.
 */
#include "app/LockFreeMpmcQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Counts live instances, so tests see when the queue destroys elements.
struct Tracked {
    // Plain static integers, shared by all tests: a test must set them to zero before use, and
    // only single-threaded tests may use this type.
    static inline int live = 0;
    static inline int built = 0;
    explicit Tracked(int v = 0) : value(v) { ++live, ++built; }
    Tracked(const Tracked& other) : value(other.value) { ++live, ++built; }
    // A move counts as a build too, and the moved-from object stays live until its own destructor
    // runs.
    Tracked(Tracked&& other) noexcept : value(other.value) { ++live, ++built; }
    // Assignment leaves both counters alone, which is how a test can tell an element moved onto an
    // existing one from an element newly built.
    Tracked& operator=(const Tracked&) = default;
    Tracked& operator=(Tracked&&) noexcept = default;
    ~Tracked() { --live; }
    int value;
};

TEST(LockFreeMpmcQueue, FreshQueueIsEmptyAndLeavesOutputUntouched)
{
    auto queue = std::make_unique<LockFreeMpmcQueue<std::string, 1024>>();
    std::string out = "unchanged";
    EXPECT_FALSE(queue->TryDequeue(out));
    EXPECT_EQ(out, "unchanged");
}

TEST(LockFreeMpmcQueue, HoldsExactlyNElementsInOrder)
{
    LockFreeMpmcQueue<int, 8> queue;
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(queue.TryEnqueue(i)) << i;
    // All eight cells hold elements; none is kept free to tell a full ring from an empty one.
    EXPECT_FALSE(queue.TryEnqueue(99));

    int out = -1;
    ASSERT_TRUE(queue.TryDequeue(out));
    EXPECT_EQ(out, 0);
    // One freed cell admits exactly one more element.
    EXPECT_TRUE(queue.TryEnqueue(8));
    EXPECT_FALSE(queue.TryEnqueue(100));

    for (int expected = 1; expected <= 8; ++expected) {
        ASSERT_TRUE(queue.TryDequeue(out));
        EXPECT_EQ(out, expected);
    }
    EXPECT_FALSE(queue.TryDequeue(out));
    // The failed call left the last value in place.
    EXPECT_EQ(out, 8);
}

TEST(LockFreeMpmcQueue, PositionsKeepCountingPastTheCapacity)
{
    LockFreeMpmcQueue<int, 4> queue;
    // Many laps round the ring with a varying fill level.
    int next = 0;
    int expected = 0;
    for (int lap = 0; lap < 50; ++lap) {
        // The fill runs 1, 2, 3, 4 and starts again, so laps begin at different cells. In 50 laps,
        // 123 elements pass through the four cells.
        const int fill = 1 + lap % 4;
        for (int i = 0; i < fill; ++i)
            ASSERT_TRUE(queue.TryEnqueue(next++));
        for (int i = 0; i < fill; ++i) {
            int out = -1;
            ASSERT_TRUE(queue.TryDequeue(out));
            ASSERT_EQ(out, expected++);
        }
    }
    // Capacity is unchanged after the positions wrapped many times.
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(queue.TryEnqueue(i));
    EXPECT_FALSE(queue.TryEnqueue(4));
}

TEST(LockFreeMpmcQueue, ElementsAreDestroyedWhenTakenRefusedOrLeftAtDestruction)
{
    Tracked::live = 0;
    {
        LockFreeMpmcQueue<Tracked, 4> queue;
        for (int i = 0; i < 4; ++i)
            ASSERT_TRUE(queue.TryEnqueue(Tracked(i)));
        // The temporaries passed in are gone by the end of each call, so only the four elements in
        // the cells remain.
        EXPECT_EQ(Tracked::live, 4);
        // A refused element is destroyed with the argument.
        EXPECT_FALSE(queue.TryEnqueue(Tracked(9)));
        EXPECT_EQ(Tracked::live, 4);
        {
            Tracked out;
            ASSERT_TRUE(queue.TryDequeue(out));
            EXPECT_EQ(out.value, 0);
            // The moved-from element left its cell: 3 queued + out.
            EXPECT_EQ(Tracked::live, 4);
        }
        EXPECT_EQ(Tracked::live, 3);
    }
    // The queue's destructor destroyed the three elements that were never taken.
    EXPECT_EQ(Tracked::live, 0);
}

TEST(LockFreeMpmcQueue, KeptCellsAreBuiltOnceAndLaterElementsMovedOntoThem)
{
    Tracked::live = 0;
    Tracked::built = 0;
    {
        // With the third argument true, a taken element's object stays in its cell, and the next
        // element to reach that cell is assigned to it.
        LockFreeMpmcQueue<Tracked, 4, true> queue;
        Tracked out;
        // Every third pass skips the take, so one more element stays queued each time: 2 after the
        // third pass, 4 and 5 after the sixth, and 8 to 11 at the end, when the ring is full.
        for (int i = 0; i < 12; ++i) {
            ASSERT_TRUE(queue.TryEnqueue(Tracked(i)));
            if (i % 3 == 2) // two left queued now and then: the cells go round
                continue;
            ASSERT_TRUE(queue.TryDequeue(out));
        }
        std::vector<int> taken;
        while (queue.TryDequeue(out))
            taken.push_back(out.value);
        EXPECT_EQ(taken, (std::vector<int>{8, 9, 10, 11}));
        // `out`, the twelve arguments, and each of the four cells once.
        EXPECT_EQ(Tracked::built, 1 + 12 + 4);
        // The queue is empty here, yet four objects are live in its cells besides `out`. They go
        // only when the queue itself is destroyed.
        EXPECT_EQ(Tracked::live, 1 + 4) << "the cells keep their elements";
    }
    EXPECT_EQ(Tracked::live, 0);
}

// A unique_ptr cannot be copied, so this compiles only if elements are moved both into the queue
// and out of it.
TEST(LockFreeMpmcQueue, MoveOnlyElements)
{
    LockFreeMpmcQueue<std::unique_ptr<int>, 2> queue;
    ASSERT_TRUE(queue.TryEnqueue(std::make_unique<int>(7)));
    std::unique_ptr<int> out;
    ASSERT_TRUE(queue.TryDequeue(out));
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, 7);
}

// Several producers and consumers on a small ring (many wrap-arounds): every
// element arrives exactly once.
TEST(LockFreeMpmcQueue, ConcurrentProducersAndConsumersLoseAndDuplicateNothing)
{
    constexpr int kProducers = 3;
    constexpr int kConsumers = 3;
    constexpr int kPerProducer = 20000;
    auto queue = std::make_unique<LockFreeMpmcQueue<int, 64>>();
    // One counter for each value. p * kPerProducer + i is different for every producer and step
    // and covers 0 to 59999, so a value serves as its own index.
    std::vector<std::atomic<int>> seen(kProducers * kPerProducer);
    std::atomic<int> consumed{0};

    std::vector<std::thread> threads;
    for (int p = 0; p < kProducers; ++p) {
        threads.emplace_back([&, p] {
            for (int i = 0; i < kPerProducer; ++i) {
                // A full ring is normal here, since 60000 elements pass through 64 cells. The
                // producer yields and tries the same element again.
                while (!queue->TryEnqueue(p * kPerProducer + i))
                    std::this_thread::yield();
            }
        });
    }
    for (int c = 0; c < kConsumers; ++c) {
        threads.emplace_back([&] {
            int value = 0;
            // Consumers stop at the total and not at the first empty queue, because the queue can
            // be empty for a moment while producers are still running.
            while (consumed.load() < kProducers * kPerProducer) {
                if (queue->TryDequeue(value)) {
                    seen[value].fetch_add(1);
                    consumed.fetch_add(1);
                } else {
                    std::this_thread::yield();
                }
            }
        });
    }
    for (auto& thread : threads)
        thread.join();

    // A count of 0 would be a lost element and 2 a duplicated one. The total alone could hide one
    // of each.
    for (std::size_t i = 0; i < seen.size(); ++i)
        ASSERT_EQ(seen[i].load(), 1) << "element " << i;
    int extra = 0;
    EXPECT_FALSE(queue->TryDequeue(extra));
}

} // namespace
