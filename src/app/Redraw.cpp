/*
 * Decides when the next frame is due by merging three sources: a request flag, a count of settling
 * frames and one deadline. NextFrameTime turns them into a single time held back by the pacing,
 * and TakeFrameIfDue consumes what that frame answers. The flags are atomic because requests may
 * come from other threads; the rest is plain main-thread state.
 */
#include "app/Redraw.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <utility>


namespace Tavrin::Redraw {

namespace {

// Infinity means no deadline, so the first timed request wins the minimum. Its negative means at
// once, and the pacing limit then decides.
constexpr double kNever = std::numeric_limits<double>::infinity();

std::atomic<bool> g_requested{false};
std::atomic<bool> g_activity{false};
// Main thread only from here on.
int g_settleFramesLeft = 0;
double g_deadline = kNever;
// The earliest time the pacing allows the next frame.
double g_earliestFrame = -kNever;
std::function<double()> g_clock;
bool g_programFocused = true;
std::function<bool()> g_windowInView;

} // namespace

double Now()
{
    if (g_clock)
        return g_clock();
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void SetClockForTesting(std::function<double()> clock)
{
    g_clock = std::move(clock);
}

std::optional<double> NextFrameTime()
{
    double wanted = g_deadline;
    if (g_requested.load(std::memory_order_acquire) || g_settleFramesLeft > 0)
        wanted = -kNever;
    if (wanted == kNever)
        return std::nullopt;
    return std::max(wanted, g_earliestFrame);
}

bool TakeFrameIfDue(double now)
{
    const std::optional<double> next = NextFrameTime();
    if (!next || now < *next)
        return false;
    // The flag is taken before the frame is drawn, so a request made during drawing gets a frame
    // of its own. One request gives three frames: this one sets the count to 2, and the next two
    // bring it to 0.
    if (g_requested.exchange(false, std::memory_order_acq_rel))
        g_settleFramesLeft = kSettleFrames;
    else if (g_settleFramesLeft > 0)
        --g_settleFramesLeft;
    // A deadline still ahead survives a frame drawn for another reason.
    if (g_deadline <= now)
        g_deadline = kNever;
    // Counted from now, not from the time the frame was due, so a late frame is not followed by a
    // burst to catch up.
    g_earliestFrame = now + kFrameInterval;
    return true;
}

bool HasRequest()
{
    return g_requested.load(std::memory_order_acquire) || g_settleFramesLeft > 0 || g_deadline != kNever;
}

bool TakeActivity()
{
    return g_activity.exchange(false, std::memory_order_acq_rel);
}

void SetProgramFocused(bool focused)
{
    g_programFocused = focused;
}

void SetWindowInViewFunction(std::function<bool()> inView)
{
    g_windowInView = std::move(inView);
}

void ResetForTesting()
{
    g_requested.store(false);
    g_activity.store(false);
    g_programFocused = true;
    g_windowInView = nullptr;
    g_settleFramesLeft = 0;
    g_deadline = kNever;
    g_earliestFrame = -kNever;
    g_clock = nullptr;
}

} // namespace Tavrin::Redraw

namespace Tavrin {

void RequestRedraw()
{
    Redraw::g_requested.store(true, std::memory_order_release);
    Redraw::g_activity.store(true, std::memory_order_release);
}

void RequestRedrawIn(double seconds)
{
    // NaN waits for nothing rather than for ever.
    const double at = Redraw::Now() + (std::isnan(seconds) ? 0.0 : std::max(seconds, 0.0));
    // A later request never postpones an earlier one: with deadline 5.0 waiting, a request for 5.2
    // changes nothing.
    Redraw::g_deadline = std::min(Redraw::g_deadline, at);
}

void RequestAnimationFrame()
{
    const bool watched = Redraw::g_programFocused && (!Redraw::g_windowInView || Redraw::g_windowInView());
    RequestRedrawIn(watched ? Redraw::kAnimationFrameInterval : Redraw::kUnwatchedAnimationFrameInterval);
}

} // namespace Tavrin
