// The processors section of a route's configuration window (its body is
// declared in RouteSections.h): the tempo text, the clock and source lists
// it offers, and its shared filters. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <imgui.h>

#include "model/Route.h"
#include "ui/FilteredPopup.h"

// The tempo as the beat light's hover text shows it: on the internal clock
// (`external` false) `internalBpm` when it lies within 20..300; on an
// external clock, once a tempo was measured, 60000 / the beat length (0 ms
// counting as 1 ms) rounded half up and limited to 1..999; otherwise
// "-- bpm.".
std::string FormatRouteTempo(bool external, std::uint16_t internalBpm, bool tempoMeasured,
                             std::uint64_t beatLengthMs);

// Appends one row per id of `portIds` that no row of `items` carries yet:
// the port's display name (or "Missing port" for an id g_ports does not
// know), the glyph drawn apart in `colour`.
void AppendRoutePortItems(std::vector<FilteredPopupItem>& items, const std::vector<std::uint64_t>& portIds,
                          const char* glyph, const ImVec4& colour);

// The rows of a processor's source list: "None" (-1), the route's inputs,
// then its outputs, each port once.
std::vector<FilteredPopupItem> ProcessorSourceItems(const Route& route);

// A row with `firstRowLabel` (-1), then every available, enabled port of
// g_ports that can be an input.
std::vector<FilteredPopupItem> InputPortItems(const char* firstRowLabel);

// The rows of the clock list: the internal clock (-1), then every
// available, enabled input of g_ports (not only the route's).
std::vector<FilteredPopupItem> ClockInputItems();

// The processor the add popup appends: a new id, active, default settings,
// taking the notes of the route's first input, else of its first output,
// else of nothing (-1).
Tavrin::Processor NewRouteProcessor(const Route& route);

namespace RouteProcessorsSection {
// The three filters back to empty.
void ResetForTesting();
} // namespace RouteProcessorsSection
