/*
 * Turns the bundled JSON tables into validated lists of response curves and fills the two global
 * tables with them. Bytes are parsed strictly, each entry is then checked and given its id, and
 * the finished list replaces a table only when every entry has passed. Failures travel as
 * exceptions up to LoadProfileTable, which logs them and returns false, so start-up goes on with
 * what the table held before. The tables are plain vectors without a lock, so loading must not
 * overlap with reading.
 */
#include "model/Profiles.h"

#include <set>
#include <stdexcept>
#include <unordered_set>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/Log.h"
#include "app/Platform.h"
#include "midi/StringHash.h"

std::vector<Tavrin::VelocityProfile> g_velocityProfiles;
std::vector<Tavrin::VelocityProfile> g_aftertouchProfiles;

namespace Tavrin {

namespace {

// Holds for signed and unsigned integers. A value such as 64.0 or 1e2 is refused although it is
// whole, because the test is on the stored type.
bool IsIntegerValue(const nlohmann::json& value)
{
    // A number written with a fraction or an exponent parses as a float.
    return value.is_number_integer();
}

// The value of an integer JSON number as a signed 64-bit number, saturated
// so that a huge unsigned value still counts as out of range.
std::int64_t IntegerValue(const nlohmann::json& value)
{
    // The parser stores non-negative integers as unsigned, so 64 takes this branch while -1 goes
    // to the last return.
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        return u > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(u);
    }
    return value.get<std::int64_t>();
}

} // namespace

std::string VelocityProfile::SelectionKey() const
{
    // The array form keeps the two parts apart: ("a", "bc") gives ["a","bc"] and ("ab", "c") gives
    // ["ab","c"], where joined text would be the same. The replace handler substitutes invalid
    // UTF-8 instead of throwing. Changing the order or spacing of this text changes the ids
    // derived from it.
    return nlohmann::json::array({category, name})
        .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::vector<VelocityProfile> ParseVelocityProfiles(const nlohmann::json& value)
{
    if (!value.is_array())
        throw std::runtime_error("The velocity profile table must be an array.");

    std::vector<VelocityProfile> result;
    std::set<std::pair<std::string, std::string>> seenKeys;
    std::unordered_set<std::uint64_t> seenIds;

    std::size_t index = 0;
    for (const nlohmann::json& element : value) {
        const std::string prefix = "Velocity profile at index " + std::to_string(index);
        // Must go on throwing: the checks below have no return after a failed test and use the
        // iterators right afterwards. The index in the message counts from 0.
        auto fail = [&prefix](const char* what) { throw std::runtime_error(prefix + what); };

        if (!element.is_object())
            fail(" must include string name, category, and an array of points.");
        const auto name = element.find("name");
        const auto category = element.find("category");
        const auto points = element.find("points");
        if (name == element.end() || !name->is_string() || category == element.end() ||
            !category->is_string() || points == element.end() || !points->is_array())
            fail(" must include string name, category, and an array of points.");

        VelocityProfile profile;
        profile.name = name->get<std::string>();
        profile.category = category->get<std::string>();
        if (profile.name.empty() || profile.category.empty())
            fail(" must have non-empty name and category.");

        // A name may recur in another category; only the pair must be unique. Testing this before
        // the id gives a plain duplicate its own message, since equal pairs also hash alike.
        if (!seenKeys.emplace(profile.category, profile.name).second)
            fail(" has a duplicate name and category.");

        const std::string key = profile.SelectionKey();
        profile.id = StringHash64(key);
        if (!seenIds.insert(profile.id).second)
            fail(" has a profile hash collision.");

        if (points->size() < 2)
            fail(" must contain at least two points.");

        for (const nlohmann::json& point : *points) {
            if (!point.is_object())
                fail(" points must contain integer in and out values.");
            const auto in = point.find("in");
            const auto out = point.find("out");
            if (in == point.end() || out == point.end() || !IsIntegerValue(*in) || !IsIntegerValue(*out))
                fail(" points must contain integer in and out values.");
            const std::int64_t inValue = IntegerValue(*in);
            const std::int64_t outValue = IntegerValue(*out);
            // Tested at 64 bits, before the narrowing below: 300 cast straight to uint8_t would
            // become 44 and pass.
            if (inValue < 0 || inValue > 127 || outValue < 0 || outValue > 127)
                fail(" point values must be between 0 and 127.");
            Modifier::CurvePoint curvePoint;
            curvePoint.in = static_cast<std::uint8_t>(inValue);
            curvePoint.out = static_cast<std::uint8_t>(outValue);
            profile.points.push_back(curvePoint);
        }

        result.push_back(std::move(profile));
        ++index;
    }
    return result;
}

std::vector<VelocityProfile> LoadVelocityProfiles(std::span<const std::uint8_t> bytes)
{
    if (bytes.empty())
        throw std::runtime_error("The bundled velocity profile resource is unavailable.");
    // Strict: no comments, and nothing but white space after the value.
    const nlohmann::json value = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, true, false);
    return ParseVelocityProfiles(value);
}

bool LoadProfileTable(std::span<const std::uint8_t> bytes, std::string_view errorPrefix,
                      std::vector<VelocityProfile>& table)
{
    try {
        // The assignment runs only after the load has returned, so a throw keeps the old entries.
        // Catching std::exception covers both the validation errors and the JSON library's own.
        table = LoadVelocityProfiles(bytes);
        return true;
    } catch (const std::exception& error) {
        Tavrin::LogError(std::string(errorPrefix) + error.what());
        return false;
    }
}

void LoadBundledProfiles()
{
    LoadProfileTable(Platform::LoadResource(Platform::kResourceVelocityProfiles),
                     "Could not load velocity profiles: ", g_velocityProfiles);
    LoadProfileTable(Platform::LoadResource(Platform::kResourceAftertouchProfiles),
                     "Could not load aftertouch profiles: ", g_aftertouchProfiles);
}

namespace Profiles {
void ResetForTesting()
{
    g_velocityProfiles.clear();
    g_aftertouchProfiles.clear();
}
} // namespace Profiles

} // namespace Tavrin
