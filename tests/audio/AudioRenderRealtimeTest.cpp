// The render callback runs on the real-time audio thread: it must neither
// allocate nor take a lock. This test program interposes the allocator (under
// AddressSanitizer it hooks the sanitizer's own allocator instead) and the
// mutex calls (ours through pthreads, FluidSynth's through GLib) and counts
// the ones made on the rendering thread while it renders.

#include "AudioTestSupport.h"

#include <dlfcn.h>
#include <pthread.h>

#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// From the sanitizer runtime (its header is not shipped with every compiler).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, size_t),
                                                         void (*freeHook)(const volatile void*));
#endif

namespace {
thread_local bool t_watching = false;
int g_allocations = 0; // touched only by the watched thread
int g_locks = 0;

template <typename Function>
Function Next(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}
} // namespace

#if defined(__SANITIZE_ADDRESS__)
// Under AddressSanitizer the sanitizer owns the allocator: replacing malloc
// would hand it blocks it never made (and run our code before its shadow
// memory exists). Its allocation hook sees every allocation, operator new
// included, on the allocating thread.
namespace {
void CountAllocation(const volatile void*, size_t)
{
    if (t_watching)
        ++g_allocations;
}

void IgnoreFree(const volatile void*) {}

bool InstallAllocationCounter()
{
    // The runtime takes both hooks or neither.
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(&CountAllocation, &IgnoreFree) != 0;
    return installed;
}
} // namespace

extern "C" {
#else
namespace {
bool InstallAllocationCounter()
{
    return true;
}
} // namespace

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);

void* malloc(size_t size)
{
    if (t_watching)
        ++g_allocations;
    return __libc_malloc(size);
}

void* calloc(size_t count, size_t size)
{
    if (t_watching)
        ++g_allocations;
    return __libc_calloc(count, size);
}

void* realloc(void* pointer, size_t size)
{
    if (t_watching)
        ++g_allocations;
    return __libc_realloc(pointer, size);
}
#endif

int pthread_mutex_lock(pthread_mutex_t* mutex)
{
    static const auto next = Next<int (*)(pthread_mutex_t*)>("pthread_mutex_lock");
    if (t_watching)
        ++g_locks;
    return next(mutex);
}

void g_mutex_lock(void* mutex)
{
    static const auto next = Next<void (*)(void*)>("g_mutex_lock");
    if (t_watching)
        ++g_locks;
    next(mutex);
}

void g_rec_mutex_lock(void* mutex)
{
    static const auto next = Next<void (*)(void*)>("g_rec_mutex_lock");
    if (t_watching)
        ++g_locks;
    next(mutex);
}
}

namespace {

using namespace Tavrin::AudioPlayback;

double g_clockMs = 5000.0;
double Clock()
{
    return g_clockMs;
}

class RealtimeTest : public TavrinAudioTest::PlaybackFixture {};

TEST_F(RealtimeTest, RenderingNeitherAllocatesNorLocks)
{
    Testing::SetClock(&Clock);
    ASSERT_TRUE(InstallAllocationCounter());
    ASSERT_TRUE(Testing::BeginRenderSession(512, true));
    std::vector<float> buffer(512 * 2);
    // Notes, pedals from several sources, release-all and a pending list
    // that overflows: every path of the callback, on the real synthesiser.
    for (int i = 0; i < 1500; ++i) {
        const auto channel = static_cast<std::uint8_t>(i % 16);
        QueueNote(g_clockMs + i % 40, static_cast<std::uint8_t>(30 + (i * 7) % 70), static_cast<std::uint8_t>(i % 200), channel);
        if (i % 3 == 0)
            QueueNote(g_clockMs, static_cast<std::uint8_t>(30 + ((i + 9) * 7) % 70), 0, channel);
        if (i % 5 == 0)
            QueuePedal(g_clockMs, channel, 64, static_cast<std::uint8_t>((i % 10) * 13), i % 7);
        if (i % 11 == 0)
            QueuePedal(g_clockMs, channel, 66, static_cast<std::uint8_t>((i % 4) * 40), i % 3);
        if (i % 13 == 0)
            QueuePedal(g_clockMs, channel, 67, static_cast<std::uint8_t>((i % 2) * 100), i % 5);
        if (i % 97 == 0)
            QueueReleaseAllNotes(g_clockMs);
        if (i == 700)
            for (int j = 0; j < 600; ++j)
                QueuePedal(g_clockMs + 50, 0, 67, 0, 1);

        t_watching = true;
        RenderFrames(g_playbackState, buffer.data(), 512);
        t_watching = false;
        g_clockMs += 512 * 1000.0 / 44100.0;
    }
    Testing::EndRenderSession();
    EXPECT_EQ(g_allocations, 0);
    EXPECT_EQ(g_locks, 0);
}

} // namespace
