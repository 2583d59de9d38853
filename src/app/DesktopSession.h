// What a Linux desktop session does to a program that runs all day: the
// terminal it was started from closes (SIGHUP), the session ends or someone
// stops it (SIGTERM, SIGINT), or the display goes away (logging out, an X
// server or compositor that crashes or restarts, a forwarded display that
// closes). Each is an orderly stop without a question: the user's files are
// written, the JACK client is closed, and the process ends with status 0 (1
// when a file could not be written).
//
// Signals only leave a request that the event loop takes (a signal handler
// may do nothing more). A lost X display is noticed inside libX11, which
// would print a message and call exit() while our threads still run, so its
// handlers run the stop of everything that needs no display and leave with
// _exit: no static destructor ever races a running thread.
#pragma once

struct SDL_Window;

namespace Tavrin::DesktopSession {

// SIGINT, SIGTERM and SIGHUP become stop requests; SIGPIPE is ignored (a log
// line written to a closed pipe must not end the program). Call once, from
// the main thread, before SDL starts (SDL's own handlers stay off).
void InstallStopSignals();
// The signal that asked for a stop since the last call, or 0.
int TakeStopSignal();
// "SIGHUP", "SIGTERM", "SIGINT", or "signal N".
const char* SignalName(int signal);

// Under X11: a broken display connection stops the program in order (with
// HostShell::OnDisplayLost) and ends the process. Call from the main thread
// after SDL's video subsystem started (null window: the handler for every
// display connection) and again once the window exists (its connection's
// exit handler too, where libX11 offers one). Nothing under other drivers.
void WatchDisplay(SDL_Window* window);

// Under X11: takes the window off the desktop, into the window manager's
// withdrawn state, so it leaves the task bar and the window lists. SDL's
// hide does that only for a mapped window; an iconified one is unmapped
// already, and the window manager would keep it in the task bar. Harmless
// for a window that is withdrawn already; nothing under other drivers.
void WithdrawWindow(SDL_Window* window);

// Tests: forget a pending stop request.
void ResetForTesting();

} // namespace Tavrin::DesktopSession
