// The velocity and aftertouch profile tables bundled with the application:
// named response curves a profile-curve modifier copies its points from. A
// profile's id is StringHash64 of its (category, name) key, so saved
// modifiers find the same profile in every run and build.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "model/Modifier.h"

namespace Tavrin {

struct VelocityProfile {
    std::uint64_t id = 0;
    std::string name;
    std::string category;
    std::vector<Modifier::CurvePoint> points;

    // The compact JSON text of [category, name]; its StringHash64 is the id.
    std::string SelectionKey() const;
};

// Parses and validates a table from its bytes; throws std::runtime_error (or
// the JSON library's parse error, itself a runtime error) with a message on
// any failure. An empty span is the unavailable resource.
std::vector<VelocityProfile> LoadVelocityProfiles(std::span<const std::uint8_t> bytes);
// Validates a parsed table; throws std::runtime_error at the first invalid
// entry, so there is never a partial table.
std::vector<VelocityProfile> ParseVelocityProfiles(const nlohmann::json& value);

// Start-up's load of one table: on success replaces the table, on failure
// logs "<errorPrefix><message>" as an error and leaves the table unchanged.
// Returns whether it loaded.
bool LoadProfileTable(std::span<const std::uint8_t> bytes, std::string_view errorPrefix,
                      std::vector<VelocityProfile>& table);
// Loads both bundled tables (resources 118 and 119), each on its own.
void LoadBundledProfiles();

} // namespace Tavrin

// Filled once at start-up, read by the modifier editor (main thread only).
extern std::vector<Tavrin::VelocityProfile> g_velocityProfiles;
extern std::vector<Tavrin::VelocityProfile> g_aftertouchProfiles;

namespace Tavrin::Profiles {
// Empties both tables.
void ResetForTesting();
}
