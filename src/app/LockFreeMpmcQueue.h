// A bounded multi-producer, multi-consumer ring of N cells, the one way
// records cross threads in the program. It never blocks, never allocates and
// never grows: a full queue refuses the element, an empty one reports empty,
// and the caller decides how a loss is counted.
//
// Each cell carries a sequence number that tells producers and consumers
// whose turn the cell is: for the cell of position p it is p while the cell
// is free for the producer of p, p + 1 once that producer has published its
// element, and p + N once the consumer of p has taken it out (which frees the
// cell for the producer of p + N). Positions are claimed with
// compare-and-exchange; the element is written before its sequence number is
// stored with release order and read only after the number was seen with
// acquire order.
//
// With KeepCellsBuilt, an element taken out stays in its cell, moved from,
// and the cell's next element is moved onto it instead of being built anew:
// for elements that cost more to build and destroy than to move, and whose
// moved-from state holds nothing (the worker's commands, each with a route).
//
// This header depends on nothing else of the program so that the
// ThreadSanitizer build can compile it alone.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

template <typename T, std::size_t N, bool KeepCellsBuilt = false>
class LockFreeMpmcQueue {
    static_assert(N >= 2 && (N & (N - 1)) == 0, "the capacity must be a power of two");

public:
    // Constant-initialised, so a global queue is usable before any dynamic
    // initialiser runs (a log call from another global's constructor works).
    constexpr LockFreeMpmcQueue() noexcept : LockFreeMpmcQueue(std::make_index_sequence<N>{}) {}

    LockFreeMpmcQueue(const LockFreeMpmcQueue&) = delete;
    LockFreeMpmcQueue& operator=(const LockFreeMpmcQueue&) = delete;

    // Elements still queued (and kept cells) are destroyed with their cells.
    ~LockFreeMpmcQueue() = default;

    // Moves (or copies) the value straight into its cell, so a large element
    // is built once on its way in. False when the queue is full; the queue
    // and the argument are then unchanged.
    template <typename U = T>
    bool TryEnqueue(U&& value)
    {
        std::uint64_t position = m_enqueuePosition.load(std::memory_order_relaxed);
        for (;;) {
            Cell& cell = m_cells[position & kIndexMask];
            const std::uint64_t sequence = cell.sequence.load(std::memory_order_acquire);
            const std::int64_t difference =
                static_cast<std::int64_t>(sequence) - static_cast<std::int64_t>(position);
            if (difference == 0) {
                // On failure the exchange leaves the position it found in
                // `position`, so the loop retries with the newer position.
                if (m_enqueuePosition.compare_exchange_weak(position, position + 1,
                                                            std::memory_order_relaxed)) {
                    if constexpr (KeepCellsBuilt) {
                        if (cell.value)
                            *cell.value = std::forward<U>(value);
                        else
                            cell.value.emplace(std::forward<U>(value));
                    } else {
                        cell.value.reset();
                        cell.value.emplace(std::forward<U>(value));
                    }
                    cell.sequence.store(position + 1, std::memory_order_release);
                    return true;
                }
            } else if (difference < 0) {
                // The cell still holds the element of position - N: full.
                return false;
            } else {
                position = m_enqueuePosition.load(std::memory_order_relaxed);
            }
        }
    }

    // Moves the oldest claimable element into `out`. False when the queue is
    // empty; `out` is then untouched.
    bool TryDequeue(T& out)
    {
        std::uint64_t position = m_dequeuePosition.load(std::memory_order_relaxed);
        for (;;) {
            Cell& cell = m_cells[position & kIndexMask];
            const std::uint64_t sequence = cell.sequence.load(std::memory_order_acquire);
            const std::int64_t difference =
                static_cast<std::int64_t>(sequence) - static_cast<std::int64_t>(position + 1);
            if (difference == 0) {
                if (m_dequeuePosition.compare_exchange_weak(position, position + 1,
                                                            std::memory_order_relaxed)) {
                    out = std::move(*cell.value);
                    if constexpr (!KeepCellsBuilt)
                        cell.value.reset();
                    cell.sequence.store(position + N, std::memory_order_release);
                    return true;
                }
            } else if (difference < 0) {
                // Nothing published yet for this position: empty.
                return false;
            } else {
                position = m_dequeuePosition.load(std::memory_order_relaxed);
            }
        }
    }

    // Any thread: how many elements are queued, counting those being put in
    // or taken out right now; exact only while no other thread uses the queue.
    std::size_t ApproximateSize() const
    {
        const std::uint64_t dequeued = m_dequeuePosition.load(std::memory_order_acquire);
        const std::uint64_t enqueued = m_enqueuePosition.load(std::memory_order_acquire);
        if (enqueued <= dequeued)
            return 0;
        return static_cast<std::size_t>(enqueued - dequeued < N ? enqueued - dequeued : N);
    }

private:
    static constexpr std::uint64_t kIndexMask = N - 1;

    struct Cell {
        constexpr explicit Cell(std::uint64_t initialSequence) noexcept : sequence(initialSequence) {}
        std::atomic<std::uint64_t> sequence;
        std::optional<T> value;
    };

    template <std::size_t... Index>
    constexpr explicit LockFreeMpmcQueue(std::index_sequence<Index...>) noexcept
        : m_cells{{Cell(Index)...}}
    {
    }

    std::array<Cell, N> m_cells;
    std::atomic<std::uint64_t> m_enqueuePosition{0};
    std::atomic<std::uint64_t> m_dequeuePosition{0};
};
