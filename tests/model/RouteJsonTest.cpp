/*
 * Pins the JSON form of routes, triggers and ports, the numbering of new outputs and the
 * generation of unique ids. Reads go from JSON values through conversion to the model types and
 * writes go the opposite way; the tests check both directions and, in places, the exact text.
 * ReadError turns the library's exceptions into text that is then searched for a fragment. The
 * last group works on process-wide id generators, which it resets after each test so that a seed
 * does not carry over.
 */
#include "model/Route.h"

#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using nlohmann::json;

// 2^64 - 1, the value that clockInputPortId, outputPortId and endpointHash take when the source
// lacks them. It is also what -1 becomes when read as an unsigned 64-bit id.
constexpr std::uint64_t kAllOnes = ~std::uint64_t{0};

// Runs `read` and returns the library error text ("" when it did not throw).
template <typename Read>
std::string ReadError(Read read)
{
    // Other exception types pass through, such as the std::invalid_argument for an unknown
    // processor kind, so a test that expects one must check for it directly.
    try
    {
        read();
    }
    catch (const json::exception& error)
    {
        return error.what();
    }
    return "";
}

// A fragment is enough, because the library puts its own prefix with an exception number before
// the message.
bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

std::set<std::string> MemberNames(const json& j)
{
    std::set<std::string> names;
    for (const auto& [key, value] : j.items())
        names.insert(key);
    return names;
}

TEST(RouteJson, NullAndEmptyObjectGiveTheDefaultRoute)
{
    // The library's value() throws on null, so null has to be handled before a member is read that
    // way.
    for (const json& source : {json(nullptr), json::object()})
    {
        Route route;
        // Changed before the read to prove that from_json overwrites members the source lacks.
        // Calling get<Route>() would start from a new object and could not show this.
        route.name = "changed";
        route.inputs = {1, 2};
        route.outputVoiceIndices[3] = 4;
        from_json(source, route);
        EXPECT_TRUE(route.enabled);
        EXPECT_TRUE(route.modifiersActive);
        EXPECT_EQ(route.name, "My Route");
        EXPECT_EQ(route.clockInputPortId, kAllOnes);
        EXPECT_EQ(route.voiceSplitting, 0);
        EXPECT_TRUE(route.inputs.empty());
        EXPECT_TRUE(route.outputs.empty());
        EXPECT_TRUE(route.mutedInputs.empty());
        EXPECT_TRUE(route.mutedOutputs.empty());
        EXPECT_TRUE(route.triggers.empty());
        EXPECT_TRUE(route.processors.empty());
        EXPECT_TRUE(route.modifiers.empty());
        EXPECT_TRUE(route.inputModifiers.empty());
        EXPECT_TRUE(route.outputModifiers.empty());
        EXPECT_TRUE(route.outputVoiceIndices.empty());
    }
    // Without "uniqueId" every read draws a fresh identity.
    EXPECT_NE(json::object().get<Route>().uniqueId, json::object().get<Route>().uniqueId);
    EXPECT_NE(json(nullptr).get<Port>().uniqueId, json(nullptr).get<Port>().uniqueId);
}

TEST(RouteJson, NonObjectValuesAreRejected)
{
    // The wording comes from value(), so these sources fail at a member lookup, before a member's
    // own type matters.
    const std::pair<json, std::string> cases[] = {
        {json::array({1}), "cannot use value() with array"},
        {json(5), "cannot use value() with number"},
        {json("route"), "cannot use value() with string"},
        {json(true), "cannot use value() with boolean"},
    };
    for (const auto& [source, message] : cases)
    {
        EXPECT_TRUE(Contains(ReadError([&] { (void)source.get<Route>(); }), message)) << source;
        EXPECT_TRUE(Contains(ReadError([&] { (void)source.get<RouteTrigger>(); }), message)) << source;
        EXPECT_TRUE(Contains(ReadError([&] { (void)source.get<Port>(); }), message)) << source;
    }
}

TEST(RouteJson, MemberConversionTable)
{
    struct Case
    {
        const char* source;
        const char* error; // nullptr: reads; else part of the library's message
    };
    // Which sources pass depends on the C++ type of the member. The library converts booleans for
    // small integers such as voiceSplitting but refuses them for unsigned 64-bit ids and for
    // enumerations, hence true reads in one row and is an error for uniqueId, inputs, message and
    // when. A present null is not the same as a missing member: it is converted, and fails. A map
    // entry needs both parts, so [7] fails at index 1.
    const Case cases[] = {
        {R"({"voiceSplitting": 258})", nullptr},
        {R"({"voiceSplitting": true})", nullptr},
        {R"({"voiceSplitting": 2.9})", nullptr},
        {R"({"voiceSplitting": "2"})", "type must be number, but is string"},
        {R"({"voiceSplitting": null})", "type must be number, but is null"},
        {R"({"enabled": 1})", "type must be boolean, but is number"},
        {R"({"name": 3})", "type must be string, but is number"},
        {R"({"uniqueId": true})", "type must be number, but is boolean"},
        {R"({"clockInputPortId": false})", "type must be number, but is boolean"},
        {R"({"inputs": {}})", "type must be array, but is object"},
        {R"({"inputs": [1, "2"]})", "type must be number, but is string"},
        {R"({"inputs": [true]})", "type must be number, but is boolean"},
        {R"({"outputVoiceIndices": {}})", "type must be array, but is object"},
        {R"({"outputVoiceIndices": [7]})", "type must be array, but is number"},
        {R"({"outputVoiceIndices": [[7]]})", "array index 1 is out of range"},
        {R"({"triggers": [{"message": true}]})", "type must be number, but is boolean"},
        {R"({"triggers": [{"when": true}]})", "type must be number, but is boolean"},
        {R"({"triggers": [5]})", "cannot use value() with number"},
        {R"({"modifiers": [{"strength": "1"}]})", "type must be number, but is string"},
        {R"({"processors": [{"kind": 1}]})", "type must be string, but is number"},
        {R"({"inputModifiers": [[1, {}]]})", "type must be array, but is object"},
    };
    for (const Case& c : cases)
    {
        const std::string error = ReadError([&] { (void)json::parse(c.source).get<Route>(); });
        if (c.error == nullptr)
            EXPECT_EQ(error, "") << c.source;
        else
            EXPECT_TRUE(Contains(error, c.error)) << c.source << " gave: " << error;
    }

    // An unknown processor kind is not a JSON library error: file readers
    // must catch it as well.
    EXPECT_THROW((void)json::parse(R"({"processors": [{"kind": "chord"}]})").get<Route>(), std::invalid_argument);

    // Narrowing to a byte keeps the low eight bits, 258 - 256 = 2, and a fraction is cut off, not
    // rounded: 2.9 gives 2.
    EXPECT_EQ(json::parse(R"({"voiceSplitting": 258})").get<Route>().voiceSplitting, 2);
    EXPECT_EQ(json::parse(R"({"voiceSplitting": true})").get<Route>().voiceSplitting, 1);
    EXPECT_EQ(json::parse(R"({"voiceSplitting": 2.9})").get<Route>().voiceSplitting, 2);
    EXPECT_EQ(json::parse(R"({"voiceSplitting": 1e30})").get<Route>().voiceSplitting, 0); // low bits of 10^30
    // 64-bit ids follow the same pattern: -1 wraps to all ones and 3.7 is cut to 3.
    EXPECT_EQ(json::parse(R"({"inputs": [-1, 3.7]})").get<Route>().inputs,
              (std::vector<std::uint64_t>{kAllOnes, 3}));
}

TEST(RouteJson, IdMapsReadAsPairsFirstKeyWins)
{
    // The second pair for 7 is dropped, 300 narrows to 300 - 256 = 44, and an element after the
    // second is ignored.
    const Route route = json::parse(R"({"outputVoiceIndices": [[7, 2], [7, 3], [8, 300, "ignored"]]})").get<Route>();
    EXPECT_EQ(route.outputVoiceIndices.size(), 2u);
    EXPECT_EQ(route.outputVoiceIndices.at(7), 2);
    EXPECT_EQ(route.outputVoiceIndices.at(8), 44);

    Route modified;
    modified.outputModifiers[7] = {Tavrin::Modifier{}, Tavrin::Modifier{}};
    // JSON object keys must be strings, so a map with integer keys is written as an array of [id,
    // value] pairs.
    const json written = json(modified)["outputModifiers"];
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0][0], 7);
    EXPECT_EQ(written[0][1].size(), 2u);
    // An empty map has to come out as [], because {} is refused on reading.
    EXPECT_EQ(json(Route{})["outputVoiceIndices"], json::array());
}

TEST(RouteJson, IdsKeepAllSixtyFourBits)
{
    // The two ids become 2^64 - 1 and 2^64 - 2. A double has only 53 bits of precision, so passing
    // through one would round both to 2^64 and lose the difference.
    const Route route = json::parse(R"({"uniqueId": -1, "clockInputPortId": 18446744073709551614})").get<Route>();
    EXPECT_EQ(route.uniqueId, kAllOnes);
    EXPECT_EQ(route.clockInputPortId, kAllOnes - 1);
    const std::string text = json(route).dump();
    EXPECT_TRUE(Contains(text, R"("uniqueId":18446744073709551615)")) << text;
    EXPECT_TRUE(Contains(text, R"("clockInputPortId":18446744073709551614)")) << text;
}

TEST(RouteJson, TriggerDefaultsAndDataBytes)
{
    const RouteTrigger trigger = json::object().get<RouteTrigger>();
    EXPECT_EQ(trigger.when, RouteTriggerWhen::PresetLoad);
    EXPECT_EQ(trigger.message, RouteTriggerMessage::NoteOn);
    EXPECT_EQ(trigger.outputPortId, kAllOnes);
    EXPECT_EQ(trigger.note, 60);
    EXPECT_EQ(trigger.velocity, 100);
    EXPECT_EQ(trigger.controller, 1);
    EXPECT_EQ(trigger.value, 127);
    EXPECT_EQ(trigger.program, 0);

    // Data bytes keep the low eight bits, 300 - 256 = 44, and true reads as 1. The enumerations
    // are read by number without a check against the known values.
    const RouteTrigger stored = json::parse(R"({"note": 300, "message": 7, "when": 3, "velocity": true})").get<RouteTrigger>();
    EXPECT_EQ(stored.note, 44);
    EXPECT_EQ(stored.velocity, 1);
    // Unknown enumeration values are kept and written back unchanged.
    EXPECT_EQ(json(stored)["message"], 7);
    EXPECT_EQ(json(stored)["when"], 3);
}

TEST(RouteJson, ExactWrittenFormOfTriggerAndPort)
{
    // The library sorts object members by name, so the text is stable. ControlChange appears as
    // the number 1; renumbering the enumeration would change the meaning of stored triggers.
    RouteTrigger trigger;
    trigger.message = RouteTriggerMessage::ControlChange;
    EXPECT_EQ(json(trigger).dump(),
              R"({"controller":1,"message":1,"note":60,"outputPortId":18446744073709551615,)"
              R"("program":0,"value":127,"velocity":100,"when":0})");

    Port port;
    // A fixed id keeps the expected text constant.
    port.uniqueId = 42;
    port.endpointName = "Keys";
    port.endpointId = "coremidi:source:1";
    // Set although it is absent from the expected text, which shows that the hash is not written.
    port.endpointHash = 99;
    port.name = "Keys";
    port.loopbackIndex = -1;
    port.direction = 1;
    port.group = 255;
    port.available = true;
    EXPECT_EQ(json(port).dump(),
              R"({"available":true,"customName":"","direction":1,"enabled":false,)"
              R"("endpointId":"coremidi:source:1","endpointName":"Keys","group":255,)"
              R"("loopbackIndex":-1,"name":"Keys","uniqueId":42})");
}

TEST(RouteJson, PortRoundTripLosesOnlyTheEndpointHash)
{
    Port port;
    port.endpointName = "Synth";
    port.endpointId = "coremidi:loopback:3";
    port.endpointHash = 1234;
    port.name = "Synth";
    port.customName = "Mine";
    port.loopbackIndex = 2;
    port.direction = 2;
    port.group = 4;
    port.available = true;
    port.enabled = true;

    const Port back = json(port).get<Port>();
    EXPECT_EQ(back.endpointHash, kAllOnes);
    // Only the hash is adjusted, so the comparison still holds the other fields to their original
    // values.
    Port expected = port;
    expected.endpointHash = kAllOnes;
    EXPECT_EQ(back, expected);
}

TEST(RouteJson, RouteWritesSixteenMembersAndRoundTrips)
{
    // The members assigned below get values other than their defaults, so one lost in either
    // direction comes back as its default and breaks the comparison.
    Route route;
    route.enabled = false;
    route.voiceSplitting = 9; // unknown modes are kept
    route.modifiersActive = false;
    route.name = "Bass \xE2\x86\x92 Synth";
    route.clockInputPortId = 5;
    route.inputs = {1, 2};
    route.mutedInputs = {2};
    route.outputs = {3, 4, 5};
    route.mutedOutputs = {4};
    route.outputVoiceIndices = {{3, 1}, {4, 2}, {5, 0}};
    route.triggers.resize(2);
    route.triggers[1].program = 12;
    route.processors.resize(1);
    route.processors[0].settings.stepCount = 8;
    route.processors[0].settings.EnsureStepStorage(0);
    route.modifiers.resize(2);
    route.modifiers[1].type = Tavrin::ModifierType::Transpose;
    route.modifiers[1].transpose = -12;
    route.inputModifiers[1] = {Tavrin::Modifier{}};
    route.outputModifiers[3] = {Tavrin::Modifier{}, Tavrin::Modifier{}};
    // An empty chain must keep its map entry, since dropping it would leave the two maps with
    // different sizes.
    route.outputModifiers[4] = {};

    const json written = route;
    EXPECT_EQ(MemberNames(written),
              (std::set<std::string>{"uniqueId", "enabled", "voiceSplitting", "modifiersActive", "name",
                                     "clockInputPortId", "inputs", "outputs", "mutedInputs", "mutedOutputs",
                                     "triggers", "outputVoiceIndices", "processors", "modifiers", "inputModifiers",
                                     "outputModifiers"}));
    EXPECT_EQ(written.get<Route>(), route);
    // Through text as a file holds it.
    EXPECT_EQ(json::parse(written.dump(2)).get<Route>(), route);
}

TEST(RouteJson, PortWritesEveryFieldButTheHash)
{
    // A default Port still writes all ten members; none is left out for holding its default.
    EXPECT_EQ(MemberNames(json(Port{})),
              (std::set<std::string>{"uniqueId", "endpointName", "endpointId", "name", "customName", "loopbackIndex",
                                     "direction", "group", "available", "enabled"}));
}

TEST(AddOutput, GivesTheLowestFreeVoiceIndex)
{
    struct Case
    {
        std::vector<std::uint64_t> outputs;
        std::unordered_map<std::uint64_t, std::uint8_t> indices;
        std::unordered_map<std::uint64_t, std::uint8_t> expected;
    };
    constexpr std::uint64_t a = 10, b = 11, c = 12, p = 99;
    // Numbering starts at 1. The rows agree with an output that has no entry counting as its
    // one-based position: with {a} alone, a stands for 1 and p gets 2; with {a, b} and a at 2, b
    // stands for 2 as well, so 1 is free. An entry of 0 takes no number. The missing entries
    // themselves are not filled in, as the expected maps show.
    const Case cases[] = {
        {{}, {}, {{p, 1}}},
        {{a}, {}, {{p, 2}}},
        {{a, b}, {{b, 1}}, {{b, 1}, {p, 2}}},
        {{a, b}, {{a, 2}}, {{a, 2}, {p, 1}}},
        {{a, b, c}, {{a, 3}, {b, 0}}, {{a, 3}, {b, 0}, {p, 1}}},
        {{a, b}, {{a, 2}, {b, 1}}, {{a, 2}, {b, 1}, {p, 3}}},
        {{a}, {{p, 7}}, {{p, 2}}}, // a stale entry of the new port is replaced
    };
    for (const Case& testCase : cases)
    {
        Tavrin::OutputRouting routing;
        routing.outputs = testCase.outputs;
        routing.outputVoiceIndices = testCase.indices;
        Tavrin::AddOutput(routing, p);
        // The new port goes last in the list even when it receives a lower index than those before
        // it.
        EXPECT_EQ(routing.outputs.back(), p);
        EXPECT_EQ(routing.outputs.size(), testCase.outputs.size() + 1);
        EXPECT_EQ(routing.outputVoiceIndices, testCase.expected) << "outputs " << testCase.outputs.size();
    }
}

TEST(AddOutput, ExistingOutputIsNotAddedTwice)
{
    Tavrin::OutputRouting routing;
    Tavrin::AddOutput(routing, 5);
    Tavrin::AddOutput(routing, 6);
    // The repeated 5 changes neither its position nor its index 1.
    Tavrin::AddOutput(routing, 5);
    EXPECT_EQ(routing.outputs, (std::vector<std::uint64_t>{5, 6}));
    EXPECT_EQ(routing.outputVoiceIndices, (std::unordered_map<std::uint64_t, std::uint8_t>{{5, 1}, {6, 2}}));
}

class IdGenerators : public ::testing::Test
{
  protected:
    // Runs after a failed assertion too, so a fixed seed does not reach later tests.
    void TearDown() override
    {
        Tavrin::ResetUniqueIdGeneratorForTesting();
        Tavrin::ResetModifierUniqueIdGeneratorForTesting();
    }
};

TEST_F(IdGenerators, AreSeparateMt19937_64Streams)
{
    // Equal seeds make the separation visible: a shared engine would hand the second generator the
    // second value instead of the first.
    Tavrin::SeedUniqueIdGeneratorForTesting(1234);
    Tavrin::SeedModifierUniqueIdGeneratorForTesting(1234);
    std::mt19937_64 reference(1234);
    const std::uint64_t first = reference();
    const std::uint64_t second = reference();

    EXPECT_EQ(GenerateUniqueId(), first);
    // Draws of one generator do not move the other.
    EXPECT_EQ(Tavrin::GenerateModifierUniqueId(), first);
    // Default construction draws from the generator of its own kind. Route{} must not touch the
    // modifier stream, or Modifier{} below would get a later value than the second.
    EXPECT_EQ(Route{}.uniqueId, second);
    EXPECT_EQ(Tavrin::Modifier{}.uniqueId, second);

    // Copies keep their id; only default construction draws.
    Tavrin::SeedUniqueIdGeneratorForTesting(1234);
    Route original;
    Route copy = original;
    EXPECT_EQ(copy.uniqueId, first);
    // The original took the first value and the copy took none, so the next draw is the second.
    EXPECT_EQ(GenerateUniqueId(), second);
}

TEST_F(IdGenerators, ConcurrentDrawsNeverRepeat)
{
    constexpr int kThreads = 4;
    constexpr int kDraws = 2000;
    // Sized before the threads start, so the outer vector does not reallocate and each thread
    // appends to a vector of its own without a lock.
    std::vector<std::vector<std::uint64_t>> drawn(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        // t is captured by value because the loop goes on changing it. Even threads use one
        // generator and odd threads the other, so two threads contend for each; an unguarded
        // engine could give both the same value.
        threads.emplace_back([&drawn, t] {
            for (int i = 0; i < kDraws; ++i)
                drawn[t].push_back(t % 2 == 0 ? GenerateUniqueId() : Tavrin::GenerateModifierUniqueId());
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    // All 4 * 2000 = 8000 values must differ. Chance repeats among random 64-bit values are
    // negligible. The test sets no seeds, since equal ones would make both streams yield the same
    // ids.
    std::set<std::uint64_t> unique;
    for (const auto& ids : drawn)
        unique.insert(ids.begin(), ids.end());
    EXPECT_EQ(unique.size(), static_cast<std::size_t>(kThreads * kDraws));
}

TEST_F(IdGenerators, FreshChainIdsRenewEveryModifierAndProcessorAndNothingElse)
{
    // Two route modifiers, two on input 7, one each on outputs 8 and 9 and two processors give
    // eight ids to renew. The port ids, used as map keys and as sourcePortId, must stay as they
    // are.
    Route route;
    route.modifiers.resize(2);
    route.inputModifiers[7].resize(2);
    route.outputModifiers[8].resize(1);
    route.outputModifiers[9].resize(1);
    route.processors.resize(2);
    route.inputs = {7};
    route.outputs = {8, 9};
    route.processors[0].sourcePortId = 7;
    // Copying keeps the ids, so this holds the old ones.
    Route before = route;

    // Seeded only now, because building the chains above already drew modifier ids and would have
    // moved the stream past the reference's start.
    Tavrin::SeedModifierUniqueIdGeneratorForTesting(99);
    std::mt19937_64 reference(99);
    std::set<std::uint64_t> expected;
    for (int i = 0; i < 8; ++i)
        expected.insert(reference());

    Tavrin::AssignFreshChainIds(route);

    // As sets, the ids are compared without regard to the order in which they were assigned, while
    // a repeated or missing id would still leave fewer than eight.
    std::set<std::uint64_t> assigned;
    std::set<std::uint64_t> old;
    const auto collect = [](const Route& r, std::set<std::uint64_t>& ids) {
        for (const auto& m : r.modifiers)
            ids.insert(m.uniqueId);
        for (const auto& [port, chain] : r.inputModifiers)
            for (const auto& m : chain)
                ids.insert(m.uniqueId);
        for (const auto& [port, chain] : r.outputModifiers)
            for (const auto& m : chain)
                ids.insert(m.uniqueId);
        for (const auto& p : r.processors)
            ids.insert(p.uniqueId);
    };
    collect(route, assigned);
    collect(before, old);
    // Eight new ids, all from the modifier generator, none of the old ones.
    EXPECT_EQ(assigned, expected);
    for (std::uint64_t id : old)
        EXPECT_EQ(assigned.count(id), 0u);

    // Everything but the ids stays: put the old ids back and compare.
    route.modifiers[0].uniqueId = before.modifiers[0].uniqueId;
    route.modifiers[1].uniqueId = before.modifiers[1].uniqueId;
    route.inputModifiers[7][0].uniqueId = before.inputModifiers[7][0].uniqueId;
    route.inputModifiers[7][1].uniqueId = before.inputModifiers[7][1].uniqueId;
    route.outputModifiers[8][0].uniqueId = before.outputModifiers[8][0].uniqueId;
    route.outputModifiers[9][0].uniqueId = before.outputModifiers[9][0].uniqueId;
    route.processors[0].uniqueId = before.processors[0].uniqueId;
    route.processors[1].uniqueId = before.processors[1].uniqueId;
    // The ids were restored by position, so equality also requires that each chain kept its length
    // and order.
    EXPECT_EQ(route, before);
}

} // namespace
