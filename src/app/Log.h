// The program's one logging service. Any thread logs without blocking: the
// entry is stamped and put on a lock-free queue. The main thread drains it
// once per tick (ProcessPendingLogs): each entry becomes a line on standard
// output and in "application.log", an entry of the log window's list, a toast
// (every level but Debug) and, when asked for, a modal error dialog.
#pragma once

#include "app/LockFreeMpmcQueue.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

using LogTimePoint = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;

// One line of the in-memory log shown by the log window.
struct LogEntry {
    enum class Level : std::int32_t {
        Info = 0,
        Warning = 1,
        Error = 2,
        Debug = 3,
    };

    Level level = Level::Info;
    std::string message;
    LogTimePoint time{};
};

// Entries of one kind that come in bursts (a device with many ports, say):
// each keeps its own log line, but a burst shares one toast that names how
// many came and the first few of them.
enum class LogToastGroup : std::uint8_t {
    Single = 0, // a toast of its own
    NewPorts = 1, // subject: the port's display name
};

// The element of the log queue: what Log recorded, waiting for the drain.
struct PendingLogEntry {
    LogEntry::Level level = LogEntry::Level::Info;
    std::string message;
    LogTimePoint time{};
    // Text of the error dialog; empty unless a dialog is wanted.
    std::string details;
    bool showDialog = false;
    // What the toast says instead of the message, in the user's language
    // (empty: the message).
    std::string notice;
    LogToastGroup toastGroup = LogToastGroup::Single;
    // What this entry adds to its group's toast.
    std::string toastSubject;
};

// One toast; the main window ages, draws and erases them.
struct LogNotification {
    LogEntry::Level level = LogEntry::Level::Info;
    std::string message;
    // When shownNs was last advanced.
    std::chrono::steady_clock::time_point lastUpdate{};
    std::int64_t shownNs = 0;
    bool hovered = false;
    bool dismissed = false;
    // A group's toast: how many entries it stands for and the subjects of
    // the first kToastGroupNamedSubjects of them.
    LogToastGroup group = LogToastGroup::Single;
    std::uint32_t groupCount = 0;
    std::vector<std::string> groupSubjects;
};

// An entry of a group joins the group's newest toast while that toast has
// been shown for less than this (so it is still fully visible); the toast
// then starts its time again.
inline constexpr std::int64_t kToastGroupJoinNs = 5'000'000'000;
inline constexpr std::size_t kToastGroupNamedSubjects = 3;

// Upper bounds of the two main-thread lists; the drain drops the oldest
// entries beyond them so a flood of messages cannot grow memory without end.
inline constexpr std::size_t kMaxLogEntries = 10000;
inline constexpr std::size_t kMaxLogNotifications = 50;

inline constexpr std::size_t kPendingLogQueueSize = 4096;

// Any thread -> ProcessPendingLogs (main thread).
extern LockFreeMpmcQueue<PendingLogEntry, kPendingLogQueueSize> g_pendingLogEntries;
// Entries lost on a full queue since the last drain.
extern std::atomic<std::uint64_t> g_droppedLogEntries;
// Main thread only.
extern std::vector<LogEntry> g_logEntries;
extern std::vector<LogNotification> g_logNotifications;

// "INFO", "WARNING", "ERROR", "DEBUG"; empty for any other value.
std::string_view LogLevelName(LogEntry::Level level);

// Queues one entry; callable from any thread, never blocks.
void Log(LogEntry::Level level, std::string_view message, std::string details = {},
         bool showDialog = false);
// Queues one entry of a toast group (see LogToastGroup).
void LogInGroup(LogEntry::Level level, std::string_view message, LogToastGroup group, std::string_view subject);
void LogInfo(std::string_view message);
void LogWarning(std::string_view message);
void LogDebug(std::string_view message);

// Main thread only: drains the queue and reports dropped entries.
void ProcessPendingLogs();

namespace Tavrin {

void LogError(std::string_view message);
// An error whose toast tells the user in their language what went wrong and
// where (`notice`), while the log keeps the technical line (`message`).
void LogErrorWithNotice(std::string_view message, std::string notice);
// The same for a warning.
void LogWarningWithNotice(std::string_view message, std::string notice);
// An error that also opens a modal alert when drained.
void LogFatal(std::string_view message);

namespace Logging {

// The line written to standard output and the log file: UTC time in whole
// seconds, the level name and the message with its control characters
// escaped, so that one entry is always exactly one line.
std::string FormatLogLine(LogTimePoint time, LogEntry::Level level, std::string_view message);
// The text of a group's toast standing for `count` entries whose first
// subjects are `subjects` ("3 new MIDI ports discovered: A, B, C.", "9 new
// MIDI ports discovered: A, B, C and 6 more.").
std::string FormatToastGroupMessage(LogToastGroup group, std::uint32_t count, const std::vector<std::string>& subjects);
// Control characters (C0, DEL and C1) as visible escapes ("\n", "\x1b",
// "\u0085"); everything else unchanged.
std::string EscapeControlCharacters(std::string_view text);

// The steady clock the log stamps toasts with (the test hook's when set);
// the toasts age by it.
std::chrono::steady_clock::time_point SteadyNow();

// ---- Test hooks ------------------------------------------------------------
using SystemClockFunction = std::function<LogTimePoint()>;
using SteadyClockFunction = std::function<std::chrono::steady_clock::time_point()>;
using OutputFunction = std::function<void(std::string_view line)>;
using DialogFunction = std::function<void(std::string_view title, std::string_view message)>;

// Null restores the real clock / Tavrin::Platform::WriteDebugOutput /
// Tavrin::Platform::ShowErrorDialog.
void SetSystemClockForTesting(SystemClockFunction clock);
void SetSteadyClockForTesting(SteadyClockFunction clock);
void SetOutputForTesting(OutputFunction output);
void SetDialogForTesting(DialogFunction dialog);
// Empties the queue (discarding), the lists and the drop counter, and
// restores every hook above.
void ResetForTesting();

} // namespace Logging
} // namespace Tavrin
