/*
 * Pins how arpeggiator settings, their controller lanes and the processor that holds them are read
 * from JSON and written back. Reading happens in stages that the tests take one by one: the type
 * of each member is checked, the number is narrowed to its field, the result is bounded, and
 * finally the step lanes are extended to a common length. Wrong types throw, while numbers out of
 * range are corrected without an error. Several expected values make sense only with the narrowing
 * in mind, for example 300 read as 44 in an 8-bit field. The round-trip tests then require that
 * writing and reading give an equal object.
 */
#include "model/Processor.h"

#include <set>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace {

using nlohmann::json;
using Tavrin::ArpeggiatorCcLane;
using Tavrin::ArpeggiatorMode;
using Tavrin::ArpeggiatorSettings;
using Tavrin::Processor;

// Goes through the library's conversion, so the bounding and the lane filling are included in the
// result. Errors in the text or in a member's type leave as exceptions.
ArpeggiatorSettings ReadSettings(const char* source)
{
    return json::parse(source).get<ArpeggiatorSettings>();
}

// Gives the text of the exception, or an empty string when the conversion succeeds. An unexpected
// success therefore fails a later search for a message. T has to be named by the caller, since it
// does not appear in the arguments.
template <typename T>
std::string ReadError(const json& source)
{
    try
    {
        (void)source.get<T>();
    }
    catch (const std::exception& error)
    {
        return error.what();
    }
    return "";
}

// Every step lane has the same length.
std::size_t LaneLength(const ArpeggiatorSettings& s)
{
    // Covers the fourteen lanes with one value per step. Controller lanes are left out because
    // their length is steps times subdivisions.
    const std::size_t lengths[] = {
        s.stepOffsets.size(),           s.stepMuted.size(),
        s.stepTies.size(),              s.stepVelocityOffsets.size(),
        s.stepPitchRandomnessMin.size(), s.stepPitchRandomnessMax.size(),
        s.stepVelocityRandomnessMin.size(), s.stepVelocityRandomnessMax.size(),
        s.stepGateLength.size(),        s.stepGateRandomnessMin.size(),
        s.stepGateRandomnessMax.size(), s.stepTimingOffsetsMs.size(),
        s.stepTimingRandomnessMinMs.size(), s.stepTimingRandomnessMaxMs.size(),
    };
    // EXPECT lets the loop go on after a mismatch, so every lane that differs from the first is
    // reported.
    for (std::size_t length : lengths)
        EXPECT_EQ(length, lengths[0]);
    return lengths[0];
}

TEST(StepRates, TableAndNormalisedIndex)
{
    // Settings store an index into this table, so moving an entry would change the meaning of
    // saved files. These fixed entries guard the order.
    EXPECT_EQ(Tavrin::kArpeggiatorStepRates[4].clockUnits, 24);
    EXPECT_STREQ(Tavrin::kArpeggiatorStepRates[13].label, "1/64 Triplet");
    EXPECT_EQ(Tavrin::kArpeggiatorStepRates[19].clockUnits, 9);
    // Index 13 is replaced by 6, and anything above 19, the last index in use, becomes 19. The
    // other indexes tested stay as they are.
    const std::pair<int, int> cases[] = {{0, 0}, {6, 6}, {7, 7}, {12, 12}, {13, 6}, {14, 14}, {19, 19}, {20, 19}, {25, 19}, {255, 19}};
    for (const auto& [stored, normalised] : cases)
        EXPECT_EQ(Tavrin::NormalizeArpeggiatorStepRateIndex(static_cast<std::uint8_t>(stored)), normalised) << stored;
}

TEST(ArpeggiatorSettingsJson, EmptyObjectGivesTheDefaults)
{
    const ArpeggiatorSettings s = ReadSettings("{}");
    // This comparison would still hold if a default changed on both sides, so the literal values
    // below pin the defaults themselves.
    EXPECT_EQ(s, ArpeggiatorSettings{});
    EXPECT_EQ(s.stepCount, 4u);
    EXPECT_EQ(s.stepRateIndex, 4);
    EXPECT_EQ(s.stepOffsets, (std::vector<std::int8_t>{0, 4, 7, 12}));
    EXPECT_EQ(s.stepGateLength, (std::vector<std::uint8_t>{100, 100, 100, 100}));
    EXPECT_EQ(s.legatoDelayMs, 30);
    EXPECT_EQ(s.mode, ArpeggiatorMode::Up);
    EXPECT_TRUE(s.ccLanes.empty());
    // All lanes start with four elements, matching the default step count.
    EXPECT_EQ(LaneLength(s), 4u);
}

TEST(ArpeggiatorSettingsJson, StrictReadersFailOnNullAndWrongTypes)
{
    // Pairs each input with a part of the library's message. Null is refused where a number or an
    // object is expected, and elements inside arrays are checked as well.
    const std::pair<json, const char*> settingsCases[] = {
        {json(nullptr), "cannot use value() with null"},
        {json::array(), "cannot use value() with array"},
        {json::parse(R"({"mode": 1})"), "type must be string, but is number"},
        {json::parse(R"({"stepCount": null})"), "type must be number, but is null"},
        {json::parse(R"({"scaleMode": 1})"), "type must be boolean, but is number"},
        {json::parse(R"({"stepOffsets": 3})"), "type must be array, but is number"},
        {json::parse(R"({"stepGateLength": ["x"]})"), "type must be number, but is string"},
        {json::parse(R"({"ccLanes": [null]})"), "cannot use value() with null"},
        {json::parse(R"({"ccLanes": [{"values": {}}]})"), "type must be array, but is object"},
        {json::parse(R"({"keyMask": 3})"), "cannot use value() with number"},
    };
    for (const auto& [source, message] : settingsCases)
    {
        const std::string error = ReadError<ArpeggiatorSettings>(source);
        // Only a part of the text is searched for, because the library puts an error number and
        // other details around it.
        EXPECT_NE(error.find(message), std::string::npos) << source << " gave: " << error;
    }
    // A key mask keeps the lenient rule: null is the default mask.
    EXPECT_EQ(ReadSettings(R"({"keyMask": null})").keyMask, Tavrin::KeyMask{});
}

TEST(ArpeggiatorSettingsJson, ScalarsAreBounded)
{
    // Pairs an input with its own check, so that each case can look at different fields.
    struct Case
    {
        const char* source;
        // A plain function pointer is enough because the lambdas below capture nothing.
        void (*check)(const ArpeggiatorSettings&);
    };
    // Narrowing comes before bounding. For swingPercent, 300 becomes 44 in eight bits and is then
    // within range, whereas 150 fits and is cut to 100. For globalDelayMs, 40000 becomes -25536 in
    // sixteen bits and is then raised to -500. Fractions are cut towards zero, so 499.9 gives 499.
    // Mode names are case-sensitive, and an unknown one gives Up.
    const Case cases[] = {
        {R"({"stepRateIndex": 13})", [](const ArpeggiatorSettings& s) { EXPECT_EQ(s.stepRateIndex, 6); }},
        {R"({"stepRateIndex": 7})", [](const ArpeggiatorSettings& s) { EXPECT_EQ(s.stepRateIndex, 7); }},
        {R"({"stepRateIndex": 25})", [](const ArpeggiatorSettings& s) { EXPECT_EQ(s.stepRateIndex, 19); }},
        {R"({"stepCount": 0})", [](const ArpeggiatorSettings& s) { EXPECT_EQ(s.stepCount, 1u); }},
        {R"({"mode": "Down"})", [](const ArpeggiatorSettings& s) { EXPECT_EQ(s.mode, ArpeggiatorMode::Up); }},
        {R"({"mode": "down"})", [](const ArpeggiatorSettings& s) { EXPECT_EQ(s.mode, ArpeggiatorMode::Down); }},
        {R"({"mode": "chord"})", [](const ArpeggiatorSettings& s) { EXPECT_EQ(s.mode, ArpeggiatorMode::Chord); }},
        {R"({"velocityHumanizeMinOffset": 50, "velocityHumanizeMaxOffset": -20})",
         [](const ArpeggiatorSettings& s) {
             // A reversed pair is swapped, not refused: 50 and -20 become -20 and 50.
             EXPECT_EQ(s.velocityHumanizeMinOffset, -20);
             EXPECT_EQ(s.velocityHumanizeMaxOffset, 50);
         }},
        {R"({"velocityHumanizeMinOffset": -500, "velocityHumanizeMaxOffset": 300})",
         [](const ArpeggiatorSettings& s) {
             // The bounds are symmetric, so -128 cannot occur although eight bits could hold it.
             EXPECT_EQ(s.velocityHumanizeMinOffset, -127);
             EXPECT_EQ(s.velocityHumanizeMaxOffset, 127);
         }},
        {R"({"timingHumanizeMinMs": -100})", [](const ArpeggiatorSettings& s) { EXPECT_EQ(s.timingHumanizeMinMs, -30); }},
        {R"({"timingHumanizeMinMs": 20, "timingHumanizeMaxMs": 90})",
         [](const ArpeggiatorSettings& s) {
             EXPECT_EQ(s.timingHumanizeMinMs, 20);
             // Each end is bounded on its own: 90 is cut to 30 while 20 stays.
             EXPECT_EQ(s.timingHumanizeMaxMs, 30);
         }},
        {R"({"globalDelayMs": 40000})", [](const ArpeggiatorSettings& s) { EXPECT_EQ(s.globalDelayMs, -500); }},
        {R"({"globalDelayMs": 499.9})", [](const ArpeggiatorSettings& s) { EXPECT_EQ(s.globalDelayMs, 499); }},
        {R"({"legatoDelayMs": -5})", [](const ArpeggiatorSettings& s) { EXPECT_EQ(s.legatoDelayMs, 0); }},
        {R"({"legatoDelayMs": 250})", [](const ArpeggiatorSettings& s) { EXPECT_EQ(s.legatoDelayMs, 100); }},
        {R"({"swingPercent": 300})", [](const ArpeggiatorSettings& s) { EXPECT_EQ(s.swingPercent, 44); }},
        {R"({"swingPercent": 150})", [](const ArpeggiatorSettings& s) { EXPECT_EQ(s.swingPercent, 100); }},
        {R"({"octaveRepeats": -9})", [](const ArpeggiatorSettings& s) { EXPECT_EQ(s.octaveRepeats, -4); }},
        {R"({"scaleRoot": 12, "scaleType": 200, "scaleSnappingMode": 7})",
         [](const ArpeggiatorSettings& s) {
             // Each of the three values is cut to its highest allowed one: 12 to 11, 200 to 119,
             // and 7 to the last snapping mode.
             EXPECT_EQ(s.scaleRoot, 11);
             EXPECT_EQ(s.scaleType, 119);
             EXPECT_EQ(s.scaleSnappingMode, Tavrin::ScaleSnappingMode::AlwaysDown);
         }},
        {R"({"scaleSnappingMode": true, "channelMask": 65536})",
         [](const ArpeggiatorSettings& s) {
             // A boolean is accepted as a number here, so true reads as 1. 65536 needs seventeen
             // bits and leaves 0 in the sixteen-bit mask.
             EXPECT_EQ(s.scaleSnappingMode, Tavrin::ScaleSnappingMode::NearestDown);
             EXPECT_EQ(s.channelMask, 0);
         }},
    };
    for (const Case& c : cases)
    {
        // Adds the input to each failure message, since the expectations sit in lambdas and their
        // line alone would not show which source was read.
        SCOPED_TRACE(c.source);
        c.check(ReadSettings(c.source));
    }
}

TEST(ArpeggiatorSettingsJson, StepCountGrowsButNeverShrinksLanes)
{
    const ArpeggiatorSettings eight = ReadSettings(R"({"stepCount": 8})");
    EXPECT_EQ(LaneLength(eight), 8u);
    // The first four elements keep their defaults and the new ones get the lane's fill value: 0
    // for offsets, 100 for gate lengths.
    EXPECT_EQ(eight.stepOffsets, (std::vector<std::int8_t>{0, 4, 7, 12, 0, 0, 0, 0}));
    EXPECT_EQ(eight.stepGateLength, std::vector<std::uint8_t>(8, 100));

    const ArpeggiatorSettings two = ReadSettings(R"({"stepCount": 2})");
    EXPECT_EQ(two.stepCount, 2u);
    // Only the count drops to 2. The values of steps 3 and 4 stay stored and are there again when
    // the count is raised.
    EXPECT_EQ(LaneLength(two), 4u);

    // Lanes of different lengths in the file are brought to the longest.
    const ArpeggiatorSettings ragged = ReadSettings(R"({"stepTies": [0, 0, 0, 0, 0, 1]})");
    EXPECT_EQ(LaneLength(ragged), 6u);
    // The gate lane was not in the file, yet it grows to six elements because the ties have six;
    // the new element holds 100.
    EXPECT_EQ(ragged.stepGateLength[5], 100);
}

TEST(ArpeggiatorSettingsJson, HugeStepCountsAreCutToTheEditorMaximum)
{
    // 4000000000 fits in 32 unsigned bits, and -1 wraps to 4294967295. Both are then cut to the
    // maximum, so a file cannot ask for lanes of that size.
    for (const char* source : {R"({"stepCount": 4000000000})", R"({"stepCount": -1})", R"({"stepCount": 2147483647})",
                               R"({"stepCount": 1e300})"})
    {
        const ArpeggiatorSettings s = ReadSettings(source);
        if (std::string(source).find("1e300") != std::string::npos)
            EXPECT_EQ(s.stepCount, 1u) << source; // 10^300 keeps no low bits: 0 reads as 1
        else
            EXPECT_EQ(s.stepCount, Tavrin::kMaxArpeggiatorStepCount) << source;
        // For the count of 1 the lanes keep their default length of four, so the length is checked
        // against the limit and not against the count.
        EXPECT_LE(LaneLength(s), Tavrin::kMaxArpeggiatorStepCount) << source;
    }

    ArpeggiatorSettings inMemory;
    // No reader has cut this count, so EnsureStepStorage has to apply the limit itself before it
    // sizes the lanes.
    inMemory.stepCount = 0xFFFFFFFFu;
    inMemory.EnsureStepStorage(~std::uint64_t{0});
    EXPECT_EQ(LaneLength(inMemory), Tavrin::kMaxArpeggiatorStepCount);
}

TEST(ArpeggiatorSettingsJson, StepLanesAreBoundedPerElement)
{
    const ArpeggiatorSettings s = ReadSettings(R"({
        "stepPitchRandomnessMin": [20, -20, 5, 0], "stepPitchRandomnessMax": [-20, 20, 3, 0],
        "stepVelocityRandomnessMin": [-128, 0, 0, 0], "stepVelocityRandomnessMax": [-128, 0, 0, 0],
        "stepGateRandomnessMin": [110, 0, 0, 0], "stepGateRandomnessMax": [-110, 0, 0, 0],
        "stepTimingRandomnessMinMs": [-101, 0, 0, 0], "stepTimingRandomnessMaxMs": [0, 0, 0, 0],
        "stepGateLength": [150, 100, 0, 255], "stepTies": [3, 2, 1, 0],
        "stepTimingOffsetsMs": [-300, 300, 50, 0],
        "stepOffsets": [200, -100, 0, 0], "stepMuted": [9, 0, 0, 0], "stepVelocityOffsets": [-128, 0, 0, 0]})");
    // The ends are bounded to -12 and 12 and then put in order for each step: 20 and -20 become 12
    // and -12 and are swapped, and 5 with 3 becomes 3 with 5.
    EXPECT_EQ(s.stepPitchRandomnessMin, (std::vector<std::int8_t>{-12, -12, 3, 0}));
    EXPECT_EQ(s.stepPitchRandomnessMax, (std::vector<std::int8_t>{12, 12, 5, 0}));
    EXPECT_EQ(s.stepVelocityRandomnessMin[0], -127);
    // Both ends were -128 and both come out as -127, so the maximum is raised as well as the
    // minimum.
    EXPECT_EQ(s.stepVelocityRandomnessMax[0], -127);
    EXPECT_EQ(s.stepGateRandomnessMin[0], -100);
    EXPECT_EQ(s.stepGateRandomnessMax[0], 100);
    EXPECT_EQ(s.stepTimingRandomnessMinMs[0], -100);
    // Gate lengths are cut to 100. The stored 0 is within range and is not replaced by the
    // default.
    EXPECT_EQ(s.stepGateLength, (std::vector<std::uint8_t>{100, 100, 0, 100}));
    EXPECT_EQ(s.stepTies, (std::vector<std::uint8_t>{2, 2, 1, 0}));
    // The lane holds sixteen-bit values, so -300 and 300 arrive whole and are then cut to -100 and
    // 100.
    EXPECT_EQ(s.stepTimingOffsetsMs, (std::vector<std::int16_t>{-100, 100, 50, 0}));
    // Not bounded, only narrowed to their element type.
    EXPECT_EQ(s.stepOffsets, (std::vector<std::int8_t>{-56, -100, 0, 0}));
    EXPECT_EQ(s.stepMuted[0], 9);
    EXPECT_EQ(s.stepVelocityOffsets[0], -128);
}

TEST(ArpeggiatorSettingsJson, ControllerLanes)
{
    // The fields are controller, channel, subdivisions and values. Controller numbers are bounded
    // before they are narrowed, so -3 gives 0 and 300 gives 127, whereas subdivisions are narrowed
    // first. The values list stays empty here, because a lane read alone does not know the step
    // count.
    const std::pair<const char*, ArpeggiatorCcLane> laneCases[] = {
        {R"({})", ArpeggiatorCcLane{1, 0, 3, {}}},
        {R"({"subdivisions": 0})", ArpeggiatorCcLane{1, 0, 1, {}}},
        {R"({"subdivisions": 12})", ArpeggiatorCcLane{1, 0, 8, {}}},
        {R"({"subdivisions": 256})", ArpeggiatorCcLane{1, 0, 1, {}}}, // 8-bit value 0
        {R"({"channel": 20})", ArpeggiatorCcLane{1, 15, 3, {}}},
        {R"({"controller": -3})", ArpeggiatorCcLane{0, 0, 3, {}}},
        {R"({"controller": 300})", ArpeggiatorCcLane{127, 0, 3, {}}},
        {R"({"values": [200, 5, true]})", ArpeggiatorCcLane{1, 0, 3, {127, 5, 1}}},
    };
    for (const auto& [source, expected] : laneCases)
        EXPECT_EQ(json::parse(source).get<ArpeggiatorCcLane>(), expected) << source;
    EXPECT_NE(ReadError<ArpeggiatorCcLane>(json(nullptr)).find("cannot use value() with null"), std::string::npos);

    json nine = json::object();
    nine["ccLanes"] = json::array();
    // Gives each lane its own controller number, to show which ones survive the limit.
    for (int i = 0; i < 9; ++i)
        nine["ccLanes"].push_back({{"controller", i}});
    const ArpeggiatorSettings s = nine.get<ArpeggiatorSettings>();
    ASSERT_EQ(s.ccLanes.size(), 8u);
    // The first eight lanes are kept and the ninth, with controller 8, is dropped.
    EXPECT_EQ(s.ccLanes[7].controller, 7);
    // Each lane is filled to 4 steps x 3 subdivisions with the default value.
    EXPECT_EQ(s.ccLanes[0].values, std::vector<std::uint8_t>(12, 64));
}

TEST(ArpeggiatorSettingsJson, ControllerLaneValuesCountAsSteps)
{
    const ArpeggiatorSettings s =
        ReadSettings(R"({"stepCount": 4, "ccLanes": [{"subdivisions": 2, "values": [1,2,3,4,5,6,7,8,9,10]}]})");
    EXPECT_EQ(s.stepCount, 4u);
    // Ten values at two per step cover five steps, so the step lanes grow to five while the step
    // count stays at 4. No controller value is cut off.
    EXPECT_EQ(LaneLength(s), 5u);
    EXPECT_EQ(s.ccLanes[0].values.size(), 10u);

    const ArpeggiatorSettings odd =
        ReadSettings(R"({"ccLanes": [{"subdivisions": 3, "values": [1,2,3,4,5,6,7,8,9,10,11,12,13]}]})");
    EXPECT_EQ(LaneLength(odd), 5u); // 13 values over 3 per step, rounded up
    // The lane is completed to 5 steps times 3 subdivisions, so the two missing places at the end
    // are filled with 64.
    EXPECT_EQ(odd.ccLanes[0].values.size(), 15u);
    EXPECT_EQ(odd.ccLanes[0].values[14], 64);
}

TEST(ArpeggiatorSettingsJson, WrittenForm)
{
    ArpeggiatorSettings s;
    s.stepRateIndex = 13;
    // Value 5 is cast in to see what the writer does with a mode it has no name for; it falls back
    // to "up".
    s.mode = static_cast<ArpeggiatorMode>(5);
    s.stepCount = 2; // steps beyond the count are still written
    const json written = s;
    // Counts all members, so adding or removing one has to be matched here.
    EXPECT_EQ(written.size(), 33u);
    EXPECT_EQ(written["stepRateIndex"], 6);
    // The index is corrected only in the written copy; the object itself keeps 13.
    EXPECT_EQ(s.stepRateIndex, 13);
    EXPECT_EQ(written["mode"], "up");
    EXPECT_EQ(written["stepOffsets"], json::parse("[0, 4, 7, 12]"));
    // All 64 bits are set. The value has to be written as an unsigned number, since a signed one
    // would appear as -1.
    EXPECT_EQ(written["keyMask"]["m0"], ~std::uint64_t{0});

    s.mode = ArpeggiatorMode::Chord;
    EXPECT_EQ(json(s)["mode"], "chord");
    s.mode = ArpeggiatorMode::Down;
    EXPECT_EQ(json(s)["mode"], "down");
}

TEST(ArpeggiatorSettingsJson, RoundTrip)
{
    // Most fields are moved away from their defaults, since a field that was never written would
    // otherwise come back equal by chance. The values also stay within the reader's bounds,
    // because a corrected value would break the comparison.
    ArpeggiatorSettings s;
    s.keyMask.min = 0;
    s.channelMask = 0x0003;
    s.stepCount = 6;
    s.stepRateIndex = 16;
    s.globalDelayMs = -250;
    s.legatoDelayMs = 12;
    s.swingPercent = 55;
    s.velocityHumanizeMinOffset = -10;
    s.velocityHumanizeMaxOffset = 10;
    s.timingHumanizeMinMs = -5;
    s.timingHumanizeMaxMs = 7;
    s.mode = ArpeggiatorMode::Down;
    s.octaveRepeats = -2;
    s.scaleMode = true;
    s.scaleUsesGlobal = true;
    s.scaleRoot = 9;
    s.scaleType = 11;
    s.scaleSnappingMode = Tavrin::ScaleSnappingMode::WhiteKeys;
    s.ccLanes.push_back({74, 2, 2, {}});
    // Has to come before the element writes below: step 5 is beyond the four default elements, and
    // the controller lane is still empty. Afterwards the step lanes hold 6 elements and the
    // controller lane 6 times 2 = 12.
    s.EnsureStepStorage(0);
    s.stepTies[1] = 1;
    s.stepPitchRandomnessMin[2] = -3;
    s.stepTimingOffsetsMs[5] = -40;
    // The fill value is 64, so a stored 0 shows that existing values are not replaced when the
    // settings are read.
    s.ccLanes[0].values[3] = 0;
    // Goes through text and not just the JSON object, so number formatting and parsing are covered
    // too.
    EXPECT_EQ(json::parse(json(s).dump(2)).get<ArpeggiatorSettings>(), s);
}

TEST(ProcessorJson, KindAndDefaults)
{
    const Processor fromEmpty = json::object().get<Processor>();
    // With no port in the file the id has all bits set.
    EXPECT_EQ(fromEmpty.sourcePortId, ~std::uint64_t{0});
    EXPECT_TRUE(fromEmpty.active);
    EXPECT_EQ(fromEmpty.settings, ArpeggiatorSettings{});
    // An absent uniqueId gets a new value on each read, so two processors read from the same text
    // do not share one.
    EXPECT_NE(fromEmpty.uniqueId, json::object().get<Processor>().uniqueId);

    const Processor withKind =
        json::parse(R"({"kind": "arpeggiator", "uniqueId": 9, "sourcePortId": 3, "active": false})").get<Processor>();
    EXPECT_EQ(withKind.uniqueId, 9u);
    EXPECT_EQ(withKind.sourcePortId, 3u);
    EXPECT_FALSE(withKind.active);

    try
    {
        (void)json::parse(R"({"kind": "chord"})").get<Processor>();
        // Reached only when the conversion did not throw. FAIL records the failure and returns
        // from the test; it throws nothing that the handler below could catch.
        FAIL() << "an unknown kind must be refused";
    }
    catch (const std::invalid_argument& error)
    {
        EXPECT_STREQ(error.what(), "Unsupported processor kind");
    }
    // The kind is compared with its case, and an unknown one is an error. An unknown arpeggiator
    // mode, by contrast, falls back to a default.
    EXPECT_THROW((void)json::parse(R"({"kind": "Arpeggiator"})").get<Processor>(), std::invalid_argument);

    // An absent member takes its default, but one that is present with the wrong type is refused.
    // That includes null settings, and a boolean given as the port id, although other number
    // fields accept booleans.
    const std::pair<json, const char*> failures[] = {
        {json(nullptr), "cannot use value() with null"},
        {json::array(), "cannot use value() with array"},
        {json::parse(R"({"kind": 5})"), "type must be string, but is number"},
        {json::parse(R"({"settings": null})"), "cannot use value() with null"},
        {json::parse(R"({"active": "yes"})"), "type must be boolean, but is string"},
        {json::parse(R"({"sourcePortId": true})"), "type must be number, but is boolean"},
    };
    for (const auto& [source, message] : failures)
    {
        const std::string error = ReadError<Processor>(source);
        EXPECT_NE(error.find(message), std::string::npos) << source << " gave: " << error;
    }
}

TEST(ProcessorJson, WrittenFormAndRoundTrip)
{
    Processor p;
    p.uniqueId = 11;
    p.sourcePortId = 22;
    p.active = false;
    // The count is below the four stored steps, so the final comparison also depends on the reader
    // leaving the longer lanes alone.
    p.settings.stepCount = 3;
    const json written = p;
    std::set<std::string> names;
    for (const auto& [key, value] : written.items())
        names.insert(key);
    // Comparing whole sets finds extra members as well as missing ones, and the order in the file
    // does not matter.
    EXPECT_EQ(names, (std::set<std::string>{"active", "kind", "settings", "sourcePortId", "uniqueId"}));
    EXPECT_EQ(written["kind"], "arpeggiator");
    // The ids are compared too, so a written uniqueId must be taken from the file and not replaced
    // by a new one.
    EXPECT_EQ(json::parse(written.dump()).get<Processor>(), p);
}

} // namespace
