// One running instance per user: the first instance holds a lock file and
// listens on a local socket in a private per-user folder; a second launch
// connects to it and asks it to show its window, and ends once it has said
// it will. The running instance stops listening the moment its stop begins
// and gives the lock up as it ends: a launch that meets it then waits for the
// lock and takes its place. The lock alone decides which process is the
// instance. When no such folder can be had, every launch simply runs on its
// own.
#pragma once

#include <chrono>
#include <filesystem>

namespace Tavrin::SingleInstance {

inline constexpr const char* kSocketFileName = "tavrin-pro.sock";
inline constexpr const char* kLockFileName = "tavrin-pro.lock";

// How long a launch waits for the holder of the lock to answer or to end: a
// stop with much to write, or a JACK library slow to let go on a busy
// machine, takes seconds, not half a minute.
inline constexpr std::chrono::milliseconds kHolderWait{30000};

enum class Role {
    // This process is the running instance and listens for later launches.
    Primary,
    // Another instance runs and said it shows its window.
    Secondary,
    // Another process holds the lock and neither answered nor ended within
    // the wait: a hung instance. This launch must not run beside it.
    Unanswered,
    // No single-instance service (no usable runtime folder or socket).
    Unavailable,
};

struct Claim {
    Role role = Role::Unavailable;
    // Primary: the instance before it was ending (or failed to start) when
    // this launch came, and this one waited for it to let go.
    bool waitedForHolder = false;
    // Unanswered: the process id the holder wrote in the lock file (0 when
    // it wrote none).
    long holderProcess = 0;
};

// The per-user folder for the lock and the socket: $XDG_RUNTIME_DIR when it
// is an existing folder owned by this user and closed to others, else
// /run/user/<uid> when that is, else "tavrin-pro-<uid>" made in $TMPDIR (or
// /tmp) with no access for others; empty when none of them can be used.
std::filesystem::path RuntimeDirectory();

// Becomes the primary instance in `runtimeDirectory`, or, when another
// process holds it, asks that one to show its window. A holder that does not
// answer (it is ending, or still starting) is waited for, up to `wait`: this
// launch becomes the instance as soon as the lock is free. An empty folder
// gives Unavailable.
Claim Acquire(const std::filesystem::path& runtimeDirectory, std::chrono::milliseconds wait = kHolderWait);
// True while this process is the primary instance and listens, so that a
// later launch shows its window.
bool IsListening();
// Primary only, main thread: takes the show requests that arrived since the
// last call (never blocks) and holds them unanswered; returns how many it
// holds.
int TakeShowRequests();
// Tells the launches whose requests are held that the window is shown, and
// lets them end. Called only once it is certain that this instance goes on
// running.
void AnswerShowRequests();
// The stop begins: no request is taken or answered any more. The socket goes
// and the held requests are dropped unanswered, so that those launches wait
// for the lock; the lock itself is kept until Release.
void StopListening();
// Stops listening and gives the lock up, removing the socket and the lock
// file (at exit).
void Release();

// Closes this process's descriptors without touching the socket file (a
// forked child that plays a second launch).
void ResetForTesting();

} // namespace Tavrin::SingleInstance
