// The main thread's task queue: work posted from anywhere to run on the main
// thread between events, ticks and frames (what the platform's "run later on
// the main queue" is elsewhere). Posting wakes the event loop through a wake
// function the host installs (an SDL user event).
#pragma once

#include <cstddef>
#include <functional>

namespace Tavrin::MainThreadTasks {

using Task = std::function<void()>;
using WakeFunction = std::function<void()>;

// Any thread: queues the task and wakes the loop.
void Post(Task task);
// Main thread: runs the tasks queued before this call, in order; a task
// posted by a running task waits for the next call. Returns how many ran;
// when any did, asks for a frame (Redraw.h).
std::size_t RunPending();
bool HasPending();

// The loop's wake-up (null: none). Called after each Post, outside the lock.
void SetWakeFunction(WakeFunction wake);

// Drops every queued task and the wake function.
void ResetForTesting();

} // namespace Tavrin::MainThreadTasks
