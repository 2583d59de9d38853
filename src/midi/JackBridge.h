// The bridge between the program's MIDI services and the JACK MIDI graph
// (also offered by PipeWire, and bridged there from ALSA devices).
//
// While it runs, every MIDI port of the other JACK clients is an outside
// device of the MIDI services: an output port is a device source, an input
// port a device destination, named by the full port name, shown by its
// pretty name where it has one (never by a name of our own ports: JACK's
// metadata store is shared by a user's servers, and a name of ours that a
// stopped server kept is taken back when one is joined again), with a
// unique id derived from the full name
// without its bracketed numbers (so it stays the same across restarts and
// replugs). When some input port of the
// services connects to such a source, the bridge opens a JACK input port of
// its own ("from <peer>") and connects it; what is sent to such a destination
// leaves through a JACK output port of its own ("to <peer>"), connected only
// while the services' clients use the destination (MidiServices::
// DeclareDestinationsInUse). When the server announces one of those
// connections gone, however soon it is made again, the services see the device
// go (its endpoint goes, telling when it went) and come back as a new
// endpoint: a destination once our port reaches it again, a source a moment
// later, to be connected again by whoever listens. A connection that is cut
// again and again is made again ever less often. The virtual
// endpoints of the services' clients (the loopback endpoints) are mirrored as
// JACK ports: a virtual destination N as the input port "N in", a virtual
// source N as the output port "N out", both with the pretty name N, so other
// programs can send to them and listen to them.
//
// JACK carries MIDI 1.0 bytes; the services carry universal MIDI packets
// (MIDI 2.0 channel voice messages are turned into MIDI 1.0 on the way out).
// Time stamps are mapped between JACK frames and the host clock; a message
// leaves one period after the time it carries (a late one at the start of
// the next cycle), so messages that pass through keep their spacing. Each
// output port sends in time order, whatever order messages were queued in,
// so a live note never waits behind one timed ahead. A message that cannot
// cross (too long, no MIDI 1.0 form, a full queue) is counted per port and
// the first of each kind is logged. The process callback takes no lock and
// does not allocate. What it receives goes straight to the services' thread,
// which takes it from the callback's ring (only while the program's command
// queue has room for it, so a burst waits there rather than being dropped)
// and hands each port's events of a cycle on as one list; the bridge thread
// only keeps the ports, connections and endpoints in step.
//
// Start-up calls Start before Midi::Init creates its client, and Stop after
// Midi::Shutdown. Without a JACK server Start logs that once and returns
// false; the program then runs with the in-process services alone, while the
// bridge looks for a server every two seconds (quietly) and joins the first
// one that runs, as at start-up. When the server stops (it is noticed on
// every JACK implementation) its devices go and the search resumes, so a
// server that starts late or restarts is joined without the user's help; the
// devices' ids come from the port names, so routes find them again. PipeWire's
// library also reports an error its server sends back as the server's end; the
// bridge stays joined while the server still answers.
#pragma once

#include "midi/JackMidiConvert.h"

#include <array>
#include <cstdint>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace Midi::Jack
{

struct StartOptions
{
    // Empty: the default server (as $JACK_DEFAULT_SERVER names it).
    std::string serverName;
    std::string clientName = "Tavrin";
};

// Starts the bridge thread and tries to join the server at once (never
// starting one): on success the other clients' MIDI ports are outside
// devices when it returns. True when a server is joined (also when the
// bridge was already started and is joined).
bool Start(const StartOptions& options = {});
// Stops the bridge thread, closes the JACK client and removes the outside
// devices. Safe to call when not started. Waits a few seconds at most: a
// bridge thread that libjack keeps longer is left behind (LeftBehind).
void Stop();
// A Stop had to leave the bridge thread behind, still inside libjack. The
// process should then end without running its exit handlers (_exit), which
// could wait on what that thread holds; once the process is gone the server
// lets its client go.
bool LeftBehind();
// A server is joined. After a server stops, this turns false once the
// bridge has left it completely (its devices gone, its client closed).
bool IsRunning();

// The name JACK gave the client (it may differ from the one asked for);
// empty when not running.
std::string GetClientName();

// Waits (at most half a minute) until the bridge has taken in every change of
// the JACK graph and of the MIDI services made before the call: new and gone
// ports, connections of device sources, virtual endpoints. False when no
// server is joined or the bridge did not answer in time.
bool Synchronize();

struct Statistics
{
    std::uint64_t cycles = 0;          // process cycles run
    std::uint64_t receivedEvents = 0;  // JACK events handed to the services
    std::uint64_t sentEvents = 0;      // messages written to JACK
    std::uint64_t droppedEvents = 0;   // messages that did not cross, all kinds
    std::array<std::uint64_t, kDropKindCount> droppedByKind{}; // by DropKind
};
// Counts since the last ResetForTesting; they add up across servers.
Statistics GetStatistics();

// Messages that did not cross the bridge, per port: a device's full JACK port
// name, or our own port of a loopback pair ("Tavrin Pro 1 out"). The first
// drop of each kind on a port is logged as a warning; the rest only count.
// Up to date after Synchronize.
struct PortDrops
{
    std::string port;
    std::array<std::uint64_t, kDropKindCount> counts{}; // by DropKind
};
std::vector<PortDrops> GetPortDrops();

// The part of a full JACK port name that stays the same for a device across
// replugs and reboots: the name without bracketed numbers. Bridges from ALSA
// put the ALSA client number there ("a2j:Keys [20] (capture): Keys MIDI 1"),
// and it changes whenever the device comes back.
std::string StableDeviceName(std::string_view fullPortName);

// The unique id an outside device gets for a full JACK port name (taken from
// its stable part, so a device that comes back under another client number
// is the same device); `attempt` above 0 gives the alternatives tried when
// the id is taken. The device's name stays the full port name.
std::int32_t MakeDeviceUniqueId(std::string_view fullPortName, int attempt = 0);

// Stops the bridge, waits (a minute at most) for a bridge thread that a stop
// left behind to end, forgets that the missing server was already logged,
// and clears the statistics and the drop counts (and the two hooks below);
// pretty names a stopped server kept stay known, for the next join.
// LeftBehind() is true afterwards only if that thread is still there.
void ResetForTesting();

// How long Stop waits for the bridge thread before it leaves it behind (five
// seconds unless set).
void SetStopWaitForTesting(std::chrono::milliseconds wait);
// Runs on the bridge thread just before it closes its JACK client.
void SetBeforeCloseForTesting(std::function<void()> hook);
// Sees every message of libjack first, on the thread that reports it, or for
// a message of the JACK process thread on the bridge thread a moment later
// (set it before Start).
void SetJackMessageHookForTesting(std::function<void(const char*)> hook);
// While held, the bridge thread takes in no change of the JACK graph or of
// the services (returns once a pass under way has ended); Synchronize waits.
void HoldPassesForTesting(bool hold);
// Waits until a bridge thread Stop left behind has ended (true at once when
// there is none).
bool WaitForLeftBehindBridgeForTesting(std::chrono::milliseconds bound);

// Waits (at most `bound`) until every message handed to the bridge's output
// ports before the call has been written to JACK, and two cycles more have
// run, so the programs connected to those ports have it: the releases a stop
// sends reach them before the ports close. A port that holds its messages
// for a connection nobody made is not waited for (nobody would hear them).
// False at once when no server is joined, and when the server stops or the
// bound passes first.
bool WaitUntilSent(std::chrono::milliseconds bound);

} // namespace Midi::Jack
