// The real program on an X server of its own, over the large set-up, under
// seeded random input sent through XTEST the way a hand in a hurry on a busy
// machine sends it: clicks, double and right clicks on what the program drew
// (dock tabs, menus, rows, buttons) and anywhere, dock tabs and floating
// windows dragged (held, or let go right behind their last motion), the
// wheel, keys, typed text and the menus' key equivalents, among them Ctrl+S
// and Ctrl+O (the save and load dialogs), the window toggles Ctrl+1 to 8 and
// Ctrl+, and undo and redo, sent in bursts without waiting for frames so that
// the program's input queue hands several of them to one frame, and a dialog
// asked for as the pointer has rested on a control about as long as a
// tooltip waits (the dialog then opens in the frame the tooltip first shows,
// an order that aborted the program). The program
// must never end by itself (an abort or a crash; an orderly quit it was
// asked for through its own menu is started again), must draw a frame for
// input within a generous bound (no hang), must stop in order at the end,
// and every file it wrote must read back.
//
// CI runs a short while. A long run by hand, on a loaded machine:
//   stress-ng --cpu 16 &
//   TAVRIN_RANDOM_INPUT_SECONDS=1800 TAVRIN_RANDOM_INPUT_SEED=random
//     build/bin/app_tests --gtest_filter='RandomRealInput*'
// (the two settings in the test's environment).
// The seed and the last actions are printed when the run fails.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ProgramProcess.h"
#include "support/FileReadBack.h"
#include "support/LargeSetup.h"
// Last: Xlib defines macros (None, Status, ...) that other headers would meet.
#include "RealInput.h"

namespace {

using RealInput::Dump;
using RealInput::DumpItem;

int EnvironmentInt(const char* name, int fallback)
{
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0' ? std::atoi(value) : fallback;
}

std::uint64_t Seed()
{
    const char* value = std::getenv("TAVRIN_RANDOM_INPUT_SEED");
    if (value == nullptr || value[0] == '\0')
        return 20261218;
    if (std::string(value) == "random")
        return std::random_device{}() ^ (static_cast<std::uint64_t>(std::random_device{}()) << 32);
    return std::strtoull(value, nullptr, 10);
}

// Controls that open a web page or a folder in another program: not this
// test's business.
bool LeadsOutside(const std::string& name)
{
    for (const char* outside : {"homepage", "documentation", "log_link", "update_available", "open_presets_folder"})
        if (name.find(outside) != std::string::npos)
            return true;
    return false;
}

class RandomRealInputTest : public RealInput::DrivenProgramTest {
protected:
    // Starts the program with its error output kept (the toolkit's assertion
    // text, a sanitizer report) and waits until it drew its windows.
    bool Start()
    {
        const std::filesystem::path dump = root.path / "items.txt";
        std::filesystem::remove(dump);
        pid = ProgramTest::Launch(program, root.path,
                                  {"DISPLAY=" + x.display, "SDL_VIDEODRIVER=x11", "TAVRIN_SCREENSHOT=",
                                   "TAVRIN_ITEM_DUMP=" + dump.string(), "BROWSER=/bin/true"},
                                  ErrorLog());
        driver = std::make_unique<RealInput::Driver>(pid, dump, input);
        const bool drawn = driver->WaitFor([](const Dump& d) { return !d.All("dock_tab").empty(); },
                                           std::chrono::seconds(120))
                               .has_value();
        return drawn && FocusProgramWindow();
    }

    std::filesystem::path ErrorLog() const { return root.path / "errors.txt"; }

    int Between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_rng); }
    bool Chance(double p) { return std::bernoulli_distribution(p)(m_rng); }

    void Note(const std::string& action)
    {
        m_recent.push_back(action);
        if (m_recent.size() > 24)
            m_recent.pop_front();
        ++m_actions;
    }

    std::string Context() const
    {
        std::string text = "seed " + std::to_string(m_seed) + ", after " + std::to_string(m_actions) +
                           " actions; replay with TAVRIN_RANDOM_INPUT_SEED=" + std::to_string(m_seed) +
                           "\nlast actions:\n";
        for (const std::string& action : m_recent)
            text += "  " + action + "\n";
        const std::string errors = ProgramTest::ReadText(ErrorLog());
        text += "the program's error output (end):\n" + errors.substr(errors.size() > 3000 ? errors.size() - 3000 : 0);
        return text;
    }

    // A point in root coordinates: on an item of the last dump (its centre
    // or somewhere inside), or anywhere in the window.
    std::pair<int, int> Somewhere(const Dump& dump, const std::vector<const DumpItem*>& items, std::string* what)
    {
        if (!items.empty() && Chance(0.7)) {
            const DumpItem& item = *items[static_cast<std::size_t>(Between(0, static_cast<int>(items.size()) - 1))];
            *what = item.name;
            const float fx = Chance(0.5) ? 0.5f : static_cast<float>(Between(10, 90)) / 100.0f;
            return {dump.windowX + static_cast<int>(item.x0 + (item.x1 - item.x0) * fx),
                    dump.windowY + static_cast<int>(item.CenterY())};
        }
        *what = "anywhere";
        return {dump.windowX + Between(0, std::max(1, dump.windowWidth - 1)),
                dump.windowY + Between(0, std::max(1, dump.windowHeight - 1))};
    }

    // One random action, sent without waiting for a frame.
    void Act(const Dump& dump)
    {
        RealInput::XTestInput& in = input;
        std::vector<const DumpItem*> items;
        for (const DumpItem& item : dump.items)
            if (item.frame == dump.frame && item.x1 > item.x0 && item.y1 > item.y0 && !LeadsOutside(item.name))
                items.push_back(&item);
        const std::vector<const DumpItem*> tabs = dump.All("dock_tab");
        std::vector<const DumpItem*> floating = dump.All("floating_window");
        std::string what;
        const int roll = Between(0, 999);
        if (roll < 250) {
            const auto [x, y] = Somewhere(dump, items, &what);
            const int button = Chance(0.12) ? 3 : 1;
            const int clicks = button == 1 && Chance(0.15) ? 2 : 1;
            Note(std::string(clicks == 2 ? "double-click" : button == 3 ? "right-click" : "click") + " on " + what +
                 " at " + std::to_string(x) + "," + std::to_string(y));
            in.MoveTo(x, y);
            for (int i = 0; i < clicks; ++i) {
                in.Button(button, true);
                in.Button(button, false);
            }
        } else if (roll < 350) {
            // A dock tab clicked.
            if (tabs.empty())
                return;
            const DumpItem& tab = *tabs[static_cast<std::size_t>(Between(0, static_cast<int>(tabs.size()) - 1))];
            Note("click on the tab " + tab.text.substr(0, 40));
            in.MoveTo(dump.windowX + static_cast<int>(tab.CenterX()), dump.windowY + static_cast<int>(tab.CenterY()));
            in.Button(1, true);
            in.Button(1, false);
        } else if (roll < 470) {
            // A drag: a dock tab (torn off, moved along its strip or dropped
            // on another pane), a floating window by its title bar, or from
            // anywhere; held for a while or let go right behind the motion.
            std::pair<int, int> from;
            if (!tabs.empty() && Chance(0.5)) {
                const DumpItem& tab = *tabs[static_cast<std::size_t>(Between(0, static_cast<int>(tabs.size()) - 1))];
                from = {dump.windowX + static_cast<int>(tab.CenterX()), dump.windowY + static_cast<int>(tab.CenterY())};
                what = "the tab " + tab.text.substr(0, 30);
            } else if (!floating.empty() && Chance(0.5)) {
                const DumpItem& window =
                    *floating[static_cast<std::size_t>(Between(0, static_cast<int>(floating.size()) - 1))];
                from = {dump.windowX + static_cast<int>(window.CenterX()), dump.windowY + static_cast<int>(window.y0) + 8};
                what = "a floating window's title";
            } else {
                from = Somewhere(dump, items, &what);
            }
            std::string where;
            const std::pair<int, int> to = Somewhere(dump, items, &where);
            const int steps = Between(2, 12);
            const bool held = Chance(0.5);
            Note(std::string(held ? "held " : "quick ") + "drag of " + what + " to " + where);
            in.MoveTo(from.first, from.second);
            in.Button(1, true);
            for (int i = 1; i <= steps; ++i) {
                const int x = from.first + (to.first - from.first) * i / steps;
                const int y = from.second + (to.second - from.second) * i / steps;
                in.MoveTo(x, y);
                if (held)
                    std::this_thread::sleep_for(std::chrono::milliseconds(Between(5, 40)));
            }
            in.Button(1, false);
        } else if (roll < 530) {
            const auto [x, y] = Somewhere(dump, items, &what);
            const int notches = Between(1, 4);
            const int button = Chance(0.5) ? 4 : 5;
            Note("wheel " + std::to_string(notches) + (button == 4 ? " up" : " down") + " on " + what);
            in.MoveTo(x, y);
            for (int i = 0; i < notches; ++i) {
                in.Button(button, true);
                in.Button(button, false);
            }
        } else if (roll < 660) {
            static const KeySym keys[] = {XK_Home,  XK_End,  XK_Escape, XK_Return, XK_Tab,  XK_Up,       XK_Down,
                                          XK_Left,  XK_Right, XK_Delete, XK_BackSpace, XK_space, XK_Page_Up,
                                          XK_Page_Down, XK_a, XK_z,      XK_1,      XK_KP_Enter};
            const KeySym key = keys[Between(0, static_cast<int>(std::size(keys)) - 1)];
            Note(std::string("key ") + XKeysymToString(key));
            in.Tap(key);
        } else if (roll < 800) {
            // The menus' key equivalents: the dialogs, the windows, undo and
            // redo (Ctrl+Q and Ctrl+N are left out: the first ends the run's
            // program, the second empties the large set-up).
            struct Equivalent {
                KeySym key;
                bool shift;
                const char* name;
            };
            static const Equivalent equivalents[] = {
                {XK_s, false, "Ctrl+S"},     {XK_s, false, "Ctrl+S"},     {XK_o, false, "Ctrl+O"},
                {XK_o, true, "Ctrl+Shift+O"}, {XK_z, false, "Ctrl+Z"},     {XK_y, false, "Ctrl+Y"},
                {XK_1, false, "Ctrl+1"},     {XK_2, false, "Ctrl+2"},     {XK_3, false, "Ctrl+3"},
                {XK_4, false, "Ctrl+4"},     {XK_5, false, "Ctrl+5"},     {XK_7, false, "Ctrl+7"},
                {XK_8, false, "Ctrl+8"},     {XK_comma, false, "Ctrl+,"},
            };
            const Equivalent& e = equivalents[Between(0, static_cast<int>(std::size(equivalents)) - 1)];
            Note(e.name);
            if (e.shift)
                in.Tap(e.key, {XK_Control_L, XK_Shift_L});
            else
                in.Tap(e.key, {XK_Control_L});
        } else if (roll < 900) {
            // The pointer rests on a control (mostly one drawn after the
            // dialogs: the ports list, the status bar, the tab strips), then
            // a dialog is asked for a little before the tooltip's delay runs
            // out: the key's dialog opens a frame or two after the key comes,
            // and may open in the frame in which the tooltip first shows.
            std::vector<const DumpItem*> tipped;
            for (const char* name : {"port_toggle", "port_endpoint", "clock_text", "clock_lock", "log_alert", "dock_tab"})
                for (const DumpItem* item : dump.All(name))
                    tipped.push_back(item);
            const auto [x, y] = Somewhere(dump, Chance(0.8) ? tipped : items, &what);
            const int rest = Between(110, 180);
            static const char* const dialogs[] = {"Ctrl+S", "Ctrl+O", "Ctrl+Shift+O"};
            const int dialog = Between(0, 2);
            Note("Escape twice, rest " + std::to_string(rest) + " ms on " + what + ", then " + dialogs[dialog]);
            in.Tap(XK_Escape);
            in.Tap(XK_Escape);
            std::this_thread::sleep_for(std::chrono::milliseconds(Between(20, 80)));
            in.MoveTo(x, y);
            std::this_thread::sleep_for(std::chrono::milliseconds(rest));
            if (dialog == 2)
                in.Tap(XK_o, {XK_Control_L, XK_Shift_L});
            else
                in.Tap(dialog == 0 ? XK_s : XK_o, {XK_Control_L});
        } else if (roll < 940) {
            static const char* const texts[] = {"Route 7", "a", "Bass", "127", "x", "Saved"};
            const char* text = texts[Between(0, static_cast<int>(std::size(texts)) - 1)];
            Note(std::string("type ") + text);
            in.Type(text);
        } else {
            const auto [x, y] = Somewhere(dump, items, &what);
            Note("move onto " + what);
            in.MoveTo(x, y);
        }
    }

    std::uint64_t m_seed = Seed();
    std::mt19937_64 m_rng{m_seed};
    std::deque<std::string> m_recent;
    long m_actions = 0;
};

TEST_F(RandomRealInputTest, RandomInputWithDialogsWindowTogglesAndDockDragsNeitherAbortsNorHangs)
{
    const int seconds = std::max(1, EnvironmentInt("TAVRIN_RANDOM_INPUT_SECONDS", 30));
    std::printf("random real input: seed %llu, %d s\n", static_cast<unsigned long long>(m_seed), seconds);
    std::fflush(stdout);
    ASSERT_TRUE(TavrinTest::LargeSetup::WriteFiles(AppDir()));
    ASSERT_TRUE(Start()) << "the program did not draw its windows; " << Context();

    const auto started = std::chrono::steady_clock::now();
    const auto end = started + std::chrono::seconds(seconds);
    int restarts = 0;
    long framesDrawn = 0;
    int lastFrame = -1;
    long checkedAt = 0;
    while (std::chrono::steady_clock::now() < end) {
        const std::optional<Dump> dump = RealInput::ReadDump(root.path / "items.txt");
        if (driver->Ended()) {
            const int status = driver->ExitStatus();
            // An orderly end the program was asked for (its menu's Quit,
            // confirmed): it starts again. Anything else is a failure.
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
                << "the program ended by itself: " << ProgramTest::DescribeExitStatus(status) << "\n"
                << Context();
            Note("the program quit as asked; started again");
            ++restarts;
            pid = -1;
            ASSERT_TRUE(Start()) << "the program did not start again; " << Context();
            continue;
        }
        if (!dump) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        if (dump->frame != lastFrame) {
            framesDrawn += lastFrame >= 0 && dump->frame > lastFrame ? dump->frame - lastFrame : 0;
            lastFrame = dump->frame;
        }
        // A burst of actions, then a short pause, now and then a long one.
        for (int burst = Between(1, 6); burst > 0; --burst) {
            Act(*dump);
            if (Chance(0.5))
                std::this_thread::sleep_for(std::chrono::milliseconds(Between(0, 25)));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(Chance(0.1) ? Between(150, 600) : Between(5, 60)));
        // Every so often the program must show it still draws: a nudge of the
        // pointer gets a frame within a generous bound.
        if (m_actions - checkedAt >= 40) {
            checkedAt = m_actions;
            const int before = lastFrame;
            input.MoveTo(dump->windowX + Between(0, std::max(1, dump->windowWidth - 1)),
                         dump->windowY + Between(0, std::max(1, dump->windowHeight - 1)));
            const bool drew = driver->WaitFor([before](const Dump& d) { return d.frame > before; },
                                              std::chrono::seconds(90))
                                  .has_value();
            if (!drew && !driver->Ended())
                FAIL() << "no frame for 90 s after input (a hang); "
                       << ProgramTest::DescribeStuckProgram(pid, AppDir() / "application.log") << "\n"
                       << Context();
        }
    }
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("random real input: %ld actions in %.0f s, %ld frames, %d orderly restarts\n", m_actions, took,
                framesDrawn, restarts);

    // Escape a few times (a dialog may be waiting), then the session's stop.
    for (int i = 0; i < 3; ++i)
        input.Tap(XK_Escape);
    ASSERT_FALSE(driver->Ended()) << "the program ended by itself: "
                                  << ProgramTest::DescribeExitStatus(driver->ExitStatus()) << "\n"
                                  << Context();
    ASSERT_TRUE(StopProgram()) << Context();

    int checked = 0;
    const std::vector<std::string> unreadable = TavrinTest::FilesThatDoNotReadBack(AppDir(), &checked);
    EXPECT_TRUE(unreadable.empty()) << "files that do not read back:\n" << testing::PrintToString(unreadable);
    EXPECT_GE(checked, 4);
    std::printf("random real input: %d files read back\n", checked);
    if (HasFailure())
        std::printf("%s\n", Context().c_str());
}

} // namespace
