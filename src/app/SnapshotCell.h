// An immutable snapshot that one thread publishes and other threads read:
// the route and port lists for the worker, the worker's activity for the
// interface, the output endpoints for the worker's sends.
//
// The shared pointer sits behind a mutex that is held only to copy it (one
// reference-count increment) or to swap it, never while a snapshot is built
// or freed: a replaced snapshot is released after the lock, and a reader
// keeps its copy alive for as long as it uses it. Neither side waits for the
// other beyond those few instructions, and the system MIDI receive threads
// never take it (they only enqueue).
//
// Not std::atomic<std::shared_ptr>: libstdc++'s version guards the pointer
// with a lock bit of its own whose load unlocks with relaxed ordering, so
// ThreadSanitizer cannot see that a reader's copy comes after the publisher's
// store and reports every publication as a race, which would hide real ones.
// A mutex is a synchronisation it sees.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

template <typename T>
class SnapshotCell
{
public:
    using Pointer = std::shared_ptr<const T>;

    explicit SnapshotCell(Pointer initial) : m_value(std::move(initial)) {}
    SnapshotCell(const SnapshotCell&) = delete;
    SnapshotCell& operator=(const SnapshotCell&) = delete;

    // The current snapshot; the caller's copy keeps it alive.
    Pointer Load() const
    {
        std::lock_guard lock(m_mutex);
        return m_value;
    }

    // Publishes a new snapshot; the one it replaces is released after the
    // lock (freed here unless a reader still holds it).
    void Store(Pointer value)
    {
        {
            std::lock_guard lock(m_mutex);
            m_value.swap(value);
            m_version.fetch_add(1, std::memory_order_release);
        }
    }

    // Counts the stores. A reader that loads often may keep its copy with
    // the version read before loading it, and load again only once the
    // version differs: a store that happened before the reader's look is
    // always seen, and one that races with it may be seen a look later.
    std::uint64_t Version() const { return m_version.load(std::memory_order_acquire); }

private:
    mutable std::mutex m_mutex;
    Pointer m_value;
    std::atomic<std::uint64_t> m_version{0};
};
