/*
 * Checks how a Modifier is read from JSON and written back, and which notes a KeyMask lets
 * through. Reading fills absent members with defaults, cuts oversized integers to the low bits of
 * their field, maps type and curveType through tables, and throws on JSON values of the wrong
 * kind. Most tests use the library's get and assignment conversions; from_json is called directly
 * where the target must already hold other values. Written names and number forms matter beyond
 * this format, because the route hash covers a modifier's JSON text.
 */
#include "model/Modifier.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

namespace {

using nlohmann::json;
using Tavrin::CurveType;
using Tavrin::KeyMask;
using Tavrin::Modifier;
using Tavrin::ModifierType;

// Serves as a mask with each bit set and as the largest 64-bit id, a value a double could not hold
// exactly.
constexpr std::uint64_t kAllOnes = ~std::uint64_t{0};

// Returns the message of the JSON exception, or an empty string if the read succeeds. The expected
// fragments are not empty, so a read that wrongly succeeds fails the search too.
std::string ReadError(const json& source)
{
    try
    {
        (void)source.get<Modifier>();
    }
    catch (const json::exception& error)
    {
        return error.what();
    }
    return "";
}

// Compares a modifier with the literal default values. The uniqueId is left out because each
// modifier read without one gets its own.
void ExpectDefaultModifier(const Modifier& m)
{
    EXPECT_EQ(m.number, 1u);
    EXPECT_TRUE(m.active);
    EXPECT_EQ(m.type, ModifierType::Velocity);
    EXPECT_EQ(m.keyMask, KeyMask{});
    // Comparing with KeyMask{} alone would still pass if the defaults changed, so the numbers are
    // spelled out as well.
    EXPECT_EQ(m.keyMask.m0, kAllOnes);
    EXPECT_EQ(m.keyMask.m1, kAllOnes);
    EXPECT_EQ(m.keyMask.min, 21);
    EXPECT_EQ(m.keyMask.max, 108);
    EXPECT_EQ(m.channelMask, 0xFFFF);
    EXPECT_FALSE(m.filterOnly);
    EXPECT_EQ(m.strength, 1.0);
    EXPECT_EQ(m.curveType, CurveType::CompressExpand);
    EXPECT_EQ(m.profileId, 0u);
    EXPECT_EQ(m.curveStrength, 0.0);
    EXPECT_EQ(m.curveWidth, 0.3);
    EXPECT_EQ(m.curveShape, 2.0);
    EXPECT_FALSE(m.curveInvert);
    EXPECT_FALSE(m.curveFlip);
    EXPECT_EQ(m.minInputVelocity, 1);
    EXPECT_EQ(m.maxInputVelocity, 127);
    EXPECT_EQ(m.minOutputVelocity, 1);
    EXPECT_EQ(m.maxOutputVelocity, 127);
    EXPECT_TRUE(m.curvePoints.empty());
    EXPECT_EQ(m.calibrationInterpolation, Modifier::CalibrationInterpolation::ModifiedAkima);
    EXPECT_EQ(m.transpose, 0);
    EXPECT_EQ(m.scaleRoot, 0);
    EXPECT_EQ(m.scaleType, 0);
    EXPECT_FALSE(m.scaleUsesGlobal);
    EXPECT_EQ(m.scaleSnappingMode, Tavrin::ScaleSnappingMode::NearestUp);
    EXPECT_EQ(m.channelOut, 0);
    EXPECT_EQ(m.luaScript, Tavrin::kDefaultModifierLuaScript);
}

TEST(ModifierJson, NullAndEmptyObjectGiveTheDefaults)
{
    // The target starts with other values, so a reader that merely skipped absent members would
    // leave them behind and fail.
    Modifier target;
    target.transpose = 5;
    target.curvePoints = {{1, 2}};
    from_json(json(nullptr), target);
    ExpectDefaultModifier(target);
    target.luaScript.clear();
    from_json(json::object(), target);
    ExpectDefaultModifier(target);

    // Two reads without an id must not share one, while a stored id is kept.
    EXPECT_NE(json::object().get<Modifier>().uniqueId, json::object().get<Modifier>().uniqueId);
    EXPECT_EQ(json::parse(R"({"uniqueId": 77})").get<Modifier>().uniqueId, 77u);
}

TEST(ModifierJson, DefaultScriptText)
{
    const std::string script = Tavrin::kDefaultModifierLuaScript;
    // The script is part of the modifier's JSON, so even one changed byte in this default would
    // alter the written text and the route hash. The first 56 characters are the first line with
    // its line feed.
    EXPECT_EQ(script.size(), 290u);
    EXPECT_EQ(script.substr(0, 56), "function onNoteOn(note, velocity, channel, input_index)\n");
    EXPECT_EQ(script.back(), 'd'); // no line feed after the last "end"
}

TEST(ModifierJson, TypeAndCurveTypeGoThroughTheirTables)
{
    struct Case
    {
        const char* source;
        ModifierType type;
        CurveType curveType;
    };
    // Table lookup compares JSON values: 4.0 equals 4 and gives Lua, while 4.5 or true matches
    // nothing and gives Velocity. For curveType, absent and unmatched differ: a missing member
    // gives CompressExpand, but the array [3] gives Power.
    const Case cases[] = {
        {R"({"type": 9})", ModifierType::Velocity, CurveType::CompressExpand},
        {R"({"type": "lua"})", ModifierType::Velocity, CurveType::CompressExpand},
        {R"({"type": true})", ModifierType::Velocity, CurveType::CompressExpand},
        {R"({"type": null})", ModifierType::Velocity, CurveType::CompressExpand},
        {R"({"type": 4.0})", ModifierType::Lua, CurveType::CompressExpand},
        {R"({"type": 4.5})", ModifierType::Velocity, CurveType::CompressExpand},
        {R"({"type": 6})", ModifierType::ControllerCurve, CurveType::CompressExpand},
        {R"({"type": -1})", ModifierType::Velocity, CurveType::CompressExpand},
        {R"({"curveType": 11})", ModifierType::Velocity, CurveType::Power},
        {R"({"curveType": 10})", ModifierType::Velocity, CurveType::Custom},
        {R"({"curveType": [3]})", ModifierType::Velocity, CurveType::Power},
    };
    for (const Case& c : cases)
    {
        const Modifier m = json::parse(c.source).get<Modifier>();
        EXPECT_EQ(m.type, c.type) << c.source;
        EXPECT_EQ(m.curveType, c.curveType) << c.source;
    }

    // Values outside the tables are written as 0 without an error, so the original number is lost
    // on saving.
    Modifier unknown;
    unknown.type = static_cast<ModifierType>(9);
    unknown.curveType = static_cast<CurveType>(200);
    const json written = unknown;
    EXPECT_EQ(written["type"], 0);
    EXPECT_EQ(written["curveType"], 0);
}

TEST(ModifierJson, IntegersKeepTheirLowBitsWithoutClamping)
{
    // Fractions are cut off first, then the low bits are kept: 250.9 gives 250, 200 becomes 200 -
    // 256 = -56, 300 becomes 300 - 256 = 44, 65537 becomes 1 and -1 becomes 255. Code that uses a
    // loaded modifier therefore cannot assume that its values lie in the musical range.
    const Modifier m = json::parse(R"({"calibrationInterpolation": 7, "transpose": 200, "channelOut": 300,
        "number": true, "channelMask": 65537, "scaleSnappingMode": 9, "scaleType": 250.9,
        "minInputVelocity": -1})").get<Modifier>();
    EXPECT_EQ(static_cast<int>(m.calibrationInterpolation), 7);
    EXPECT_EQ(m.transpose, -56);
    EXPECT_EQ(m.channelOut, 44);
    EXPECT_EQ(m.number, 1u);
    EXPECT_EQ(m.channelMask, 1);
    EXPECT_EQ(static_cast<int>(m.scaleSnappingMode), 9);
    EXPECT_EQ(m.scaleType, 250);
    EXPECT_EQ(m.minInputVelocity, 255);

    // Unlike type and curveType, these two enums have no table, so unknown numbers survive being
    // read and written.
    const json written = m;
    EXPECT_EQ(written["calibrationInterpolation"], 7);
    EXPECT_EQ(written["scaleSnappingMode"], 9);
    EXPECT_EQ(written["transpose"], -56);
}

TEST(ModifierJson, WrongJsonTypesFail)
{
    // Each pair holds a source and a part of the expected message. Booleans are refused by the
    // 64-bit ids, the doubles and these two enums, although number accepts true as 1. An empty
    // array is no substitute for an empty object.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"strength": "1"})", "type must be number, but is string"},
        {R"({"strength": true})", "type must be number, but is boolean"},
        {R"({"active": 0})", "type must be boolean, but is number"},
        {R"({"luaScript": 5})", "type must be string, but is number"},
        {R"({"uniqueId": true})", "type must be number, but is boolean"},
        {R"({"profileId": false})", "type must be number, but is boolean"},
        {R"({"calibrationInterpolation": true})", "type must be number, but is boolean"},
        {R"({"scaleSnappingMode": true})", "type must be number, but is boolean"},
        {R"({"curvePoints": {}})", "type must be array, but is object"},
        {R"({"curvePoints": [[1, 2]]})", "cannot use value() with array"},
        {R"({"keyMask": []})", "cannot use value() with array"},
        {R"({"keyMask": {"m0": true}})", "type must be number, but is boolean"},
        {R"([])", "cannot use value() with array"},
        {R"("modifier")", "cannot use value() with string"},
    };
    for (const auto& [source, message] : cases)
    {
        const std::string error = ReadError(json::parse(source));
        EXPECT_NE(error.find(message), std::string::npos) << source << " gave: " << error;
    }
}

TEST(ModifierJson, KeyMaskAndPointsReadMemberByMember)
{
    // A null point is read as {0, 0} and not skipped, so the points after it keep their index. The
    // out value 300 wraps to 44.
    const Modifier m = json::parse(R"({"keyMask": {"min": 60}, "curvePoints": [{"in": 10}, null, {"out": 300}]})")
                           .get<Modifier>();
    EXPECT_EQ(m.keyMask.m0, kAllOnes);
    EXPECT_EQ(m.keyMask.m1, kAllOnes);
    EXPECT_EQ(m.keyMask.min, 60);
    EXPECT_EQ(m.keyMask.max, 108);
    ASSERT_EQ(m.curvePoints.size(), 3u);
    EXPECT_EQ(m.curvePoints[0], (Modifier::CurvePoint{10, 0}));
    EXPECT_EQ(m.curvePoints[1], (Modifier::CurvePoint{0, 0}));
    EXPECT_EQ(m.curvePoints[2], (Modifier::CurvePoint{0, 44}));
    EXPECT_EQ(json::parse("null").get<KeyMask>(), KeyMask{});
}

TEST(ModifierJson, DefaultWrittenForm)
{
    Modifier m;
    m.uniqueId = 5;
    const json written = m;
    // Comparing whole sets catches an added name as well as a missing one.
    std::set<std::string> names;
    for (const auto& [key, value] : written.items())
        names.insert(key);
    EXPECT_EQ(names, (std::set<std::string>{
                         "uniqueId", "number", "active", "type", "keyMask", "channelMask", "filterOnly", "strength",
                         "curveType", "profileId", "curveStrength", "curveWidth", "curveShape", "curveInvert",
                         "curveFlip", "minInputVelocity", "maxInputVelocity", "minOutputVelocity",
                         "maxOutputVelocity", "curvePoints", "calibrationInterpolation", "transpose", "scaleRoot",
                         "scaleType", "channelOut", "scaleUsesGlobal", "scaleSnappingMode", "luaScript"}));
    // The library sorts object keys by name, which puts max before min whatever order they were
    // written in.
    EXPECT_EQ(written["keyMask"].dump(),
              R"({"m0":18446744073709551615,"m1":18446744073709551615,"max":108,"min":21})");
    // Whole-number doubles must stay floats: 1.0 is printed as "1.0" and an integer as "1", and
    // the hash would tell the two apart.
    EXPECT_TRUE(written["strength"].is_number_float());
    EXPECT_TRUE(written["curveStrength"].is_number_float());
    EXPECT_EQ(written["curveType"], 7);
    EXPECT_EQ(written["calibrationInterpolation"], 3);
}

TEST(ModifierJson, RoundTrip)
{
    // The members set here all differ from their defaults, so one that is lost in writing or
    // reading cannot be hidden by its fallback.
    Modifier m;
    m.number = 3;
    m.active = false;
    m.type = ModifierType::Lua;
    m.keyMask = {0x1234, 0x8000000000000000ull, 0, 127};
    m.channelMask = 0x00F0;
    m.filterOnly = true;
    m.strength = 0.25;
    m.curveType = CurveType::Custom;
    m.profileId = kAllOnes;
    m.curveStrength = -3.5;
    m.curveWidth = 0.05;
    m.curveShape = 6.0;
    m.curveInvert = true;
    m.curveFlip = true;
    m.minInputVelocity = 0;
    // Out-of-range and reversed limits are kept as they are; reading neither clamps 200 to 127 nor
    // swaps 20 and 10.
    m.maxInputVelocity = 200;
    m.minOutputVelocity = 20;
    m.maxOutputVelocity = 10;
    m.curvePoints = {{1, 1}, {64, 100}, {127, 127}};
    m.calibrationInterpolation = Modifier::CalibrationInterpolation::Step;
    m.transpose = -128;
    m.scaleRoot = 11;
    m.scaleType = 119;
    m.scaleUsesGlobal = true;
    m.scaleSnappingMode = Tavrin::ScaleSnappingMode::AlwaysDown;
    m.channelOut = 15;
    m.luaScript = "-- \xC3\xA9\nreturn";
    EXPECT_EQ(json::parse(json(m).dump(2)).get<Modifier>(), m);
}

TEST(KeyMask, PassesByRangeAndBits)
{
    const KeyMask all{kAllOnes, kAllOnes, 0, 127};
    // The counter is an int because a std::uint8_t would wrap from 255 to 0 and the loop would
    // never end.
    for (int note = 0; note < 256; ++note)
        EXPECT_EQ(all.Passes(static_cast<std::uint8_t>(note)), note <= 127) << note;

    // A minimum above the maximum lets nothing through; it is not taken as a range that wraps
    // around.
    const KeyMask inverted{kAllOnes, kAllOnes, 100, 20};
    for (int note = 0; note < 128; ++note)
        EXPECT_FALSE(inverted.Passes(static_cast<std::uint8_t>(note)));

    // Both default bounds are inclusive.
    const KeyMask piano;
    EXPECT_FALSE(piano.Passes(20));
    EXPECT_TRUE(piano.Passes(21));
    EXPECT_TRUE(piano.Passes(108));
    EXPECT_FALSE(piano.Passes(109));

    // m0 holds the bits of notes 0 to 63 and m1 those from 64 on, so bit 3 of m1 stands for note
    // 64 + 3 = 67. Note 200 lies within the range 0 to 255 but still fails, since a note must pass
    // both the range and the bits.
    const KeyMask bits{std::uint64_t{1} << 60, std::uint64_t{1} << 3, 0, 255};
    EXPECT_TRUE(bits.Passes(60));
    EXPECT_FALSE(bits.Passes(61));
    EXPECT_TRUE(bits.Passes(67));
    EXPECT_FALSE(bits.Passes(64));
    EXPECT_FALSE(bits.Passes(200));
}

} // namespace
