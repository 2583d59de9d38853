// A new user's first minutes with the real program, on its own X server, its
// own JACK server and its own user folders, driven by real X input (XTEST)
// aimed at the controls the program reports it drew: add a route, pick its
// ports, duplicate it, rename the copy and leave the field for another tab,
// add a transpose, play notes through it from another JACK program and watch
// the activity lights while they flow, save the set, undo and redo, stop the
// program and start it again. Each step prints its name; a failure names the
// step it happened in.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "ProgramProcess.h"
#include "support/JackTestServer.h"
#include "support/TempAppData.h"
// Last: Xlib defines macros (None, Status, ...) that other headers would meet.
#include "RealInput.h"

namespace {

using namespace ProgramTest;
using RealInput::Driver;
using RealInput::Dump;
using RealInput::DumpItem;
using RealInput::Tab;
using Bytes = std::vector<std::uint8_t>;

// The program as one run of it: started on the display with the item dump,
// stopped by the test.
struct ProgramRun {
    // -1 means there is no process to end. Stop and EndsInOrder set it back once the program has
    // ended, so the destructor does not signal a number the system may have given to another
    // process.
    pid_t pid = -1;
    // Belongs to one run: Start replaces it, and raw pointers taken from it earlier must be
    // fetched again.
    std::unique_ptr<Driver> driver;
    std::filesystem::path logPath;

    // Covers a test that leaves early after a failed assertion, with the program still running.
    ~ProgramRun() { KillIfRunning(pid); }

    bool Start(const std::filesystem::path& program, const std::filesystem::path& root, const std::string& display,
               const std::string& jackServer, RealInput::XTestInput& input)
    {
        // The dump of an earlier run in the same folder has to go first, or its last frame could
        // pass for the first frame of the new run.
        const std::filesystem::path dump = root / "items.txt";
        std::filesystem::remove(dump);
        logPath = root / "data" / "Tavrin Pro" / "application.log";
        pid = Launch(program, root,
                     {"DISPLAY=" + display, "SDL_VIDEODRIVER=x11", "TAVRIN_SCREENSHOT=",
                      "TAVRIN_ITEM_DUMP=" + dump.string(), "JACK_DEFAULT_SERVER=" + jackServer});
        if (pid <= 0)
            return Driver::Fail("the program did not start");
        driver = std::make_unique<Driver>(pid, dump, input);
        // Started: a frame drew its tool windows (the routing window may be
        // behind another tab, as the layout was left).
        if (!driver->WaitFor([](const Dump& d) { return !d.All("dock_tab").empty(); }, std::chrono::seconds(60)))
            return Driver::Fail("no frame with the tool windows");
        // XTEST keys go to the window that has the focus, so without this step typed text and
        // shortcuts would not reach the program.
        return input.FocusWindowOf(pid) || Driver::Fail("no window of the program on the display");
    }

    // SIGTERM, as a session ends it; true for an orderly stop.
    bool Stop()
    {
        // The pid is forgotten below just when the program has ended. After a failed stop it is
        // kept, and the destructor can still kill the process.
        const bool stopped = RealInput::StopOrderly(pid, *driver, logPath);
        if (driver->Ended())
            pid = -1;
        return stopped;
    }

    // Ctrl+Q, as a user quits; the question about unsaved routes, when it
    // comes, is answered with Quit (`asked` tells whether it came). True for
    // an orderly stop.
    bool Quit(RealInput::XTestInput& input, bool& asked)
    {
        asked = false;
        input.Tap(XK_q, {XK_Control_L});
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!driver->Ended() && std::chrono::steady_clock::now() < deadline) {
            // Waits in slices of one second, so that the loop notices soon when the program ends
            // without asking anything.
            const auto question = driver->WaitFor(
                [](const Dump& dump) { return dump.Find("message_box_action") != nullptr; }, std::chrono::seconds(1));
            // After the answer the last dump may still show the box; `asked` keeps it from being
            // pressed a second time while the program shuts down.
            if (!question || asked)
                continue;
            asked = true;
            // The program ends with the release: no frame is waited for
            // after it.
            float x = 0.0f;
            float y = 0.0f;
            // Pointing and pressing go through the driver, the release goes straight to the input:
            // the driver would wait for a frame that a program on its way out may not draw.
            if (!driver->PointAtItem("message_box_action", 0, x, y) || !driver->Button(true))
                return Driver::Fail("the quit button could not be pressed");
            input.Button(1, false);
        }
        // Also reached when the 30 s have passed. The verdict is left to EndsInOrder, which grants
        // its own wait and then reports the failure.
        return EndsInOrder("quit");
    }

    // Waits up to 30 s for the program to end (`how`: what it was asked to
    // do); true when it ended with status 0.
    bool EndsInOrder(const std::string& how)
    {
        const bool ended = RealInput::EndsInOrder(pid, *driver, logPath, how);
        if (driver->Ended())
            pid = -1;
        return ended;
    }
};

class UserJourney : public ::testing::Test {
protected:
    // Runs one step of the journey; false (and the step's name in the
    // failure) when it failed, after which the journey stops.
    bool Step(const std::string& name, const std::function<void()>& body)
    {
        ++m_step;
        const std::string title = "step " + std::to_string(m_step) + ": " + name;
        std::printf("[journey] %s\n", title.c_str());
        // Without the flush the name of a step that hangs or crashes the test could stay in the
        // buffer.
        std::fflush(stdout);
        const auto started = std::chrono::steady_clock::now();
        {
            SCOPED_TRACE(title);
            // A failed ASSERT inside the body leaves the body alone, not the test. That is why the
            // result is read from HasFailure afterwards and passed on as the return value.
            body();
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        // HasFailure covers the whole test so far, so a failed EXPECT also stops the journey,
        // though the body itself runs on to its end.
        if (HasFailure()) {
            std::printf("[journey] FAILED at %s (after %.1f s)\n", title.c_str(), seconds);
            return false;
        }
        std::printf("[journey]   done in %.1f s\n", seconds);
        return true;
    }

    int m_step = 0;
};

TEST_F(UserJourney, FromTheFirstRouteToARestart)
{
    const std::filesystem::path program = ProgramPath();
    if (program.empty() || !std::filesystem::exists(program))
        GTEST_SKIP() << "build the tavrin-pro target first";
    if (JackTest::FindJackd().empty())
        GTEST_SKIP() << "jackd is not installed";
    const auto started = std::chrono::steady_clock::now();

    // The order of these objects matters because they are destroyed in reverse: the program is
    // killed first, then the player and the input close, then the folder is deleted, and the JACK
    // server and the X server go last. The program therefore does not outlive what it uses.
    PrivateXServer x;
    std::string error;
    JackTest::TestServer jack;
    TavrinTest::TempDir root;
    RealInput::XTestInput input;
    JackTest::TestClient player;
    ProgramRun run;
    const std::filesystem::path appDir = root.path / "data" / "Tavrin Pro";
    // Port ids as the program knows them: the keys of the port selectors and path nodes, and the
    // numbers stored in the preset's inputs and outputs.
    const std::uint64_t in1 = LoopbackPortId(0, 1);
    const std::uint64_t out2 = LoopbackPortId(1, 2);
    // The same two loopbacks under their JACK names. The player's output is connected to the first
    // and its input to the second.
    const std::string loopIn = "Tavrin:Tavrin Pro 1 in";
    const std::string loopOut = "Tavrin:Tavrin Pro 2 out";
    // Route ids, read from the rows once they appear. They serve as item keys from then on, and
    // the preset and the restarted program must show the same ones.
    std::uint64_t first = 0;
    std::uint64_t copy = 0;
    int semitones = 0;
    double waitedForJack = 0.0;
    // Borrowed from `run` and set again after each start. The lambdas capture it by reference, so
    // they follow the current run.
    Driver* d = nullptr;

    // Notes from the other program and what comes back.
    const auto noteOnsOf = [&](std::uint8_t key) {
        std::size_t count = 0;
        for (const auto& message : player.Received())
            if (message.bytes.size() == 3 && (message.bytes[0] & 0xF0) == 0x90 && message.bytes[1] == key &&
                message.bytes[2] > 0)
                ++count;
        return count;
    };
    // Plays `key` until a note-on of each of `expected` came back.
    const auto playUntilHeard = [&](std::uint8_t key, std::vector<std::uint8_t> expected) {
        // The note is repeated every 100 ms because the first ones may be sent before the routes
        // are ready to pass them on.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            player.Send({0x90, key, 100});
            player.Send({0x80, key, 0});
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (std::all_of(expected.begin(), expected.end(), [&](std::uint8_t k) { return noteOnsOf(k) > 0; }))
                return true;
        }
        return false;
    };

    // Brings a window to the front by its dock tab. It returns nothing: a missing tab is reported
    // through Driver::Fail, and the caller's next waits run against whatever is in front.
    const auto show = [&](const std::string& id) {
        const auto tab = d->WaitFor([&](const Dump& dump) { return Tab(dump, id) != nullptr; });
        if (!tab) {
            Driver::Fail("no tab of " + id);
            return;
        }
        d->Click("dock_tab", Tab(*tab, id)->key);
    };

    if (!Step("start an X server, a JACK server and the program with fresh user folders", [&] {
            ASSERT_TRUE(x.Start(error)) << error;
            // A server that dies while it starts (the machine's other JACK
            // servers share its state in /dev/shm) is started once more.
            // Test servers take turns (JackTestServer.h): the time spent
            // waiting for the others is not the journey's.
            const auto queued = std::chrono::steady_clock::now();
            bool jackRunning = false;
            for (int attempt = 0; attempt < 3 && !jackRunning; ++attempt)
                jackRunning = jack.Start();
            waitedForJack = std::chrono::duration<double>(std::chrono::steady_clock::now() - queued).count();
            ASSERT_TRUE(jackRunning) << jack.Error();
            PrepareRoot(root.path);
            std::filesystem::create_directories(appDir);
            // The temporary stream closes at the end of the statement, so the settings are on disk
            // before the program starts. They hide the welcome window and set two loopbacks, the
            // ones the route will use.
            std::ofstream(appDir / "settings.json")
                << R"({"settings": {"hideWelcomeOnStartup": true, "numEndpoints": 2}})";
            ASSERT_TRUE(input.Open(x.display, error)) << error;
            ASSERT_TRUE(run.Start(program, root.path, x.display, jack.Name(), input));
            d = run.driver.get();
        }))
        return;

    if (!Step("add a route", [&] {
            ASSERT_TRUE(d->Click("add_route"));
            const auto added = d->WaitFor([](const Dump& dump) { return dump.All("route_name").size() == 1; });
            ASSERT_TRUE(added) << "no route row";
            // The row pointer lives inside `added`, so the key is copied out for the later steps.
            first = added->All("route_name")[0]->key;
        }))
        return;

    if (!Step("pick loopback 1 as its input and loopback 2 as its output", [&] {
            ASSERT_TRUE(d->Click("edit_route", first));
            // The ports section is below the route's settings: scrolled to.
            const auto settings = d->WaitForItem("route_enabled", first);
            // The position of this item serves both passes of the loop as the place for the
            // pointer while scrolling: 20 pixels to its left, at its height.
            ASSERT_TRUE(settings) << "the configuration window did not open";
            for (const bool inputSide : {true, false}) {
                const char* add = inputSide ? "add_input" : "add_output";
                ASSERT_TRUE(d->ScrollTo(add, first, settings->x0 - 20.0f, settings->CenterY()));
                ASSERT_TRUE(d->Click(add, first));
                const char* port = inputSide ? "Tavrin Pro 1" : "Tavrin Pro 2";
                // The rows of the popup are looked up by their text, as the test knows the port's
                // name but no key of its row; the click then goes to the row's centre.
                const auto listed = d->WaitFor(
                    [&](const Dump& dump) { return dump.FindText("filtered_popup_row", port) != nullptr; });
                ASSERT_TRUE(listed) << port << " is not offered; " << d->DescribeLastFrame();
                const DumpItem* row = listed->FindText("filtered_popup_row", port);
                ASSERT_TRUE(d->ClickAt(row->CenterX(), row->CenterY()));
                const char* selector = inputSide ? "input_selector" : "output_selector";
                // The selector must carry the expected port id. This proves that the right port
                // was added, which the closed popup alone would not.
                ASSERT_TRUE(d->WaitForItem(selector, inputSide ? in1 : out2)) << port << " was not added";
            }
        }))
        return;

    if (!Step("duplicate the first row", [&] {
            show("routing");
            ASSERT_TRUE(d->Click("duplicate_route", first));
            const auto both = d->WaitFor([](const Dump& dump) { return dump.All("route_name").size() == 2; });
            ASSERT_TRUE(both) << (d->Ended() ? "the program ended" : "no second row");
            // The new row is the one with another key, wherever the list places it. If both rows
            // had the same key, `copy` would stay 0 and the assertion below would fail.
            for (const DumpItem* row : both->All("route_name"))
                if (row->key != first)
                    copy = row->key;
            ASSERT_NE(copy, 0u);
        }))
        return;

    if (!Step("rename the copy inline and switch to another tab before pressing Enter", [&] {
            // The list shows a row or two in the default layout: the copy
            // is scrolled into sight.
            const auto firstName = d->WaitForItem("route_name", first);
            ASSERT_TRUE(firstName);
            // The first row's name marks the spot where the wheel is turned, as the copy itself
            // may be out of sight.
            ASSERT_TRUE(d->ScrollTo("route_name", copy, firstName->CenterX(), firstName->CenterY()));
            bool editing = false;
            // A double click can miss its time limit on a loaded machine, so it is tried up to
            // eight times. The name's position is read anew for each try.
            for (int attempt = 0; attempt < 8 && !editing; ++attempt) {
                const auto name = d->WaitForItem("route_name", copy);
                ASSERT_TRUE(name);
                // Apart from the last click, or the toolkit counts a third.
                std::this_thread::sleep_for(std::chrono::milliseconds(600));
                d->DoubleClickAt(name->CenterX(), name->CenterY());
                editing = d->WaitFor([&](const Dump& dump) { return dump.Find("route_name_field", copy) != nullptr; },
                                     std::chrono::seconds(2))
                              .has_value();
            }
            ASSERT_TRUE(editing) << "the double click never started the inline edit";
            // Keys typed before the field takes text would be lost or act as shortcuts.
            ASSERT_TRUE(d->WaitFor([](const Dump& dump) { return dump.wantsText; })) << "the field took no keys";
            // Selects the old name, so that the typed text replaces it instead of being added to
            // it.
            input.Tap(XK_a, {XK_Control_L});
            input.Type("Journey");
            // Lets the program draw once with the typed text before the click on another tab takes
            // the focus away.
            ASSERT_TRUE(d->NextFrame());
            // The switch away must end the edit and keep the text, as Enter is not pressed at all.
            // The switch back brings the list into view again to read the result.
            show("route_config_" + std::to_string(first));
            show("routing");
            const auto renamed = d->WaitFor([&](const Dump& dump) {
                const DumpItem* row = dump.Find("route_name", copy);
                return row != nullptr && row->text == "Journey";
            });
            ASSERT_TRUE(renamed) << "the route kept its old name";
            EXPECT_EQ(renamed->Find("route_name_field", copy), nullptr) << "the edit did not end";
        }))
        return;

    if (!Step("add a transpose to the first route", [&] {
            show("route_config_" + std::to_string(first));
            const auto ports = d->WaitForItem("add_output", first);
            ASSERT_TRUE(ports);
            // The settings were last left at the ports, so the place for the pointer is taken from
            // the add_output button, which is known to be there.
            ASSERT_TRUE(d->ScrollTo("edit_modifiers", first, ports->x0 - 20.0f, ports->CenterY(), false));
            ASSERT_TRUE(d->Click("edit_modifiers", first));
            ASSERT_TRUE(d->Click("modifier_add"));
            ASSERT_TRUE(d->WaitFor([](const Dump& dump) { return dump.wantsText; })) << "no filter in the popup";
            input.Type("transpose");
            // Once the filter took every key, only the transpose is listed.
            const auto listed = d->WaitFor([](const Dump& dump) {
                const std::vector<const DumpItem*> rows = dump.All("filtered_popup_row");
                return rows.size() == 1 && rows[0]->text == "Transpose";
            });
            ASSERT_TRUE(listed) << "Transpose is not offered; " << d->DescribeLastFrame();
            const DumpItem* row = listed->FindText("filtered_popup_row", "Transpose");
            ASSERT_TRUE(d->ClickAt(row->CenterX(), row->CenterY()));
            const auto knob =
                d->WaitFor([](const Dump& dump) { return !dump.All("modifier_transpose_semitones_face").empty(); });
            ASSERT_TRUE(knob) << "no transpose knob; " << d->DescribeLastFrame();
            // The knob carries the key of its modifier, so the same number finds the modifier's
            // row below.
            const std::uint64_t modifier = knob->All("modifier_transpose_semitones_face")[0]->key;
            const auto modifierRow = d->WaitForItem("modifier_number", modifier);
            ASSERT_TRUE(modifierRow) << d->DescribeLastFrame();
            ASSERT_TRUE(d->ScrollTo("modifier_transpose_semitones_face", modifier, modifierRow->CenterX(),
                                    modifierRow->CenterY()));
            // Copied by value, because the driver's last dump is replaced as new frames are read.
            const DumpItem face = *d->Last().Find("modifier_transpose_semitones_face", modifier);
            // The drag goes up, as y grows downwards on the screen, and a drag up raises the
            // value. How far it turns is not assumed; the test reads the value afterwards.
            ASSERT_TRUE(d->DragItem("modifier_transpose_semitones_face", modifier, 0.0f, -20.0f, 4));
            const auto turned = d->WaitFor([&](const Dump& dump) {
                const DumpItem* k = dump.Find("modifier_transpose_semitones_face", face.key);
                // The button must be up again as well: while it is held, the value could still
                // change after it was read.
                return k != nullptr && k->value && *k->value > 0 && !dump.buttons[0];
            });
            ASSERT_TRUE(turned) << "the knob did not turn";
            // Later steps calculate with this number. If the knob stands at 5, key 60 must come
            // back as 60 and 65.
            semitones = static_cast<int>(*turned->Find("modifier_transpose_semitones_face", face.key)->value);
            // MIDI keys end at 127, so the transposed note of the next step must still fit.
            ASSERT_LE(60 + semitones, 127);
        }))
        return;

    if (!Step("play a note from another JACK program and hear it transposed and plain", [&] {
            ASSERT_TRUE(player.Open(jack.Name(), "player")) << player.Error();
            // jack_connect takes the source first and the destination second, and returns 0 on
            // success. The notes go from the player into loopback 1 and come back from loopback 2.
            ASSERT_EQ(jack_connect(player.Client(), player.OutputPort().c_str(), loopIn.c_str()), 0);
            ASSERT_EQ(jack_connect(player.Client(), loopOut.c_str(), player.InputPort().c_str()), 0);
            // Waits until the player itself sees the connection, so that the notes below are not
            // sent into an unconnected port.
            ASSERT_TRUE(player.WaitForConnection("out", loopIn));
            ASSERT_TRUE(player.WaitForConnection("in", loopOut));
            // The first route transposes; its copy passes the note as it is.
            ASSERT_TRUE(playUntilHeard(60, {static_cast<std::uint8_t>(60 + semitones), 60}))
                << "heard " << noteOnsOf(static_cast<std::uint8_t>(60 + semitones)) << " transposed and "
                << noteOnsOf(60) << " plain notes";
        }))
        return;

    if (!Step("see the activity light and the link glow for as long as notes flow", [&] {
            std::atomic<bool> playing{true};
            std::thread notes([&] {
                while (playing) {
                    // A note-on goes out about every 120 ms, well inside the 500 ms fade, so a
                    // light that works stays lit between two notes.
                    player.Send({0x90, 62, 90});
                    std::this_thread::sleep_for(std::chrono::milliseconds(60));
                    player.Send({0x80, 62, 0});
                    std::this_thread::sleep_for(std::chrono::milliseconds(60));
                }
            });
            // Stops the thread on every way out of the body, including a failed assertion. A
            // std::thread destroyed while still joinable ends the whole process; this object is
            // declared after the thread and is therefore destroyed before it.
            struct Join {
                std::atomic<bool>& playing;
                std::thread& notes;
                ~Join()
                {
                    playing = false;
                    notes.join();
                }
            } join{playing, notes};

            // Lit means younger than the 500 ms the light takes to fade;
            // seen lit again and again, over more than two seconds.
            const auto litAt = [&](const char* name, std::uint64_t key, bool glow) {
                return d->WaitFor([&](const Dump& dump) {
                    const DumpItem* item = dump.Find(name, key);
                    if (item == nullptr || !item->value)
                        return false;
                    return glow ? *item->value > 0.0 : (*item->value >= 0.0 && *item->value < 500.0);
                });
            };
            show("routing");
            const auto row = d->WaitFor([](const Dump& dump) { return !dump.All("route_name").empty(); });
            ASSERT_TRUE(row);
            const DumpItem anyRow = *row->All("route_name")[0];
            ASSERT_TRUE(d->ScrollTo("activity_indicator", first, anyRow.CenterX(), anyRow.CenterY(), false));
            // Each pause of 700 ms is longer than the fade, so a look cannot succeed on the note
            // that lit the one before. Four looks need notes that keep coming for about 2.8 s.
            for (int look = 0; look < 4; ++look) {
                ASSERT_TRUE(litAt("activity_indicator", first, false)) << "the light went out, look " << look;
                std::this_thread::sleep_for(std::chrono::milliseconds(700));
            }
            show("route_config_" + std::to_string(first));
            const auto settings = d->WaitForItem("edit_modifiers", first);
            ASSERT_TRUE(settings);
            // The path nodes are keyed by port id, not by route id as the indicator is.
            ASSERT_TRUE(d->ScrollTo("route_path_output_node", out2, settings->x0 - 20.0f, settings->CenterY()));
            for (int look = 0; look < 4; ++look) {
                ASSERT_TRUE(litAt("route_path_output_node", out2, true)) << "the output link stopped, look " << look;
                ASSERT_TRUE(litAt("route_path_input_node", in1, true)) << "the input link stopped, look " << look;
                std::this_thread::sleep_for(std::chrono::milliseconds(700));
            }
        }))
        return;

    if (!Step("save the set as a preset with Ctrl+S", [&] {
            // While a text field takes the keys, the shortcut could go to the field instead of the
            // program.
            ASSERT_TRUE(d->WaitFor([](const Dump& dump) { return !dump.wantsText; }));
            input.Tap(XK_s, {XK_Control_L});
            const auto dialog = d->WaitFor([](const Dump& dump) { return dump.Find("preset_save_button") != nullptr; });
            ASSERT_TRUE(dialog) << "no save dialog";
            // The proposed name also decides the file: "Default" is saved as Default.routes.json,
            // which the next wait and the step that reads the files look for.
            EXPECT_EQ(dialog->Find("preset_name")->text, "Default") << "the proposed name";
            ASSERT_TRUE(d->Click("preset_save_button"));
            ASSERT_TRUE(WaitWhileRunning(
                run.pid, [&] { return std::filesystem::exists(appDir / "presets" / "Default.routes.json"); },
                std::chrono::seconds(30)))
                << "no preset file";
            ASSERT_TRUE(d->WaitFor([](const Dump& dump) { return dump.Find("preset_save_button") == nullptr; }))
                << "the dialog stayed open";
        }))
        return;

    if (!Step("undo and redo", [&] {
            // What the routes make of one note: the two note-ons it comes
            // back as (one from each route), sorted.
            const auto answerTo = [&](std::uint8_t key) {
                // Received keeps all earlier messages, so the note-ons already there are counted
                // first and skipped later: with 10 of them, the answer starts at the eleventh.
                // This needs the answers to earlier notes to be complete, which the wait for two
                // note-ons provides.
                std::size_t before = 0;
                for (const auto& message : player.Received())
                    before += (message.bytes.size() == 3 && (message.bytes[0] & 0xF0) == 0x90) ? 1 : 0;
                player.Send({0x90, key, 100});
                player.Send({0x80, key, 0});
                std::vector<std::uint8_t> keys;
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                // After 20 s the answer is returned as it is, with fewer than two keys; the
                // callers have to deal with that.
                while (keys.size() < 2 && std::chrono::steady_clock::now() < deadline) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    // The list is built anew in each pass, as the whole history is read again each
                    // time.
                    keys.clear();
                    std::size_t seen = 0;
                    for (const auto& message : player.Received())
                        if (message.bytes.size() == 3 && (message.bytes[0] & 0xF0) == 0x90 && seen++ >= before)
                            keys.push_back(message.bytes[1]);
                }
                // The two routes may answer in either order; sorting makes the result comparable.
                std::sort(keys.begin(), keys.end());
                return keys;
            };
            // Already in ascending order, since the transpose is above 0: key 48 with 5 semitones
            // gives {48, 53}, which matches the sorted answer.
            const auto transposedBy = [&](std::uint8_t key, int by) {
                return std::vector<std::uint8_t>{key, static_cast<std::uint8_t>(key + by)};
            };
            // Shows that both routes answer and the transpose works before the undo, so the change
            // seen later comes from the undo.
            ASSERT_EQ(answerTo(48), transposedBy(48, semitones)) << "before the undo";
            ASSERT_TRUE(d->WaitFor([](const Dump& dump) { return !dump.wantsText; }));
            input.Tap(XK_z, {XK_Control_L});
            // The undo reaches the engine with the next route snapshot.
            bool undone = false;
            for (int look = 0; look < 50 && !undone; ++look) {
                const std::vector<std::uint8_t> keys = answerTo(50);
                // Needed because the next line takes any other answer as a success: a lost note
                // would differ from the transposed pair too and pass for an undo.
                ASSERT_EQ(keys.size(), 2u) << "notes went missing";
                undone = keys != transposedBy(50, semitones);
            }
            ASSERT_TRUE(undone) << "undo left the transpose";
            input.Tap(XK_y, {XK_Control_L});
            bool redone = false;
            // Here the answer must match exactly, so an incomplete one simply leads to another
            // look.
            for (int look = 0; look < 50 && !redone; ++look)
                redone = answerTo(52) == transposedBy(52, semitones);
            ASSERT_TRUE(redone) << "redo did not bring the transpose back";
        }))
        return;

    if (!Step("stop the program with SIGTERM", [&] { ASSERT_TRUE(run.Stop()); }))
        return;

    // Runs after the program has ended, so the files are complete and nothing writes to them while
    // they are read.
    if (!Step("read back every file the program wrote", [&] {
            const auto json = [&](const std::filesystem::path& path) {
                // A file that is missing or broken becomes a failure with its path, and null is
                // returned so that the checks after it can still run.
                try {
                    return nlohmann::json::parse(ReadText(path));
                } catch (const std::exception& e) {
                    ADD_FAILURE() << path << ": " << e.what();
                    return nlohmann::json();
                }
            };
            const nlohmann::json preset = json(appDir / "presets" / "Default.routes.json");
            ASSERT_TRUE(preset.contains("routes") && preset["routes"].size() == 2) << preset.dump();
            // The routes are expected in list order, the original before its copy.
            const nlohmann::json& a = preset["routes"][0];
            const nlohmann::json& b = preset["routes"][1];
            EXPECT_EQ(a["uniqueId"].get<std::uint64_t>(), first);
            EXPECT_EQ(b["uniqueId"].get<std::uint64_t>(), copy);
            EXPECT_EQ(b["name"], "Journey");
            for (const nlohmann::json* route : {&a, &b}) {
                // Both routes have the same ports, because the copy was made after they were
                // picked.
                EXPECT_EQ((*route)["inputs"], nlohmann::json::array({in1}));
                EXPECT_EQ((*route)["outputs"], nlohmann::json::array({out2}));
            }
            ASSERT_EQ(a["modifiers"].size(), 1u);
            // The copy was made before the transpose was added, so the original has one modifier
            // and the copy has none.
            EXPECT_EQ(a["modifiers"][0]["transpose"].get<int>(), semitones);
            EXPECT_TRUE(b["modifiers"].empty());

            EXPECT_EQ(json(appDir / "settings.json")["settings"]["numEndpoints"], 2);
            const nlohmann::json editor = json(appDir / "editor.json");
            EXPECT_TRUE(editor.contains("routeStates")) << editor.dump();
            EXPECT_FALSE(json(appDir / "config.json").is_null());
            EXPECT_FALSE(ReadText(appDir / "application.log").empty());
            EXPECT_FALSE(ReadText(appDir / "ui.ini").empty());
        }))
        return;

    if (!Step("start again: the saved set is back and routes notes", [&] {
            // The program's JACK ports went away with it, and the connections with them. The
            // player is closed here and later opened and connected afresh.
            player.Close();
            // The same folder is used and not prepared again, so the program finds what its first
            // run left.
            ASSERT_TRUE(run.Start(program, root.path, x.display, jack.Name(), input));
            d = run.driver.get();
            show("routing");
            const auto restored = d->WaitFor([&](const Dump& dump) {
                const DumpItem* a = dump.Find("route_name", first);
                // The name the route was created with; the first route was not renamed, so it must
                // still carry it.
                return a != nullptr && a->text == "My Route";
            });
            ASSERT_TRUE(restored) << "the route set did not come back";
            const DumpItem a = *restored->Find("route_name", first);
            ASSERT_TRUE(d->ScrollTo("route_name", copy, a.CenterX(), a.CenterY()));
            const DumpItem* b = d->Last().Find("route_name", copy);
            ASSERT_NE(b, nullptr);
            EXPECT_EQ(b->text, "Journey");
            ASSERT_TRUE(player.Open(jack.Name(), "player")) << player.Error();
            ASSERT_EQ(jack_connect(player.Client(), player.OutputPort().c_str(), loopIn.c_str()), 0);
            ASSERT_EQ(jack_connect(player.Client(), loopOut.c_str(), player.InputPort().c_str()), 0);
            ASSERT_TRUE(player.WaitForConnection("out", loopIn));
            ASSERT_TRUE(player.WaitForConnection("in", loopOut));
            // Hearing both keys shows that both routes came back with their ports, and the first
            // one with its transpose.
            ASSERT_TRUE(playUntilHeard(64, {static_cast<std::uint8_t>(64 + semitones), 64}));
            ASSERT_TRUE(run.Stop());
        }))
        return;

    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("[journey] complete in %.1f s, %.1f s of it waiting for a turn with the JACK server\n", seconds,
                waitedForJack);
}


// A user who never saved a start-up preset: each start brings back the last
// session's routes from the newest backup. Routes removed before quitting
// must stay removed at the next start, and none of the old set may come back
// from an older backup.
TEST_F(UserJourney, ARemovedRouteStaysRemovedAfterARestart)
{
    const std::filesystem::path program = ProgramPath();
    if (program.empty() || !std::filesystem::exists(program))
        GTEST_SKIP() << "build the tavrin-pro target first";

    PrivateXServer x;
    std::string error;
    TavrinTest::TempDir root;
    RealInput::XTestInput input;
    ProgramRun run;
    const std::filesystem::path appDir = root.path / "data" / "Tavrin Pro";
    // Names a JACK server that is not expected to exist; the process id keeps it from matching one
    // by chance. This test sends no notes, so it needs no jackd and does not queue for one.
    const std::string noJack = "tavrin-test-none-" + std::to_string(::getpid());
    std::uint64_t route = 0;
    Driver* d = nullptr;

    // A failed assertion in here leaves this lambda but not the step that called it, so steps that
    // go on afterwards ask HasFailure first.
    const auto start = [&] {
        ASSERT_TRUE(run.Start(program, root.path, x.display, noJack, input));
        d = run.driver.get();
        // The routing window in front, wherever the layout left it.
        const auto tab = d->WaitFor([](const Dump& dump) { return Tab(dump, "routing") != nullptr; });
        ASSERT_TRUE(tab) << "no routing tab; " << d->DescribeLastFrame();
        ASSERT_TRUE(d->Click("dock_tab", Tab(*tab, "routing")->key));
        ASSERT_TRUE(d->WaitForItem("add_route")) << d->DescribeLastFrame();
    };
    // Whether the question came is part of the test: it shows if the program regards the routes as
    // changed.
    const auto quit = [&](bool expectQuestion) {
        bool asked = false;
        ASSERT_TRUE(run.Quit(input, asked));
        EXPECT_EQ(asked, expectQuestion) << "the question about unsaved routes";
    };
    // Counts how often the text occurs. The log carries on across the starts, so the numbers are
    // totals for the whole test and not for one run.
    const auto logLines = [&](const std::string& text) {
        const std::string log = ReadText(appDir / "application.log");
        std::size_t count = 0;
        for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            ++count;
        return count;
    };
    // Takes the last path in sorted order as the newest, which relies on file names that sort by
    // time. A missing folder gives no exception but an empty list, and then null, which matches
    // neither a count of 1 nor an empty array.
    const auto newestBackup = [&] {
        std::vector<std::filesystem::path> files;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(appDir / "backups", ec))
            files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        return files.empty() ? nlohmann::json() : nlohmann::json::parse(ReadText(files.back()));
    };

    if (!Step("start an X server and the program with fresh user folders", [&] {
            ASSERT_TRUE(x.Start(error)) << error;
            PrepareRoot(root.path);
            std::filesystem::create_directories(appDir);
            std::ofstream(appDir / "settings.json") << R"({"settings": {"hideWelcomeOnStartup": true}})";
            ASSERT_TRUE(input.Open(x.display, error)) << error;
            start();
        }))
        return;

    if (!Step("add a route and quit", [&] {
            ASSERT_TRUE(d->Click("add_route"));
            const auto added = d->WaitFor([](const Dump& dump) { return dump.All("route_name").size() == 1; });
            ASSERT_TRUE(added) << "no route row";
            route = added->All("route_name")[0]->key;
            quit(true);
            // The route was not saved as a preset, so the backup is the one place the next start
            // can get it from.
            ASSERT_EQ(newestBackup()["routes"].size(), 1u);
        }))
        return;

    if (!Step("start: the route is back from its backup; remove it and quit", [&] {
            start();
            if (HasFailure())
                return;
            ASSERT_TRUE(d->WaitForItem("route_name", route)) << "the route did not come back";
            EXPECT_EQ(logLines("The last session's routes were restored from their backup"), 1u);
            ASSERT_TRUE(d->Click("remove_route", route));
            ASSERT_TRUE(d->WaitFor([](const Dump& dump) {
                return dump.All("route_name").empty() && dump.Find("no_routes_callout") != nullptr;
            })) << "the row stayed; "
                << d->DescribeLastFrame();
            // The question comes although the list is now empty: removing the restored route is
            // itself an unsaved change.
            quit(true);
            // The backup must hold an empty array. Had no new one been written, the newest would
            // still be the one with the route, and the next start would bring it back.
            EXPECT_EQ(newestBackup()["routes"], nlohmann::json::array());
        }))
        return;

    // The last step, so its result is not needed to stop anything; a failure is recorded all the
    // same.
    Step("start: no route, and no backup of the old set was loaded", [&] {
            start();
            if (HasFailure())
                return;
            // The first tick loads the newest backup, the empty one.
            ASSERT_TRUE(WaitWhileRunning(
                run.pid, [&] { return logLines("[DEBUG] The last session ended without routes") == 1; },
                std::chrono::seconds(30)))
                << "the start did not load the empty backup";
            // Frames drawn after the tick that loaded it: each shows the
            // pointer moved since (which also brings frames sooner than the
            // idle program draws them).
            const std::optional<DumpItem> add = d->WaitForItem("add_route");
            ASSERT_TRUE(add);
            for (int frame = 0; frame < 3; ++frame) {
                // The pointer goes to 40, 44 and 48 pixels below the button, a new place each
                // time, so each pass has a movement to wait for.
                ASSERT_TRUE(d->PointAt(add->CenterX(), add->y1 + 40.0f + 4.0f * static_cast<float>(frame)));
                const Dump& drawn = d->Last();
                EXPECT_TRUE(drawn.All("route_name").empty()) << "a route is listed in frame " << drawn.frame;
                EXPECT_NE(drawn.Find("no_routes_callout"), nullptr) << "no empty-set callout in frame " << drawn.frame;
            }
            // Still 1, the entry of the second start. A 2 would mean that this start had loaded an
            // older backup.
            EXPECT_EQ(logLines("The last session's routes were restored from their backup"), 1u)
                << "only the second start restored routes";
            // Nothing unsaved in an empty set: the quit asks nothing.
            quit(false);
            EXPECT_EQ(newestBackup()["routes"], nlohmann::json::array());
            // No preset was saved at any point, so the routes seen in this test can have come from
            // the backups alone.
            EXPECT_FALSE(std::filesystem::exists(appDir / "presets" / "Default.routes.json"));
        });
}

} // namespace
