#pragma once

// The scale table shared by scale modifiers, arpeggiators and the scale
// pickers, and the snapping of notes to a scale.

#include <array>
#include <cstdint>

#include "model/Modifier.h"

namespace Tavrin {

inline constexpr int kNoteScaleCount = 120;

// Row i is scale type i as stored in files: bit k set means the scale holds
// the pitch class k semitones above its root (bit 0 is always set).
extern const std::array<std::uint16_t, kNoteScaleCount> kNoteScalePitchMasks;
// Group and name shown by the scale pickers, parallel to the masks.
extern const std::array<const char*, kNoteScaleCount> kNoteScaleBanks;
extern const std::array<const char*, kNoteScaleCount> kNoteScaleNames;

// The scale as absolute pitch classes (bit p = pitch class p, C = 0): row
// min(scaleIndex, 119) rotated up by root mod 12.
std::uint16_t GetAbsoluteNoteScalePitchMask(std::uint8_t root, std::uint8_t scaleIndex);

// The note moved onto the absolute pitch-class mask by the given mode, 0..127;
// -1 for an empty mask, a note outside 0..127 or no reachable scale note.
// The root only matters to the white-key mode.
int SnapNoteToScale(int note, std::uint16_t absolutePitchMask, std::uint8_t root, ScaleSnappingMode mode);

} // namespace Tavrin
