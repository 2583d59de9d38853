// The screenshot tour: the real program, started once per view over the large
// user set-up, in the dark and the light theme and in English, Japanese,
// Chinese and Korean, writes one PNG per view into the output folder. The
// views that fit the screen are taken again in the dark theme in English and
// Japanese in the smallest main window (720x480, "-small-") and at interface
// scale 2 ("-scale2-"). Each run gets a private data, config and runtime
// folder whose files open the view's windows; the program writes its 30th
// frame and stops by itself (TAVRIN_SCREENSHOT).
//
//   tavrin_tour PROGRAM OUTPUT_DIR [VIEW_SUBSTRING]
//   tavrin_tour --setup ROOT [hidden]
//   tavrin_tour --idle PROGRAM
//
// Run it under an X server (scripts/tour.sh starts Xvfb at 1280x800). The
// second form only writes the files of the view with every window open into
// ROOT's data folder (and "hide on start-up" with `hidden`), for measuring
// the program by hand. The third measures the program's CPU use and
// wake-ups while nobody touches it over the large set-up
// (bench/idle_cpu.sh): ten seconds each with the main window shown in the
// default layout, with every window open, with every window open while
// another program has the keyboard, and in a run started hidden with a tray
// icon on a private session bus (a window without a tray would only be
// minimised, which needs a window manager).

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/LargeSetup.h"
#include "support/SessionBus.h"
#include "ui/MainFrame.h"

// Last: Xlib's macros (None, Bool, Status) would clash with names above.
#include <X11/Xlib.h>

namespace {

namespace fs = std::filesystem;
namespace Large = TavrinTest::LargeSetup;

struct View {
    const char* name;
    // The window's height: the per-route editors are also shown in a window
    // taller than the screen, so their lower sections are in the picture.
    float height;
    // Turns the default editor state and the large set-up's settings into
    // the view's.
    std::function<void(EditorState&, Tavrin::Settings&, const std::vector<Route>&)> prepare;
    // The layout file the run starts with; empty: none (the default layout).
    std::string layout = {};
    // Changes the written files of the run's data folder, when given.
    std::function<void(const fs::path& appDir)> edit = {};
};

// A layout saved on a larger screen: the routing window above the keyboard,
// and the MIDI ports window floating at 1024x640 over the lower right, partly
// outside a 1280x800 window and wholly outside the smallest one.
std::string FloatingPortsLayout()
{
    char root[16];
    std::snprintf(root, sizeof root, "0x%08X", Tavrin::MainFrame::DockSpaceId());
    const std::string r = root;
    return "[TavrinDock][Node " + r + "]\nParent=0x00000000\nSplit=Y\nRatio=0.670000\n"
           "Children=0x0000000A,0x0000000B\n\n"
           "[TavrinDock][Node 0x0000000A]\nParent=" + r + "\nTab=routing\nSelected=routing\n\n"
           "[TavrinDock][Node 0x0000000B]\nParent=" + r + "\nTab=onscreen_keyboard\nSelected=onscreen_keyboard\n\n"
           "[TavrinDock][Window routing]\nNode=0x0000000A\n\n"
           "[TavrinDock][Window onscreen_keyboard]\nNode=0x0000000B\n\n"
           "[TavrinDock][Window midi_ports]\nPos=900,420\nSize=1024,640\n\n";
}

// Reads, changes and writes back a JSON file.
void EditJson(const fs::path& file, const std::function<void(nlohmann::json&)>& change)
{
    nlohmann::json json = nlohmann::json::parse(std::ifstream(file), nullptr, false);
    if (json.is_discarded())
        return;
    change(json);
    std::ofstream(file) << json.dump(2);
}

// The user's own names in every script the fonts cover: routes, ports and a
// script comment, whatever the interface language.
void NameThingsInEveryScript(const fs::path& appDir)
{
    EditJson(appDir / "presets" / "Large.routes.json", [](nlohmann::json& set) {
        const char* names[] = {"ピアノの鍵盤", "钢琴键盘", "피아노 건반", "Москва фортепиано", "Αθήνα πιάνο",
                               "Ærøskøbing Łódź"};
        for (std::size_t i = 0; i < std::size(names) && i < set["routes"].size(); ++i)
            set["routes"][i]["name"] = names[i];
        // The edited chain's script first, with a comment in three scripts.
        nlohmann::json& chain = set["routes"][Large::kEditedChainRoute]["modifiers"];
        for (std::size_t i = 0; i < chain.size(); ++i) {
            if (chain[i].value("type", 0) != static_cast<int>(Tavrin::ModifierType::Lua))
                continue;
            nlohmann::json script = chain[i];
            script["luaScript"] = "-- 音量を少し上げる / 把音量调高 / 음량을 조금 올린다\n"
                                  + script["luaScript"].get<std::string>();
            chain.erase(i);
            chain.insert(chain.begin(), script);
            break;
        }
    });
    EditJson(appDir / "config.json", [](nlohmann::json& config) {
        const char* names[] = {"ピアノ入力", "合成器输出", "건반 입력"};
        std::size_t named = 0;
        for (nlohmann::json& port : config["ports"])
            if (named < std::size(names) && port.value("loopbackIndex", -1) < 0)
                port["customName"] = names[named++];
    });
}

// Only the given tool window among the docked ones (the keyboard stays in
// its pane).
void OnlyToolWindow(EditorState& editor, bool EditorState::*flag)
{
    editor.routingVisible = false;
    editor.portsVisible = false;
    editor.*flag = true;
}

std::vector<View> Views()
{
    return {
        {"main", 800.0f, [](EditorState&, Tavrin::Settings&, const std::vector<Route>&) {}},
        {"every-window", 800.0f,
         [](EditorState& editor, Tavrin::Settings&, const std::vector<Route>& routes) {
             editor = Large::EditorStateWithEveryWindow(routes);
         }},
        {"visualizer", 800.0f,
         [](EditorState& e, Tavrin::Settings&, const std::vector<Route>&) {
             OnlyToolWindow(e, &EditorState::visualizerVisible);
         }},
        {"global-scale", 800.0f,
         [](EditorState& e, Tavrin::Settings&, const std::vector<Route>&) {
             OnlyToolWindow(e, &EditorState::globalScaleVisible);
         }},
        {"remote-control", 800.0f,
         [](EditorState& e, Tavrin::Settings&, const std::vector<Route>&) {
             OnlyToolWindow(e, &EditorState::remoteControlVisible);
         }},
        {"log", 800.0f,
         [](EditorState& e, Tavrin::Settings&, const std::vector<Route>&) {
             OnlyToolWindow(e, &EditorState::logVisible);
             e.showInfoLogs = e.showDebugLogs = true;
         }},
        {"settings", 800.0f,
         [](EditorState& e, Tavrin::Settings&, const std::vector<Route>&) {
             OnlyToolWindow(e, &EditorState::settingsVisible);
         }},
        {"route-configuration", 800.0f,
         [](EditorState& e, Tavrin::Settings&, const std::vector<Route>& routes) {
             e.routeStates[routes[Large::kConfiguredRoute].uniqueId].configurationVisible = true;
         }},
        {"modifier-editor", 800.0f,
         [](EditorState& e, Tavrin::Settings&, const std::vector<Route>& routes) {
             RouteState& state = e.routeStates[routes[Large::kEditedChainRoute].uniqueId];
             state.editorVisible = state.modifierPreviewVisible = true;
         }},
        {"input-chain-editor", 800.0f,
         [](EditorState& e, Tavrin::Settings&, const std::vector<Route>& routes) {
             for (const Route& route : routes)
                 for (const auto& [port, chain] : route.inputModifiers)
                     if (!chain.empty()) {
                         e.routeStates[route.uniqueId].inputModifierEditors[port].editorVisible = true;
                         return;
                     }
         }},
        {"arpeggiator-editor", 800.0f,
         [](EditorState& e, Tavrin::Settings&, const std::vector<Route>& routes) {
             const Route& route = routes[Large::kArpeggiatorRoute];
             e.routeStates[route.uniqueId].processorEditors[route.processors.front().uniqueId].editorVisible = true;
         }},
        {"route-configuration-tall", 2400.0f,
         [](EditorState& e, Tavrin::Settings&, const std::vector<Route>& routes) {
             e.routeStates[routes[Large::kConfiguredRoute].uniqueId].configurationVisible = true;
         }},
        {"modifier-editor-tall", 2400.0f,
         [](EditorState& e, Tavrin::Settings&, const std::vector<Route>& routes) {
             RouteState& state = e.routeStates[routes[Large::kEditedChainRoute].uniqueId];
             state.editorVisible = state.modifierPreviewVisible = true;
         }},
        {"arpeggiator-editor-tall", 2400.0f,
         [](EditorState& e, Tavrin::Settings&, const std::vector<Route>& routes) {
             const Route& route = routes[Large::kArpeggiatorRoute];
             e.routeStates[route.uniqueId].processorEditors[route.processors.front().uniqueId].editorVisible = true;
             // The step grid and its lanes are at the bottom of the editor.
             e.keyboardVisible = false;
         }},
        {"user-scripts", 800.0f, [](EditorState&, Tavrin::Settings&, const std::vector<Route>&) {}, {},
         NameThingsInEveryScript},
        {"user-scripts-editor", 2400.0f,
         [](EditorState& e, Tavrin::Settings&, const std::vector<Route>& routes) {
             e.routeStates[routes[Large::kEditedChainRoute].uniqueId].editorVisible = true;
             e.keyboardVisible = false;
         },
         {}, NameThingsInEveryScript},
        {"welcome", 800.0f,
         [](EditorState&, Tavrin::Settings& settings, const std::vector<Route>&) {
             settings.hideWelcomeOnStartup = false;
         }},
        // A floating window from a larger screen is moved and shrunk until
        // its title bar and close button are on screen.
        {"floating-window", 800.0f, [](EditorState&, Tavrin::Settings&, const std::vector<Route>&) {},
         FloatingPortsLayout()},
        // Forty per-route windows in one pane: the tab strip scrolls and
        // the last one opened is the selected tab, in view.
        {"forty-route-windows", 800.0f,
         [](EditorState& e, Tavrin::Settings&, const std::vector<Route>& routes) {
             for (std::size_t i = 0; i < 40 && i < routes.size(); ++i)
                 e.routeStates[routes[i].uniqueId].configurationVisible = true;
         }},
    };
}

struct Run {
    std::string name;
    pid_t pid = -1;
    fs::path root;
    fs::path shot;
    std::chrono::steady_clock::time_point started;
};

// The files of one run under `root`: data, config and a private runtime
// folder, the large set-up with these settings and editor state, the device
// ports switched off, and a window `width` wide and `height` high.
bool WriteRunFiles(const fs::path& root, const Tavrin::Settings& settings, const EditorState& editor,
                   float height = 800.0f, float width = 1280.0f, const std::string& layout = {})
{
    for (const char* sub : {"data", "config", "run"})
        fs::create_directories(root / sub);
    ::chmod((root / "run").c_str(), 0700);
    const fs::path appDir = root / "data" / "Tavrin Pro";
    if (!Large::WriteFiles(appDir, settings, editor))
        return false;
    // The set-up's device ports do not exist outside the tests: kept
    // enabled, each would raise a start-up warning toast over the view.
    nlohmann::json config = {{"ports", Large::Ports()}};
    for (nlohmann::json& port : config["ports"])
        if (port.value("loopbackIndex", -1) < 0)
            port["enabled"] = false;
    std::ofstream(appDir / "config.json") << config.dump(2);
    std::ofstream(appDir / "window.json") << nlohmann::json{{"height", height}, {"width", width}, {"x", 0.0}, {"y", 0.0}}.dump();
    if (!layout.empty())
        std::ofstream(appDir / "ui.ini") << layout;
    return static_cast<bool>(std::ofstream(appDir / "window.json", std::ios::app));
}

// The pictures are drawn without the X server's credentials, so SDL falls
// back to its offscreen driver and no pointer hovers over them; the idle
// measurement (`onDisplay`) needs the real window and its event wait.
pid_t Launch(const fs::path& program, const fs::path& root, const fs::path& shot,
             const std::string& busAddress = {}, bool onDisplay = false)
{
    std::vector<std::string> environment = {
        "XDG_DATA_HOME=" + (root / "data").string(),
        "XDG_CONFIG_HOME=" + (root / "config").string(),
        "XDG_RUNTIME_DIR=" + (root / "run").string(),
        "HOME=" + root.string(),
        "SDL_AUDIODRIVER=dummy",
        "LANG=C.UTF-8",
        "JACK_DEFAULT_SERVER=tavrin-tour-none-" + std::to_string(::getpid()),
    };
    if (!shot.empty())
        environment.push_back("TAVRIN_SCREENSHOT=" + shot.string());
    if (!busAddress.empty())
        environment.push_back("DBUS_SESSION_BUS_ADDRESS=" + busAddress);
    for (const char* name : {"DISPLAY", "PATH", "SDL_VIDEODRIVER", "LIBGL_ALWAYS_SOFTWARE"})
        if (const char* value = std::getenv(name))
            environment.push_back(std::string(name) + "=" + value);
    if (const char* value = std::getenv("XAUTHORITY"); value != nullptr && onDisplay)
        environment.push_back(std::string("XAUTHORITY=") + value);
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string path = program.string();
    char* argv[] = {path.data(), nullptr};
    // The child reopens its standard streams: nothing of ours may be left in
    // their buffers then.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (std::freopen((root / "output.txt").c_str(), "w", stdout) == nullptr
            || std::freopen((root / "output.txt").c_str(), "a", stderr) == nullptr)
            ::_exit(126);
        ::execve(path.c_str(), argv, envp.data());
        ::_exit(127);
    }
    return pid;
}

// What the process used so far: user and system time in clock ticks (-1
// when it is gone), and how often its threads and its main thread went to
// sleep (each sleep ends in a wake-up).
struct Usage {
    long long cpuTicks = -1;
    long long sleeps = 0;
    long long mainSleeps = 0;
};

long long VoluntarySwitches(const fs::path& status)
{
    std::ifstream in(status);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
            return std::stoll(line.substr(line.find(':') + 1));
    return 0;
}

Usage ReadUsage(pid_t pid)
{
    Usage usage;
    const fs::path proc = "/proc/" + std::to_string(pid);
    std::ifstream in(proc / "stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Fields after the command name in parentheses: state is the 3rd, utime
    // and stime the 14th and 15th.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos)
        return usage;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long long utime = 0;
    long long stime = 0;
    for (int n = 3; n <= 15 && fields >> field; ++n) {
        if (n == 14)
            utime = std::stoll(field);
        if (n == 15)
            stime = std::stoll(field);
    }
    usage.cpuTicks = utime + stime;
    std::error_code ec;
    for (const fs::directory_entry& task : fs::directory_iterator(proc / "task", ec)) {
        const long long sleeps = VoluntarySwitches(task.path() / "status");
        usage.sleeps += sleeps;
        if (task.path().filename() == std::to_string(pid))
            usage.mainSleeps = sleeps;
    }
    return usage;
}

// Another program takes the keyboard: the focus goes to no window at all,
// as when the user clicks a window of another program.
bool TakeKeyboardFocus()
{
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return false;
    XSetInputFocus(display, None, RevertToNone, CurrentTime);
    XSync(display, False);
    XCloseDisplay(display);
    return true;
}

int MeasureIdle(const fs::path& program)
{
    TavrinTest::PrivateSessionBus bus;
    if (bus.Address().empty()) {
        std::fprintf(stderr, "idle: no private session bus (%s)\n", bus.Error().c_str());
        return 1;
    }
    TavrinTest::FakeStatusNotifierWatcher watcher(bus.Address());
    const fs::path work = fs::temp_directory_path() / ("tavrin-idle-" + std::to_string(::getpid()));
    int status = 0;
    struct IdleRun {
        const char* name;
        bool hidden;
        bool everyWindow;
        bool unfocused;
    };
    // The main window alone shows nothing that moves by itself; with every
    // window open the curve preview's sweeping highlight (in front of its
    // pane) and the tempo lights animate for as long as they show, at a low
    // rate while another program has the keyboard.
    for (const IdleRun& run : {IdleRun{"visible (default layout)", false, false, false},
                               IdleRun{"visible (every window)", false, true, false},
                               IdleRun{"visible (every window, another program focused)", false, true, true},
                               IdleRun{"hidden", true, true, false}}) {
        const bool hidden = run.hidden;
        const fs::path root = work / (std::string(hidden ? "hidden" : "visible") + (run.everyWindow ? "-all" : "")
                                      + (run.unfocused ? "-unfocused" : ""));
        Tavrin::Settings settings = Large::Settings();
        settings.hideOnStartup = hidden;
        const EditorState editor = run.everyWindow ? Large::EditorStateWithEveryWindow(Large::Routes()) : EditorState{};
        if (!WriteRunFiles(root, settings, editor)) {
            std::fprintf(stderr, "idle: could not write the files\n");
            return 1;
        }
        const pid_t pid = Launch(program, root, {}, bus.Address(), true);
        // Start-up, the route set's load and the first frames.
        std::this_thread::sleep_for(std::chrono::seconds(10));
        if (run.unfocused) {
            if (!TakeKeyboardFocus())
                std::fprintf(stderr, "idle: no display to take the focus on\n");
            // The window hears of it, draws its last fast frames and slows.
            std::this_thread::sleep_for(std::chrono::seconds(2));
        }
        const Usage before = ReadUsage(pid);
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(10));
        const Usage after = ReadUsage(pid);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ::kill(pid, SIGTERM);
        int exitStatus = 0;
        ::waitpid(pid, &exitStatus, 0);
        if (before.cpuTicks < 0 || after.cpuTicks < 0) {
            std::fprintf(stderr, "idle: the program ended early (output in %s)\n", (root / "output.txt").c_str());
            status = 1;
            continue;
        }
        const double percent = static_cast<double>(after.cpuTicks - before.cpuTicks)
                               / static_cast<double>(::sysconf(_SC_CLK_TCK)) / seconds * 100.0;
        std::printf("idle %s: %.1f%% of one core, %.0f wake-ups a second (%.0f of the main thread) over %.1f s\n",
                    run.name, percent, static_cast<double>(after.sleeps - before.sleeps) / seconds,
                    static_cast<double>(after.mainSleeps - before.mainSleeps) / seconds, seconds);
    }
    std::error_code ignored;
    fs::remove_all(work, ignored);
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 3 && std::string(argv[1]) == "--idle")
        return MeasureIdle(fs::absolute(argv[2]));
    if (argc >= 3 && std::string(argv[1]) == "--setup") {
        Tavrin::Settings settings = Large::Settings();
        settings.hideOnStartup = argc > 3 && std::string(argv[3]) == "hidden";
        return WriteRunFiles(argv[2], settings, Large::EditorStateWithEveryWindow(Large::Routes())) ? 0 : 1;
    }
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s PROGRAM OUTPUT_DIR [VIEW_SUBSTRING]\n", argv[0]);
        return 2;
    }
    const fs::path program = fs::absolute(argv[1]);
    const fs::path output = fs::absolute(argv[2]);
    const std::string filter = argc > 3 ? argv[3] : "";
    fs::create_directories(output);
    const fs::path work = output / "runs";
    std::error_code ignored;
    fs::remove_all(work, ignored);

    const std::vector<Route> routes = Large::Routes();
    struct Variant {
        std::string name;
        std::uint8_t themeMode;
        const char* language;
        // The main window's size and the interface scale.
        float width = 1280.0f;
        float height = 0.0f; // 0: the view's own
        float scale = 1.0f;
    };
    std::vector<Variant> variants = {
        {"dark-en", 0, "en-US"},
        {"light-en", 1, "en-US"},
        {"dark-ja", 0, "ja-JP"},
        {"light-ja", 1, "ja-JP"},
        {"dark-zh", 0, "zh-CN"},
        {"light-zh", 1, "zh-CN"},
        {"dark-ko", 0, "ko-KR"},
        {"light-ko", 1, "ko-KR"},
    };
    for (const char* language : {"en", "ja"}) {
        const char* code = std::string(language) == "en" ? "en-US" : "ja-JP";
        variants.push_back({std::string("dark-") + language + "-small", 0, code, 720.0f, 480.0f, 1.0f});
        variants.push_back({std::string("dark-") + language + "-scale2", 0, code, 1280.0f, 800.0f, 2.0f});
    }

    // A few programs at once: each spends most of its time starting up.
    constexpr std::size_t kParallel = 4;
    constexpr auto kLimit = std::chrono::seconds(120);
    std::vector<Run> running;
    int failures = 0;
    int written = 0;
    const auto reap = [&](bool all) {
        while (!running.empty() && (all || running.size() >= kParallel)) {
            for (auto it = running.begin(); it != running.end();) {
                int status = 0;
                const bool ended = ::waitpid(it->pid, &status, WNOHANG) == it->pid;
                const bool late = std::chrono::steady_clock::now() - it->started > kLimit;
                if (!ended && !late) {
                    ++it;
                    continue;
                }
                if (!ended) {
                    ::kill(it->pid, SIGKILL);
                    ::waitpid(it->pid, &status, 0);
                }
                if (!fs::exists(it->shot) || !ended || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                    ++failures;
                    std::fprintf(stderr, "tour: %s failed (%s; output in %s)\n", it->name.c_str(),
                                 !ended ? "still running, killed" : (fs::exists(it->shot) ? "bad exit" : "no picture"),
                                 (it->root / "output.txt").c_str());
                } else {
                    ++written;
                    std::printf("tour: %s\n", it->shot.c_str());
                }
                it = running.erase(it);
            }
            if (!running.empty() && (all || running.size() >= kParallel))
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    };

    for (const Variant& variant : variants) {
        for (const View& view : Views()) {
            const std::string name = variant.name + "-" + view.name;
            if (!filter.empty() && name.find(filter) == std::string::npos)
                continue;
            // The small and scaled variants take the views that fit the screen.
            if (variant.height > 0.0f && view.height > 800.0f)
                continue;
            Run run;
            run.name = name;
            run.root = work / name;
            run.shot = output / (name + ".png");
            fs::remove(run.shot, ignored);
            EditorState editor;
            Tavrin::Settings settings = Large::Settings();
            settings.themeMode = variant.themeMode;
            settings.language = variant.language;
            settings.uiScale = variant.scale;
            view.prepare(editor, settings, routes);
            if (!WriteRunFiles(run.root, settings, editor, variant.height > 0.0f ? variant.height : view.height,
                               variant.width, view.layout)) {
                std::fprintf(stderr, "tour: could not write the files of %s\n", name.c_str());
                ++failures;
                continue;
            }
            if (view.edit)
                view.edit(run.root / "data" / "Tavrin Pro");

            reap(false);
            run.started = std::chrono::steady_clock::now();
            run.pid = Launch(program, run.root, run.shot);
            if (run.pid < 0) {
                ++failures;
                continue;
            }
            running.push_back(run);
        }
    }
    reap(true);
    std::printf("tour: %d pictures in %s, %d failed\n", written, output.c_str(), failures);
    return failures == 0 ? 0 : 1;
}
