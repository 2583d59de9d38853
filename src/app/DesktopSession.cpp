#include "app/DesktopSession.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include <dlfcn.h>
#include <unistd.h>

#include <SDL.h>
#include <SDL_syswm.h>

#include "app/HostShell.h"
#include "app/Log.h"
#include "app/SingleInstance.h"

namespace Tavrin::DesktopSession {

namespace {

std::atomic<int> g_stopSignal{0};
std::thread::id g_mainThread;
bool g_displayHandlerInstalled = false;

void OnStopSignal(int signal)
{
    // Async-signal-safe: one lock-free store; the loop wakes within its
    // longest wait (a tick).
    g_stopSignal.store(signal, std::memory_order_relaxed);
}

// libX11's handler types, with the display as an opaque pointer (the library
// is SDL's, loaded at run time; nothing here links it).
using IoErrorHandler = int (*)(void* display);
using SetIoErrorHandler = IoErrorHandler (*)(IoErrorHandler handler);
using IoErrorExitHandler = void (*)(void* display, void* userData);
using SetIoErrorExitHandler = void (*)(void* display, IoErrorExitHandler handler, void* userData);

[[noreturn]] void StopAfterDisplayLoss()
{
    if (std::this_thread::get_id() != g_mainThread) {
        // Only the main thread talks to the display here. Should another one
        // find it broken, it waits: the main thread's next call to the
        // display fails too and ends the process from there.
        for (;;)
            ::pause();
    }
    LogWarning("The connection to the display was lost; saving and stopping.");
    // Everything of the stop that needs no display. Begun again from inside
    // a stop under way (the display broke while the view shut down), it goes
    // on from the step that stop had reached.
    HostShell::OnDisplayLost();
    SingleInstance::Release();
    std::fflush(nullptr);
    // Not exit(): static destructors must not run while other threads (of
    // libraries too) may still be at work.
    ::_exit(HostShell::ExitStatus());
}

int OnDisplayIoError(void*)
{
    StopAfterDisplayLoss();
}

void OnDisplayIoErrorExit(void*, void*)
{
    StopAfterDisplayLoss();
}

// libX11 when SDL loaded it (never loads it itself).
void* LoadedLibX11()
{
    return ::dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
}

} // namespace

void InstallStopSignals()
{
    g_mainThread = std::this_thread::get_id();
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = &OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(signal, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

int TakeStopSignal()
{
    return g_stopSignal.exchange(0, std::memory_order_relaxed);
}

const char* SignalName(int signal)
{
    switch (signal) {
    case SIGHUP:
        return "SIGHUP";
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
    default: {
        static thread_local char text[24];
        std::snprintf(text, sizeof text, "signal %d", signal);
        return text;
    }
    }
}

void WatchDisplay(SDL_Window* window)
{
    g_mainThread = std::this_thread::get_id();
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver == nullptr || std::strcmp(driver, "x11") != 0)
        return;
    void* library = LoadedLibX11();
    if (library == nullptr)
        return;
    if (!g_displayHandlerInstalled) {
        // Called for a broken connection to any display before the
        // connection's exit handler (whose default ends the process).
        if (auto set = reinterpret_cast<SetIoErrorHandler>(::dlsym(library, "XSetIOErrorHandler"))) {
            set(&OnDisplayIoError);
            g_displayHandlerInstalled = true;
        }
    }
    if (window != nullptr) {
        // Should something replace the handler above with one that returns,
        // the connection's exit handler (libX11 1.7 and later) still stops in
        // order instead of calling exit().
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        const auto setExit = reinterpret_cast<SetIoErrorExitHandler>(::dlsym(library, "XSetIOErrorExitHandler"));
        if (setExit && SDL_GetWindowWMInfo(window, &info) == SDL_TRUE && info.subsystem == SDL_SYSWM_X11
            && info.info.x11.display != nullptr)
            setExit(info.info.x11.display, &OnDisplayIoErrorExit, nullptr);
    }
    ::dlclose(library);
}

void WithdrawWindow(SDL_Window* window)
{
    const char* driver = SDL_GetCurrentVideoDriver();
    if (window == nullptr || driver == nullptr || std::strcmp(driver, "x11") != 0)
        return;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11
        || info.info.x11.display == nullptr)
        return;
    void* library = LoadedLibX11();
    if (library == nullptr)
        return;
    using DefaultScreen = int (*)(Display*);
    using Withdraw = int (*)(Display*, Window, int);
    using Flush = int (*)(Display*);
    const auto defaultScreen = reinterpret_cast<DefaultScreen>(::dlsym(library, "XDefaultScreen"));
    const auto withdraw = reinterpret_cast<Withdraw>(::dlsym(library, "XWithdrawWindow"));
    const auto flush = reinterpret_cast<Flush>(::dlsym(library, "XFlush"));
    if (defaultScreen && withdraw && flush) {
        // Unmaps the window (nothing when it is iconified) and tells the
        // window manager, whatever state it keeps the window in, that the
        // window is to be withdrawn.
        Display* display = info.info.x11.display;
        withdraw(display, info.info.x11.window, defaultScreen(display));
        flush(display);
    }
    ::dlclose(library);
}

void ResetForTesting()
{
    g_stopSignal.store(0);
}

} // namespace Tavrin::DesktopSession
