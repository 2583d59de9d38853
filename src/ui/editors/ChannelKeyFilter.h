// The channel and key filters of modifiers and arpeggiators: sixteen round
// channel buttons that a drag paints on or off, and the same with the key-set
// editor below them. Main thread only, inside a frame.
#pragma once

#include <cstdint>

#include "model/Modifier.h"

// Edits the 16-bit channel mask (bit i = channel i + 1) in place inside a
// content group `id` headed "Active Channels". A press flips the channel
// under the mouse; sliding over further buttons while held gives them the
// same state.
void DrawChannelSelectorArea(std::uint16_t& channelMask, const char* id);

// The channel buttons, then a content group `keyGroupId` headed "Note
// Range" with the key-set editor in key-number view, its range knobs and the
// keyboard lighting the notes of route `routeId`.
void DrawChannelAndKeyMaskArea(std::uint16_t& channelMask, Tavrin::KeyMask& keyMask, std::uint64_t routeId,
                               const char* channelGroupId, const char* keyGroupId);

namespace ChannelKeyFilter {

// The interface-scale sizes of the channel buttons.
struct ChannelButtonMetrics {
    float diameter = 0.0f; // d = 32 s
    float spacing = 0.0f;  // 6 s
};
ChannelButtonMetrics CurrentChannelButtonMetrics();

// Whether the sixteen buttons fit one row in `availableWidth`.
bool ChannelButtonsFitOneRow(float availableWidth);

} // namespace ChannelKeyFilter
