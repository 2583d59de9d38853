#include "AllocationCounting.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
// Constant-initialised, so allocations made before main (static
// constructors of any unit) see a valid null hook.
std::atomic<BenchAllocations::Hook> g_hook{nullptr};

void* Allocate(std::size_t size)
{
    if (const BenchAllocations::Hook hook = g_hook.load(std::memory_order_relaxed))
        hook();
    if (void* memory = std::malloc(size == 0 ? 1 : size))
        return memory;
    throw std::bad_alloc();
}
} // namespace

void BenchAllocations::SetHook(Hook hook)
{
    g_hook.store(hook, std::memory_order_relaxed);
}

void* operator new(std::size_t size)
{
    return Allocate(size);
}

void* operator new[](std::size_t size)
{
    return Allocate(size);
}

// GCC cannot see that these deletes pair with the news above.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void operator delete(void* memory) noexcept
{
    std::free(memory);
}

void operator delete[](void* memory) noexcept
{
    std::free(memory);
}

void operator delete(void* memory, std::size_t) noexcept
{
    std::free(memory);
}

void operator delete[](void* memory, std::size_t) noexcept
{
    std::free(memory);
}

#pragma GCC diagnostic pop
