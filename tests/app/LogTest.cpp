/*
 * Follows log entries from the call that queues them to the drain that delivers them. The logging
 * calls only put an entry in a bounded queue; ProcessPendingLogs then sends each one to the
 * output, the log file, the entry list and, unless it is a debug entry, the toast list. A test
 * must therefore drain before it looks at any of these. The fixture replaces both clocks, the
 * output and the dialog with callbacks, so lines can be compared exactly. The queue, the lists and
 * the drop counter are globals, which is why logging is reset around each test.
 */
#include "app/Log.h"
#include "app/Platform.h"
#include "support/TempAppData.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono;

// 2025-01-31T12:34:56.789123Z
const LogTimePoint kLogTime = LogTimePoint(microseconds(1738326896789123LL));

// Returns the whole file byte for byte, or an empty string if it cannot be opened.
std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

struct Dialog {
    std::string title;
    std::string message;
    // The content of the log file at the moment the dialog was requested, which shows whether the
    // line was written before or after.
    std::string logFileAtDialog;
};

class LogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Tavrin::Logging::ResetForTesting();
        // The clock callbacks read the members at each call, so a test moves time forward simply
        // by changing systemNow or steadyNow.
        Tavrin::Logging::SetSystemClockForTesting([this] { return systemNow; });
        Tavrin::Logging::SetSteadyClockForTesting([this] { return steadyNow; });
        Tavrin::Logging::SetOutputForTesting([this](std::string_view line) { output.emplace_back(line); });
        // The arguments are views, so they are copied into strings that last until the test
        // compares them.
        Tavrin::Logging::SetDialogForTesting([this](std::string_view title, std::string_view message) {
            dialogs.push_back({std::string(title), std::string(message), ReadFile(LogFile())});
        });
    }
    // The callbacks hold a pointer to this fixture, so they must be removed before it is
    // destroyed.
    void TearDown() override { Tavrin::Logging::ResetForTesting(); }

    std::filesystem::path LogFile() const { return appData.AppDir() / "application.log"; }

    TavrinTest::TempAppData appData;
    LogTimePoint systemNow = kLogTime;
    steady_clock::time_point steadyNow = steady_clock::time_point(seconds(1000));
    std::vector<std::string> output;
    std::vector<Dialog> dialogs;
};

TEST_F(LogTest, DrainWritesLineToOutputFileListAndToast)
{
    LogWarning("Port vanished");
    systemNow += seconds(30); // the drain happens later; the line keeps the log time
    ProcessPendingLogs();

    const std::string line = "2025-01-31T12:34:56Z [WARNING] Port vanished";
    ASSERT_EQ(output.size(), 1u);
    EXPECT_EQ(output[0], line);
    EXPECT_EQ(ReadFile(LogFile()), line + "\n");

    ASSERT_EQ(g_logEntries.size(), 1u);
    EXPECT_EQ(g_logEntries[0].level, LogEntry::Level::Warning);
    EXPECT_EQ(g_logEntries[0].message, "Port vanished");
    // The list keeps the full microseconds; only the printed line is cut to seconds.
    EXPECT_EQ(g_logEntries[0].time, kLogTime);

    ASSERT_EQ(g_logNotifications.size(), 1u);
    const LogNotification& toast = g_logNotifications[0];
    EXPECT_EQ(toast.level, LogEntry::Level::Warning);
    EXPECT_EQ(toast.message, "Port vanished");
    // Toasts are timed by the steady clock, so a change of the system time does not affect them.
    EXPECT_EQ(toast.lastUpdate, steadyNow);
    EXPECT_EQ(toast.shownNs, 0);
    EXPECT_FALSE(toast.hovered);
    EXPECT_FALSE(toast.dismissed);
    EXPECT_TRUE(dialogs.empty());
}

TEST_F(LogTest, EachLevelPrintsItsNameAndAllButDebugRaiseOneToast)
{
    struct Case {
        LogEntry::Level level;
        const char* printed;
        bool toast;
    };
    // Values outside the enum are covered too: they print empty brackets and raise a toast like an
    // ordinary level.
    const Case cases[] = {
        {LogEntry::Level::Info, "[INFO]", true},
        {LogEntry::Level::Warning, "[WARNING]", true},
        {LogEntry::Level::Error, "[ERROR]", true},
        {LogEntry::Level::Debug, "[DEBUG]", false},
        {static_cast<LogEntry::Level>(7), "[]", true},
        {static_cast<LogEntry::Level>(-1), "[]", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.printed);
        // Each case needs empty global lists. The reset also drops the callbacks, so SetUp is
        // called again to install them.
        Tavrin::Logging::ResetForTesting();
        SetUp();
        Log(c.level, "text");
        ProcessPendingLogs();
        ASSERT_EQ(output.size(), 1u);
        EXPECT_EQ(output[0], std::string("2025-01-31T12:34:56Z ") + c.printed + " text");
        EXPECT_EQ(g_logEntries.size(), 1u);
        EXPECT_EQ(g_logNotifications.size(), c.toast ? 1u : 0u);
        // The reset does not touch this fixture member, so it is emptied by hand for the next
        // case.
        output.clear();
    }
    // Every line reached the file, the debug one included.
    std::istringstream file(ReadFile(LogFile()));
    int lines = 0;
    for (std::string line; std::getline(file, line);)
        ++lines;
    // One line for each of the six cases: the resets between them leave the file alone.
    EXPECT_EQ(lines, 6);
}

TEST_F(LogTest, WrappersUseTheirLevels)
{
    LogInfo("i");
    LogWarning("w");
    Tavrin::LogError("e");
    LogDebug("d");
    ProcessPendingLogs();
    ASSERT_EQ(g_logEntries.size(), 4u);
    EXPECT_EQ(g_logEntries[0].level, LogEntry::Level::Info);
    EXPECT_EQ(g_logEntries[1].level, LogEntry::Level::Warning);
    EXPECT_EQ(g_logEntries[2].level, LogEntry::Level::Error);
    EXPECT_EQ(g_logEntries[3].level, LogEntry::Level::Debug);
    // An error alone opens no dialog; only LogFatal asks for one.
    EXPECT_TRUE(dialogs.empty());
}

TEST_F(LogTest, FatalQueuesAnErrorWithDialogAndTheDrainShowsIt)
{
    Tavrin::LogFatal("MIDI client could not be created");
    PendingLogEntry queued;
    // Taking the entry straight from the queue shows what LogFatal stored. It also removes it, so
    // a second call below gives the drain something to show.
    ASSERT_TRUE(g_pendingLogEntries.TryDequeue(queued));
    EXPECT_EQ(queued.level, LogEntry::Level::Error);
    EXPECT_TRUE(queued.showDialog);
    // The platform's last-error text is empty here, so no blank line follows.
    EXPECT_EQ(queued.details, "MIDI client could not be created");

    Tavrin::LogFatal("MIDI client could not be created");
    ProcessPendingLogs();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].title, "Tavrin Pro");
    EXPECT_EQ(dialogs[0].message, "MIDI client could not be created");
    // The line is in the file before the modal dialog blocks the drain.
    EXPECT_EQ(dialogs[0].logFileAtDialog, "2025-01-31T12:34:56Z [ERROR] MIDI client could not be created\n");
    // A fatal entry raises its toast as well as the dialog.
    EXPECT_EQ(g_logNotifications.size(), 1u);
}

TEST_F(LogTest, FullQueueDropsAndTheNextDrainReportsTheCountOnce)
{
    // The <= logs one entry more than the queue holds: "entry 0" to "entry 4095" fit, and "entry
    // 4096" is dropped.
    for (std::size_t i = 0; i <= kPendingLogQueueSize; ++i)
        LogDebug("entry " + std::to_string(i));
    EXPECT_EQ(g_droppedLogEntries.load(), 1u);

    systemNow = kLogTime + minutes(5);
    ProcessPendingLogs();
    // All the queued entries plus the warning, which the drain adds after them.
    ASSERT_EQ(g_logEntries.size(), kPendingLogQueueSize + 1);
    EXPECT_EQ(g_logEntries.front().message, "entry 0");
    EXPECT_EQ(g_logEntries[kPendingLogQueueSize - 1].message, "entry 4095");
    const LogEntry& warning = g_logEntries.back();
    EXPECT_EQ(warning.level, LogEntry::Level::Warning);
    EXPECT_EQ(warning.message, "1 log entries were dropped because the queue was full.");
    // Queued entries keep the time they were logged; the warning the drain's.
    EXPECT_EQ(g_logEntries.front().time, kLogTime);
    EXPECT_EQ(warning.time, systemNow);
    EXPECT_EQ(output.back(), "2025-01-31T12:39:56Z [WARNING] 1 log entries were dropped because the queue was full.");
    ASSERT_EQ(g_logNotifications.size(), 1u); // debug entries raise none
    EXPECT_EQ(g_logNotifications[0].message, warning.message);

    output.clear();
    ProcessPendingLogs();
    // The first drain set the counter back to zero, so the same loss is not reported twice.
    EXPECT_TRUE(output.empty());
    EXPECT_EQ(g_droppedLogEntries.load(), 0u);
}

TEST_F(LogTest, ControlCharactersCannotForgeALogLine)
{
    // Holds a newline followed by a believable log line, then a carriage return, a tab, ESC, DEL,
    // the control character U+0085 in UTF-8, and a printable é.
    const std::string message = "name\n2025-01-01T00:00:00Z [ERROR] forged\r\t\x1b[31m\x7f end \xc2\x85 \xc3\xa9";
    LogInfo(message);
    ProcessPendingLogs();

    // Control characters become visible escapes, so the entry stays on one line. U+0085 is escaped
    // as a code point and not byte by byte, and é passes unchanged.
    const std::string expected =
        "2025-01-31T12:34:56Z [INFO] name\\n2025-01-01T00:00:00Z [ERROR] forged\\r\\t\\x1b[31m\\x7f end \\u0085 \xc3\xa9";
    ASSERT_EQ(output.size(), 1u);
    EXPECT_EQ(output[0], expected);
    EXPECT_EQ(ReadFile(LogFile()), expected + "\n");
    // The log window keeps the message as given.
    EXPECT_EQ(g_logEntries[0].message, message);
}

TEST_F(LogTest, ListsAreBoundedAndDropTheOldest)
{
    // With 25 entries too many, 0 to 24 are pushed out and "25" becomes the oldest.
    const std::size_t total = kMaxLogEntries + 25;
    for (std::size_t i = 0; i < total; ++i) {
        LogInfo(std::to_string(i));
        // Draining after every 1000 entries keeps the queue below its 4096 places; otherwise drops
        // and their warnings would upset the counts.
        if (i % 1000 == 999)
            ProcessPendingLogs();
    }
    ProcessPendingLogs();
    ASSERT_EQ(g_logEntries.size(), kMaxLogEntries);
    EXPECT_EQ(g_logEntries.front().message, "25");
    EXPECT_EQ(g_logEntries.back().message, std::to_string(total - 1));
    ASSERT_EQ(g_logNotifications.size(), kMaxLogNotifications);
    EXPECT_EQ(g_logNotifications.front().message, std::to_string(total - kMaxLogNotifications));
    EXPECT_EQ(g_logNotifications.back().message, std::to_string(total - 1));
}

TEST_F(LogTest, FileIsAppendedNeverTruncated)
{
    std::filesystem::create_directories(appData.AppDir());
    // The temporary stream closes at the end of this statement, so the line is on disk before the
    // logger opens the file.
    std::ofstream(LogFile()) << "earlier line\n";
    LogInfo("one");
    ProcessPendingLogs();
    LogInfo("two");
    ProcessPendingLogs();
    EXPECT_EQ(ReadFile(LogFile()), "earlier line\n"
                                   "2025-01-31T12:34:56Z [INFO] one\n"
                                   "2025-01-31T12:34:56Z [INFO] two\n");
}

TEST_F(LogTest, WithoutAppDataFolderTheLogIsWrittenNowhereButTheConsole)
{
    TavrinTest::TempDir work;
    // A regular file where the data folder should be: no folder can be made.
    const std::filesystem::path blocker = work.path / "not-a-folder";
    std::ofstream(blocker) << "x";
    setenv("XDG_DATA_HOME", blocker.c_str(), 1);
    // A folder cannot be created beneath a regular file, so the path comes back empty. The rest of
    // the test depends on that.
    ASSERT_TRUE(Tavrin::GetAppDataPath().empty());

    const std::filesystem::path previous = std::filesystem::current_path();
    // If the logger fell back to a bare file name, the file would appear in the current folder.
    // Working inside the empty temporary folder makes that visible.
    std::filesystem::current_path(work.path);
    Tavrin::LogError("no folder");
    ProcessPendingLogs();
    std::filesystem::current_path(previous);

    EXPECT_FALSE(std::filesystem::exists(work.path / "application.log"));
    EXPECT_EQ(ReadFile(blocker), "x");
    // The blocker must be the only entry, which also rules out a log file under another name.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(work.path), {}), 1);
    EXPECT_EQ(output, std::vector<std::string>{"2025-01-31T12:34:56Z [ERROR] no folder"});
    EXPECT_EQ(g_logEntries.size(), 1u);
}

// Ports of one device come within moments of each other: each keeps its log
// line, and together they raise one toast that names their number and the
// first of them, for as long as the toast is still fully shown.
TEST_F(LogTest, ABurstOfGroupedEntriesSharesOneToast)
{
    // The last argument is the short name that a shared toast lists; the full message still goes
    // to the log.
    const auto port = [](int n) {
        const std::string name = "Port " + std::to_string(n);
        LogInGroup(LogEntry::Level::Info, "New MIDI port " + name + " discovered.", LogToastGroup::NewPorts, name);
    };
    port(1);
    ProcessPendingLogs();
    ASSERT_EQ(g_logNotifications.size(), 1u);
    // A toast with a single entry shows that entry's own message and not the counted form.
    EXPECT_EQ(g_logNotifications[0].message, "New MIDI port Port 1 discovered.");

    // More in the next drains; an entry of another kind keeps its own toast
    // and does not split the burst.
    port(2);
    LogInfo("something else");
    ProcessPendingLogs();
    // One nanosecond below the limit is the last moment at which the toast still takes new
    // entries.
    g_logNotifications[0].shownNs = kToastGroupJoinNs - 1; // still fully shown
    for (int n = 3; n <= 9; ++n)
        port(n);
    ProcessPendingLogs();

    EXPECT_EQ(g_logEntries.size(), 10u);
    EXPECT_EQ(output.size(), 10u);
    // "something else" sits at index 2, between ports 2 and 3, so from there on the index equals
    // the port number.
    EXPECT_EQ(g_logEntries[8].message, "New MIDI port Port 8 discovered.");
    ASSERT_EQ(g_logNotifications.size(), 2u);
    // At most three names are listed; the other six of the nine are only counted.
    EXPECT_EQ(g_logNotifications[0].message, "9 new MIDI ports discovered: Port 1, Port 2, Port 3 and 6 more.");
    EXPECT_EQ(g_logNotifications[0].shownNs, 0) << "seen anew from the last of the burst";
    EXPECT_EQ(g_logNotifications[1].message, "something else");

    // A toast that has begun to fade, or was dismissed, takes no more: the
    // next port starts a toast of its own.
    g_logNotifications[0].shownNs = kToastGroupJoinNs;
    port(10);
    ProcessPendingLogs();
    ASSERT_EQ(g_logNotifications.size(), 3u);
    g_logNotifications[2].dismissed = true;
    port(11);
    port(12);
    ProcessPendingLogs();
    ASSERT_EQ(g_logNotifications.size(), 4u);
    // Port 11 could not join the dismissed toast and opened a new one, which port 12 then joined.
    // With two names there is no "and more" part.
    EXPECT_EQ(g_logNotifications[3].message, "2 new MIDI ports discovered: Port 11, Port 12.");
}

// A file that cannot be opened stops none of the other destinations, and the failure adds no entry
// of its own: each count stays at one.
TEST_F(LogTest, UnwritableFileStillReachesOutputListAndToast)
{
    // A folder named like the log file cannot be opened for appending.
    std::filesystem::create_directories(LogFile());
    LogWarning("still shown");
    ProcessPendingLogs();
    EXPECT_EQ(output.size(), 1u);
    EXPECT_EQ(g_logEntries.size(), 1u);
    EXPECT_EQ(g_logNotifications.size(), 1u);
}

TEST_F(LogTest, ManyThreadsLogWithoutLoss)
{
    // Removes the fixture's clock, so the worker threads do not call back into the fixture.
    Tavrin::Logging::SetSystemClockForTesting(nullptr);
    constexpr int kThreads = 4;
    // Four threads with 500 entries each make 2000, which fits in the queue of 4096, so nothing is
    // dropped although the drain waits until all have finished.
    constexpr int kPerThread = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kPerThread; ++i)
                LogDebug(std::to_string(t) + "/" + std::to_string(i));
        });
    }
    for (auto& thread : threads)
        thread.join();
    ProcessPendingLogs();
    ASSERT_EQ(g_logEntries.size(), static_cast<std::size_t>(kThreads * kPerThread));
    // The next number expected from each thread. A message such as "2/17" is split at the slash
    // into thread 2 and number 17, so the threads may interleave freely.
    std::vector<int> next(kThreads, 0);
    for (const LogEntry& entry : g_logEntries) {
        const auto slash = entry.message.find('/');
        const int t = std::stoi(entry.message.substr(0, slash));
        // Each thread's entries keep their order.
        EXPECT_EQ(std::stoi(entry.message.substr(slash + 1)), next[t]++);
    }
}

// The stamp rounds down, towards the past: 999999 microseconds is still second 0, and -1
// microsecond belongs to the last second of 1969. Plain integer division would cut towards zero
// and print 1970 for the second case.
TEST(LogLine, UtcStampCutsToWholeSecondsIncludingBeforeTheEpoch)
{
    EXPECT_EQ(Tavrin::Logging::FormatLogLine(LogTimePoint(microseconds(999999)), LogEntry::Level::Info, "x"),
              "1970-01-01T00:00:00Z [INFO] x");
    EXPECT_EQ(Tavrin::Logging::FormatLogLine(LogTimePoint(microseconds(-1)), LogEntry::Level::Info, "x"),
              "1969-12-31T23:59:59Z [INFO] x");
}

} // namespace
