/*
 * Checks that JSON tables of velocity profiles load into the expected profiles and that a bad
 * table is refused with an exact message. Small helpers assemble JSON text, view it as bytes and
 * pass it to the loader, which throws on failure; ErrorOf turns that throw into text so that one
 * list of cases can cover the messages. The fixture-based tests work one level up, where a failure
 * becomes a false result and a log line, and finally compare the bundled tables with their own
 * JSON.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

#include "PersistenceTestSupport.h"
#include "midi/StringHash.h"
#include "model/Profiles.h"

namespace {

using TavrinTest::DrainLogMessages;

// The span only borrows the string's storage, so the string must outlive it. A temporary argument
// lives to the end of the full expression, which covers a loader call written around it.
std::span<const std::uint8_t> Bytes(const std::string& text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::vector<Tavrin::VelocityProfile> Load(const std::string& text)
{
    return Tavrin::LoadVelocityProfiles(Bytes(text));
}

// Catches std::runtime_error only. The JSON library's exceptions do not derive from it, so
// malformed JSON escapes and fails the test instead of being compared as a message.
std::string ErrorOf(const std::string& text)
{
    try {
        Load(text);
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "no error";
}

const std::string kTwoPoints = R"([{"in": 0, "out": 0}, {"in": 127, "out": 127}])";

// Pastes category and name between quotes without escaping, so they must already be valid inside a
// JSON string. The points argument is inserted as raw JSON, which lets a test pass an empty list
// or wrong types.
std::string Profile(const std::string& category, const std::string& name, const std::string& points = kTwoPoints)
{
    return R"({"category": ")" + category + R"(", "name": ")" + name + R"(", "points": )" + points + "}";
}

using ProfilesTest = TavrinTest::PersistenceTest;

} // namespace

TEST(VelocityProfileTest, SelectionKeyAndId)
{
    Tavrin::VelocityProfile profile;
    profile.category = "Piano";
    profile.name = "Soft";
    EXPECT_EQ(profile.SelectionKey(), R"(["Piano","Soft"])");
    // The key is compact JSON without spaces: two brackets, 7 bytes for the quoted Piano, a comma
    // and 6 bytes for the quoted Soft make 16.
    EXPECT_EQ(profile.SelectionKey().size(), 16u);

    // Quote and backslash gain a backslash, the tab and byte 01 become escapes, and the two UTF-8
    // bytes at the end pass through as they are. Because the id is a hash of this text, another
    // escaping style would change ids.
    profile.category = "Quote\"Back\\slash";
    profile.name = std::string("tab\t\x01\xc3\xa9");
    EXPECT_EQ(profile.SelectionKey(), "[\"Quote\\\"Back\\\\slash\",\"tab\\t\\u0001\xc3\xa9\"]");

    const auto table = Load("[" + Profile("Piano", "Soft") + "]");
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table[0].id, StringHash64(std::string_view(R"(["Piano","Soft"])")));
    EXPECT_EQ(table[0].points, (std::vector<Tavrin::Modifier::CurvePoint>{{0, 0}, {127, 127}}));
}

TEST(VelocityProfileTest, ValidTables)
{
    EXPECT_TRUE(Load("[]").empty());
    // The key holds the category as well, so an equal name in two categories is no duplicate and
    // gives a different id.
    const auto table = Load("[" + Profile("A", "Same") + ", " + Profile("B", "Same") + "]");
    ASSERT_EQ(table.size(), 2u);
    EXPECT_NE(table[0].id, table[1].id);
    // Other members are ignored; points keep file order, unsorted.
    const auto extra = Load(R"([{"name": "N", "category": "C", "extra": [1], "points":
        [{"in": 100, "out": 5, "x": "y"}, {"in": 10, "out": 120}]}])");
    EXPECT_EQ(extra.at(0).points, (std::vector<Tavrin::Modifier::CurvePoint>{{100, 5}, {10, 120}}));
}

TEST(VelocityProfileTest, EveryErrorHasItsMessage)
{
    const std::string p = "Velocity profile at index ";
    // The rows also fix the order of checks: an entry with an empty category and no points is
    // reported for the category. 64.0 counts as a float and fails the integer check, whereas
    // 18446744073709551615 passes as an integer and fails the range check. Indexes are zero-based,
    // so the third entry, which repeats the first, is index 2.
    struct Case {
        std::string table;
        std::string message;
    } cases[] = {
        {"", "The bundled velocity profile resource is unavailable."},
        {R"({"name": "x"})", "The velocity profile table must be an array."},
        {"[" + Profile("A", "a") + ", 5]", p + "1 must include string name, category, and an array of points."},
        {R"([{"name": "x", "category": "c", "points": {}}])",
         p + "0 must include string name, category, and an array of points."},
        {"[" + Profile("A", "") + "]", p + "0 must have non-empty name and category."},
        {"[" + Profile("", "n", "[]") + "]", p + "0 must have non-empty name and category."},
        {"[" + Profile("A", "a") + "," + Profile("B", "b") + "," + Profile("A", "a") + "]",
         p + "2 has a duplicate name and category."},
        {"[" + Profile("A", "a") + "," + Profile("B", "b") + "," + Profile("C", "c") + "," +
             Profile("D", "d", R"([{"in": 1, "out": 1}])") + "]",
         p + "3 must contain at least two points."},
        {"[" + Profile("A", "a", R"([{"in": 64.0, "out": 1}, {"in": 1, "out": 1}])") + "]",
         p + "0 points must contain integer in and out values."},
        {"[" + Profile("A", "a", R"([{"in": 1, "out": 1}, {"in": 1}])") + "]",
         p + "0 points must contain integer in and out values."},
        {"[" + Profile("A", "a", R"([{"in": 1, "out": 1}, 3])") + "]",
         p + "0 points must contain integer in and out values."},
        {"[" + Profile("A", "a", R"([{"in": 128, "out": 1}, {"in": 1, "out": 1}])") + "]",
         p + "0 point values must be between 0 and 127."},
        {"[" + Profile("A", "a", R"([{"in": 1, "out": -1}, {"in": 1, "out": 1}])") + "]",
         p + "0 point values must be between 0 and 127."},
        {"[" + Profile("A", "a", R"([{"in": 1, "out": 18446744073709551615}, {"in": 1, "out": 1}])") + "]",
         p + "0 point values must be between 0 and 127."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ErrorOf(c.table), c.message) << c.table;

    // Strict JSON: comments, trailing commas and trailing text are errors.
    for (const char* bad : {"[] // note", "[1,]", "[] x"})
        EXPECT_THROW(Load(bad), nlohmann::json::parse_error) << bad;
}

TEST_F(ProfilesTest, StartUpLoadLogsOneLinePerFailedTable)
{
    std::vector<Tavrin::VelocityProfile> velocity;
    std::vector<Tavrin::VelocityProfile> aftertouch;
    // One default entry makes a cleared table distinguishable from an untouched one.
    aftertouch.push_back({});
    EXPECT_TRUE(Tavrin::LoadProfileTable(Bytes("[" + Profile("A", "a") + "]"), "Could not load velocity profiles: ",
                                         velocity));
    EXPECT_FALSE(Tavrin::LoadProfileTable(Bytes(R"({})"), "Could not load aftertouch profiles: ", aftertouch));
    EXPECT_EQ(velocity.size(), 1u);
    EXPECT_EQ(aftertouch.size(), 1u); // left as it was
    // The line is the caller's prefix followed by the exception message. The message says velocity
    // even for the aftertouch table, and the successful load before it logged nothing.
    EXPECT_EQ(DrainLogMessages(), std::vector<std::string>{
                                      "Could not load aftertouch profiles: The velocity profile table must be an array."});
    // An empty span counts as a missing resource. The single line expected next also shows that
    // draining removed the earlier one.
    EXPECT_FALSE(Tavrin::LoadProfileTable({}, "Could not load velocity profiles: ", velocity));
    EXPECT_EQ(DrainLogMessages(),
              std::vector<std::string>{
                  "Could not load velocity profiles: The bundled velocity profile resource is unavailable."});
}

TEST_F(ProfilesTest, BundledTablesAreValid)
{
    // The repository's own tables, as the build places them beside the tests.
    Tavrin::Platform::ResetForTesting();
    Tavrin::LoadBundledProfiles();
    EXPECT_TRUE(DrainLogMessages().empty());
    // Every element of each bundled file became one profile, in file order.
    const auto elements = [](std::uint32_t id) {
        // Parses the raw resource without the profile loader, which gives an independent count and
        // order to compare with.
        const auto bytes = Tavrin::Platform::LoadResource(id);
        return nlohmann::json::parse(bytes.begin(), bytes.end());
    };
    const nlohmann::json velocity = elements(Tavrin::Platform::kResourceVelocityProfiles);
    const nlohmann::json aftertouch = elements(Tavrin::Platform::kResourceAftertouchProfiles);
    // Fatal on a mismatch, because the loops below index both sides with the same i.
    ASSERT_EQ(g_velocityProfiles.size(), velocity.size());
    ASSERT_EQ(g_aftertouchProfiles.size(), aftertouch.size());
    // Two empty tables would satisfy the equalities above; these minimums rule that out.
    EXPECT_GE(g_velocityProfiles.size(), 5u);
    EXPECT_GE(g_aftertouchProfiles.size(), 3u);
    for (std::size_t i = 0; i < velocity.size(); ++i) {
        EXPECT_EQ(g_velocityProfiles[i].name, velocity[i].at("name").get<std::string>()) << i;
        EXPECT_EQ(g_velocityProfiles[i].points.size(), velocity[i].at("points").size()) << i;
    }
    for (std::size_t i = 0; i < aftertouch.size(); ++i)
        EXPECT_EQ(g_aftertouchProfiles[i].name, aftertouch[i].at("name").get<std::string>()) << i;
    bool hasLinear = false;
    for (const auto& profile : g_velocityProfiles)
        hasLinear = hasLinear || (profile.category == "Basic" && profile.name == "Linear");
    EXPECT_TRUE(hasLinear);
    Tavrin::Platform::ResetForTesting();
}
