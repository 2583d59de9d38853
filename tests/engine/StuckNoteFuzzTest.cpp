// Random keys, pedals and live edits through the whole engine: after every key
// and pedal is up, nothing may be left sounding. The benchmark program runs
// the same search over many more seeds; here TAVRIN_FUZZ_SEED=n runs one seed
// (and TAVRIN_FUZZ_SEEDS=n that many from it).
#include "StuckNoteFuzz.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace
{

TEST(StuckNoteFuzz, NoSeedLeavesANoteOrPedalSounding)
{
    std::uint64_t first = 1;
    std::uint64_t count = 2000;
    if (const char* seed = std::getenv("TAVRIN_FUZZ_SEED")) {
        first = std::strtoull(seed, nullptr, 10);
        count = 1;
    }
    if (const char* seeds = std::getenv("TAVRIN_FUZZ_SEEDS"))
        count = std::strtoull(seeds, nullptr, 10);
    int failures = 0;
    for (std::uint64_t seed = first; seed < first + count && failures < 3; ++seed) {
        const StuckNoteFuzz::Result result = StuckNoteFuzz::RunSeed(seed);
        if (!result.passed) {
            ++failures;
            ADD_FAILURE() << result.report;
        }
    }
}

} // namespace
