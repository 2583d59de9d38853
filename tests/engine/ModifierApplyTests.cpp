/*
 * Feeds single events and plain numbers through a Modifier built on the stack and compares what
 * comes back, with no ports or routes involved. The ValueCurves tests work on numbers, calling
 * ApplyValueCurve or, for the bare shape on 0..1, EvaluateFunctionCurve. The ModifierApply tests
 * go through Apply, which rewrites the event in its arguments and returns whether to keep it, so
 * most of them check both the return value and the changed arguments. The Lua test also resets the
 * Lua state, before and after its run.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "engine/Curves.h"
#include "engine/Scales.h"
#include "engine/TavrinLua.h"
#include "model/Modifier.h"

using Tavrin::CurveType;
using Tavrin::Modifier;
using Tavrin::ModifierType;

namespace {

// Fields not set here keep their defaults, and many expectations rest on those: input and output
// ranges of 1..127 and a full blend. curveStrength bends the curve, while the separate strength
// field blends the curve's result with the input.
Modifier CurveModifier(ModifierType type, CurveType curve, double curveStrength = 0.0)
{
    Modifier m;
    m.type = type;
    m.curveType = curve;
    m.curveStrength = curveStrength;
    return m;
}

// A note-on through the modifier; returns keep/drop and leaves the event in the arguments.
struct Event
{
    // Tests fill this by position, so Event{64, 20} is velocity 64 on note 20, with channel 0 and
    // note-on left at their defaults. Reordering the fields would silently change the meaning of
    // those initializers.
    double value = 64;
    std::uint8_t note = 60;
    std::uint8_t channel = 0;
    bool isNoteOn = true;
};

// The null pointers mean there is no controller and no pressure. 0x0FFF has all twelve pitch
// classes set as the global scale, so that argument by itself never forces a note to move.
bool ApplyNote(const Modifier& m, Event& e)
{
    return m.Apply(e.value, e.note, e.channel, 1, e.isNoteOn, nullptr, nullptr, nullptr, 0x0FFF, 0);
}

// The note is 255, which stands for no note, so the key mask does not get in the way. The
// controller number is passed by the address of a local copy, so a caller sees changes to ccValue
// and the return value but not to the number.
bool ApplyController(const Modifier& m, double& ccValue, std::uint8_t channel = 0, std::uint8_t number = 74)
{
    double value = 0;
    std::uint8_t note = 255;
    return m.Apply(value, note, channel, 1, false, &number, &ccValue, nullptr, 0x0FFF, 0);
}

constexpr CurveType kFunctionCurves[] = {CurveType::Power, CurveType::Logarithmic, CurveType::Sigmoid,
                                         CurveType::CompressExpand, CurveType::Crossfade, CurveType::Bell};

} // namespace

// Bell is left out because it has its peak in the middle even at strength 0. Inverting is tried as
// well, since the inverse of a straight diagonal is the same diagonal.
TEST(ValueCurves, FunctionCurvesAtStrengthZeroAreTheIdentity)
{
    for (CurveType curve : {CurveType::Power, CurveType::Logarithmic, CurveType::Sigmoid, CurveType::CompressExpand,
                            CurveType::Crossfade})
        for (bool invert : {false, true})
        {
            Modifier m = CurveModifier(ModifierType::Velocity, curve);
            m.curveInvert = invert;
            for (double x = 1; x <= 127; x += 0.5)
                EXPECT_NEAR(m.ApplyValueCurve(x), x, 1e-9) << "curve " << int(curve) << " x " << x;
        }
}

TEST(ValueCurves, ShapedCurvesMatchTheirFormulas)
{
    // Both t and y are on the 0..1 scale, before any velocity range is applied.
    struct Case
    {
        CurveType curve;
        double strength;
        bool invert;
        double t;
        double y;
    };
    // The sigmoid's exponent is e, about 2.718, at strength 20. At t = 0.25 that gives roughly
    // 0.0231 / (0.0231 + 0.4575), or 0.048. At t = 0.5 both powers are equal, so the result is 0.5
    // for any exponent.
    const double k = std::exp(0.05 * 20);
    const double sigmoid = std::pow(0.25, k) / (std::pow(0.25, k) + std::pow(0.75, k));
    // Strength 1 squares t in the power curve and strength -1 takes its root. The inverted rows
    // match 1 minus the curve of opposite strength read at 1 - t: for power at 0.5 that is 1 -
    // sqrt(0.5), about 0.293. The crossfade rows each use one half of the range, scaled by 0.5.
    const Case cases[] = {
        {CurveType::Power, 1, false, 0.5, 0.25},
        {CurveType::Power, 1, true, 0.5, 1 - std::sqrt(0.5)},
        {CurveType::Power, -1, false, 0.25, 0.5},
        {CurveType::Logarithmic, 1, false, 0.5, std::sqrt(2.0) - 1},
        {CurveType::Logarithmic, -1, false, 0.5, std::log(1.5) / std::log(2.0)},
        {CurveType::Logarithmic, 1, true, 0.5, 1 - std::log(1.5) / std::log(2.0)},
        {CurveType::Sigmoid, 20, false, 0.25, sigmoid},
        {CurveType::Sigmoid, 20, false, 0.5, 0.5},
        {CurveType::CompressExpand, 1, false, 0.5, 1 - std::sqrt(0.75)},
        {CurveType::CompressExpand, -1, false, 0.5, std::sqrt(0.75)},
        {CurveType::Crossfade, 1, false, 0.25, 0.5 * std::sqrt(0.75)},
        {CurveType::Crossfade, -1, false, 0.75, 0.5 + 0.5 * std::sqrt(0.75)},
    };
    for (const Case& c : cases)
    {
        Tavrin::FunctionCurveShape shape;
        shape.type = c.curve;
        shape.strength = c.strength;
        shape.invert = c.invert;
        EXPECT_NEAR(Tavrin::EvaluateFunctionCurve(shape, c.t), c.y, 1e-12) << "curve " << int(c.curve);
        // Through the modifier, with the default ranges 1..127: x = 1 + 126 t maps to 1 + 126 y.
        Modifier m = CurveModifier(ModifierType::Velocity, c.curve, c.strength);
        m.curveInvert = c.invert;
        // In the first row x = 64 becomes 32.5. The curve result stays fractional, so rounding
        // inside ApplyValueCurve would break this check.
        EXPECT_NEAR(m.ApplyValueCurve(1 + 126 * c.t), 1 + 126 * c.y, 1e-9) << "curve " << int(c.curve);
    }
}

TEST(ValueCurves, BellPeaksInTheMiddle)
{
    // The shape's strength is 0 here and the bell still appears, unlike the other function curves,
    // which become the identity.
    Tavrin::FunctionCurveShape bell{CurveType::Bell, 0.0, 1.0, 2.0, false};
    EXPECT_NEAR(Tavrin::EvaluateFunctionCurve(bell, 0.25), 0.726, 0.0005);
    EXPECT_NEAR(Tavrin::EvaluateFunctionCurve(bell, 0.5), 1.0, 1e-12);
    EXPECT_NEAR(Tavrin::EvaluateFunctionCurve(bell, 0.0), 0.0, 1e-12);
    EXPECT_NEAR(Tavrin::EvaluateFunctionCurve(bell, 1.0), 0.0, 1e-12);
    // A smaller width pulls the flanks in: at t = 0.25 the height falls from 0.726 to 0.466. Those
    // two values are rounded to three decimals, hence the wider tolerance.
    bell.width = 0.3;
    EXPECT_NEAR(Tavrin::EvaluateFunctionCurve(bell, 0.25), 0.466, 0.0005);
}

TEST(ValueCurves, InputAndOutputRanges)
{
    Modifier m = CurveModifier(ModifierType::Velocity, CurveType::Power);
    // Inputs 1..64 now stretch over the whole output range, so 64 already reaches 127 and anything
    // above it is held there.
    m.maxInputVelocity = 64;
    EXPECT_DOUBLE_EQ(m.ApplyValueCurve(64), 127);
    EXPECT_DOUBLE_EQ(m.ApplyValueCurve(100), 127);
    EXPECT_DOUBLE_EQ(m.ApplyValueCurve(1), 1);

    // Equal bounds map every input to one point; reversed bounds give the low output.
    m.minInputVelocity = m.maxInputVelocity = 64;
    // With both bounds at 64 the position is 64 / 127, whatever the input is, so even 10 gives
    // about 64.5.
    EXPECT_NEAR(m.ApplyValueCurve(10), 1 + 126 * 64 / 127.0, 1e-9);
    m.minInputVelocity = 100;
    m.maxInputVelocity = 20;
    EXPECT_DOUBLE_EQ(m.ApplyValueCurve(120), 1);

    // Output bounds are ordered and read 0 as 1.
    Modifier out = CurveModifier(ModifierType::Velocity, CurveType::Power);
    // The 0 is read as 1 and the pair is then sorted to 1..100, so the curve still rises instead
    // of running backwards from 100.
    out.minOutputVelocity = 100;
    out.maxOutputVelocity = 0;
    EXPECT_DOUBLE_EQ(out.ApplyValueCurve(1), 1);
    EXPECT_DOUBLE_EQ(out.ApplyValueCurve(127), 100);
}

TEST(ValueCurves, FlipReversesTheInput)
{
    Modifier cc = CurveModifier(ModifierType::ControllerCurve, CurveType::Power);
    // Controllers flip around 127, because their values start at 0. An input of 127 becomes 0,
    // which lies below the input range and therefore gives the low output, 1.
    cc.curveFlip = true;
    EXPECT_DOUBLE_EQ(cc.ApplyValueCurve(0), 127);
    EXPECT_DOUBLE_EQ(cc.ApplyValueCurve(127), 1);

    // Velocities flip around 128: 1 becomes 127.
    Modifier velocity = CurveModifier(ModifierType::Velocity, CurveType::Power);
    velocity.curveFlip = true;
    EXPECT_DOUBLE_EQ(velocity.ApplyValueCurve(1), 127);
    EXPECT_DOUBLE_EQ(velocity.ApplyValueCurve(127), 1);

    // Point curves ignore the flip, and 0 passes them unchanged.
    Modifier points = CurveModifier(ModifierType::Velocity, CurveType::Custom);
    points.curveFlip = true;
    EXPECT_DOUBLE_EQ(points.ApplyValueCurve(0), 0);
    EXPECT_NEAR(points.ApplyValueCurve(64), 64, 1e-9);
}

TEST(ValueCurves, StrengthZeroReturnsTheInputForEveryCurve)
{
    // The curve types are walked by number, so a new enumerator above 10 would need this bound
    // raised to be covered here and in NeverZeroForPositiveInputs.
    for (int curve = 0; curve <= 10; ++curve)
    {
        Modifier m = CurveModifier(ModifierType::Velocity, static_cast<CurveType>(curve), 3.0);
        m.strength = 0.0;
        m.curveFlip = true;
        m.curvePoints = {{1, 100}, {127, 127}};
        for (double x : {0.5, 1.0, 40.0, 127.0})
            EXPECT_DOUBLE_EQ(m.ApplyValueCurve(x), x) << "curve " << curve;
    }
    Modifier half = CurveModifier(ModifierType::Velocity, CurveType::Power);
    // With both output bounds at 1 the curve gives 1 for every input, so the half blend of 101 is
    // 101 + 0.5 * (1 - 101) = 51.
    half.maxOutputVelocity = 1;
    half.strength = 0.5;
    EXPECT_DOUBLE_EQ(half.ApplyValueCurve(101), 51);
}

TEST(ValueCurves, NeverZeroForPositiveInputs)
{
    for (int curve = 0; curve <= 10; ++curve)
    {
        for (double s : {-8.0, 0.0, 8.0})
        {
            Modifier m = CurveModifier(ModifierType::Velocity, static_cast<CurveType>(curve), s);
            // Flat points at 0 are the hardest case for a point curve: its own result would be 0
            // and has to be lifted to 1. The custom curve runs on its default points instead.
            m.curvePoints = {{0, 0}, {127, 0}};
            if (curve == int(CurveType::Custom))
                m.curvePoints.clear();
            for (double x = 0.25; x <= 127; x += 0.25)
                EXPECT_GE(m.ApplyValueCurve(x), 1.0) << "curve " << curve << " x " << x;
        }
    }
}

TEST(ValueCurves, PointCurvesUseDefaultsOrTheirPoints)
{
    // An empty custom list is the diagonal of its defaults; an empty profile is the identity on t.
    Modifier custom = CurveModifier(ModifierType::Velocity, CurveType::Custom);
    // Straight lines between the default points keep 50 exactly on the diagonal.
    custom.calibrationInterpolation = Modifier::CalibrationInterpolation::Linear;
    EXPECT_NEAR(custom.ApplyValueCurve(50), 50, 1e-9);
    Modifier profile = CurveModifier(ModifierType::Velocity, CurveType::Profile);
    EXPECT_NEAR(profile.ApplyValueCurve(50), 50, 1e-9);
    // Each point is an input and its output, so this profile is flat and answers 20 for every
    // input.
    profile.curvePoints = {{0, 20}, {127, 20}};
    EXPECT_NEAR(profile.ApplyValueCurve(90), 20, 1e-9);
}

TEST(ModifierApply, VelocityCurveKeepsNoteOffsAndNeverSilencesANoteOn)
{
    Modifier m = CurveModifier(ModifierType::Velocity, CurveType::Power, 2.0);
    // The curve would lift a positive velocity to at least 1, but a note-off of 0 has to stay 0.
    Event off{0, 60, 0, false};
    EXPECT_TRUE(ApplyNote(m, off));
    EXPECT_EQ(off.value, 0);

    // A strength outside 0..1 read from a file could push the blend to 0 or below.
    m.strength = 2.0;
    m.maxOutputVelocity = 1;
    Event on{100, 60, 0, true};
    EXPECT_TRUE(ApplyNote(m, on));
    EXPECT_EQ(on.value, 1.0);
    // NaN compares false with every number, so an ordinary lower bound need not catch it. The
    // event keeps its own velocity of 100 instead.
    m.curveStrength = std::nan("");
    Event nan{100, 60, 0, true};
    EXPECT_TRUE(ApplyNote(m, nan));
    EXPECT_EQ(nan.value, 100);
}

TEST(ModifierApply, TransposeChannelAndCurvesOfTheirOwnEvents)
{
    Modifier transpose;
    transpose.type = ModifierType::Transpose;
    // The default mask leaves out very low notes, such as the 20 in the mask test below. It is
    // widened so that notes 10 and 120 are transposed and reach the limits: 120 + 24 is held at
    // 127 and 10 - 24 at 0.
    transpose.keyMask.min = 0;
    transpose.keyMask.max = 127;
    transpose.transpose = 24;
    Event high{64, 120};
    EXPECT_TRUE(ApplyNote(transpose, high));
    EXPECT_EQ(high.note, 127);
    transpose.transpose = -24;
    Event low{64, 10};
    EXPECT_TRUE(ApplyNote(transpose, low));
    EXPECT_EQ(low.note, 0);
    // 255 marks an event without a note, so it must be left alone and not be treated as a high
    // note to clamp.
    Event none{0, 255};
    EXPECT_TRUE(ApplyNote(transpose, none));
    EXPECT_EQ(none.note, 255);

    Modifier channel;
    channel.type = ModifierType::Channel;
    channel.channelOut = 9;
    Event e;
    EXPECT_TRUE(ApplyNote(channel, e));
    EXPECT_EQ(e.channel, 9);

    Modifier aftertouch = CurveModifier(ModifierType::Aftertouch, CurveType::Power);
    aftertouch.curveFlip = true;
    // Pressure has its own pointer, so 0 flips to 127 while the velocity argument stays 0.
    double pressure = 0;
    double value = 0;
    std::uint8_t note = 60, ch = 0;
    EXPECT_TRUE(aftertouch.Apply(value, note, ch, 1, false, nullptr, nullptr, &pressure, 0xFFF, 0));
    EXPECT_EQ(pressure, 127);
    EXPECT_EQ(value, 0);

    Modifier controller = CurveModifier(ModifierType::ControllerCurve, CurveType::Power);
    controller.curveFlip = true;
    double ccValue = 27;
    EXPECT_TRUE(ApplyController(controller, ccValue, 0, 7));
    EXPECT_EQ(ccValue, 100);
}

TEST(ModifierApply, MasksLeaveOutsideEventsUnchanged)
{
    Modifier m;
    m.type = ModifierType::Transpose;
    m.transpose = 12;
    Event belowRange{64, 20};
    EXPECT_TRUE(ApplyNote(m, belowRange));
    EXPECT_EQ(belowRange.note, 20);

    // m0 holds one bit for each of the notes 0..63 and m1 for 64..127, which is why note 100 is
    // bit 36 of m1. Both notes lie within min and max, so the cleared bits alone keep them out.
    m.keyMask.m0 &= ~(1ull << 62);
    Event maskedOut{64, 62};
    EXPECT_TRUE(ApplyNote(m, maskedOut));
    EXPECT_EQ(maskedOut.note, 62);
    m.keyMask.m1 &= ~(1ull << (100 - 64));
    Event maskedHigh{64, 100};
    EXPECT_TRUE(ApplyNote(m, maskedHigh));
    EXPECT_EQ(maskedHigh.note, 100);

    m.channelMask = 0x0001;
    Event otherChannel{64, 60, 3};
    EXPECT_TRUE(ApplyNote(m, otherChannel));
    EXPECT_EQ(otherChannel.note, 60);
    // Channel 255 means the event has no channel. The channel mask is not applied to it, so the
    // note is still transposed, from 60 to 72.
    Event noChannel{64, 60, 255};
    EXPECT_TRUE(ApplyNote(m, noChannel));
    EXPECT_EQ(noChannel.note, 72);
}

TEST(ModifierApply, FilterOnlyDropsOutsideEvents)
{
    Modifier velocity = CurveModifier(ModifierType::Velocity, CurveType::Power, 4.0);
    velocity.filterOnly = true;
    Event outside{64, 10, 0, true};
    EXPECT_FALSE(ApplyNote(velocity, outside));
    // Note-offs pass even outside the mask, so a filter cannot leave a note sounding by swallowing
    // its release.
    Event outsideOff{0, 10, 0, false};
    EXPECT_TRUE(ApplyNote(velocity, outsideOff));
    Event inside{64, 60, 0, true};
    EXPECT_TRUE(ApplyNote(velocity, inside));
    EXPECT_EQ(inside.value, 64); // passes unchanged, not curved

    Modifier controller = CurveModifier(ModifierType::ControllerCurve, CurveType::Power, 4.0);
    controller.filterOnly = true;
    // Bit 1 alone is set, so channel 0 is filtered out and channel 1 passes with its value
    // uncurved.
    controller.channelMask = 0x0002;
    double ccValue = 50;
    EXPECT_FALSE(ApplyController(controller, ccValue, 0));
    EXPECT_TRUE(ApplyController(controller, ccValue, 1));
    EXPECT_EQ(ccValue, 50);

    // Other types ignore the flag.
    Modifier transpose;
    transpose.type = ModifierType::Transpose;
    transpose.filterOnly = true;
    transpose.transpose = 1;
    Event out{64, 10};
    EXPECT_TRUE(ApplyNote(transpose, out));
    EXPECT_EQ(out.note, 10);
}

TEST(ModifierApply, ScaleSnapsToItsOwnOrTheGlobalScale)
{
    Modifier m;
    m.type = ModifierType::Scale;
    m.scaleType = 1;
    m.scaleRoot = 0;
    // The mode decides ties: 61 is one step from both 60 and 62 in C major and goes down. With the
    // global scale below, whose single bit 2 is D, 62 is clearly nearer and the same mode moves 61
    // up.
    m.scaleSnappingMode = Tavrin::ScaleSnappingMode::NearestDown;
    Event e{64, 61};
    EXPECT_TRUE(ApplyNote(m, e));
    EXPECT_EQ(e.note, 60);

    m.scaleUsesGlobal = true;
    Event global{64, 61};
    EXPECT_TRUE(m.Apply(global.value, global.note, global.channel, 1, true, nullptr, nullptr, nullptr, 0x0004, 0));
    EXPECT_EQ(global.note, 62);
    // An empty global scale leaves the note alone.
    Event empty{64, 61};
    EXPECT_TRUE(m.Apply(empty.value, empty.note, empty.channel, 1, true, nullptr, nullptr, nullptr, 0, 0));
    EXPECT_EQ(empty.note, 61);
}

TEST(ModifierApply, LuaModifierDecidesKeepOrDrop)
{
    // The Lua state outlives a single modifier, so it is cleared on both sides to keep this test
    // and its neighbours independent.
    Tavrin::ResetLuaForTesting();
    Modifier m;
    m.type = ModifierType::Lua;
    // Returning false drops the event, while returned values replace its note, velocity and
    // channel.
    m.luaScript = "function onNoteOn(note, velocity, channel) if note == 61 then return false end "
                  "return note + 12, velocity, channel end";
    Event drop{64, 61};
    EXPECT_FALSE(ApplyNote(m, drop));
    Event up{64, 60};
    EXPECT_TRUE(ApplyNote(m, up));
    EXPECT_EQ(up.note, 72);
    Tavrin::ResetLuaForTesting();
}
