// The life of the core: start-up, which the host calls once after launch,
// and the orderly stop at termination. Between the two the tick
// (EventPump.h) and the interface frame work on the program-wide state.
//
// Start-up reads the user's four files from the application-data folder
// ("settings.json", "config.json", "editor.json", "remote-control.json");
// each reader is forgiving, so a missing or broken file leaves its defaults
// and start-up goes on. Shutdown writes them back.
//
// Main thread only.
#pragma once

#include <vector>

#include "model/RemoteControl.h"
#include "model/Route.h"

namespace Tavrin {

// 0 when the core runs; 1 when the MIDI session cannot be set up (the log
// has then been drained, so its error dialog was shown, and no worker runs).
int Init();
// Stops audio and the worker, closes the MIDI session and writes the user's
// files. Only the log drain happens when Init did not succeed, so files are
// never overwritten with the empty state of a core that never started.
void Shutdown();
// Whether the last Shutdown failed to write one of the user's files (with an
// application-data folder; without one nothing is written, by design).
bool ShutdownWriteFailed();
// Opens the message box that asks before quitting with unsaved routes.
void RequestQuitConfirmation();

} // namespace Tavrin

namespace Startup
{

// Makes sure the on-screen keyboard input is in the list: appended when no
// port has its id, otherwise that entry takes the built-in port's fields and
// keeps only its stored custom name.
void EnsureVirtualKeyboardPort(std::vector<Port>& ports);

// Programs clamped to 0..127, then each later mapping with the same input
// port and program as an earlier one removed (order kept). Macros: controller
// and value clamped to 0..127, repeats of (input port, controller) removed
// the same way, then the list cut to 32 macros.
void SanitizeRemoteControlConfig(RemoteControlConfig& config);

// Whether start-up brings the last session's routes back from the newest
// backup: the start-up preset is the default name and no such preset exists.
// A preset the user chose, and an empty choice, keep their meaning.
bool RestoresLastSessionAtStart();
// Queues the start-up routes for the first tick: the chosen preset, or the
// newest backup while RestoresLastSessionAtStart (nothing when there is
// none), or nothing for an empty choice.
void RequestStartupRoutes();
// The backup of the stop and of the frame's periodic backup. While
// RestoresLastSessionAtStart, the newest backup is what the next start shows,
// so it follows the live set whenever that was not backed up yet (saved as a
// preset or not, emptied too); otherwise only unsaved, non-empty changes are
// backed up. False only when a needed backup could not be written.
bool BackupRoutesForNextStart();

// Whether Init succeeded and Shutdown has not run yet.
bool IsCoreRunning();

// Tests: forget that the core ran.
void ResetForTesting();

} // namespace Startup
