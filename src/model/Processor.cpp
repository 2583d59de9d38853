/*
 * Converts arpeggiator processors and their settings to JSON and back, and keeps the per-step
 * lanes at matching lengths. Writing stores nearly all values as they are; the checks sit on the
 * reading side, where numbers are clamped and reversed pairs are swapped. Reading settings follows
 * a fixed order: single values, then all lanes, then EnsureStepStorage, then the bounds on the
 * lanes. A member that is missing takes its value from a default-constructed object, so the
 * defaults live in the types and not here.
 */
#include "model/Processor.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

#include "model/JsonRead.h"

namespace Tavrin {

namespace {

using JsonRead::json;
using JsonRead::ReadMember;
using JsonRead::ReadWideMember;

// Written into each processor and compared on reading. Changing it would make files that carry the
// old word unreadable.
constexpr const char* kProcessorKindArpeggiator = "arpeggiator";

// Clamps while the value is still in the wide type and narrows afterwards. 300 with a limit of 127
// gives 127; narrowing to a byte first would have turned it into 44. `low` must not be above
// `high`, and both must fit the narrow type.
template <typename Narrow, typename Wide>
Narrow Bounded(Wide value, Wide low, Wide high)
{
    return static_cast<Narrow>(std::clamp(value, low, high));
}

// Swaps a reversed pair instead of dropping one side, so 10 and -5 become -5 and 10 and both
// values survive.
template <typename T>
void OrderPair(T& low, T& high)
{
    if (low > high)
        std::swap(low, high);
}

// Applies `bound` to every element of a lane.
template <typename T, typename Bound>
void BoundLane(std::vector<T>& lane, Bound bound)
{
    for (T& value : lane)
        value = bound(value);
}

// Bounds a min/max lane pair element by element, then orders each step's pair.
template <typename T>
void BoundLanePair(std::vector<T>& minimum, std::vector<T>& maximum, int low, int high)
{
    const auto bound = [low, high](T value) { return static_cast<T>(std::clamp<int>(value, low, high)); };
    BoundLane(minimum, bound);
    BoundLane(maximum, bound);
    // Only steps present in both lanes can be ordered. A longer lane's tail is bounded but not
    // paired, so callers should bring the lanes to equal length first.
    const std::size_t count = std::min(minimum.size(), maximum.size());
    for (std::size_t i = 0; i < count; ++i)
        OrderPair(minimum[i], maximum[i]);
}

// Appends `fill` at the end and never shortens, so existing steps keep their positions and values.
template <typename T>
void GrowLane(std::vector<T>& lane, std::size_t length, T fill)
{
    if (lane.size() < length)
        lane.resize(length, fill);
}

} // namespace

// Brings the step lanes to one common length: the largest of the request, the step count and the
// longest lane present. Passing 0 means no wish of its own, only filling gaps. Repeating the call
// with the same request changes nothing.
void ArpeggiatorSettings::EnsureStepStorage(std::uint64_t requestedSteps)
{
    // The request and the step count are capped: a record set up in code (or
    // an older file) asking for billions of steps must not allocate them.
    std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(requestedSteps, kMaxArpeggiatorStepCount));
    length = std::max<std::size_t>(length, std::min<std::uint32_t>(stepCount, kMaxArpeggiatorStepCount));
    // Lanes count with their own length, so steps stored beyond stepCount are kept and the other
    // lanes grow to match them.
    const auto consider = [&length](std::size_t laneLength) { length = std::max(length, laneLength); };
    consider(stepOffsets.size());
    consider(stepMuted.size());
    consider(stepTies.size());
    consider(stepVelocityOffsets.size());
    consider(stepPitchRandomnessMin.size());
    consider(stepPitchRandomnessMax.size());
    consider(stepVelocityRandomnessMin.size());
    consider(stepVelocityRandomnessMax.size());
    consider(stepGateLength.size());
    consider(stepGateRandomnessMin.size());
    consider(stepGateRandomnessMax.size());
    consider(stepTimingOffsetsMs.size());
    consider(stepTimingRandomnessMinMs.size());
    consider(stepTimingRandomnessMaxMs.size());
    for (const ArpeggiatorCcLane& lane : ccLanes)
    {
        // A CC lane holds several values per step, so its size is converted to steps, rounding up.
        // 10 values at 4 per step give (10 + 3) / 4 = 3 steps, and the lane is later filled to at
        // least 12. The minimum of 1 prevents a division by zero when subdivisions is 0.
        const std::size_t perStep = std::max<std::size_t>(lane.subdivisions, 1);
        consider((lane.values.size() + perStep - 1) / perStep);
    }

    GrowLane<std::int8_t>(stepOffsets, length, 0);
    GrowLane<std::uint8_t>(stepMuted, length, 0);
    GrowLane<std::uint8_t>(stepTies, length, 0);
    GrowLane<std::int8_t>(stepVelocityOffsets, length, 0);
    GrowLane<std::int8_t>(stepPitchRandomnessMin, length, 0);
    GrowLane<std::int8_t>(stepPitchRandomnessMax, length, 0);
    GrowLane<std::int8_t>(stepVelocityRandomnessMin, length, 0);
    GrowLane<std::int8_t>(stepVelocityRandomnessMax, length, 0);
    // Gate length is the one step lane filled with 100 instead of 0, which is also the upper bound
    // applied when settings are read.
    GrowLane<std::uint8_t>(stepGateLength, length, 100);
    GrowLane<std::int8_t>(stepGateRandomnessMin, length, 0);
    GrowLane<std::int8_t>(stepGateRandomnessMax, length, 0);
    GrowLane<std::int16_t>(stepTimingOffsetsMs, length, 0);
    GrowLane<std::int8_t>(stepTimingRandomnessMinMs, length, 0);
    GrowLane<std::int8_t>(stepTimingRandomnessMaxMs, length, 0);
    // Sized in values, not steps: 16 steps with 4 subdivisions need 64 values. This runs after
    // `length` is final, so each CC lane covers every step of the other lanes.
    for (ArpeggiatorCcLane& lane : ccLanes)
        GrowLane<std::uint8_t>(lane.values, length * lane.subdivisions, kDefaultArpeggiatorCcValue);
}

// The mode is stored as a word, so the numeric order of the enum can change without affecting
// files. A value with no case of its own is written as "up".
void to_json(json& j, const ArpeggiatorMode& mode)
{
    switch (mode)
    {
    case ArpeggiatorMode::Down:
        j = "down";
        break;
    case ArpeggiatorMode::Chord:
        j = "chord";
        break;
    default:
        j = "up";
        break;
    }
}

// An unknown word gives Up instead of an error, and the comparison is case-sensitive, so "Down"
// also gives Up. A value that is not a string throws.
void from_json(const json& j, ArpeggiatorMode& mode)
{
    const std::string word = j.get<std::string>();
    if (word == "down")
        mode = ArpeggiatorMode::Down;
    else if (word == "chord")
        mode = ArpeggiatorMode::Chord;
    else
        mode = ArpeggiatorMode::Up;
}

void to_json(json& j, const ArpeggiatorCcLane& lane)
{
    j = json::object();
    j["controller"] = lane.controller;
    j["channel"] = lane.channel;
    j["subdivisions"] = lane.subdivisions;
    j["values"] = lane.values;
}

// Numbers outside their range are clamped, not rejected: controller 200 becomes 127 and channel -1
// becomes 0.
void from_json(const json& j, ArpeggiatorCcLane& lane)
{
    JsonRead::RequireObject(j);
    const ArpeggiatorCcLane d;
    lane.controller = Bounded<std::uint8_t>(ReadWideMember<std::int32_t>(j, "controller", d.controller), 0, 127);
    lane.channel = Bounded<std::uint8_t>(ReadWideMember<std::int32_t>(j, "channel", d.channel), 0, 15);
    // The lower bound of 1 matters most: with 0 the lane would have no values per step and
    // EnsureStepStorage would never fill it.
    lane.subdivisions = Bounded<std::uint8_t>(ReadWideMember<std::uint8_t>(j, "subdivisions", d.subdivisions),
                                              std::uint8_t{1}, std::uint8_t{8});
    ReadMember(j, "values", lane.values, d.values);
    // The values are unsigned, so only the upper limit needs a check. The lane's length is left
    // alone here; the enclosing settings complete it.
    BoundLane(lane.values, [](std::uint8_t value) { return std::min<std::uint8_t>(value, 127); });
}

// The keys must match those in from_json below, since a key the reader does not find silently
// gives the default. A new field needs a line in both.
void to_json(json& j, const ArpeggiatorSettings& s)
{
    j = json::object();
    j["keyMask"] = s.keyMask;
    j["channelMask"] = s.channelMask;
    j["stepCount"] = s.stepCount;
    // The one value that is normalized on writing as well as on reading, so an index set in code
    // is stored in its normalized form.
    j["stepRateIndex"] = NormalizeArpeggiatorStepRateIndex(s.stepRateIndex);
    j["swingPercent"] = s.swingPercent;
    j["velocityHumanizeMinOffset"] = s.velocityHumanizeMinOffset;
    j["velocityHumanizeMaxOffset"] = s.velocityHumanizeMaxOffset;
    j["timingHumanizeMinMs"] = s.timingHumanizeMinMs;
    j["timingHumanizeMaxMs"] = s.timingHumanizeMaxMs;
    j["mode"] = s.mode;
    j["octaveRepeats"] = s.octaveRepeats;
    j["stepOffsets"] = s.stepOffsets;
    j["scaleMode"] = s.scaleMode;
    j["scaleUsesGlobal"] = s.scaleUsesGlobal;
    j["scaleRoot"] = s.scaleRoot;
    j["scaleType"] = s.scaleType;
    // Stored as a number, so the enum's values are part of the file format and must not be
    // renumbered.
    j["scaleSnappingMode"] = static_cast<std::uint8_t>(s.scaleSnappingMode);
    j["stepMuted"] = s.stepMuted;
    j["stepTies"] = s.stepTies;
    j["stepVelocityOffsets"] = s.stepVelocityOffsets;
    j["stepPitchRandomnessMin"] = s.stepPitchRandomnessMin;
    j["stepPitchRandomnessMax"] = s.stepPitchRandomnessMax;
    j["stepVelocityRandomnessMin"] = s.stepVelocityRandomnessMin;
    j["stepVelocityRandomnessMax"] = s.stepVelocityRandomnessMax;
    j["stepGateLength"] = s.stepGateLength;
    j["stepGateRandomnessMin"] = s.stepGateRandomnessMin;
    j["stepGateRandomnessMax"] = s.stepGateRandomnessMax;
    j["stepTimingOffsetsMs"] = s.stepTimingOffsetsMs;
    j["stepTimingRandomnessMinMs"] = s.stepTimingRandomnessMinMs;
    j["stepTimingRandomnessMaxMs"] = s.stepTimingRandomnessMaxMs;
    j["globalDelayMs"] = s.globalDelayMs;
    j["legatoDelayMs"] = s.legatoDelayMs;
    j["ccLanes"] = s.ccLanes;
}

// Strict: no null shortcut, and every value is bounded to its range so the
// engine and the editor can rely on any file's settings.
void from_json(const json& j, ArpeggiatorSettings& s)
{
    JsonRead::RequireObject(j);
    // Supplies the fallback for each missing member. Members are read straight into `s`, so old
    // values do not show through, but an exception halfway leaves `s` partly changed. Callers who
    // need all or nothing should read into a temporary.
    const ArpeggiatorSettings d;

    ReadMember(j, "keyMask", s.keyMask, d.keyMask);
    ReadMember(j, "channelMask", s.channelMask, d.channelMask);

    const std::uint32_t stepCount = ReadWideMember<std::uint32_t>(j, "stepCount", d.stepCount);
    // A count of 0 becomes 1, so there is at least one step to play. The upper limit also bounds
    // how far EnsureStepStorage grows the lanes for this count.
    s.stepCount = std::clamp<std::uint32_t>(stepCount, 1, kMaxArpeggiatorStepCount);

    s.stepRateIndex = NormalizeArpeggiatorStepRateIndex(ReadWideMember<std::uint8_t>(j, "stepRateIndex", d.stepRateIndex));
    s.swingPercent = std::min<std::uint8_t>(ReadWideMember<std::uint8_t>(j, "swingPercent", d.swingPercent), 100);

    // Read as 32-bit numbers so that a value such as 200 reaches the clamp and becomes 127. The
    // pair is ordered only after both sides have been bounded.
    s.velocityHumanizeMinOffset = Bounded<std::int8_t>(
        ReadWideMember<std::int32_t>(j, "velocityHumanizeMinOffset", d.velocityHumanizeMinOffset), -127, 127);
    s.velocityHumanizeMaxOffset = Bounded<std::int8_t>(
        ReadWideMember<std::int32_t>(j, "velocityHumanizeMaxOffset", d.velocityHumanizeMaxOffset), -127, 127);
    OrderPair(s.velocityHumanizeMinOffset, s.velocityHumanizeMaxOffset);
    s.timingHumanizeMinMs =
        Bounded<std::int8_t>(ReadWideMember<std::int32_t>(j, "timingHumanizeMinMs", d.timingHumanizeMinMs), -30, 30);
    s.timingHumanizeMaxMs =
        Bounded<std::int8_t>(ReadWideMember<std::int32_t>(j, "timingHumanizeMaxMs", d.timingHumanizeMaxMs), -30, 30);
    OrderPair(s.timingHumanizeMinMs, s.timingHumanizeMaxMs);

    s.octaveRepeats = Bounded<std::int8_t>(ReadWideMember<std::int32_t>(j, "octaveRepeats", d.octaveRepeats), -4, 4);
    ReadMember(j, "scaleMode", s.scaleMode, d.scaleMode);
    ReadMember(j, "scaleUsesGlobal", s.scaleUsesGlobal, d.scaleUsesGlobal);
    s.scaleRoot = std::min<std::uint8_t>(ReadWideMember<std::uint8_t>(j, "scaleRoot", d.scaleRoot), 11);
    s.scaleType = std::min<std::uint8_t>(ReadWideMember<std::uint8_t>(j, "scaleType", d.scaleType), 119);
    // The number is limited to 4 before the cast, so a larger one in the file becomes the value 4
    // and not an enum value outside that range.
    s.scaleSnappingMode = static_cast<ScaleSnappingMode>(std::min<std::uint8_t>(
        ReadWideMember<std::uint8_t>(j, "scaleSnappingMode", static_cast<std::uint8_t>(d.scaleSnappingMode)), 4));
    s.globalDelayMs = Bounded<std::int16_t>(ReadWideMember<std::int16_t>(j, "globalDelayMs", d.globalDelayMs),
                                            std::int16_t{-500}, std::int16_t{500});
    s.legatoDelayMs = Bounded<std::uint8_t>(ReadWideMember<std::int32_t>(j, "legatoDelayMs", d.legatoDelayMs), 0, 100);

    // The word is read as a string and passed on to the mode's own from_json, so the mapping from
    // words to modes exists in one place. A missing "mode" leaves "up".
    std::string modeWord = "up";
    ReadMember(j, "mode", modeWord, modeWord);
    from_json(json(modeWord), s.mode);

    // The lanes may arrive with different lengths, or be missing from the file. They are taken as
    // they are here and evened out below.
    ReadMember(j, "stepOffsets", s.stepOffsets, d.stepOffsets);
    ReadMember(j, "stepMuted", s.stepMuted, d.stepMuted);
    ReadMember(j, "stepTies", s.stepTies, d.stepTies);
    ReadMember(j, "stepVelocityOffsets", s.stepVelocityOffsets, d.stepVelocityOffsets);
    ReadMember(j, "stepPitchRandomnessMin", s.stepPitchRandomnessMin, d.stepPitchRandomnessMin);
    ReadMember(j, "stepPitchRandomnessMax", s.stepPitchRandomnessMax, d.stepPitchRandomnessMax);
    ReadMember(j, "stepVelocityRandomnessMin", s.stepVelocityRandomnessMin, d.stepVelocityRandomnessMin);
    ReadMember(j, "stepVelocityRandomnessMax", s.stepVelocityRandomnessMax, d.stepVelocityRandomnessMax);
    ReadMember(j, "stepGateLength", s.stepGateLength, d.stepGateLength);
    ReadMember(j, "stepGateRandomnessMin", s.stepGateRandomnessMin, d.stepGateRandomnessMin);
    ReadMember(j, "stepGateRandomnessMax", s.stepGateRandomnessMax, d.stepGateRandomnessMax);
    ReadMember(j, "stepTimingOffsetsMs", s.stepTimingOffsetsMs, d.stepTimingOffsetsMs);
    ReadMember(j, "stepTimingRandomnessMinMs", s.stepTimingRandomnessMinMs, d.stepTimingRandomnessMinMs);
    ReadMember(j, "stepTimingRandomnessMaxMs", s.stepTimingRandomnessMaxMs, d.stepTimingRandomnessMaxMs);

    ReadMember(j, "ccLanes", s.ccLanes, d.ccLanes);
    // Keeps the first lanes and drops the rest. Done before EnsureStepStorage, so a dropped lane
    // has no say in the common length.
    if (s.ccLanes.size() > kMaxArpeggiatorCcLanes)
        s.ccLanes.resize(kMaxArpeggiatorCcLanes);

    // Has to come after stepCount and all lanes are read, and before the pairs are bounded. If
    // step 3 has a maximum of -5 but the minimum lane ends at step 2, the gap is filled with 0,
    // and only then can the pair 0 and -5 be ordered to -5 and 0.
    s.EnsureStepStorage(0);

    // These run over the whole lanes, including steps beyond stepCount, so raising the count later
    // brings up values already in range.
    BoundLane(s.stepGateLength, [](std::uint8_t value) { return std::min<std::uint8_t>(value, 100); });
    BoundLanePair(s.stepPitchRandomnessMin, s.stepPitchRandomnessMax, -12, 12);
    BoundLanePair(s.stepVelocityRandomnessMin, s.stepVelocityRandomnessMax, -127, 127);
    BoundLanePair(s.stepGateRandomnessMin, s.stepGateRandomnessMax, -100, 100);
    BoundLanePair(s.stepTimingRandomnessMinMs, s.stepTimingRandomnessMaxMs, -100, 100);
    BoundLane(s.stepTies, [](std::uint8_t value) { return std::min<std::uint8_t>(value, 2); });
    BoundLane(s.stepTimingOffsetsMs,
              [](std::int16_t value) { return std::clamp<std::int16_t>(value, -100, 100); });
}

// `settings` goes through its own to_json above. The kind is a constant here, because it is the
// only one this code can read back.
void to_json(json& j, const Processor& p)
{
    j = json::object();
    j["uniqueId"] = p.uniqueId;
    j["sourcePortId"] = p.sourcePortId;
    j["active"] = p.active;
    j["settings"] = p.settings;
    j["kind"] = kProcessorKindArpeggiator;
}

void from_json(const json& j, Processor& p)
{
    JsonRead::RequireObject(j);
    // A processor without "kind" counts as an arpeggiator. Any other word throws before `p` is
    // touched, since its settings could not be understood as arpeggiator settings.
    std::string kind = kProcessorKindArpeggiator;
    ReadMember(j, "kind", kind, kind);
    if (kind != kProcessorKindArpeggiator)
        throw std::invalid_argument("Unsupported processor kind");

    const Processor d;
    ReadMember(j, "uniqueId", p.uniqueId, d.uniqueId);
    ReadMember(j, "sourcePortId", p.sourcePortId, d.sourcePortId);
    ReadMember(j, "active", p.active, d.active);
    // A "settings" object passes through the bounding reader above, so its limits hold for
    // processors as well as for arpeggiator presets.
    ReadMember(j, "settings", p.settings, d.settings);
}

} // namespace Tavrin
