/*
 * Checks the calculations behind the path drawn through a route, with no window or frame involved:
 * the glow left after activity, whether each side has a port that can carry anything, and whether
 * the path has room to be drawn. Each test walks a table of cases and hands the inputs straight to
 * the function under test. The liveness cases share one fixed port list and differ in the route's
 * flags, mutes and anchors.
 */
#include <gtest/gtest.h>

#include "ui/routing/RoutePath.h"

namespace {

constexpr std::uint64_t kIn = 1, kOut = 2, kBoth = 3, kInOff = 4, kInDisabled = 5, kUnknown = 9;

// Direction 1 fits the input side, 2 the output side and 0 either, as the liveness cases below
// rely on.
Port MakePort(std::uint64_t id, std::uint8_t direction, bool available = true, bool enabled = true)
{
    Port port;
    port.uniqueId = id;
    port.direction = direction;
    port.available = available;
    port.enabled = enabled;
    return port;
}

// kUnknown has no entry here, so looking it up finds no port and must count as not live.
const std::vector<Port> kPorts = {MakePort(kIn, 1), MakePort(kOut, 2), MakePort(kBoth, 0),
                                  MakePort(kInOff, 1, false), MakePort(kInDisabled, 1, true, false)};

TEST(RoutePath, GlowFadesOverHalfASecondAndIgnoresNoActivityAndTheFuture)
{
    const struct {
        std::uint64_t activity;
        std::uint64_t now;
        float glow;
    } cases[] = {
        {0, 10'000, 0.0f},       // no activity
        {10'001, 10'000, 0.0f},  // later than now
        {10'000, 10'000, 1.0f},  // right now
        {9'750, 10'000, 0.5f},   // half way: t = 0.5
        {9'900, 10'000, 0.896f}, // t = 0.2: 1 - 2.6 x 0.04
        {9'400, 10'000, 0.0f},   // past the fade
        {9'500, 10'000, 0.0f},
        {1, 1, 1.0f},            // the smallest time that counts
    };
    // The fade is 1 - (3t² - 2t³) with t = age / 500. An age of 100 gives t = 0.2 and 1 - (0.12 -
    // 0.016) = 0.896; the tolerance absorbs float rounding.
    for (const auto& c : cases)
        EXPECT_NEAR(RoutePathGlow(c.activity, c.now), c.glow, 1e-5f) << c.activity << " at " << c.now;
}

TEST(RoutePath, LivenessNeedsAnEnabledRouteAndALivePortOnEachSide)
{
    using Anchors = std::vector<RoutePathAnchor>;
    const auto anchors = [](std::initializer_list<std::uint64_t> ids) {
        Anchors list;
        for (const std::uint64_t id : ids)
            list.push_back({id, ImVec2(0.0f, 0.0f)});
        return list;
    };
    const struct {
        const char* what;
        bool enabled;
        Anchors inputs;
        Anchors outputs;
        std::vector<std::uint64_t> mutedInputs;
        std::vector<std::uint64_t> mutedOutputs;
        bool inputsLive;
        bool outputsLive;
    } cases[] = {
        {"plain", true, anchors({kIn}), anchors({kOut}), {}, {}, true, true},
        {"disabled route", false, anchors({kIn}), anchors({kOut}), {}, {}, false, false},
        {"both directions fit both sides", true, anchors({kBoth}), anchors({kBoth}), {}, {}, true, true},
        {"output used as input", true, anchors({kOut}), anchors({kIn}), {}, {}, false, false},
        {"unavailable, disabled, unknown", true, anchors({kInOff, kInDisabled, kUnknown}), anchors({kOut}), {}, {},
         false, true},
        {"one live input is enough", true, anchors({kInOff, kIn}), anchors({kOut}), {}, {}, true, true},
        {"muted", true, anchors({kIn}), anchors({kOut}), {kIn}, {kOut}, false, false},
        {"muted on the other side only", true, anchors({kBoth}), anchors({kOut}), {}, {kBoth}, true, true},
    };
    for (const auto& c : cases) {
        Route route;
        route.enabled = c.enabled;
        route.mutedInputs = c.mutedInputs;
        route.mutedOutputs = c.mutedOutputs;
        // A side is live as soon as one of its anchors is, so dead anchors beside a live one
        // change nothing.
        const RoutePathLiveness live = ComputeRoutePathLiveness(route, kPorts, c.inputs, c.outputs);
        EXPECT_EQ(live.inputsLive, c.inputsLive) << c.what;
        EXPECT_EQ(live.outputsLive, c.outputsLive) << c.what;
    }
    // kBoth fits either side, so only the muted list passed last decides these two results.
    EXPECT_TRUE(IsRoutePortLive(kPorts, kBoth, false, {kIn}));
    EXPECT_FALSE(IsRoutePortLive(kPorts, kBoth, false, {kBoth}));
}

TEST(RoutePath, DrawnOnlyWithAnchorsOnBothSidesAndRoomBetween)
{
    // The path needs 8 units, here 48 px, between the innermost anchors: 148 - 100 = 48 fits,
    // 147.5 - 100 = 47.5 does not.
    const float unit = 6.0f; // a 16 px text line
    const auto at = [](std::initializer_list<float> xs) {
        std::vector<RoutePathAnchor> list;
        // Id and height are the same for each anchor, leaving x as the only thing that varies.
        for (const float x : xs)
            list.push_back({7, ImVec2(x, 100.0f)});
        return list;
    };
    const struct {
        std::vector<RoutePathAnchor> inputs;
        std::vector<RoutePathAnchor> outputs;
        bool fits;
    } cases[] = {
        {at({100}), at({148}), true},          // exactly 8 units
        {at({100}), at({147.5f}), false},
        {at({100, 120}), at({168, 300}), true}, // rightmost input, leftmost output
        {at({100, 121}), at({168, 300}), false},
        {at({100}), at({}), false},
        {at({}), at({300}), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RoutePathFits(c.inputs, c.outputs, unit), c.fits);
}

} // namespace
