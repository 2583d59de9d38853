// One running instance per user: the first instance holds a lock file and
// listens on a local socket in a private per-user folder, and removes both
// as it ends; a second launch connects to it (which asks the running
// instance to show its window) and ends, and one that comes while the
// running instance ends takes its place. When no such folder can be had, or
// the holder does not answer, every launch simply runs on its own.
#pragma once

#include <filesystem>

namespace Tavrin::SingleInstance {

inline constexpr const char* kSocketFileName = "tavrin-pro.sock";
inline constexpr const char* kLockFileName = "tavrin-pro.lock";

enum class Role {
    // This process is the running instance and listens for later launches.
    Primary,
    // Another instance runs and was asked to show its window.
    Secondary,
    // No single-instance service (no usable runtime folder or socket).
    Unavailable,
};

// The per-user folder for the lock and the socket: $XDG_RUNTIME_DIR when it
// is an existing folder owned by this user and closed to others, else
// /run/user/<uid> when that is, else "tavrin-pro-<uid>" made in $TMPDIR (or
// /tmp) with no access for others; empty when none of them can be used.
std::filesystem::path RuntimeDirectory();

// Becomes the primary instance in `runtimeDirectory`, or, when another
// process holds it, asks that one to show its window. An empty folder gives
// Unavailable.
Role Acquire(const std::filesystem::path& runtimeDirectory);
// Connects to the running instance in the folder: one show request. True
// when it was delivered.
bool NotifyRunningInstance(const std::filesystem::path& runtimeDirectory);
// True while this process is the primary instance and listens, so that a
// later launch shows its window.
bool IsListening();
// Primary only, main thread: the number of show requests that arrived since
// the last call (never blocks).
int PollShowRequests();
// Stops listening and gives the lock up, removing the socket and the lock
// file (at exit).
void Release();

// Closes this process's descriptors without touching the socket file (a
// forked child that plays a second launch).
void ResetForTesting();

} // namespace Tavrin::SingleInstance
