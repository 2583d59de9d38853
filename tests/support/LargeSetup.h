// A large user set-up for the interface under load: 128 routes with three
// modifiers each (a velocity curve, a controller or aftertouch curve and a
// Lua script), 8 arpeggiators, 32 loopback pairs and 64 device ports (32
// sources, 32 destinations), with every tool window open, one route's
// configuration window, one modifier editor with its preview and one
// arpeggiator editor.
//
// The set-up is files in an application-data folder, so the benchmark, the
// soak test and the screenshot tour start the program the same way: start-up
// reads "settings.json", "config.json" and "editor.json" and the first tick
// loads the start-up route set "Large". The device ports' ids are those of
// in-process devices with fixed unique ids (AddDevices), so a run inside a
// test process finds them available; the real program lists them as
// unavailable.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "midi/MidiServices.h"
#include "model/EditorState.h"
#include "model/Route.h"
#include "model/Settings.h"

namespace TavrinTest::LargeSetup {

inline constexpr int kRouteCount = 128;
inline constexpr int kArpeggiatorCount = 8;
inline constexpr int kLoopbackCount = 32;
inline constexpr int kDeviceSourceCount = 32;
inline constexpr int kDeviceDestinationCount = 32;
inline constexpr const char* kRouteSetName = "Large";

// The route whose configuration window is open, the route whose own chain
// editor and preview are open, and the route whose first arpeggiator has its
// editor open (indices into Routes()).
inline constexpr int kConfiguredRoute = 0;
inline constexpr int kEditedChainRoute = 1;
inline constexpr int kArpeggiatorRoute = 2;

// The ports the routes use, as start-up's port scan names them: device
// sources and destinations first, then the loopback inputs and outputs.
std::vector<Port> Ports();
// The 128 routes over Ports(). Ids are fixed, so "editor.json" can name them.
std::vector<Route> Routes();
// The settings: 32 loopbacks, the start-up route set, no update check and no
// welcome dialog.
Tavrin::Settings Settings();
// Every tool window and the per-route windows named above visible.
EditorState EditorStateWithEveryWindow(const std::vector<Route>& routes);

// Writes "settings.json", "config.json", "editor.json" and the route set
// "presets/Large.routes.json" into `appDir` (created when missing). False
// when a file could not be written.
bool WriteFiles(const std::filesystem::path& appDir);
bool WriteFiles(const std::filesystem::path& appDir, const Tavrin::Settings& settings, const EditorState& editor);

// In-process devices whose ports match Ports(); add them before start-up.
struct Devices {
    std::vector<MidiServices::EndpointRef> sources;
    std::vector<MidiServices::EndpointRef> destinations;
};
Devices AddDevices();

// Plays into the devices: `count` messages (notes on and off, controllers,
// aftertouch, a sustain pedal now and then) spread over the sources, chosen
// from `step` so consecutive calls keep notes balanced.
void Play(const Devices& devices, std::uint64_t step, int count);

} // namespace TavrinTest::LargeSetup
