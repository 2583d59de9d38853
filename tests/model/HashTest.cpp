/*
 * Checks the hashes of routes, settings and editor state against byte sequences laid out by hand
 * and run through a separate FNV-1a, so a changed field order, width or byte order shows up as a
 * different value. The Hash64 tests fix how single values, strings, vectors and JSON are encoded;
 * the route tests then build on those encodings. Tests on the PersistenceTest fixture work through
 * shared globals such as g_routes, g_editorState and g_internalClockBpm, and their expected bytes
 * hold only if these start at their defaults.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/Hash.h"
#include "model/Route.h"
#include "PersistenceTestSupport.h"

namespace {

// A reference FNV-1a over hand-laid bytes, independent of Hash64.
std::uint64_t ReferenceFnv1a(const std::vector<std::uint8_t>& bytes)
{
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (std::uint8_t b : bytes) {
        // The xor has to come before the multiplication; the other order is FNV-1, which gives
        // different values. The product wraps modulo 2^64, which is defined for unsigned integers.
        h ^= b;
        h *= 0x100000001b3ull;
    }
    return h;
}

// Appends the low width bytes of value, lowest first: 0x1234 with width 2 becomes 34 12. Higher
// bits are dropped without notice, and width must not exceed 8, since a shift by 64 is undefined.
void PutLe(std::vector<std::uint8_t>& bytes, std::uint64_t value, int width)
{
    for (int i = 0; i < width; ++i)
        bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void PutString(std::vector<std::uint8_t>& bytes, const std::string& text)
{
    // The length counts bytes, not characters, and keeps neighbouring strings apart: "ab" then "c"
    // differs from "a" then "bc".
    PutLe(bytes, text.size(), 8);
    bytes.insert(bytes.end(), text.begin(), text.end());
}

using TavrinTest::PersistenceTest;

} // namespace

TEST(Hash64Test, FeedsBytesIntegersStringsAndVectorsLittleEndian)
{
    // Pinned FNV-1a values: the offset basis and "a".
    EXPECT_EQ(Hash64{}.state, 0xcbf29ce484222325ull);
    Hash64 a;
    a.AddByte('a');
    EXPECT_EQ(a.state, 0xaf63dc4c8601ec8cull);

    // The argument's type decides how many bytes are fed, which is why each literal is given an
    // explicit type.
    Hash64 h;
    h.Add(std::uint8_t{0xAB});
    h.Add(true);
    h.Add(std::uint16_t{0x1234});
    h.Add(std::uint64_t{0x0102030405060708ull});
    h.AddString("hé");
    h.AddPodVector({7, ~std::uint64_t{0}});

    std::vector<std::uint8_t> bytes;
    PutLe(bytes, 0xAB, 1);
    PutLe(bytes, 1, 1);
    PutLe(bytes, 0x1234, 2);
    PutLe(bytes, 0x0102030405060708ull, 8);
    PutString(bytes, "hé");
    // A vector is led by its element count, here 2, not by its size of 16 bytes.
    PutLe(bytes, 2, 8);
    PutLe(bytes, 7, 8);
    PutLe(bytes, ~std::uint64_t{0}, 8);
    EXPECT_EQ(h.state, ReferenceFnv1a(bytes));
}

TEST(Hash64Test, JsonIsHashedAsItsCompactSortedText)
{
    Hash64 h;
    h.AddJson(nlohmann::json::parse(R"({ "b": [true, null], "a": 1 })"));
    // Compact text {"a":1,"b":[true,null]} behind its 8-byte length.
    EXPECT_EQ(h.state, 0x2d6554b2e64fe6c7ull);

    Hash64 utf8;
    utf8.AddJson(nlohmann::json("Größe"));
    std::vector<std::uint8_t> bytes;
    PutString(bytes, "\"Größe\"");
    EXPECT_EQ(utf8.state, ReferenceFnv1a(bytes));
}

// A stray invalid byte must not turn a frame into a throw: each one is
// hashed as the replacement character U+FFFD (EF BF BD), so the hash stays
// a stable function of the text.
TEST_F(PersistenceTest, InvalidUtf8HashesAsTheReplacementCharacter)
{
    Hash64 h;
    EXPECT_NO_THROW(h.AddJson(nlohmann::json(std::string("bad \xff\xfe byte"))));
    Hash64 replaced;
    replaced.AddString("\"bad \xEF\xBF\xBD\xEF\xBF\xBD byte\"");
    EXPECT_EQ(h.state, replaced.state);

    // The same inside a route: a modifier (hashed through its JSON) whose
    // script text holds a cut-off character.
    Route route;
    route.modifiers.emplace_back();
    route.modifiers[0].luaScript = "-- \xEF\xBF\xBD";
    g_routes.push_back(route);
    const std::uint64_t withReplacement = HashAllRoutes(false);
    // The script is changed in place so that the modifier keeps its uniqueId, which is part of the
    // hashed JSON; a second modifier could differ by its id alone. The lone C3 opens a two-byte
    // character that never ends and counts as one replacement.
    g_routes[0].modifiers[0].luaScript = std::string("-- \xc3");
    std::uint64_t withInvalid = 0;
    EXPECT_NO_THROW(withInvalid = HashAllRoutes(false));
    EXPECT_EQ(withInvalid, withReplacement);
}

TEST_F(PersistenceTest, EmptyRouteSetHashesThirteenBytes)
{
    std::vector<std::uint8_t> bytes(8, 0);
    PutLe(bytes, 0x0FFF, 2);
    PutLe(bytes, 0, 1);
    PutLe(bytes, 120, 2);
    EXPECT_EQ(HashAllRoutes(false), ReferenceFnv1a(bytes));
    // The fixed number also catches a mistake made both in the hash and in the bytes laid out
    // above.
    EXPECT_EQ(HashAllRoutes(false), 0x7a6df320f8751079ull);
}

TEST_F(PersistenceTest, RouteHashFollowsTheFieldOrder)
{
    Route route;
    route.uniqueId = 0x1122334455667788ull;
    route.enabled = false;
    route.voiceSplitting = 2;
    route.name = "Keys";
    // Inputs stay in the order given, 5 before 3, while the muted inputs below are given as 3, 1
    // and expected as 1, 3.
    route.inputs = {5, 3};
    route.outputs = {9};
    route.mutedInputs = {3, 1};
    route.triggers.push_back(RouteTrigger{});
    route.outputVoiceIndices = {{9, 1}, {4, 2}};

    std::vector<std::uint8_t> b;
    PutLe(b, route.uniqueId, 8);
    PutLe(b, 0, 1); // enabled
    PutLe(b, 2, 1); // voiceSplitting
    PutLe(b, 1, 1); // modifiersActive
    PutString(b, "Keys");
    PutLe(b, ~std::uint64_t{0}, 8); // clockInputPortId
    PutLe(b, 2, 8), PutLe(b, 5, 8), PutLe(b, 3, 8);
    PutLe(b, 1, 8), PutLe(b, 9, 8);
    PutLe(b, 2, 8), PutLe(b, 1, 8), PutLe(b, 3, 8); // muted inputs, sorted
    PutLe(b, 0, 8);                                 // muted outputs
    PutLe(b, 1, 8);                                 // one trigger
    // A default trigger takes 15 bytes: 1 + 1 + 8 on this line and five single bytes on the next.
    PutLe(b, 0, 1), PutLe(b, 0, 1), PutLe(b, ~std::uint64_t{0}, 8);
    PutLe(b, 60, 1), PutLe(b, 100, 1), PutLe(b, 1, 1), PutLe(b, 127, 1), PutLe(b, 0, 1);
    PutLe(b, 2, 8), PutLe(b, 4, 8), PutLe(b, 2, 1), PutLe(b, 9, 8), PutLe(b, 1, 1); // voice indices by key
    // An empty list still adds its 8-byte zero count, so an element cannot move to a neighbouring
    // list without changing the hash.
    PutLe(b, 0, 8); // processors
    PutLe(b, 0, 8); // modifiers
    PutLe(b, 0, 8); // input chains
    PutLe(b, 0, 8); // output chains
    EXPECT_EQ(HashRoute(route), ReferenceFnv1a(b));
}

TEST_F(PersistenceTest, OrderThatCarriesMeaningChangesTheRouteHash)
{
    Route base;
    base.inputs = {1, 2};
    base.outputs = {3, 4};
    base.mutedInputs = {1, 2};
    base.mutedOutputs = {3, 4};
    Tavrin::Modifier first;
    Tavrin::Modifier second;
    // Gives the two modifiers different content, without which swapping them might prove nothing.
    second.transpose = 5;
    base.modifiers = {first, second};
    base.inputModifiers[1] = {first, second};
    const std::uint64_t h = HashRoute(base);

    // Each variant is a fresh copy of base with the same uniqueId, so a changed hash comes from
    // that one swap.
    Route swapped = base;
    std::swap(swapped.inputs[0], swapped.inputs[1]);
    EXPECT_NE(HashRoute(swapped), h);
    swapped = base;
    std::swap(swapped.outputs[0], swapped.outputs[1]);
    EXPECT_NE(HashRoute(swapped), h);
    swapped = base;
    std::swap(swapped.modifiers[0], swapped.modifiers[1]);
    EXPECT_NE(HashRoute(swapped), h);
    swapped = base;
    std::swap(swapped.inputModifiers[1][0], swapped.inputModifiers[1][1]);
    EXPECT_NE(HashRoute(swapped), h);

    // Muted ports act as a set: they are hashed in sorted order, so their sequence must not
    // matter.
    Route reordered = base;
    std::swap(reordered.mutedInputs[0], reordered.mutedInputs[1]);
    std::swap(reordered.mutedOutputs[0], reordered.mutedOutputs[1]);
    EXPECT_EQ(HashRoute(reordered), h);

    // The same map contents inserted in another order (and rehashed).
    Route a = base;
    Route b = base;
    a.outputModifiers.clear();
    b.outputModifiers.clear();
    for (std::uint64_t port = 0; port < 40; ++port)
        a.outputModifiers[port] = {first};
    // More buckets and descending insertion make it likely that the two maps iterate differently,
    // so the hash cannot lean on iteration order.
    b.outputModifiers.rehash(256);
    // Testing before decrementing visits 39 down to 0 and stops there; a port >= 0 test would
    // always hold for an unsigned counter.
    for (std::uint64_t port = 40; port-- > 0;)
        b.outputModifiers[port] = {first};
    EXPECT_EQ(HashRoute(a), HashRoute(b));

    Route first2;
    Route second2;
    g_routes = {first2, second2};
    const std::uint64_t together = HashAllRoutes(false);
    g_routes = {second2, first2};
    EXPECT_NE(HashAllRoutes(false), together);
}

TEST_F(PersistenceTest, ScaleTypeIsNoPartOfTheRouteHashButGlobalsAre)
{
    g_routes.push_back(Route{});
    const std::uint64_t h = HashAllRoutes(false);
    g_editorState.globalScaleType = 7;
    EXPECT_EQ(HashAllRoutes(false), h);
    g_internalClockBpm = 121;
    EXPECT_NE(HashAllRoutes(false), h);
    // The tempo goes back to 120 first, so the last difference comes from the scale root alone.
    g_internalClockBpm = 120;
    g_globalScaleRoot = 3;
    EXPECT_NE(HashAllRoutes(false), h);
}

TEST_F(PersistenceTest, StoredRouteHashesAndUnsavedChanges)
{
    Route kept;
    Route removed;
    g_routes = {kept, removed};
    // Passing true also stores each route's hash in g_routeHashes under its uniqueId; passing
    // false only computes the total.
    g_routesHash = HashAllRoutes(true);
    EXPECT_FALSE(Tavrin::HasUnsavedRouteChanges());
    EXPECT_EQ(g_routeHashes.at(kept.uniqueId), HashRoute(kept));

    // A deleted route keeps its entry; a new one has none until stored.
    g_routes.pop_back();
    Route added;
    g_routes.push_back(added);
    EXPECT_TRUE(Tavrin::HasUnsavedRouteChanges());
    HashAllRoutes(false);
    EXPECT_EQ(g_routeHashes.count(added.uniqueId), 0u);
    EXPECT_EQ(g_routeHashes.count(removed.uniqueId), 1u);

    // A loaded backup counts as unsaved whatever is edited.
    g_routesHash = ~std::uint64_t{0};
    EXPECT_TRUE(Tavrin::HasUnsavedRouteChanges());
}

TEST_F(PersistenceTest, SettingsAndEditorStateHashTheirJson)
{
    Hash64 expected;
    // The JSON text is all that goes into the settings hash, with nothing before or after it.
    expected.AddJson(nlohmann::json(g_settings));
    EXPECT_EQ(HashSettings(), expected.state);
    const std::uint64_t settingsHash = HashSettings();
    g_settings.uiScale = 1.5f;
    EXPECT_NE(HashSettings(), settingsHash);

    const std::uint64_t editorHash = HashEditorState();
    g_editorState.routeStates[42].editorVisible = true;
    EXPECT_NE(HashEditorState(), editorHash);
}
