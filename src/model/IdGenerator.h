#pragma once

// The random 64-bit id source behind GenerateUniqueId (routes, ports) and
// Tavrin::GenerateModifierUniqueId (modifiers, processors): an MT19937-64
// generator seeded once from the system random device, the high 32 bits of
// the seed from the device's first draw and the low 32 bits from its second.
// Each of the two owns one instance; its mutex serialises the draws, since
// ids are drawn on the MIDI receive threads, the worker and the main thread.

#include <cstdint>
#include <mutex>
#include <random>

namespace Tavrin {

struct RandomIdGenerator
{
    std::random_device device;
    std::mt19937_64 engine;
    std::mutex mutex;

    RandomIdGenerator() { engine.seed(SeedFromDevice()); }

    std::uint64_t Next()
    {
        std::lock_guard lock(mutex);
        return engine();
    }

    // Test hooks: restart from a fixed seed, or from the device as at first.
    void Seed(std::uint64_t seed)
    {
        std::lock_guard lock(mutex);
        engine.seed(seed);
    }

    void Reseed()
    {
        std::lock_guard lock(mutex);
        engine.seed(SeedFromDevice());
    }

private:
    std::uint64_t SeedFromDevice()
    {
        const std::uint64_t high = device();
        const std::uint64_t low = device();
        return (high << 32) | (low & 0xFFFFFFFFu);
    }
};

} // namespace Tavrin
