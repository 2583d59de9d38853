// The main window's frame: Tavrin::RenderUserInterface (declared with the
// host's entry points) runs the frame's fixed steps and draws every window
// in a fixed order. What is declared here is the frame's own small pieces,
// open for tests. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ui/FrameGlobals.h"
#include "ui/ModifierPreviewStage.h"

namespace Tavrin::MainFrame {

// The dock space over the main viewport: the id the layout file addresses.
ImGuiID DockSpaceId();
// The frame's dock step: builds the default layout when there is none, when
// the layout is empty or when the menu asked for it, keeps the default node
// ids, and begins the layout pass over the main viewport's work area less
// one frame height at the bottom (the status bar's strip).
void LayOutDockSpace();

// What a port chain editor is drawn with: its window id suffix, the title
// suffix after the route name, and the chain's stage.
struct PortChainEditorLabels {
    std::string id;
    std::string title;
    ModifierPreviewStage stage = ModifierPreviewStage::InputPort;
};

// `directionWord`: the localised "ports.direction_input" (or "_output"); one
// trailing "." is dropped, else a trailing ideographic full stop when the
// text holds at least its three bytes. `portName`: the port's display name,
// or the localised "ports.missing".
PortChainEditorLabels MakePortChainEditorLabels(bool input, std::uint64_t routeId, std::uint64_t portId,
                                                std::string_view directionWord, std::string_view portName);

// Forgets the frame's one-shot requests, dock ids and timers.
void ResetForTesting();

} // namespace Tavrin::MainFrame
