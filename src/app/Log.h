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
};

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
// An error that also opens a modal alert when drained.
void LogFatal(std::string_view message);

namespace Logging {

// The line written to standard output and the log file: UTC time in whole
// seconds, the level name and the message with its control characters
// escaped, so that one entry is always exactly one line.
std::string FormatLogLine(LogTimePoint time, LogEntry::Level level, std::string_view message);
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
