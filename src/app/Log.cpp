/*
 * Turns log calls into lines, list entries, toasts and dialogs in two stages. The calling thread
 * fills a PendingLogEntry with its text and time and puts it on g_pendingLogEntries; if the queue
 * refuses it, only g_droppedLogEntries remembers it. ProcessPendingLogs later empties the queue on
 * the main thread and passes each entry to HandleEntry, which does the output, file and dialog
 * work and fills g_logEntries and g_logNotifications. Those two lists have no lock, so they must
 * stay on that one thread. The clock, output and dialog go through replaceable hooks.
 */
#include "app/Log.h"
#include "app/Redraw.h"

#include "app/Platform.h"
#include "app/Version.h"

#include <fmt/format.h>

#include <ctime>
#include <fstream>

// constinit makes the build fail if either global would ever need run-time initialisation, which
// early log calls rely on not happening.
constinit LockFreeMpmcQueue<PendingLogEntry, kPendingLogQueueSize> g_pendingLogEntries;
constinit std::atomic<std::uint64_t> g_droppedLogEntries{0};
std::vector<LogEntry> g_logEntries;
std::vector<LogNotification> g_logNotifications;

namespace {

// Indexed by the numeric value of LogEntry::Level, so the order must match the enum, and a new
// level needs a name here and a wider range check in LogLevelName.
constexpr std::string_view kLevelNames[4] = {"INFO", "WARNING", "ERROR", "DEBUG"};

// Test hooks; empty means the real clock or sink. Set only by tests on the
// main thread while no other thread logs.
Tavrin::Logging::SystemClockFunction g_systemClock;
Tavrin::Logging::SteadyClockFunction g_steadyClock;
Tavrin::Logging::OutputFunction g_output;
Tavrin::Logging::DialogFunction g_dialog;

// Runs on the logging thread, so an entry carries the time of the call, not of the drain. The cast
// drops whatever the system clock counts below a microsecond.
LogTimePoint NowSystem()
{
    if (g_systemClock)
        return g_systemClock();
    return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
}

std::chrono::steady_clock::time_point NowSteady()
{
    if (g_steadyClock)
        return g_steadyClock();
    return std::chrono::steady_clock::now();
}

void WriteOutput(std::string_view line)
{
    if (g_output)
        g_output(line);
    else
        Tavrin::Platform::WriteDebugOutput(line);
}

void ShowDialog(std::string_view title, std::string_view message)
{
    if (g_dialog)
        g_dialog(title, message);
    else
        Tavrin::Platform::ShowErrorDialog(title, message);
}

// Adds a grouped entry to its group's newest toast while that one is still
// fully shown; false when the entry needs a toast of its own.
bool JoinGroupToast(PendingLogEntry& entry)
{
    if (entry.toastGroup == LogToastGroup::Single)
        return false;
    // Searched from the newest toast back. The first one with the same group and level settles the
    // matter: if it is too old or dismissed, no older toast is tried.
    for (auto toast = g_logNotifications.rbegin(); toast != g_logNotifications.rend(); ++toast) {
        if (toast->group != entry.toastGroup || toast->level != entry.level)
            continue;
        // A toast shown for 4,999,999,999 ns is still joined; at 5,000,000,000 ns the entry gets a
        // new one. Nothing has been moved out of the entry yet, so the caller can still use its
        // subject.
        if (toast->dismissed || toast->shownNs >= kToastGroupJoinNs)
            return false;
        // The count keeps growing after the names stop: a fifth entry leaves groupCount at 5 with
        // three subjects, and the text ends in "and 2 more".
        ++toast->groupCount;
        if (toast->groupSubjects.size() < kToastGroupNamedSubjects)
            toast->groupSubjects.push_back(std::move(entry.toastSubject));
        toast->message = Tavrin::Logging::FormatToastGroupMessage(toast->group, toast->groupCount,
                                                                  toast->groupSubjects);
        // Seen anew from now on, so the last of a burst is seen as long as a
        // single entry would be.
        toast->shownNs = 0;
        // Renewed together with shownNs, because it marks when that time was last advanced.
        toast->lastUpdate = NowSteady();
        return true;
    }
    return false;
}

void HandleEntry(PendingLogEntry& entry)
{
    // Formatted before anything else because the message is moved into g_logEntries below.
    const std::string line = Tavrin::Logging::FormatLogLine(entry.time, entry.level, entry.message);
    WriteOutput(line);

    const LogEntry::Level level = entry.level;
    g_logEntries.push_back(LogEntry{level, std::move(entry.message), entry.time});
    // Debug is tested first, so a debug entry neither makes a toast nor joins one.
    if (level != LogEntry::Level::Debug && !JoinGroupToast(entry)) {
        LogNotification toast;
        toast.level = level;
        // The text is read back from the list because entry.message has already been moved from.
        toast.message = entry.notice.empty() ? g_logEntries.back().message : std::move(entry.notice);
        toast.lastUpdate = NowSteady();
        // The first toast of a group shows the entry's own message or notice; the group wording
        // replaces it only when a second entry joins.
        if (entry.toastGroup != LogToastGroup::Single) {
            toast.group = entry.toastGroup;
            toast.groupCount = 1;
            toast.groupSubjects.push_back(std::move(entry.toastSubject));
        }
        g_logNotifications.push_back(std::move(toast));
    }

    // Without an application-data folder the line goes to the console only:
    // nothing of the user's is written anywhere else (an empty folder joined
    // with the name would be the current folder).
    std::ofstream file;
    if (const std::filesystem::path folder = Tavrin::GetAppDataPath(); !folder.empty()) {
        // Opened in append mode for each entry and closed when the function returns, so no line
        // stays in a buffer between entries. If opening fails, the entry still has its output
        // line, list entry and toast.
        file.open(folder / "application.log", std::ios::out | std::ios::app | std::ios::binary);
        if (file.is_open())
            file << line << '\n';
    }
    if (entry.showDialog) {
        // The stream stays open while the dialog is up, so the line is flushed first and can be
        // read in the file meanwhile.
        file.flush();
        ShowDialog(Tavrin::kDisplayName, entry.details);
    }
}

// Erases from the front, where the oldest entries are: 10,003 entries with a bound of 10,000 lose
// the first three.
template <typename List>
void DropOldest(List& list, std::size_t bound)
{
    if (list.size() > bound)
        list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(list.size() - bound));
}

} // namespace

std::string_view LogLevelName(LogEntry::Level level)
{
    const auto index = static_cast<std::int32_t>(level);
    // A cast can give the enum any 32-bit value, so both ends are checked before indexing. An
    // unknown level appears as "[]" in the log line.
    if (index < 0 || index > 3)
        return {};
    return kLevelNames[index];
}

void Log(LogEntry::Level level, std::string_view message, std::string details, bool showDialog)
{
    PendingLogEntry entry;
    entry.level = level;
    entry.message = std::string(message);
    entry.time = NowSystem();
    entry.details = std::move(details);
    entry.showDialog = showDialog;
    // A full queue is not retried, so the caller never waits. The counter guards no other data, so
    // relaxed order is enough.
    if (!g_pendingLogEntries.TryEnqueue(std::move(entry)))
        g_droppedLogEntries.fetch_add(1, std::memory_order_relaxed);
}

void LogInGroup(LogEntry::Level level, std::string_view message, LogToastGroup group, std::string_view subject)
{
    PendingLogEntry entry;
    entry.level = level;
    entry.message = std::string(message);
    entry.time = NowSystem();
    entry.toastGroup = group;
    entry.toastSubject = std::string(subject);
    if (!g_pendingLogEntries.TryEnqueue(std::move(entry)))
        g_droppedLogEntries.fetch_add(1, std::memory_order_relaxed);
}

void LogInfo(std::string_view message) { Log(LogEntry::Level::Info, message); }
void LogWarning(std::string_view message) { Log(LogEntry::Level::Warning, message); }
void LogDebug(std::string_view message) { Log(LogEntry::Level::Debug, message); }

void ProcessPendingLogs()
{
    // One entry serves the whole loop: each dequeue assigns every field anew, including those
    // HandleEntry moved from.
    PendingLogEntry entry;
    bool drained = false;
    while (g_pendingLogEntries.TryDequeue(entry)) {
        HandleEntry(entry);
        drained = true;
    }

    // Reads and zeroes the counter in one step, so a drop counted by another thread at this moment
    // is reported now or in the next drain, never lost.
    const std::uint64_t dropped = g_droppedLogEntries.exchange(0, std::memory_order_relaxed);
    // The log window, the status bar's count and the toasts show entries.
    if (drained || dropped != 0)
        Tavrin::RequestRedraw();
    if (dropped != 0) {
        PendingLogEntry warning;
        warning.level = LogEntry::Level::Warning;
        warning.message = fmt::format("{} log entries were dropped because the queue was full.", dropped);
        warning.time = NowSystem();
        // Handled directly instead of through Log, so a queue that has filled up again cannot
        // swallow the report.
        HandleEntry(warning);
    }

    // Trimmed once per drain: a flood costs one erase, not one per entry.
    DropOldest(g_logEntries, kMaxLogEntries);
    DropOldest(g_logNotifications, kMaxLogNotifications);
}

namespace Tavrin {

void LogError(std::string_view message) { Log(LogEntry::Level::Error, message); }

namespace {

void LogWithNotice(LogEntry::Level level, std::string_view message, std::string notice)
{
    PendingLogEntry entry;
    entry.level = level;
    entry.message = std::string(message);
    entry.time = NowSystem();
    // Only the toast uses the notice; the output line, the file and the log window's list keep the
    // message.
    entry.notice = std::move(notice);
    if (!g_pendingLogEntries.TryEnqueue(std::move(entry)))
        g_droppedLogEntries.fetch_add(1, std::memory_order_relaxed);
}

} // namespace

void LogErrorWithNotice(std::string_view message, std::string notice)
{
    LogWithNotice(LogEntry::Level::Error, message, std::move(notice));
}

void LogWarningWithNotice(std::string_view message, std::string notice)
{
    LogWithNotice(LogEntry::Level::Warning, message, std::move(notice));
}

// Returns as soon as the entry is queued; the dialog opens in a later drain. The dialog shows only
// the details, so the message is copied into them, followed by a blank line and the platform's
// last error text if there is one.
void LogFatal(std::string_view message)
{
    std::string details(message);
    const std::string lastError = Platform::GetLastErrorMessage();
    if (!lastError.empty()) {
        details += "\n\n";
        details += lastError;
    }
    Log(LogEntry::Level::Error, message, std::move(details), true);
}

namespace Logging {

std::string FormatToastGroupMessage(LogToastGroup group, std::uint32_t count, const std::vector<std::string>& subjects)
{
    std::string named;
    for (std::size_t i = 0; i < subjects.size(); ++i) {
        if (i > 0)
            named += ", ";
        named += subjects[i];
    }
    // Nine entries with three subjects leave 6 unnamed. The comparison keeps the unsigned
    // subtraction from wrapping when the count is smaller than the list.
    const std::uint32_t unnamed = count > subjects.size() ? count - static_cast<std::uint32_t>(subjects.size()) : 0;
    switch (group) {
    case LogToastGroup::NewPorts:
        if (count == 1 && subjects.size() == 1)
            return fmt::format("New MIDI port {} discovered.", subjects[0]);
        if (unnamed == 0)
            return fmt::format("{} new MIDI ports discovered: {}.", count, named);
        return fmt::format("{} new MIDI ports discovered: {} and {} more.", count, named, unnamed);
    case LogToastGroup::Single:
        break;
    }
    return named;
}

std::string EscapeControlCharacters(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // char may be signed, and then bytes from 0x80 up would be negative and pass for control
        // characters in the test below.
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F) {
            switch (byte) {
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: out += fmt::format("\\x{:02x}", byte); break;
            }
        } else if (byte == 0xC2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            // C1 controls (U+0080-U+009F, e.g. NEL and CSI) in UTF-8.
            out += fmt::format("\\u{:04x}", static_cast<unsigned char>(text[i + 1]));
            ++i;
        } else {
            out += static_cast<char>(byte);
        }
    }
    return out;
}

std::string FormatLogLine(LogTimePoint time, LogEntry::Level level, std::string_view message)
{
    // fmt 9 prints time points in local time, so the UTC stamp is made here.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(time);
    // Whole seconds since the epoch, rounded down: a time ending in 05.999 is stamped 05.
    const std::time_t t = static_cast<std::time_t>(seconds.time_since_epoch().count());
    std::tm utc{};
    char stamp[64] = {};
    // gmtime_r fills the local tm instead of a buffer shared by the process. If either call fails,
    // the stamp is left empty and the rest of the line is still written.
    if (gmtime_r(&t, &utc) == nullptr || std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc) == 0)
        stamp[0] = '\0';
    return fmt::format("{} [{}] {}", stamp, LogLevelName(level), EscapeControlCharacters(message));
}

std::chrono::steady_clock::time_point SteadyNow() { return NowSteady(); }

void SetSystemClockForTesting(SystemClockFunction clock) { g_systemClock = std::move(clock); }
void SetSteadyClockForTesting(SteadyClockFunction clock) { g_steadyClock = std::move(clock); }
void SetOutputForTesting(OutputFunction output) { g_output = std::move(output); }
void SetDialogForTesting(DialogFunction dialog) { g_dialog = std::move(dialog); }

void ResetForTesting()
{
    PendingLogEntry discarded;
    // Bypasses HandleEntry, so discarded entries reach no output, file, toast or dialog.
    while (g_pendingLogEntries.TryDequeue(discarded)) {
    }
    g_droppedLogEntries.store(0);
    g_logEntries.clear();
    g_logNotifications.clear();
    g_systemClock = nullptr;
    g_steadyClock = nullptr;
    g_output = nullptr;
    g_dialog = nullptr;
}

} // namespace Logging
} // namespace Tavrin
