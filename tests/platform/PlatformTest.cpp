/*
 * Checks the platform layer on Linux: resource files, language choice, time text, window size,
 * opening links, error dialogs, threads, the autostart entry, the data folder and the light theme
 * query. Where a real effect would disturb the desktop, a test installs a replacement opener or
 * dialog and looks at what reaches it. Other tests work on real files in temporary folders and
 * steer the code through environment variables, which ScopedEnv puts back at the end of the scope.
 * The PlatformTest fixture resets the layer before and after a test, since replacements and cached
 * resources are shared by the whole process.
 */
#include "app/Platform.h"
#include "support/TempAppData.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

namespace {

namespace P = Tavrin::Platform;

// A missing file gives an empty string, not an error. The wait for the link openers relies on
// that, as their output file does not exist at first.
std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Sets or unsets environment variables for one scope.
class ScopedEnv {
public:
    // A null value unsets the variable, which is a different case from setting it to "". The old
    // value is saved first, so a later restore knows what was there.
    void Set(const char* name, const char* value)
    {
        Remember(name);
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv()
    {
        // Restoring runs backwards so that a name set twice ends with its first saved value.
        // AutoStartPrefersTheInstalledProgram sets PATH several times; forward order would leave a
        // temporary folder in it.
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
            if (it->second)
                setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                unsetenv(it->first.c_str());
        }
    }

private:
    void Remember(const char* name)
    {
        const char* old = std::getenv(name);
        // The text is copied because the pointer from getenv may no longer hold once the variable
        // changes. No value means the variable was unset, and the destructor unsets it again.
        m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

// No installed program in sight: the autostart entry starts the running one.
void HideInstalledPrograms(ScopedEnv& env, const std::filesystem::path& home)
{
    // The program is looked for under HOME and on PATH, so both point into a folder the caller has
    // left without one. The caller owns env, which keeps the change in force until its own scope
    // ends.
    env.Set("HOME", home.c_str());
    env.Set("PATH", (home / "bin").c_str());
}

class PlatformTest : public ::testing::Test {
protected:
    void SetUp() override { P::ResetForTesting(); }
    // Openers and dialogs installed by the tests refer to their local variables, so they must not
    // outlive the test body.
    void TearDown() override { P::ResetForTesting(); }
};

// ---- Resources ---------------------------------------------------------------

TEST_F(PlatformTest, ResourceFolderIsBesideTheExecutable)
{
    char executable[4096] = {};
    // readlink adds no terminating zero. The zeroed buffer and the one byte held back supply it.
    ASSERT_GT(readlink("/proc/self/exe", executable, sizeof executable - 1), 0);
    EXPECT_EQ(P::GetExecutableDirectory(), std::filesystem::path(executable).parent_path() / "resources");
}

TEST_F(PlatformTest, BundledResourcesLoadOnceAndKeepTheirBytes)
{
    for (const std::uint32_t id : {P::kResourceVelocityProfiles, P::kResourcePiano}) {
        SCOPED_TRACE(id);
        const P::ResourceBytes first = P::LoadResource(id);
        ASSERT_FALSE(first.empty());
        const P::ResourceBytes second = P::LoadResource(id);
        // Equal addresses, not just equal bytes, show that the second call returns the stored
        // copy.
        EXPECT_EQ(first.data(), second.data());
        EXPECT_EQ(first.size(), second.size());
        const P::ResourceInfo* info = P::FindResourceInfo(id);
        ASSERT_NE(info, nullptr);
        // The file name is the table's name and extension joined by a dot; comparing with the size
        // on disk catches a cut or translated read.
        EXPECT_EQ(first.size(), std::filesystem::file_size(P::GetExecutableDirectory() /
                                                           (std::string(info->name) + "." + info->extension)));
    }
}

TEST_F(PlatformTest, IdsOutsideTheTableGiveNothing)
{
    TavrinTest::TempDir folder;
    // Lookups now go to the temporary folder. The reset in TearDown ends the redirection before
    // other tests load bundled files.
    P::SetExecutableDirectoryForTesting(folder.path);
    // Even a file that looks like one is never read for an unknown id.
    std::ofstream(folder.path / "101") << "x";
    for (const std::uint32_t id : {0u, 101u, 120u, 0xFFFFFFFFu}) {
        EXPECT_TRUE(P::LoadResource(id).empty()) << id;
        EXPECT_EQ(P::FindResourceInfo(id), nullptr) << id;
    }
    // A known id has its table entry even though its file is not in this folder; only loading
    // needs the file.
    ASSERT_NE(P::FindResourceInfo(103), nullptr);
    EXPECT_STREQ(P::FindResourceInfo(103)->name, "Font Awesome 7 Free-Solid-900");
    EXPECT_STREQ(P::FindResourceInfo(103)->extension, "otf");
}

TEST_F(PlatformTest, MissingResourceIsRetriedAndThenCachedForGood)
{
    TavrinTest::TempDir folder;
    P::SetExecutableDirectoryForTesting(folder.path);
    EXPECT_TRUE(P::LoadResource(104).empty());
    // The second miss is followed by a success below, so neither miss may be remembered.
    EXPECT_TRUE(P::LoadResource(104).empty());

    std::ofstream(folder.path / "en-US.json") << R"({"strings":{}})";
    const P::ResourceBytes loaded = P::LoadResource(104);
    ASSERT_EQ(std::string(loaded.begin(), loaded.end()), R"({"strings":{}})");

    // Once loaded, the bytes stay even when the file changes or goes.
    std::filesystem::remove(folder.path / "en-US.json");
    const P::ResourceBytes again = P::LoadResource(104);
    // The same address is returned, so views handed out earlier stay valid for callers that kept
    // them.
    EXPECT_EQ(again.data(), loaded.data());
    EXPECT_EQ(std::string(again.begin(), again.end()), R"({"strings":{}})");
}

TEST_F(PlatformTest, EmptyResourceFileIsCachedAsEmpty)
{
    TavrinTest::TempDir folder;
    P::SetExecutableDirectoryForTesting(folder.path);
    // The temporary stream creates the file and closes it at the end of the statement, leaving
    // zero bytes.
    std::ofstream(folder.path / "piano.sf2").flush();
    EXPECT_TRUE(P::LoadResource(117).empty());
    std::ofstream(folder.path / "piano.sf2") << "data";
    // An empty answer alone could also mean a failed load. Only this second call tells them apart:
    // a retry would find "data", whereas a cached empty result stays empty.
    EXPECT_TRUE(P::LoadResource(117).empty());
}

TEST_F(PlatformTest, UnreadableResourceGivesNothingAndIsRetried)
{
    TavrinTest::TempDir folder;
    P::SetExecutableDirectoryForTesting(folder.path);
    // A folder where the file should be opens but cannot be read: an empty
    // range, no exception, and nothing cached.
    std::filesystem::create_directory(folder.path / "piano.sf2");
    // On Linux a folder can be opened for reading, but the read itself fails. This must count as a
    // failure and not as an empty file, or the load after the folder's removal would still give
    // nothing.
    EXPECT_TRUE(P::LoadResource(117).empty());
    std::filesystem::remove(folder.path / "piano.sf2");
    std::ofstream(folder.path / "piano.sf2") << "data";
    const P::ResourceBytes loaded = P::LoadResource(117);
    EXPECT_EQ(std::string(loaded.begin(), loaded.end()), "data");
}

TEST_F(PlatformTest, ConcurrentLoadsShareOneCopy)
{
    // The vector has its full size before a thread starts, and a thread writes only its own slot,
    // so the writes need no lock. The joins make them visible here.
    std::vector<const std::uint8_t*> pointers(4);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < pointers.size(); ++i)
        threads.emplace_back([&, i] { pointers[i] = P::LoadResource(P::kResourceAftertouchProfiles).data(); });
    for (auto& thread : threads)
        thread.join();
    ASSERT_NE(pointers[0], nullptr);
    for (const auto* pointer : pointers)
        EXPECT_EQ(pointer, pointers[0]);
}

// ---- Language, time, window size ----------------------------------------------

TEST(PlatformLanguage, PrefixMapping)
{
    // The language part decides and the region is dropped, so pt-PT gets the Brazilian text.
    // Underscores and encoding suffixes are accepted, a language without a translation gives
    // en-US, and so does "DE", because the match is case-sensitive.
    const std::pair<const char*, const char*> cases[] = {
        {"pt-PT", "pt-BR"}, {"zh-Hant-TW", "zh-CN"}, {"en-GB", "en-US"}, {"it-IT", "en-US"},
        {"de_AT.UTF-8", "de-DE"}, {"fr", "fr-FR"}, {"ja_JP", "ja-JP"}, {"es_MX", "es-419"},
        {"ko", "ko-KR"}, {"DE", "en-US"}, {"", "en-US"},
    };
    for (const auto& [preferred, tag] : cases)
        EXPECT_EQ(P::MapLanguageToTag(preferred), tag) << preferred;
}

TEST(PlatformLanguage, FirstSetVariableDecides)
{
    struct Case {
        const char* language;
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        const char* expected;
    };
    // The order is LANGUAGE, LC_ALL, LC_MESSAGES, LANG. In the first row the first entry of the
    // LANGUAGE list wins over LC_ALL. An empty LANGUAGE is passed over, but "C" in LC_ALL does
    // decide: the German LANG behind it is not consulted and the result is en-US.
    const Case cases[] = {
        {"pt_PT:en_US", "de_DE.UTF-8", nullptr, nullptr, "pt-BR"},
        {"", nullptr, nullptr, "fr_FR.UTF-8", "fr-FR"},
        {nullptr, "zh_TW.UTF-8", "ja_JP", "ko_KR", "zh-CN"},
        {nullptr, nullptr, "ja_JP.UTF-8", "ko_KR", "ja-JP"},
        {nullptr, nullptr, nullptr, "it_IT.UTF-8", "en-US"},
        {nullptr, "C", nullptr, "de_DE.UTF-8", "en-US"},
        {nullptr, nullptr, nullptr, "C.UTF-8", "en-US"},
        {nullptr, "POSIX", nullptr, nullptr, "en-US"},
        {nullptr, nullptr, nullptr, nullptr, "en-US"},
    };
    for (const Case& c : cases) {
        // Created anew for each case, so the variables are restored before the next one starts.
        ScopedEnv env;
        // Null entries actively unset the variable; otherwise the language of the machine running
        // the test would leak in.
        env.Set("LANGUAGE", c.language);
        env.Set("LC_ALL", c.lcAll);
        env.Set("LC_MESSAGES", c.lcMessages);
        env.Set("LANG", c.lang);
        EXPECT_EQ(P::GetSystemLanguage(), c.expected)
            << (c.language ? c.language : "-") << " " << (c.lcAll ? c.lcAll : "-") << " "
            << (c.lcMessages ? c.lcMessages : "-") << " " << (c.lang ? c.lang : "-");
    }
}

TEST(PlatformTime, LocalTimeFitsIn127Characters)
{
    // Only the length is compared, because the hour depends on the local time zone.
    EXPECT_EQ(P::FormatLocalTime(1738326896, "%H:%M:%S").size(), 8u);
    EXPECT_EQ(P::FormatLocalTime(1738326896, std::string(127, 'x')), std::string(127, 'x'));
    EXPECT_EQ(P::FormatLocalTime(1738326896, std::string(128, 'x')), "");
    // The limit applies to the expanded text. The pattern is just 110 + 17 = 127 characters long,
    // but the date and time expand to 19, which makes 129. With 100 leading characters the result
    // is 119 and fits.
    EXPECT_EQ(P::FormatLocalTime(1738326896, std::string(110, 'x') + "%Y-%m-%d %H:%M:%S"), "");
    EXPECT_EQ(P::FormatLocalTime(1738326896, std::string(100, 'x') + "%Y-%m-%d %H:%M:%S").size(), 119u);
    EXPECT_EQ(P::FormatLocalTime(1738326896, ""), "");
}

TEST(PlatformWindow, DefaultSizeRule)
{
    struct Case {
        int W, H, w, h;
    };
    // The numbers follow from taking 90 % of the height, at least 800 but no more than there is,
    // and a width of 1.6 times that. For 1920x1055 this gives 949 and 1518, with fractions
    // dropped. For 1024x743 the height would be 743 and the width 1188, which is too wide, so the
    // width becomes 1024 and the height 1024 / 1.6 = 640.
    const Case cases[] = {
        {1440, 875, 1280, 800},  // at least 800 high
        {1920, 1055, 1518, 949}, // 90 % of the height
        {1024, 743, 1024, 640},  // limited by the width
        {1280, 700, 1120, 700},  // limited by the height
        {3840, 2100, 3024, 1890},
    };
    for (const Case& c : cases) {
        const P::WindowSize size = P::ComputeDefaultWindowSize(c.W, c.H);
        EXPECT_EQ(size.width, c.w) << c.W << "x" << c.H;
        EXPECT_EQ(size.height, c.h) << c.W << "x" << c.H;
    }
}

TEST_F(PlatformTest, RestoreDefaultWindowSizeAppliesTheRuleToAnSdlWindow)
{
    P::RestoreDefaultWindowSize(nullptr); // no window known: nothing happens
    // A machine without a display cannot run the rest, so the test is skipped there instead of
    // failing.
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
        GTEST_SKIP() << "no SDL video driver: " << SDL_GetError();
    SDL_Window* window = SDL_CreateWindow("t", 0, 0, 300, 200, SDL_WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    SDL_Rect usable{};
    ASSERT_EQ(SDL_GetDisplayUsableBounds(0, &usable), 0);
    // Computed from the real display, so the test holds on a screen of whatever size. The starting
    // size of 300x200 makes a call without effect visible.
    const P::WindowSize expected = P::ComputeDefaultWindowSize(usable.w, usable.h);

    P::SetMainWindow(window);
    // Null now stands for the window given to SetMainWindow, unlike in the first call of this
    // test.
    P::RestoreDefaultWindowSize(nullptr);
    int w = 0;
    int h = 0;
    SDL_GetWindowSize(window, &w, &h);
    EXPECT_EQ(w, expected.width);
    EXPECT_EQ(h, expected.height);
    SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

// ---- Opening links and folders -------------------------------------------------

TEST_F(PlatformTest, OpenUrlAcceptsOnlyWellFormedWebLinks)
{
    std::vector<std::string> opened;
    P::SetUrlOpenerForTesting([&](const std::string& url) {
        opened.push_back(url);
        return true;
    });
    // The opener gets the normalized link, not the caller's text: a missing path becomes "/" and
    // the scheme is put in lower case, while the host keeps its spelling.
    const std::pair<std::string, std::string> accepted[] = {
        {"https://example.com/docs?a=1#x", "https://example.com/docs?a=1#x"},
        {"http://example.com", "http://example.com/"},
        {"HTTPS://Example.com/", "https://Example.com/"},
    };
    for (const auto& [url, normalized] : accepted) {
        opened.clear();
        EXPECT_TRUE(P::OpenUrl(url)) << url;
        ASSERT_EQ(opened.size(), 1u) << url;
        EXPECT_EQ(opened[0], normalized);
    }
    // Besides other schemes and missing hosts, the list has text that a command could take for an
    // option, a line break, and two kinds of invalid UTF-8: a byte that cannot occur and an
    // overlong encoding.
    const std::string rejected[] = {
        "", "example.com", "file:///etc/passwd", "ftp://example.com/", "javascript:alert(1)",
        "https://", "https://exa mple.com", "https://example.com/\n", "--help", "mailto:a@b.c",
        std::string("https://example.com/\xff"), std::string("https://example.com/\xc0\xaf"),
    };
    // Drops the last accepted link, so the final check speaks only of the rejected ones.
    opened.clear();
    for (const std::string& url : rejected)
        EXPECT_FALSE(P::OpenUrl(url)) << url;
    EXPECT_TRUE(opened.empty());
}

TEST_F(PlatformTest, OpenUrlReportsTheOpenersAnswer)
{
    // A well-formed link reaches the opener; a refusal there is the answer.
    std::vector<std::string> opened;
    P::SetUrlOpenerForTesting([&](const std::string& url) {
        opened.push_back(url);
        return false;
    });
    EXPECT_FALSE(P::OpenUrl("https://example.com/"));
    EXPECT_EQ(opened, std::vector<std::string>{"https://example.com/"});
}

TEST_F(PlatformTest, OpenPathMakesAnEncodedFileLink)
{
    std::vector<std::string> opened;
    P::SetUrlOpenerForTesting([&](const std::string& url) {
        opened.push_back(url);
        return true;
    });
    // An empty path is refused before the opener is asked.
    EXPECT_FALSE(P::OpenPath({}));
    EXPECT_TRUE(opened.empty());

    EXPECT_TRUE(P::OpenPath("/tmp/My Presets/50%/ä;$(x)"));
    ASSERT_EQ(opened.size(), 1u);
    // Slashes stay as separators, and the percent sign is itself encoded so that it cannot be read
    // as the start of an escape. The letter ä becomes its two UTF-8 bytes, C3 and A4.
    EXPECT_EQ(opened[0], "file:///tmp/My%20Presets/50%25/%C3%A4%3B%24%28x%29");

    EXPECT_TRUE(P::OpenPath("presets"));
    ASSERT_EQ(opened.size(), 2u);
    // A relative path is completed with the working directory. The expected text is not encoded,
    // so this holds where that directory's name needs no encoding.
    EXPECT_EQ(opened[1], "file://" + (std::filesystem::current_path() / "presets").string());
}

// SDL answers success whether or not the desktop's opener could be started;
// without xdg-open in a folder of PATH (a minimal system) nothing opens, and
// the answer says so. With one, it gets the link.
TEST_F(PlatformTest, WithoutTheDesktopsOpenerNothingOpensAndTheAnswerSaysSo)
{
    TavrinTest::TempDir folder;
    const std::filesystem::path bin = folder.path / "bin";
    const std::filesystem::path received = folder.path / "received.txt";
    std::filesystem::create_directories(bin);
    ScopedEnv env;
    // The first PATH folder does not exist, so the search has to go on to the second. The script
    // needs no other folder, since its shell is given by full path and printf is built into it.
    env.Set("PATH", ((folder.path / "empty").string() + ":" + bin.string()).c_str());
    const std::filesystem::path opener = bin / "xdg-open";
    struct Case {
        const char* name;
        const char* script; // null: no xdg-open at all
        std::filesystem::perms permissions;
        bool opens;
    };
    // Appends one line per call, because the link and the path are opened by two separate
    // processes that write to the same file.
    const std::string script = "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + received.string() + "'\n";
    const Case cases[] = {
        {"none installed", nullptr, std::filesystem::perms::owner_all, false},
        {"one that may not be run", script.c_str(), std::filesystem::perms::owner_read, false},
        {"installed", script.c_str(), std::filesystem::perms::owner_all, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing the file first matters for the third case: the second leaves a read-only script
        // behind, which could not be overwritten.
        std::filesystem::remove(opener);
        if (c.script != nullptr) {
            // The stream closes at the end of the statement, so the script is complete before its
            // permissions change and it is started.
            std::ofstream(opener) << c.script;
            std::filesystem::permissions(opener, c.permissions);
        }
        EXPECT_EQ(P::OpenUrl("https://example.com/docs"), c.opens);
        EXPECT_EQ(P::OpenPath(folder.path / "README.md"), c.opens);
    }
    // The openers run apart from the program; each got its link.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const auto linesReceived = [&] {
        const std::string text = ReadFile(received);
        return std::count(text.begin(), text.end(), '\n');
    };
    // Only the installed case opens anything, once for the link and once for the path, hence two
    // lines. The deadline merely bounds the wait; if it passes, the comparison below fails.
    while (linesReceived() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::vector<std::string> links;
    std::istringstream lines(ReadFile(received));
    for (std::string line; std::getline(lines, line);)
        links.push_back(line);
    // The two processes may finish in either order. Sorting puts "file:" ahead of "https:".
    std::sort(links.begin(), links.end());
    EXPECT_EQ(links, (std::vector<std::string>{"file://" + (folder.path / "README.md").string(),
                                               "https://example.com/docs"}));
}

// ---- Dialogs, output, threads ----------------------------------------------------

TEST_F(PlatformTest, ErrorDialogFallsBackForInvalidText)
{
    std::vector<std::pair<std::string, std::string>> shown;
    P::SetErrorDialogForTesting([&](const std::string& t, const std::string& m) { shown.emplace_back(t, m); });
    P::ShowErrorDialog("Tavrin Pro", "Ports: é");
    P::ShowErrorDialog("\xff title", "fine");
    P::ShowErrorDialog("fine", "bad \xed\xa0\x80 surrogate");
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0], std::make_pair(std::string("Tavrin Pro"), std::string("Ports: é")));
    // Title and message are checked separately: a bad title is replaced by the program name while
    // the good message is kept, and the other way round in the next line.
    EXPECT_EQ(shown[1], std::make_pair(std::string("Tavrin Pro"), std::string("fine")));
    EXPECT_EQ(shown[2], std::make_pair(std::string("fine"), std::string("An unexpected error occurred.")));
    EXPECT_EQ(P::GetLastErrorMessage(), "");
}

TEST(PlatformOutput, WriteDebugOutputWritesOneLine)
{
    testing::internal::CaptureStdout();
    P::WriteDebugOutput("first");
    P::WriteDebugOutput("");
    // An empty text still ends its line, so the two calls give two line breaks.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "first\n\n");
}

TEST(PlatformThreads, ThreadNameIsCutTo15Bytes)
{
    // Linux allows 16 bytes including the terminating zero. "TRN Playback__" takes 14 bytes, so
    // the two bytes of é would be numbers 15 and 16; keeping only the first would leave broken
    // UTF-8.
    const std::pair<std::string, std::string> cases[] = {
        {"TRN MIDI", "TRN MIDI"},
        {"TRN Playback and more", "TRN Playback an"},
        // A two-byte character across the limit is left out whole.
        {"TRN Playback__é", "TRN Playback__"},
    };
    for (const auto& [name, expected] : cases) {
        std::string seen;
        // The name is captured as a copy under its own name, because C++17 does not let a lambda
        // capture a structured binding directly. Running on a new thread leaves the test thread's
        // name untouched.
        std::thread thread([&, name = name] {
            P::SetCurrentThreadName(name);
            char buffer[32] = {};
            pthread_getname_np(pthread_self(), buffer, sizeof buffer);
            seen = buffer;
        });
        thread.join();
        EXPECT_EQ(seen, expected);
    }
}

TEST(PlatformThreads, HighPriorityIsRaisedOrRefusedQuietlyAndTheRefusalCanBeAsked)
{
    // Whether this process may use a moderate real-time priority decides
    // which of the two outcomes is right; ask the system on a throw-away thread.
    bool realTimeAllowed = false;
    std::thread probe([&] {
        sched_param parameters{};
        // Nine steps above the lowest priority, capped at the highest: with a range starting at 1
        // this asks for 10.
        parameters.sched_priority =
            std::min(sched_get_priority_max(SCHED_FIFO), sched_get_priority_min(SCHED_FIFO) + 9);
        realTimeAllowed = pthread_setschedparam(pthread_self(), SCHED_FIFO, &parameters) == 0;
    });
    probe.join();

    int policy = -1;
    sched_param parameters{};
    std::thread thread([&] {
        P::SetCurrentThreadHighPriority();
        // Read back on the same thread, since scheduling settings belong to a thread and would be
        // gone after it ends.
        pthread_getschedparam(pthread_self(), &policy, &parameters);
    });
    thread.join();
    // The program tells a user without the right once at start-up; the
    // question must not change the asking thread.
    int before = -1;
    sched_param beforeParameters{};
    pthread_getschedparam(pthread_self(), &before, &beforeParameters);
    // Called between two readings of this thread's policy and priority, which have to be equal
    // afterwards.
    const std::string refusal = P::RealTimePriorityRefusal();
    int after = -1;
    sched_param afterParameters{};
    pthread_getschedparam(pthread_self(), &after, &afterParameters);
    EXPECT_EQ(after, before);
    EXPECT_EQ(afterParameters.sched_priority, beforeParameters.sched_priority);
    if (realTimeAllowed) {
        EXPECT_EQ(policy, SCHED_FIFO);
        EXPECT_GE(parameters.sched_priority, sched_get_priority_min(SCHED_FIFO));
        EXPECT_EQ(refusal, "");
    } else {
        EXPECT_EQ(policy, SCHED_OTHER);
        // A refused thread runs on at normal scheduling, where the priority is 0, and the reason
        // is available as text.
        EXPECT_EQ(parameters.sched_priority, 0);
        EXPECT_NE(refusal, "");
    }
}

// ---- Login item -------------------------------------------------------------------

TEST_F(PlatformTest, AutoStartWritesAndRemovesAnXdgEntry)
{
    TavrinTest::TempDir config;
    ScopedEnv env;
    env.Set("XDG_CONFIG_HOME", config.path.c_str());
    HideInstalledPrograms(env, config.path / "home");
    // The space in the name becomes a hyphen in the file name, whereas the Name key inside keeps
    // it.
    const std::filesystem::path entry = config.path / "autostart" / "Tavrin-Pro.desktop";

    EXPECT_FALSE(P::IsAutoStartEnabled("Tavrin Pro"));
    ASSERT_TRUE(P::SetAutoStart("Tavrin Pro", true));
    ASSERT_TRUE(std::filesystem::exists(entry));
    EXPECT_TRUE(P::IsAutoStartEnabled("Tavrin Pro"));

    char executable[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", executable, sizeof executable - 1), 0);
    const std::string content = ReadFile(entry);
    EXPECT_NE(content.find("[Desktop Entry]\n"), std::string::npos);
    EXPECT_NE(content.find("Type=Application\n"), std::string::npos);
    EXPECT_NE(content.find("Name=Tavrin Pro\n"), std::string::npos);
    // With no installed program to be found, the entry starts the running executable, in this case
    // the test itself.
    EXPECT_NE(content.find(std::string("Exec=\"") + executable + "\"\n"), std::string::npos);

    ASSERT_TRUE(P::SetAutoStart("Tavrin Pro", false));
    EXPECT_FALSE(std::filesystem::exists(entry));
    EXPECT_FALSE(P::IsAutoStartEnabled("Tavrin Pro"));
    // Switching off what is already off succeeds.
    EXPECT_TRUE(P::SetAutoStart("Tavrin Pro", false));
}

TEST_F(PlatformTest, AutoStartNameCannotLeaveTheAutostartFolder)
{
    TavrinTest::TempDir config;
    ScopedEnv env;
    env.Set("XDG_CONFIG_HOME", config.path.c_str());
    HideInstalledPrograms(env, config.path / "home");
    for (const char* name : {"../../evil", "..", "a/b\nExec=rm -rf ~"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(P::SetAutoStart(name, true));
        EXPECT_TRUE(P::IsAutoStartEnabled(name));
        std::size_t files = 0;
        // The search covers the whole temporary folder and not just autostart, so an entry written
        // at another level beneath it would be found too.
        for (const auto& item : std::filesystem::recursive_directory_iterator(config.path)) {
            if (item.is_regular_file()) {
                ++files;
                EXPECT_EQ(item.path().parent_path(), config.path / "autostart");
                EXPECT_EQ(item.path().extension(), ".desktop");
                // A line break in the name cannot add keys to the entry.
                EXPECT_EQ(ReadFile(item.path()).find("\nExec=rm"), std::string::npos);
            }
        }
        EXPECT_EQ(files, 1u);
        // Removes the entry again so that the next name also has to find exactly one file.
        ASSERT_TRUE(P::SetAutoStart(name, false));
    }
}

TEST_F(PlatformTest, AutoStartExecLineKeepsAnOddProgramPathInOneArgument)
{
    TavrinTest::TempDir config;
    ScopedEnv env;
    env.Set("XDG_CONFIG_HOME", config.path.c_str());
    HideInstalledPrograms(env, config.path / "home");
    const std::filesystem::path entry = config.path / "autostart" / "Tavrin-Pro.desktop";

    // Quotes, shell characters, a field-code percent and control characters
    // in the folder name: all stay inside the one quoted Exec argument.
    P::SetExecutablePathForTesting("/opt/a \"$x`\\ 50%\nExec=/tmp/evil\t\r/tavrin");
    ASSERT_TRUE(P::SetAutoStart("Tavrin Pro", true));
    const std::string content = ReadFile(entry);
    // Two layers of escaping are at work. Quote, dollar, backtick and backslash get a backslash
    // for the quoted argument, and the entry format then doubles every such backslash, so a quote
    // follows two of them and a single backslash turns into four. The percent sign is doubled, and
    // line break, tab and carriage return are written as a backslash and a letter.
    EXPECT_NE(content.find("\nExec=\"/opt/a \\\\\"\\\\$x\\\\`\\\\\\\\ 50%%\\nExec=/tmp/evil\\t\\r/tavrin\"\n"),
              std::string::npos)
        << content;
    // A real line break here would start a second Exec key, and the path would choose what runs at
    // login.
    EXPECT_EQ(content.find("\nExec=/tmp/evil"), std::string::npos) << content;
    EXPECT_EQ(content.find('\r'), std::string::npos) << content;

    // A control character a desktop entry cannot express writes no entry.
    ASSERT_TRUE(P::SetAutoStart("Tavrin Pro", false));
    // A hex escape takes as many hex digits as follow, so \x01b is the single control character
    // 0x1B and not 0x01 followed by a letter.
    P::SetExecutablePathForTesting(std::string("/opt/a\x01b/tavrin"));
    EXPECT_FALSE(P::SetAutoStart("Tavrin Pro", true));
    EXPECT_FALSE(std::filesystem::exists(entry));
}

TEST_F(PlatformTest, AutoStartPrefersTheInstalledProgram)
{
    namespace fs = std::filesystem;
    TavrinTest::TempDir root;
    ScopedEnv env;
    env.Set("XDG_CONFIG_HOME", (root.path / "config").c_str());
    HideInstalledPrograms(env, root.path / "home");
    // A path that no installation here uses, which makes the fallback to the running program easy
    // to recognise.
    P::SetExecutablePathForTesting("/src/build/bin/tavrin-pro");
    const fs::path entry = root.path / "config" / "autostart" / "Tavrin-Pro.desktop";
    // Rewrites the entry under the current PATH and returns its Exec line without the line breaks
    // around it. If the key is missing, the whole content comes back, so a failed comparison shows
    // what was written.
    const auto exec = [&] {
        EXPECT_TRUE(P::SetAutoStart("Tavrin Pro", true));
        const std::string content = ReadFile(entry);
        const std::size_t start = content.find("\nExec=");
        return start == std::string::npos ? content : content.substr(start + 1, content.find('\n', start + 1) - start - 1);
    };
    const auto makeProgram = [](const fs::path& file) {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "#!/bin/sh\n";
        fs::permissions(file, fs::perms::owner_all);
    };
    // As the install rules lay it out: bin/tavrin-pro leads to the program,
    // which has its resources folder beside it.
    const auto install = [&](const fs::path& prefix) {
        makeProgram(prefix / "lib" / "tavrin-pro" / "tavrin-pro");
        fs::create_directories(prefix / "lib" / "tavrin-pro" / "resources");
        fs::create_directories(prefix / "bin");
        // The link target is relative to the bin folder, so the layout works under whichever
        // prefix it is created.
        fs::create_symlink("../lib/tavrin-pro/tavrin-pro", prefix / "bin" / "tavrin-pro");
    };

    // Another file of that name, with no resources beside it, is not the program.
    const fs::path stray = root.path / "stray";
    makeProgram(stray / "tavrin-pro");
    // The stray file can be run and has the right name, so only the missing resources folder rules
    // it out. No other candidate is left, which brings the running program back.
    env.Set("PATH", (stray.string() + ":" + (root.path / "missing").string()).c_str());
    EXPECT_EQ(exec(), "Exec=\"/src/build/bin/tavrin-pro\"");

    const fs::path system = root.path / "usr" / "local";
    install(system);
    // The stray file still comes first on PATH; the search has to skip it and carry on.
    env.Set("PATH", (stray.string() + ":" + (system / "bin").string()).c_str());
    // The entry names the link in bin, not the file in lib that it leads to.
    EXPECT_EQ(exec(), "Exec=\"" + (system / "bin" / "tavrin-pro").string() + "\"");

    // The user's own installation comes first, on PATH or not yet.
    install(root.path / "home" / ".local");
    // PATH still lists only the stray and system folders, so this one is found through HOME and
    // beats the system-wide program.
    EXPECT_EQ(exec(), "Exec=\"" + (root.path / "home" / ".local" / "bin" / "tavrin-pro").string() + "\"");
}

TEST_F(PlatformTest, AutoStartEntryHiddenByTheDesktopCountsAsOff)
{
    TavrinTest::TempDir config;
    ScopedEnv env;
    env.Set("XDG_CONFIG_HOME", config.path.c_str());
    std::filesystem::create_directories(config.path / "autostart");
    // The file exists under the expected name, so its presence alone must not count as enabled.
    std::ofstream(config.path / "autostart" / "Tavrin-Pro.desktop") << "[Desktop Entry]\nHidden=true\n";
    EXPECT_FALSE(P::IsAutoStartEnabled("Tavrin Pro"));
}

// ---- Application data ---------------------------------------------------------------

TEST(PlatformAppData, FolderFollowsXdgDataHome)
{
    TavrinTest::TempAppData appData;
    EXPECT_EQ(P::GetLocalAppDataPath(), appData.root);
    EXPECT_EQ(Tavrin::GetAppDataPath(), appData.AppDir());
    EXPECT_TRUE(std::filesystem::is_directory(appData.AppDir()));
}

TEST(PlatformAppData, RelativeOrUnsetXdgDataHomeFallsBackToHome)
{
    TavrinTest::TempDir home;
    // A relative path, an unset variable and an empty one are treated alike. The cast gives the
    // list a single element type; a bare nullptr would not let the compiler deduce it.
    for (const char* data : {"relative/data", static_cast<const char*>(nullptr), ""}) {
        ScopedEnv env;
        env.Set("HOME", home.path.c_str());
        env.Set("XDG_DATA_HOME", data);
        EXPECT_EQ(P::GetLocalAppDataPath(), home.path / ".local" / "share");
        EXPECT_EQ(Tavrin::GetAppDataPath(), home.path / ".local" / "share" / "Tavrin Pro");
    }
}

TEST(PlatformAppData, UncreatableFolderGivesAnEmptyPath)
{
    TavrinTest::TempDir dir;
    std::ofstream(dir.path / "file") << "x";
    ScopedEnv env;
    // The variable names an ordinary file, so no folder can be made there, and the application
    // path that builds on it is empty as well.
    env.Set("XDG_DATA_HOME", (dir.path / "file").c_str());
    EXPECT_TRUE(P::GetLocalAppDataPath().empty());
    EXPECT_TRUE(Tavrin::GetAppDataPath().empty());

    // The data folder exists but "Tavrin Pro" is taken by a file.
    env.Set("XDG_DATA_HOME", dir.path.c_str());
    std::ofstream(dir.path / "Tavrin Pro") << "x";
    // Only the last step fails here: the outer folder is still reported, while the application's
    // own is not.
    EXPECT_EQ(P::GetLocalAppDataPath(), dir.path);
    EXPECT_TRUE(Tavrin::GetAppDataPath().empty());
}

} // namespace

namespace {

TEST(PlatformAppearance, DarkWhenNoPortalAnswers)
{
    TavrinTest::TempDir dir;
    // Held in a named string because the loop below keeps only a pointer to its text.
    const std::string missingSocket = "unix:path=" + (dir.path / "no-bus").string();
    // The cases are an unset and an empty address, a socket that does not exist, an address form
    // without a location, and a port on which no bus is expected. Failing to reach a bus must
    // simply mean dark.
    for (const char* address : {static_cast<const char*>(nullptr), "", missingSocket.c_str(), "autolaunch:",
                                "tcp:host=127.0.0.1,port=1"}) {
        ScopedEnv env;
        env.Set("DBUS_SESSION_BUS_ADDRESS", address);
        EXPECT_FALSE(P::PrefersLightTheme()) << (address ? address : "(unset)");
    }
}

} // namespace
