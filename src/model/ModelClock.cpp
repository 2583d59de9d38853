/*
 * Answers both time queries from a replacement source when one is set, otherwise from the
 * std::chrono clock. The sources are plain globals without a lock, so set them only while no other
 * thread reads a clock.
 */
#include "model/ModelClock.h"

#include <chrono>

namespace Tavrin::ModelClock {

namespace {
std::function<std::uint64_t()> g_steadyMsSource;
std::function<std::int64_t()> g_wallSecondsSource;
} // namespace

std::uint64_t SteadyMs()
{
    if (g_steadyMsSource)
        return g_steadyMsSource();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch()).count();
    // Integer division drops the remainder: 1,999,999 ns gives 1.
    return static_cast<std::uint64_t>(ns / 1'000'000);
}

std::int64_t WallSeconds()
{
    if (g_wallSecondsSource)
        return g_wallSecondsSource();
    return std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch()).count();
}

void SetSteadyMsForTesting(std::function<std::uint64_t()> source)
{
    g_steadyMsSource = std::move(source);
}

void SetWallSecondsForTesting(std::function<std::int64_t()> source)
{
    g_wallSecondsSource = std::move(source);
}

void ResetForTesting()
{
    // Assigning nullptr empties the function, which makes the test in SteadyMs fail.
    g_steadyMsSource = nullptr;
    g_wallSecondsSource = nullptr;
}

} // namespace Tavrin::ModelClock
