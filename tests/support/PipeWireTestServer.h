// A private PipeWire daemon for tests, and running a test on PipeWire's JACK
// library. A test program links jackd's libjack; a test that runs again in a
// copy of its program with PipeWire's on the library path (as pw-jack starts a
// program) loads that one instead.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace PipeWireTest
{

// The folder of PipeWire's libjack (what pw-jack puts on the library path);
// empty when it is not installed.
std::string JackLibraryDir();

// This process runs PipeWire's libjack.
bool RunningOnItsJack();

// Runs the current test again in a copy of this test program that loads
// PipeWire's libjack (and `preload`, a library of the test's, when given),
// and adds a failure when that run fails or does not end within `bound` (it
// is then killed). Its output goes to this one's.
void RunCurrentTestOnItsJack(std::chrono::seconds bound, const std::string& preload = {});

// A daemon in its own runtime folder, stopped by its process id, never by
// name. Setting PIPEWIRE_RUNTIME_DIR to that folder in this process and in
// the programs it starts makes their JACK clients find it, and only it.
class Daemon
{
public:
    Daemon(std::string program, std::filesystem::path runtimeDir);
    ~Daemon();
    Daemon(const Daemon&) = delete;
    Daemon& operator=(const Daemon&) = delete;

    // Ready once a JACK client can open (bounded); false with `error` set.
    bool Start(std::string& error);
    void Stop();
    pid_t Pid() const { return m_pid; }

private:
    std::string m_program;
    std::filesystem::path m_runtimeDir;
    pid_t m_pid = -1;
};

} // namespace PipeWireTest
