// The program's MIDI session and the identity of every port it knows.
//
// `Midi::Init` opens a client with one MIDI 2.0 input port and one output
// port; `Midi::Shutdown` closes them. `Midi::RefreshPorts` scans the system's
// sources and destinations and the program's loopback endpoints into `Port`
// records and merges them into `g_ports`: ports are never removed, custom
// names and enabled flags survive, a re-plugged device keeps its id. A source
// found under another endpoint than at the scan before gets a new
// incarnation (Port::incarnation); the scan publishes the list to the worker
// before `Midi::UpdateConnections` connects to it.
//
// Port ids are hashes of text keys and are stored in the user's files, so the
// keys below must never change:
//   source / destination   "coremidi:source:<unique id>" / "coremidi:destination:<unique id>"
//   loopback slot k        "coremidi:loopback:<k + 1>"
//   on-screen keyboard     "tavrin:onscreen-keyboard-input"
// port id   = StringHash64(key + ":0:" + direction digit)   (1 input, 2 output)
// source id = StringHash64(key)                             (carried by every received message)
// The on-screen keyboard's port id is the fixed -2.
//
// Main thread, except the notification handler (a service thread; it only
// sets `g_portsInvalidated`).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "midi/MidiServices.h"
#include "model/Route.h"

// The system's MIDI setup or the loopback endpoints changed: the tick clears
// it, then calls Midi::RefreshPorts and Midi::UpdateConnections.
extern std::atomic<bool> g_portsInvalidated;

namespace Midi
{

inline constexpr const char* kVirtualKeyboardInputEndpointId = "tavrin:onscreen-keyboard-input";
inline constexpr std::uint64_t kVirtualKeyboardPortId = ~std::uint64_t{1}; // -2
inline constexpr const char* kDefaultEndpointName = "MIDI Endpoint";

extern MidiServices::ClientRef g_client;
extern MidiServices::PortRef g_inputPort;
extern MidiServices::PortRef g_outputPort;
// Set by Shutdown, cleared by Init: received lists and notifications are
// ignored while it is set.
extern std::atomic<bool> g_shuttingDown;
// Whether a scan logs the ports it finds for the first time.
extern bool g_announceNewPorts;
// Endpoint key -> system source or destination of the last scan.
extern std::unordered_map<std::string, MidiServices::EndpointRef> g_endpoints;

// 0 on success; 1 after a fatal, already logged failure.
int Init();
void Shutdown();
void RefreshPorts();
// Tells the services which device destinations the output port sends to: the
// enabled ones, also those away now (a bridge to another sound server
// connects those alone, and connects one that comes back only when it is
// still wanted). Part of UpdateConnections.
void DeclareEnabledDestinations();

// "coremidi:" + kind + ":" + the endpoint's unique id (or its reference read
// as a signed number when the id cannot be read).
std::string MakeEndpointId(std::string_view kind, MidiServices::EndpointRef endpoint);
std::uint64_t MakePortId(std::string_view endpointKey, std::uint8_t direction);
// Display name, else name, else "MIDI Endpoint".
std::string GetEndpointName(MidiServices::EndpointRef endpoint);
// A string property up to its first zero byte; empty when it cannot be read.
std::string GetEndpointStringProperty(MidiServices::ObjectRef object, MidiServices::Property property);

// Forgets the session (closing it first when open), the endpoints, the
// connections, the loopback slots, the remembered unavailable ports, the last
// incarnation and the flags. Tests only.
void ResetForTesting();

} // namespace Midi

// The on-screen keyboard's input port (id -2, always enabled and available).
Port MakeVirtualKeyboardInputPort();
// customName, else the localised keyboard name for the keyboard port, else name.
std::string GetPortDisplayName(const Port& port);
// How log lines name a port. The program's own (a loopback, the on-screen
// keyboard) by its display name; a device by its endpoint name, which no
// other program can take over (a JACK port's full name), with the display
// name beside it where that differs: "synth:in (Keys)".
std::string GetPortLogName(const Port& port);
