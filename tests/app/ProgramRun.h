// One run of the real program driven with X input: started on a private
// display with the item dump and a private JACK server, and stopped by the
// test as a session ends it. Include it last: RealInput.h brings Xlib's
// macros (None, Status, ...), which other headers would meet.
#pragma once

#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "ProgramProcess.h"
#include "midi/MidiLoopback.h"
#include "midi/StringHash.h"
#include "RealInput.h"

namespace ProgramTest {

// The port id of loopback `slot` (0-based) on one side (1 input, 2 output).
inline std::uint64_t LoopbackPortId(int slot, int direction)
{
    return StringHash64(Midi::MakeLoopbackEndpointId(slot) + ":0:" + std::to_string(direction));
}

struct ProgramRun {
    pid_t pid = -1;
    std::unique_ptr<RealInput::Driver> driver;
    std::filesystem::path logPath;

    ~ProgramRun() { KillIfRunning(pid); }

    bool Start(const std::filesystem::path& program, const std::filesystem::path& root, const std::string& display,
               const std::string& jackServer, RealInput::XTestInput& input)
    {
        using RealInput::Driver;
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
        if (!driver->WaitFor([](const RealInput::Dump& d) { return !d.All("dock_tab").empty(); },
                             std::chrono::seconds(60)))
            return Driver::Fail("no frame with the tool windows");
        const Window window = input.FindWindowOf(pid);
        if (window == 0)
            return Driver::Fail("no window of the program on the display");
        input.Focus(window);
        return true;
    }

    // SIGTERM, as a session ends it; true for an orderly stop.
    bool Stop()
    {
        using RealInput::Driver;
        if (::kill(pid, SIGTERM) != 0)
            return Driver::Fail("no process to stop");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!driver->Ended() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!driver->Ended())
            return Driver::Fail("the program did not stop within 30 s; " + DescribeStuckProgram(pid, logPath));
        const int status = driver->ExitStatus();
        pid = -1;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return Driver::Fail("the program ended with status " + std::to_string(status));
        return true;
    }
};

// The tab of the window known by `id` (the text after "###" in its title).
inline const RealInput::DumpItem* Tab(const RealInput::Dump& dump, const std::string& id)
{
    const std::string suffix = "###" + id;
    for (const RealInput::DumpItem* tab : dump.All("dock_tab"))
        if (tab->text == id || (tab->text.size() >= suffix.size() &&
                                tab->text.compare(tab->text.size() - suffix.size(), suffix.size(), suffix) == 0))
            return tab;
    return nullptr;
}

} // namespace ProgramTest
