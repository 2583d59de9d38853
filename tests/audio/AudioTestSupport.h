// Shared helpers of the playback tests: a bounded wait on a condition and a
// fixture that runs every test on SDL's dummy driver with fresh playback state.
#pragma once

#include "audio/AudioPlaybackInternal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace TavrinAudioTest {

// Polls `condition` until it holds; false when the guard runs out first. The
// guard only bounds a broken run, it is not a timing assumption.
template <typename Condition>
bool WaitFor(Condition condition, std::chrono::milliseconds guard = std::chrono::seconds(20))
{
    const auto deadline = std::chrono::steady_clock::now() + guard;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

class PlaybackFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Never a sound card: SDL's default order is the dummy driver here.
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        Tavrin::AudioPlayback::ResetForTesting();
    }
    void TearDown() override { Tavrin::AudioPlayback::ResetForTesting(); }
};

} // namespace TavrinAudioTest
