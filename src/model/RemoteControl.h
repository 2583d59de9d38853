// Remote control: program changes that load route-set presets and controller
// "macros" that feed values to the Lua scripts; kept in
// "remote-control.json" and live in g_remoteControlConfig.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

// A program change on an input port that loads a route-set preset.
struct RemoteControlMapping {
    std::uint64_t inputPortId = ~std::uint64_t{0};
    // Program number, 0 to 127.
    std::int32_t programIndex = 0;
    std::string presetName;

    bool operator==(const RemoteControlMapping&) const = default;
};

// A controller routed to a script macro slot (the slot is the position in
// the list, 0 to 31).
struct RemoteControlMacro {
    std::uint64_t inputPortId = ~std::uint64_t{0};
    // Controller number, 0 to 127.
    std::int32_t ccNumber = 0;
    // Last value of the slot, 0 to 127; kept across runs.
    std::int32_t value = 0;

    bool operator==(const RemoteControlMacro&) const = default;
};

struct RemoteControlConfig {
    std::vector<RemoteControlMapping> mappings;
    std::vector<RemoteControlMacro> macros;

    bool operator==(const RemoteControlConfig&) const = default;
};

void to_json(nlohmann::json& j, const RemoteControlMapping& value);
void from_json(const nlohmann::json& j, RemoteControlMapping& value);
void to_json(nlohmann::json& j, const RemoteControlMacro& value);
void from_json(const nlohmann::json& j, RemoteControlMacro& value);
void to_json(nlohmann::json& j, const RemoteControlConfig& value);
void from_json(const nlohmann::json& j, RemoteControlConfig& value);

inline constexpr std::size_t kRemoteMacroSlotCount = 32;

// The live configuration (main thread).
extern RemoteControlConfig g_remoteControlConfig;
// The macro slots as the MIDI worker sees them, element by element atomic:
// the controller number (-1 = empty slot) and the input port id (-1).
extern std::array<std::atomic<std::int32_t>, kRemoteMacroSlotCount> g_remoteMacroCCNumbers;
extern std::array<std::atomic<std::uint64_t>, kRemoteMacroSlotCount> g_remoteMacroPortIds;

// Copies the macro list into the 32 slot tables; slots past the list are
// emptied (-1, -1).
void PublishRemoteControlMacros();

namespace RemoteControl {
// Empties the configuration and zeroes the slot tables.
void ResetForTesting();
}
