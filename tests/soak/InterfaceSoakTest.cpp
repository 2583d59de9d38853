// The whole interface under seeded random input, and the same interface left
// alone.
//
// The soak starts the program over the large set-up (128 routes, every tool
// window open) and, while messages flow through the engine and the core
// ticks before every frame, throws at it what a user could: mouse moves,
// clicks, double and right clicks, drags and the wheel anywhere in the
// window, keys (Escape, Enter, Tab, Delete, arrows, letters, with and without
// modifiers), the menu's key equivalents, text typed into whatever has focus,
// menu entries, language and theme changes, route-set loads, undo and redo,
// the quit question and window resizes, and on purpose what random points
// rarely hit: the row controls of the first listed route, a route renamed
// inline and left for another tab before Enter, keys in each modal dialog,
// and frames crowded as a busy input queue crowds them (a dialog asked for,
// windows toggled, a dock tab pressed and the pointer come to rest on a
// control, all in one frame). It must end without a crash, a
// sanitizer report or a hang, and every file the program wrote must read
// back. The no-input pass draws frames of every window with nothing pressed
// and checks that the route set and the editor state stayed as they were.
//
// CI runs a short soak. A long one by hand:
//   soak_tests --seed=12345 --frames=200000
//   soak_tests --seed=random --frames=50000
// The seed and the last actions are printed whenever a run fails, crash,
// sanitizer report and hang included; rerunning with that seed replays the
// same input (threads aside).

#include <gtest/gtest.h>

#include <SDL_scancode.h>
#include <imgui.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cfloat>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

#include "app/CoreEntryPoints.h"
#include "app/HostShell.h"
#include "app/Localization.h"
#include "app/MainThreadTasks.h"
#include "app/MenuBridge.h"
#include "app/Platform.h"
#include "app/ProgramState.h"
#include "model/ConfigFiles.h"
#include "model/EditorState.h"
#include "model/Hash.h"
#include "model/Presets.h"
#include "model/Settings.h"
#include "model/UndoHistory.h"
#include "support/FileReadBack.h"
#include "support/HeadlessProgram.h"
#include "support/LargeSetup.h"
#include "ui/DockLayout.h"
#include "ui/FrameGlobals.h"
#include "ui/ImGuiCompat.h"
#include "ui/ItemProbe.h"
#include "ui/Languages.h"
#include "ui/Theme.h"
#include "ui/UiThemeTypes.h"

namespace {

using namespace TavrinTest;

// ---- Run options (set by main) --------------------------------------------------

struct SoakOptions {
    std::uint64_t seed = 20261216;
    // A short run for CI: seconds even under the sanitizers.
    int frames = 2500;
};
SoakOptions g_options;

// ---- What a failure prints ------------------------------------------------------

// Written by the main thread, read when the run dies (by a signal handler,
// the sanitizer's death callback or the hang watchdog): plain buffers, so
// printing them needs no allocation.
std::atomic<std::uint64_t> g_runSeed{0};
std::atomic<int> g_runFrames{0};
std::atomic<int> g_frame{0};
constexpr int kRecentActions = 16;
constexpr int kActionTextSize = 96;
char g_recentActions[kRecentActions][kActionTextSize];
std::atomic<int> g_recentActionCount{0};

void NoteAction(const std::string& text)
{
    const int n = g_recentActionCount.load(std::memory_order_relaxed);
    char* slot = g_recentActions[n % kRecentActions];
    std::snprintf(slot, kActionTextSize, "frame %d: %s", g_frame.load(std::memory_order_relaxed), text.c_str());
    g_recentActionCount.store(n + 1, std::memory_order_release);
}

void WriteText(const char* text)
{
    const std::size_t length = std::strlen(text);
    std::size_t written = 0;
    while (written < length) {
        const ssize_t n = ::write(STDERR_FILENO, text + written, length - written);
        if (n <= 0)
            return;
        written += static_cast<std::size_t>(n);
    }
}

void PrintRunContext()
{
    char line[256];
    std::snprintf(line, sizeof line,
                  "\ninterface soak failed: seed %llu, at frame %d of %d\n"
                  "  replay: soak_tests --gtest_filter='*RandomInput*' --seed=%llu --frames=%d\n"
                  "  last actions:\n",
                  static_cast<unsigned long long>(g_runSeed.load()), g_frame.load(), g_runFrames.load(),
                  static_cast<unsigned long long>(g_runSeed.load()), g_runFrames.load());
    WriteText(line);
    const int count = g_recentActionCount.load(std::memory_order_acquire);
    for (int i = count > kRecentActions ? count - kRecentActions : 0; i < count; ++i) {
        WriteText("    ");
        WriteText(g_recentActions[i % kRecentActions]);
        WriteText("\n");
    }
}

std::atomic<bool> g_runActive{false};

void OnFatalSignal(int signal)
{
    if (g_runActive.load())
        PrintRunContext();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

#if defined(__SANITIZE_ADDRESS__)
// SDL loses a few bytes of its own while the audio drivers are probed (once,
// inside the library); the leak check at exit is about the program's memory.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libSDL2-2.0.so\n";
}

void OnSanitizerDeath()
{
    if (g_runActive.load())
        PrintRunContext();
}
#endif

// Aborts the process, with the run's context, when no frame has finished for
// a long time: a hang. The bound is generous because a loaded 2-core machine
// under the sanitizers can stall a frame for seconds.
class HangWatchdog {
public:
    explicit HangWatchdog(std::chrono::seconds limit) : m_limit(limit), m_thread([this] { Watch(); }) {}
    ~HangWatchdog()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    void Progress() { m_lastProgressNs.store(NowNs(), std::memory_order_relaxed); }

private:
    static std::int64_t NowNs()
    {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    void Watch()
    {
        Progress();
        std::unique_lock lock(m_mutex);
        while (!m_wake.wait_for(lock, std::chrono::seconds(1), [this] { return m_stop; })) {
            const std::int64_t idleNs = NowNs() - m_lastProgressNs.load(std::memory_order_relaxed);
            if (idleNs > std::chrono::duration_cast<std::chrono::nanoseconds>(m_limit).count()) {
                WriteText("\ninterface soak: no frame finished for a long time (a hang)\n");
                PrintRunContext();
                std::abort();
            }
        }
    }

    std::chrono::seconds m_limit;
    std::atomic<std::int64_t> m_lastProgressNs{0};
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::thread m_thread;
};

// ---- The program under test -----------------------------------------------------

// The program started over the large set-up in this process's private data
// folder, with the host's outside world replaced: links and folders are
// recorded instead of opened, no alert, no network, and a quit request is
// counted instead of ending the process.
class ProgramUnderTest {
public:
    ProgramUnderTest()
    {
        Tavrin::Platform::SetUrlOpenerForTesting([this](const std::string&) {
            ++openedLinks;
            return true;
        });
        Tavrin::Platform::SetErrorDialogForTesting([](const std::string&, const std::string&) {});
        Tavrin::Platform::SetHttpGetForTesting([](std::string_view, std::string&) { return false; });
        // The desktop's appearance flips now and then, for the system theme
        // mode.
        Tavrin::Ui::SetPrefersLightThemeForTesting([this] { return (++appearanceQueries / 3) % 2 == 1; });
        appDir = Tavrin::GetAppDataPath();
        writtenSetUp = !appDir.empty() && LargeSetup::WriteFiles(appDir);
        devices = LargeSetup::AddDevices();
        program = std::make_unique<HeadlessProgram>();
        InstallHostHooks();
        Tavrin::MenuBridge::BuildMainMenu();
        // Start-up's first tick loads the start-up route set.
        for (int i = 0; i < 50 && g_routes.size() != static_cast<std::size_t>(LargeSetup::kRouteCount); ++i)
            program->Tick();
    }

    ~ProgramUnderTest() { Stop(); }

    bool Started() const
    {
        return writtenSetUp && program && program->InitStatus() == 0 &&
               g_routes.size() == static_cast<std::size_t>(LargeSetup::kRouteCount);
    }

    // One frame as the host runs it: messages in, the tick, the frame, then
    // the tasks the frame posted (menu actions run after the frame).
    void Frame()
    {
        LargeSetup::Play(devices, step++, 4);
        program->Tick();
        program->Frame();
        Tavrin::MainThreadTasks::RunPending();
        if (quitRequestsSeen != quitRequests) {
            // The host would end here; the run goes on with a fresh shell.
            quitRequestsSeen = quitRequests;
            Tavrin::HostShell::ResetForTesting();
            InstallHostHooks();
        }
    }

    HeadlessImGui& Ui() { return program->Ui(); }

    // The orderly stop: the toolkit context goes (writing its layout file),
    // then the core, which writes the user's files.
    void Stop()
    {
        if (!program)
            return;
        program.reset();
        Tavrin::HostShell::ResetForTesting();
        Tavrin::MenuBridge::ResetForTesting();
        Tavrin::Platform::ResetForTesting();
        Tavrin::Ui::SetPrefersLightThemeForTesting({});
    }

    std::filesystem::path appDir;
    bool writtenSetUp = false;
    LargeSetup::Devices devices;
    std::unique_ptr<HeadlessProgram> program;
    std::uint64_t step = 0;
    int quitRequests = 0;
    int quitRequestsSeen = 0;
    int openedLinks = 0;
    int appearanceQueries = 0;

private:
    void InstallHostHooks()
    {
        // Only what a quit request reaches matters here: the shell was never
        // launched, so a terminate request goes straight to shutting the view
        // down, which stands for the end of the process.
        Tavrin::HostShell::Hooks hooks;
        hooks.shutdownView = [this] { ++quitRequests; };
        Tavrin::HostShell::SetHooks(std::move(hooks));
    }
};

// ---- Random input ---------------------------------------------------------------

struct Shortcut {
    char key;
    bool shift;
};

// SDL scancode of a key equivalent's character, as the back end would see it.
int ScancodeOf(char key)
{
    if (key >= 'a' && key <= 'z')
        return SDL_SCANCODE_A + (key - 'a');
    if (key >= '1' && key <= '9')
        return SDL_SCANCODE_1 + (key - '1');
    if (key == '0')
        return SDL_SCANCODE_0;
    if (key == ',')
        return SDL_SCANCODE_COMMA;
    return SDL_SCANCODE_UNKNOWN;
}

class RandomUser {
public:
    RandomUser(std::uint64_t seed, ProgramUnderTest& program) : m_rng(seed), m_program(program)
    {
        for (const Tavrin::Menu& menu : Tavrin::GetMainMenuModel())
            for (const Tavrin::MenuEntry& entry : menu.entries) {
                const Tavrin::MenuBridge::KeyEquivalent key = Tavrin::MenuBridge::ParseShortcut(entry.shortcut);
                if (key.key != 0)
                    m_shortcuts.push_back({key.key, key.shift});
                // The views' keys (Ctrl+1 to 8, Ctrl+,) open and close windows.
                if (key.key != 0 && !key.shift && ((key.key >= '0' && key.key <= '9') || key.key == ','))
                    m_windowToggles.push_back({key.key, false});
            }
    }

    // Runs actions until `frames` frames have been drawn.
    void Run(int frames, HangWatchdog& watchdog)
    {
        m_watchdog = &watchdog;
        while (m_frames < frames)
            Act();
        m_program.Ui().ReleaseAll();
        Frames(3);
    }

    int FramesDrawn() const { return m_frames; }

private:
    ImGuiIO& IO() { return m_program.Ui().IO(); }

    void Frame()
    {
        m_program.Frame();
        ++m_frames;
        g_frame.store(m_frames, std::memory_order_relaxed);
        m_watchdog->Progress();
    }

    void Frames(int count)
    {
        for (int i = 0; i < count; ++i)
            Frame();
    }

    int Between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_rng); }
    float BetweenF(float low, float high) { return std::uniform_real_distribution<float>(low, high)(m_rng); }
    bool Chance(double p) { return std::bernoulli_distribution(p)(m_rng); }
    template <typename T>
    const T& Pick(const std::vector<T>& items) { return items[static_cast<std::size_t>(Between(0, static_cast<int>(items.size()) - 1))]; }

    // Anywhere in the window, the menu bar more often than its size says,
    // often near the last point (a popup or menu that just opened there) and
    // now and then outside the window.
    ImVec2 RandomPoint()
    {
        const ImVec2 size = IO().DisplaySize;
        const int where = Between(0, 99);
        if (where < 12)
            return {BetweenF(0.0f, std::min(size.x, 420.0f)), BetweenF(0.0f, 20.0f)};
        if (where < 40)
            return {std::clamp(m_last.x + BetweenF(-60.0f, 60.0f), 0.0f, size.x - 1.0f),
                    std::clamp(m_last.y + BetweenF(-40.0f, 120.0f), 0.0f, size.y - 1.0f)};
        if (where < 42)
            return {-FLT_MAX, -FLT_MAX};
        return {BetweenF(0.0f, size.x - 1.0f), BetweenF(0.0f, size.y - 1.0f)};
    }

    void MoveTo(ImVec2 point)
    {
        m_program.Ui().SetMousePos(point);
        if (point.x > -FLT_MAX)
            m_last = point;
    }

    void Modifiers()
    {
        const int which = Between(0, 9);
        m_program.Ui().SetModifiers(which == 7, which == 8 || which == 9, false);
    }

    void Act()
    {
        HeadlessImGui& ui = m_program.Ui();
        const int roll = Between(0, 999);
        if (roll < 50) {
            CrowdedFrames();
        } else if (roll < 150) {
            const ImVec2 p = RandomPoint();
            NoteAction("move to " + Point(p));
            MoveTo(p);
            Frames(Between(1, 3));
        } else if (roll < 400) {
            const ImVec2 p = RandomPoint();
            const int button = Chance(0.12) ? 1 : 0;
            const bool twice = button == 0 && Chance(0.15);
            NoteAction(std::string(twice ? "double-click" : button ? "right-click" : "click") + " at " + Point(p));
            MoveTo(p);
            Frame();
            for (int i = 0; i < (twice ? 2 : 1); ++i) {
                ui.SetMouseButton(button, true);
                Frame();
                ui.SetMouseButton(button, false);
                Frame();
            }
        } else if (roll < 480) {
            const ImVec2 from = RandomPoint();
            ImVec2 to = Chance(0.5) ? RandomPoint() : ImVec2(from.x + BetweenF(-200.0f, 200.0f), from.y + BetweenF(-200.0f, 200.0f));
            const int steps = Between(2, 14);
            NoteAction("drag " + Point(from) + " to " + Point(to));
            MoveTo(from);
            Frame();
            ui.SetMouseButton(0, true);
            Frame();
            for (int i = 1; i <= steps; ++i) {
                const float t = static_cast<float>(i) / static_cast<float>(steps);
                MoveTo({from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t});
                Frame();
            }
            ui.SetMouseButton(0, false);
            Frame();
        } else if (roll < 540) {
            const ImVec2 p = RandomPoint();
            const float wheel = BetweenF(-6.0f, 6.0f);
            NoteAction("wheel " + std::to_string(wheel) + " at " + Point(p));
            MoveTo(p);
            Modifiers();
            ui.SetMouseWheel(wheel, Chance(0.2) ? BetweenF(-3.0f, 3.0f) : 0.0f);
            Frame();
            ui.SetModifiers(false, false);
        } else if (roll < 660) {
            static const std::vector<int> keys = {
                SDL_SCANCODE_ESCAPE, SDL_SCANCODE_RETURN, SDL_SCANCODE_TAB,   SDL_SCANCODE_DELETE,
                SDL_SCANCODE_BACKSPACE, SDL_SCANCODE_UP,  SDL_SCANCODE_DOWN,  SDL_SCANCODE_LEFT,
                SDL_SCANCODE_RIGHT,  SDL_SCANCODE_SPACE,  SDL_SCANCODE_HOME,  SDL_SCANCODE_END,
                SDL_SCANCODE_PAGEUP, SDL_SCANCODE_PAGEDOWN, SDL_SCANCODE_KP_ENTER, SDL_SCANCODE_A,
                SDL_SCANCODE_C,      SDL_SCANCODE_V,      SDL_SCANCODE_X,     SDL_SCANCODE_Z};
            const int key = Pick(keys);
            NoteAction("key " + std::to_string(key));
            Modifiers();
            ui.SetKey(key, true);
            Frames(Between(1, 2));
            ui.SetKey(key, false);
            ui.SetModifiers(false, false);
            Frame();
        } else if (roll < 720 && !m_shortcuts.empty()) {
            const Shortcut shortcut = Pick(m_shortcuts);
            NoteAction(std::string("menu key Ctrl+") + (shortcut.shift ? "Shift+" : "") + shortcut.key);
            PressKeyEquivalent(shortcut);
        } else if (roll < 800) {
            static const std::vector<std::string> texts = {
                "a", "Route 7", "Bass", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e", "\xc3\xbc\xc3\x9f", "../x",
                "a/b", "   ", "127", "-5", "0", "1e9", "3.5", "%s%n{}", "\xf0\x9f\x8e\xb9", "x\ty",
                std::string(300, 'w'), "Default", "Large", "CON", ".", ".."};
            const std::string& text = Pick(texts);
            NoteAction("type \"" + text.substr(0, 24) + "\"");
            ui.AddText(text.c_str());
            Frame();
            if (Chance(0.3)) {
                ui.SetKey(SDL_SCANCODE_RETURN, true);
                Frame();
                ui.SetKey(SDL_SCANCODE_RETURN, false);
                Frame();
            }
        } else if (roll < 850) {
            const auto& model = Tavrin::GetMainMenuModel();
            const std::uint64_t menu = static_cast<std::uint64_t>(Between(0, static_cast<int>(model.size()) - 1));
            const std::uint64_t entry =
                static_cast<std::uint64_t>(Between(0, static_cast<int>(model[menu].entries.size()) - 1));
            NoteAction("menu entry " + model[menu].entries[entry].labelKey);
            Tavrin::InvokeMainMenuEntry(menu, entry);
            Frame();
        } else if (roll < 865) {
            const auto& language = Tavrin::Localization::kAvailableLanguages[static_cast<std::size_t>(
                Between(0, static_cast<int>(Tavrin::Localization::kAvailableLanguages.size()) - 1))];
            NoteAction(std::string("language ") + language.tag);
            SelectInterfaceLanguage(language.tag);
            Frame();
        } else if (roll < 880) {
            g_settings.themeMode = static_cast<std::uint8_t>(Between(0, 2));
            g_settings.darkTheme = static_cast<std::uint8_t>(Between(0, kUiThemeCount - 1));
            g_settings.lightTheme = static_cast<std::uint8_t>(Between(0, kUiThemeCount - 1));
            NoteAction("theme mode " + std::to_string(g_settings.themeMode) + " dark " +
                       std::to_string(g_settings.darkTheme) + " light " + std::to_string(g_settings.lightTheme));
            g_uiThemeChangePending = true;
            Frame();
        } else if (roll < 895) {
            std::vector<std::string> names;
            ListRoutes(names);
            names.push_back("Missing");
            const std::string name = Pick(names);
            const bool clearUndo = Chance(0.5);
            NoteAction("load route set " + name);
            RequestLoadRoutes(name, clearUndo, false);
            Frame();
        } else if (roll < 945) {
            const bool undo = Chance(0.6);
            NoteAction(undo ? "undo" : "redo");
            if (undo)
                UndoRoutes();
            else
                RedoRoutes();
            Frame();
        } else if (roll < 955) {
            NoteAction("save route set through its dialog");
            PressKeyEquivalent({'s', false});
            ui.SetKey(SDL_SCANCODE_END, true);
            Frame();
            ui.SetKey(SDL_SCANCODE_END, false);
            ui.AddText(Chance(0.5) ? " 2" : " \xe6\x97\xa5");
            Frame();
            ui.SetKey(SDL_SCANCODE_RETURN, true);
            Frame();
            ui.SetKey(SDL_SCANCODE_RETURN, false);
            Frame();
        } else if (roll < 960) {
            NoteAction("quit question");
            Tavrin::RequestQuitConfirmation();
            Frame();
        } else if (roll < 972) {
            FirstRowAction();
        } else if (roll < 976) {
            RenameThenSwitchTab();
        } else if (roll < 984) {
            ModalDialogKeys();
        } else if (roll < 990) {
            const ImVec2 size = Chance(0.2) ? ImVec2(1280.0f, 800.0f)
                                            : ImVec2(static_cast<float>(Between(320, 1920)),
                                                     static_cast<float>(Between(200, 1200)));
            NoteAction("window size " + Point(size));
            IO().DisplaySize = size;
            Frame();
        } else {
            const int count = Between(1, 20);
            NoteAction("idle " + std::to_string(count) + " frames");
            ui.ReleaseAll();
            Frames(count);
        }
    }

    // The named control drawn in the last frame that lies highest among
    // `names` (the first listed row of a list); false when none was drawn.
    bool TopmostControl(std::initializer_list<const char*> names, ImVec2& centre, std::string& which)
    {
        float top = FLT_MAX;
        for (const char* name : names) {
            for (const std::uint64_t key : ItemProbe::KeysDrawnInLastFrame(name)) {
                const ItemProbe::Item* item = ItemProbe::Find(name, key);
                if (item->rect.Min.y < top || (item->rect.Min.y == top && Chance(0.5))) {
                    top = item->rect.Min.y;
                    centre = item->rect.GetCenter();
                    which = name;
                }
            }
        }
        return top < FLT_MAX;
    }

    void ClickAt(ImVec2 p, bool twice = false)
    {
        HeadlessImGui& ui = m_program.Ui();
        MoveTo(p);
        Frame();
        for (int i = 0; i < (twice ? 2 : 1); ++i) {
            ui.SetMouseButton(0, true);
            Frame();
            ui.SetMouseButton(0, false);
            Frame();
        }
    }

    // A row control of the first row the route list draws (the row its
    // clipper measures), where a copy or a move changes what that step drew.
    void FirstRowAction()
    {
        static const char* const controls[] = {"duplicate_route", "remove_route", "move_route_up",
                                               "move_route_down",  "enable_route", "edit_route"};
        const char* control = controls[Between(0, 5)];
        ImVec2 centre;
        std::string which;
        CloseDialogs();
        // The list scrolled back to its top, with the wheel over a row in
        // the middle of those drawn, so that the first row is in sight.
        std::vector<float> rows;
        for (const std::uint64_t key : ItemProbe::KeysDrawnInLastFrame("route_name"))
            rows.push_back(ItemProbe::Find("route_name", key)->rect.GetCenter().y);
        if (!rows.empty()) {
            std::sort(rows.begin(), rows.end());
            const std::uint64_t any = ItemProbe::KeysDrawnInLastFrame("route_name").front();
            MoveTo({ItemProbe::Find("route_name", any)->rect.GetCenter().x, rows[rows.size() / 2]});
            m_program.Ui().SetMouseWheel(40.0f);
            Frames(3);
        }
        if (!TopmostControl({control}, centre, which)) {
            Dock::FocusWindow("routing");
            NoteAction("bring the routing window forward");
            Frames(3);
            return;
        }
        NoteAction(which + " on the first listed row");
        ClickAt(centre);
        Frames(Between(1, 3));
    }

    // Escape until no popup or dialog is open (a few times at most), as a
    // user clears the way before reaching for a control.
    void CloseDialogs()
    {
        HeadlessImGui& ui = m_program.Ui();
        for (int i = 0; i < 4 && ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
             ++i) {
            NoteAction("Escape to close a popup");
            ui.SetKey(SDL_SCANCODE_ESCAPE, true);
            Frame();
            ui.SetKey(SDL_SCANCODE_ESCAPE, false);
            Frames(2);
        }
    }

    // A name typed into the route list's inline field, then another tab of
    // a pane (or the section header) clicked before Enter.
    void RenameThenSwitchTab()
    {
        ImVec2 name;
        std::string which;
        CloseDialogs();
        if (!TopmostControl({"route_name"}, name, which)) {
            Dock::FocusWindow("routing");
            NoteAction("bring the routing window forward");
            Frames(3);
            return;
        }
        NoteAction("rename a route inline");
        ClickAt(name, true);
        Frames(2);
        m_program.Ui().AddText(Chance(0.5) ? "Renamed" : "\xe6\x97\xa5");
        Frame();
        std::vector<std::uint64_t> tabs = ItemProbe::KeysDrawnInLastFrame("dock_tab");
        if (tabs.empty() || Chance(0.2)) {
            ImVec2 header;
            if (TopmostControl({"routes_section_header"}, header, which)) {
                NoteAction("collapse the route list while renaming");
                ClickAt(header);
            }
            return;
        }
        const std::uint64_t tab = tabs[static_cast<std::size_t>(Between(0, static_cast<int>(tabs.size()) - 1))];
        NoteAction("another tab while renaming: " + ItemProbe::Find("dock_tab", tab)->text.substr(0, 40));
        ClickAt(ItemProbe::Find("dock_tab", tab)->rect.GetCenter());
        Frames(Between(1, 3));
    }

    // One of the modal dialogs opened, then keys pressed in it.
    void ModalDialogKeys()
    {
        const int which = Between(0, 4);
        switch (which) {
        case 0:
            NoteAction("open the save dialog");
            PressKeyEquivalent({'s', false});
            break;
        case 1:
            NoteAction("open the load dialog");
            PressKeyEquivalent({'o', false});
            break;
        case 2:
            NoteAction("open the recent-routes dialog");
            PressKeyEquivalent({'o', true});
            break;
        case 3:
            NoteAction("open the quit question");
            Tavrin::RequestQuitConfirmation();
            Frame();
            break;
        default:
            NoteAction("open the about dialog");
            g_showAboutWindow = true;
            Frame();
            break;
        }
        Frames(2);
        static const std::vector<int> keys = {SDL_SCANCODE_ESCAPE, SDL_SCANCODE_ESCAPE, SDL_SCANCODE_RETURN,
                                              SDL_SCANCODE_TAB,    SDL_SCANCODE_DOWN,   SDL_SCANCODE_UP,
                                              SDL_SCANCODE_SPACE,  SDL_SCANCODE_KP_ENTER};
        HeadlessImGui& ui = m_program.Ui();
        for (int i = Between(1, 4); i > 0; --i) {
            const int key = Pick(keys);
            NoteAction("dialog key " + std::to_string(key));
            ui.SetKey(key, true);
            Frame();
            ui.SetKey(key, false);
            Frame();
        }
    }

    // A few frames, each holding at once what a busy input queue hands the
    // toolkit in one frame: windows opened or closed by their keys, a dock
    // tab or a port's rename button pressed, a dialog asked for (save, load, recent routes, about,
    // welcome, the quit question) or a key that answers one, with the
    // pointer come to rest on a control in the same frame (some show their
    // tooltip at once) or some frames before, as the tooltip's delay runs
    // out. A dialog then opens in the frame in which a tooltip, a popup or a
    // window appears beside it, before or after it.
    void CrowdedFrames()
    {
        static const char* const kTargets[] = {"port_endpoint", "port_toggle", "port_rename", "route_name",
                                               "enable_route",  "clock_text",  "dock_tab"};
        HeadlessImGui& ui = m_program.Ui();
        if (Chance(0.8))
            CloseDialogs();
        const char* target = kTargets[Between(0, static_cast<int>(std::size(kTargets)) - 1)];
        const std::vector<std::uint64_t> keys = ItemProbe::KeysDrawnInLastFrame(target);
        ImVec2 point = RandomPoint();
        std::string where = "at " + Point(point);
        if (!keys.empty() && Chance(0.8)) {
            const std::uint64_t key = keys[static_cast<std::size_t>(Between(0, static_cast<int>(keys.size()) - 1))];
            point = ItemProbe::Find(target, key)->rect.GetCenter();
            where = std::string("on ") + target;
        }
        if (Chance(0.6)) {
            // Mostly as long as a tooltip waits: the next frame shows it.
            const int delay = static_cast<int>(ImGuiCompat::kTooltipHoverDelay / IO().DeltaTime + 0.5f);
            const int wait = Chance(0.7) ? delay : Between(1, 2 * delay);
            NoteAction("rest " + where + " for " + std::to_string(wait) + " frames");
            MoveTo(point);
            Frames(wait);
        }
        for (int frame = Between(1, 3); frame > 0; --frame) {
            std::string what = "crowded frame: pointer " + where;
            MoveTo(point);
            // A dock tab or a port's rename button pressed, let go in the next.
            if ((std::strcmp(target, "dock_tab") == 0 || std::strcmp(target, "port_rename") == 0) && Chance(0.3)) {
                what += ", pressed";
                ui.SetMouseButton(0, true);
            }
            for (int toggles = Between(0, 2); toggles > 0 && !m_windowToggles.empty(); --toggles) {
                const Shortcut toggle = Pick(m_windowToggles);
                what += std::string(", Ctrl+") + toggle.key;
                KeyEquivalentNow(toggle);
            }
            switch (Between(0, 9)) {
            case 0:
            case 1:
                what += ", Ctrl+S";
                KeyEquivalentNow({'s', false});
                break;
            case 2:
                what += ", Ctrl+O";
                KeyEquivalentNow({'o', false});
                break;
            case 3:
                what += ", Ctrl+Shift+O";
                KeyEquivalentNow({'o', true});
                break;
            case 4:
                what += ", about";
                g_showAboutWindow = true;
                break;
            case 5:
                what += ", welcome";
                g_showWelcomeDialog = true;
                break;
            case 6:
                what += ", quit question";
                Tavrin::RequestQuitConfirmation();
                break;
            case 7:
                what += ", Escape";
                ui.SetKey(SDL_SCANCODE_ESCAPE, true);
                break;
            case 8:
                what += ", Enter";
                ui.SetKey(SDL_SCANCODE_RETURN, true);
                break;
            default:
                break;
            }
            NoteAction(what);
            Frame();
            ui.ReleaseAll();
        }
        Frame();
    }

    // A key equivalent handed to the menu bar before the next frame, with its
    // key and Ctrl (and Shift) held in that frame, without a frame of its own.
    void KeyEquivalentNow(Shortcut shortcut)
    {
        HeadlessImGui& ui = m_program.Ui();
        const int scancode = ScancodeOf(shortcut.key);
        ui.SetModifiers(true, shortcut.shift);
        if (scancode != SDL_SCANCODE_UNKNOWN)
            ui.SetKey(scancode, true);
        Tavrin::MenuBridge::HandleKeyEquivalent(shortcut.key, true, shortcut.shift, false, IO().WantTextInput);
    }

    // Ctrl (and Shift) held with the key, the way the back end hands the key
    // press to the menu bar before the toolkit's frame sees it.
    void PressKeyEquivalent(Shortcut shortcut)
    {
        HeadlessImGui& ui = m_program.Ui();
        const int scancode = ScancodeOf(shortcut.key);
        KeyEquivalentNow(shortcut);
        Frame();
        if (scancode != SDL_SCANCODE_UNKNOWN)
            ui.SetKey(scancode, false);
        ui.SetModifiers(false, false);
        Frame();
    }

    static std::string Point(ImVec2 p)
    {
        if (p.x <= -FLT_MAX)
            return "(outside)";
        return "(" + std::to_string(static_cast<int>(p.x)) + ", " + std::to_string(static_cast<int>(p.y)) + ")";
    }

    std::mt19937_64 m_rng;
    ProgramUnderTest& m_program;
    HangWatchdog* m_watchdog = nullptr;
    std::vector<Shortcut> m_shortcuts;
    std::vector<Shortcut> m_windowToggles;
    ImVec2 m_last{640.0f, 400.0f};
    int m_frames = 0;
};

// ---- The tests ------------------------------------------------------------------

TEST(InterfaceSoakTest, RandomInputCrashesNothingHangsNothingAndLeavesFilesThatReadBack)
{
    g_runSeed = g_options.seed;
    g_runFrames = g_options.frames;
    std::printf("interface soak: seed %llu, %d frames\n", static_cast<unsigned long long>(g_options.seed),
                g_options.frames);
    std::fflush(stdout);
    SCOPED_TRACE("replay with --seed=" + std::to_string(g_options.seed) + " --frames=" +
                 std::to_string(g_options.frames));

    ProgramUnderTest program;
    ASSERT_TRUE(program.Started()) << "the program did not start over the large set-up";
    const auto started = std::chrono::steady_clock::now();
    int frames = 0;
    {
        HangWatchdog watchdog(std::chrono::seconds(120));
        g_runActive = true;
        // The user finds row controls, tabs and fields where they were drawn.
        ItemProbe::Enable(true);
        RandomUser user(g_options.seed, program);
        user.Run(g_options.frames, watchdog);
        frames = user.FramesDrawn();
        ItemProbe::Enable(false);
        g_runActive = false;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("interface soak: %d frames in %.1f s, %d quit requests, %d links opened\n", frames, seconds,
                program.quitRequests, program.openedLinks);

    EXPECT_GE(frames, g_options.frames);
    // The program is still whole: routes are routes, and another frame draws.
    program.Ui().ReleaseAll();
    program.Frame();

    const std::filesystem::path appDir = program.appDir;
    program.Stop();
    EXPECT_FALSE(Tavrin::ShutdownWriteFailed());
    int checked = 0;
    const std::vector<std::string> unreadable = FilesThatDoNotReadBack(appDir, &checked);
    EXPECT_TRUE(unreadable.empty()) << "files that do not read back:\n" << testing::PrintToString(unreadable);
    // At least the files start-up and the stop write.
    EXPECT_GE(checked, 4);
    if (HasFailure())
        PrintRunContext();
}

// Names of the windows to put in front, so every window is drawn: a tab of
// each docked pane at a time.
std::vector<std::string> WindowsToShow()
{
    const std::vector<Route> routes = LargeSetup::Routes();
    const Route& arpeggiated = routes[LargeSetup::kArpeggiatorRoute];
    const std::string chain = std::to_string(routes[LargeSetup::kEditedChainRoute].uniqueId);
    return {"routing",
            "midi_ports",
            "route_config_" + std::to_string(routes[LargeSetup::kConfiguredRoute].uniqueId),
            "modifier_editor_" + chain,
            "visualizer",
            "modifier_preview_" + chain,
            "settings",
            "remote_control",
            "global_scale",
            "log",
            "arpeggiator_editor_processor_" + std::to_string(arpeggiated.processors.front().uniqueId)};
}

TEST(InterfaceSoakTest, FramesWithoutInputLeaveRoutesAndEditorStateUnchanged)
{
    ProgramUnderTest program;
    ASSERT_TRUE(program.Started()) << "the program did not start over the large set-up";
    program.Ui().SetMousePos({-FLT_MAX, -FLT_MAX});

    // What the files gave the program, before anything is drawn.
    const std::uint64_t routesHash = HashAllRoutes(false);
    const EditorState editor = g_editorState;
    const std::uint64_t settingsHash = HashSettings();

    for (const bool light : {false, true}) {
        g_settings.themeMode = light ? 1 : 0;
        g_uiThemeChangePending = true;
        for (const std::string& window : WindowsToShow()) {
            SCOPED_TRACE(window + (light ? " (light)" : " (dark)"));
            Dock::FocusWindow(window.c_str());
            for (int i = 0; i < 12; ++i)
                program.Frame();
            ASSERT_EQ(HashAllRoutes(false), routesHash) << "drawing changed the route set";
            ASSERT_TRUE(g_editorState == editor) << "drawing changed the editor state from\n"
                                                 << nlohmann::json(editor).dump() << "\nto\n"
                                                 << nlohmann::json(g_editorState).dump();
        }
    }
    g_settings.themeMode = 0;
    EXPECT_EQ(HashSettings(), settingsHash);
}

} // namespace

// Takes --seed=N (or --seed=random) and --frames=N before the test
// framework's own options.
int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--seed=", 0) == 0) {
            const std::string value = arg.substr(7);
            g_options.seed = value == "random" ? std::random_device{}() ^
                                                     (static_cast<std::uint64_t>(std::random_device{}()) << 32)
                                               : std::strtoull(value.c_str(), nullptr, 10);
        } else if (arg.rfind("--frames=", 0) == 0) {
            g_options.frames = std::max(1, std::atoi(arg.c_str() + 9));
        } else {
            std::fprintf(stderr, "unknown option %s (use --seed=N|random and --frames=N)\n", argv[i]);
            return 2;
        }
    }
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers keep their own handlers for crashes and report through
    // this callback before the process ends.
    __sanitizer_set_death_callback(&OnSanitizerDeath);
    std::signal(SIGABRT, &OnFatalSignal);
#else
    for (int signal : {SIGSEGV, SIGABRT, SIGFPE, SIGILL, SIGBUS})
        std::signal(signal, &OnFatalSignal);
#endif
    return RUN_ALL_TESTS();
}
