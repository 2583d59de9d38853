#pragma once

// Processor and arpeggiator-settings records. A processor is a note
// processor of a route; the only kind is the arpeggiator. Unlike the other
// records, the readers here bound every value to its range, so the engine
// and the editor can rely on the settings of any file.

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/Modifier.h"

namespace Tavrin {

// One row of the step-rate table: its label and its length in clock units
// (96 per quarter note).
struct ArpeggiatorStepRate
{
    const char* label;
    std::uint16_t clockUnits;
};

inline constexpr std::array<ArpeggiatorStepRate, 20> kArpeggiatorStepRates{{
    {"1/1", 384},
    {"1/2", 192},
    {"1/4", 96},
    {"1/8", 48},
    {"1/16", 24},
    {"1/32", 12},
    {"1/64", 6},
    {"1/128", 3},
    {"1/2 Triplet", 128},
    {"1/4 Triplet", 64},
    {"1/8 Triplet", 32},
    {"1/16 Triplet", 16},
    {"1/32 Triplet", 8},
    {"1/64 Triplet", 4},
    {"1/2 Dotted", 288},
    {"1/4 Dotted", 144},
    {"1/8 Dotted", 72},
    {"1/16 Dotted", 36},
    {"1/32 Dotted", 18},
    {"1/64 Dotted", 9},
}};

// Every use of a step rate goes through this: 1/128 (row 7) is kept, indices
// past the table take its last row, and any other row shorter than 6 clock
// units (the 1/64 triplet) plays as 1/64.
constexpr std::uint8_t NormalizeArpeggiatorStepRateIndex(std::uint8_t index)
{
    if (index == 7)
        return 7;
    const std::uint8_t row = std::min<std::uint8_t>(index, 19);
    return kArpeggiatorStepRates[row].clockUnits < 6 ? 6 : row;
}

inline constexpr std::uint8_t kDefaultArpeggiatorCcSubdivisions = 3;
inline constexpr std::uint8_t kDefaultArpeggiatorCcValue = 64;
inline constexpr std::size_t kMaxArpeggiatorCcLanes = 8;
// The most steps a pattern can have; files asking for more are cut to it so
// that no file can make the step storage grow without limit.
inline constexpr std::uint32_t kMaxArpeggiatorStepCount = 128;

enum class ArpeggiatorMode : std::uint8_t
{
    Up = 0,
    Down = 1,
    Chord = 2,
};

struct ArpeggiatorCcLane
{
    std::uint8_t controller = 1;
    std::uint8_t channel = 0;
    std::uint8_t subdivisions = kDefaultArpeggiatorCcSubdivisions;
    // `subdivisions` values per step, step after step; a missing value
    // counts as kDefaultArpeggiatorCcValue.
    std::vector<std::uint8_t> values;

    // Implemented by the arpeggiator step engine.
    double ValueAt(std::uint32_t stepCount, std::uint32_t step, double fraction) const;
    void SetSubdivisions(std::uint32_t stepCount, std::uint8_t subdivisions);

    bool operator==(const ArpeggiatorCcLane&) const = default;
};

struct ArpeggiatorSettings
{
    KeyMask keyMask;
    std::uint16_t channelMask = 0xFFFF;
    std::uint32_t stepCount = 4;
    std::uint8_t stepRateIndex = 4; // 1/16
    std::int16_t globalDelayMs = 0;
    std::uint8_t legatoDelayMs = 30;
    std::uint8_t swingPercent = 0;
    std::int8_t velocityHumanizeMinOffset = 0;
    std::int8_t velocityHumanizeMaxOffset = 0;
    std::int8_t timingHumanizeMinMs = 0;
    std::int8_t timingHumanizeMaxMs = 0;
    ArpeggiatorMode mode = ArpeggiatorMode::Up;
    std::int8_t octaveRepeats = 0;
    bool scaleMode = false;
    bool scaleUsesGlobal = false;
    std::uint8_t scaleRoot = 0;
    std::uint8_t scaleType = 0;
    ScaleSnappingMode scaleSnappingMode = ScaleSnappingMode::NearestUp;

    // The fourteen step lanes, one element per step; after reading they all
    // have the same length, at least stepCount.
    std::vector<std::int8_t> stepOffsets{0, 4, 7, 12};
    std::vector<std::uint8_t> stepMuted{0, 0, 0, 0};
    std::vector<std::uint8_t> stepTies{0, 0, 0, 0}; // 0 none, 1 tie, 2 legato
    std::vector<std::int8_t> stepVelocityOffsets{0, 0, 0, 0};
    std::vector<std::int8_t> stepPitchRandomnessMin{0, 0, 0, 0};
    std::vector<std::int8_t> stepPitchRandomnessMax{0, 0, 0, 0};
    std::vector<std::int8_t> stepVelocityRandomnessMin{0, 0, 0, 0};
    std::vector<std::int8_t> stepVelocityRandomnessMax{0, 0, 0, 0};
    std::vector<std::uint8_t> stepGateLength{100, 100, 100, 100};
    std::vector<std::int8_t> stepGateRandomnessMin{0, 0, 0, 0};
    std::vector<std::int8_t> stepGateRandomnessMax{0, 0, 0, 0};
    std::vector<std::int16_t> stepTimingOffsetsMs{0, 0, 0, 0};
    std::vector<std::int8_t> stepTimingRandomnessMinMs{0, 0, 0, 0};
    std::vector<std::int8_t> stepTimingRandomnessMaxMs{0, 0, 0, 0};

    std::vector<ArpeggiatorCcLane> ccLanes; // at most kMaxArpeggiatorCcLanes

    // Grows every step lane to a common length L (the largest of the request,
    // stepCount, every lane's length and every controller lane's steps) and
    // every controller lane to L x subdivisions values. Never shortens.
    // Requests and step counts above kMaxArpeggiatorStepCount count as it.
    void EnsureStepStorage(std::uint64_t stepCount);

    // The note test of the arpeggiator runtime: implemented by the engine.
    bool MatchesNote(std::uint8_t note, std::uint8_t channel) const;

    bool operator==(const ArpeggiatorSettings&) const = default;
};

struct Processor
{
    std::uint64_t uniqueId = GenerateModifierUniqueId();
    std::uint64_t sourcePortId = ~std::uint64_t{0}; // -1 = captures nothing
    bool active = true;
    ArpeggiatorSettings settings;

    bool operator==(const Processor&) const = default;
};

// Written as its word ("up", "down", "chord"; a value without a word as
// "up"); read from a string, where any other word reads as up.
void to_json(nlohmann::json& j, const ArpeggiatorMode& mode);
void from_json(const nlohmann::json& j, ArpeggiatorMode& mode);
void to_json(nlohmann::json& j, const ArpeggiatorCcLane& lane);
void from_json(const nlohmann::json& j, ArpeggiatorCcLane& lane);
void to_json(nlohmann::json& j, const ArpeggiatorSettings& settings);
void from_json(const nlohmann::json& j, ArpeggiatorSettings& settings);
// Throws std::invalid_argument("Unsupported processor kind") for a kind other
// than "arpeggiator"; every other failure is the JSON library's exception.
void to_json(nlohmann::json& j, const Processor& processor);
void from_json(const nlohmann::json& j, Processor& processor);

} // namespace Tavrin
