/*
 * Holds a mutex-guarded queue of callables that other threads fill and the main thread empties in
 * batches. The lock covers only the queue and the wake function, never a running task, so a task
 * may itself post.
 */
#include "app/MainThreadTasks.h"

#include <deque>
#include <mutex>
#include <utility>

#include "app/Redraw.h"

namespace Tavrin::MainThreadTasks {

namespace {
std::mutex g_taskMutex;
std::deque<Task> g_tasks;
WakeFunction g_wake;
} // namespace

void Post(Task task)
{
    if (!task)
        return;
    WakeFunction wake;
    {
        std::lock_guard<std::mutex> lock(g_taskMutex);
        g_tasks.push_back(std::move(task));
        wake = g_wake;
    }
    if (wake)
        wake();
}

std::size_t RunPending()
{
    std::deque<Task> batch;
    {
        std::lock_guard<std::mutex> lock(g_taskMutex);
        // Swapping leaves the shared queue empty, so with two tasks waiting and one of them
        // posting a third, this call returns 2.
        batch.swap(g_tasks);
    }
    for (Task& task : batch)
        task();
    // A task may change anything the window shows.
    if (!batch.empty())
        RequestRedraw();
    return batch.size();
}

bool HasPending()
{
    std::lock_guard<std::mutex> lock(g_taskMutex);
    return !g_tasks.empty();
}

void SetWakeFunction(WakeFunction wake)
{
    std::lock_guard<std::mutex> lock(g_taskMutex);
    g_wake = std::move(wake);
}

void ResetForTesting()
{
    std::lock_guard<std::mutex> lock(g_taskMutex);
    g_tasks.clear();
    g_wake = nullptr;
}

} // namespace Tavrin::MainThreadTasks
