/*
 * Turns modifier records into JSON and back, and hands out their ids. The writer fills an object
 * member by member, with masks, points and the two table enumerations going through their own
 * to_json; the reader builds a default record and lets ReadMember take absent members from it.
 * Null stands for a whole default record, while any other non-object throws. The id generator is
 * state behind these conversions: a default Modifier draws from it, so reading consumes ids too.
 */
#include "model/Modifier.h"

#include "model/IdGenerator.h"
#include "model/JsonRead.h"

namespace Tavrin {

namespace {

// The modifier and processor ids come from their own generator, so that
// drawing route and port ids never disturbs them (and the other way round).
RandomIdGenerator& GetModifierIdGenerator()
{
    // Created on first use, so a Modifier built during another unit's static initialisation still
    // finds a ready generator.
    static RandomIdGenerator generator; // thread-safe one-time creation
    return generator;
}

using JsonRead::json;
using JsonRead::ReadMember;

template <typename Enum>
void WriteTableEnum(json& j, Enum value, int count)
{
    const int number = static_cast<int>(value);
    // With a count of 7, value 6 is stored as 6 and value 7 as 0.
    j = number < count ? number : 0;
}

// The first table entry whose number equals the member (an integer and a
// floating-point number of equal value both match); no match reads as 0.
template <typename Enum>
void ReadTableEnum(const json& j, Enum& value, int count)
{
    for (int number = 0; number < count; ++number)
    {
        // Comparing instead of converting means that text, null or 3.5 ends at 0 without a throw,
        // and that 259 is not wrapped to 3 as a plain 8-bit member would be.
        if (j == json(number))
        {
            value = static_cast<Enum>(number);
            return;
        }
    }
    value = static_cast<Enum>(0);
}

} // namespace

std::uint64_t GenerateModifierUniqueId()
{
    return GetModifierIdGenerator().Next();
}

void SeedModifierUniqueIdGeneratorForTesting(std::uint64_t seed)
{
    GetModifierIdGenerator().Seed(seed);
}

void ResetModifierUniqueIdGeneratorForTesting()
{
    GetModifierIdGenerator().Reseed();
}

void to_json(json& j, const KeyMask& mask)
{
    j = json::object();
    j["m0"] = mask.m0;
    j["m1"] = mask.m1;
    j["min"] = mask.min;
    j["max"] = mask.max;
}

void from_json(const json& j, KeyMask& mask)
{
    const KeyMask defaults;
    if (j.is_null())
    {
        mask = defaults;
        return;
    }
    ReadMember(j, "m0", mask.m0, defaults.m0);
    ReadMember(j, "m1", mask.m1, defaults.m1);
    // Only the low 8 bits are kept and min is not checked against max: 300 reads as 44.
    ReadMember(j, "min", mask.min, defaults.min);
    ReadMember(j, "max", mask.max, defaults.max);
}

void to_json(json& j, const Modifier::CurvePoint& point)
{
    j = json::object();
    j["in"] = point.in;
    j["out"] = point.out;
}

void from_json(const json& j, Modifier::CurvePoint& point)
{
    const Modifier::CurvePoint defaults;
    if (j.is_null())
    {
        point = defaults;
        return;
    }
    ReadMember(j, "in", point.in, defaults.in);
    ReadMember(j, "out", point.out, defaults.out);
}

void to_json(json& j, const ModifierType& type)
{
    WriteTableEnum(j, type, kModifierTypeCount);
}

void from_json(const json& j, ModifierType& type)
{
    ReadTableEnum(j, type, kModifierTypeCount);
}

void to_json(json& j, const CurveType& type)
{
    WriteTableEnum(j, type, kCurveTypeCount);
}

void from_json(const json& j, CurveType& type)
{
    ReadTableEnum(j, type, kCurveTypeCount);
}

// HashModifier works on this JSON form, so a field left out here is neither saved nor seen as a
// change. A new field needs a line in from_json as well.
void to_json(json& j, const Modifier& m)
{
    using JsonRead::FiniteOr;
    j = json::object();
    j["uniqueId"] = m.uniqueId;
    j["number"] = m.number;
    j["active"] = m.active;
    j["type"] = m.type;
    j["keyMask"] = m.keyMask;
    j["channelMask"] = m.channelMask;
    j["filterOnly"] = m.filterOnly;
    j["strength"] = FiniteOr(m.strength, Modifier::kDefaultStrength);
    j["curveType"] = m.curveType;
    j["profileId"] = m.profileId;
    j["curveStrength"] = FiniteOr(m.curveStrength, Modifier::kDefaultCurveStrength);
    j["curveWidth"] = FiniteOr(m.curveWidth, Modifier::kDefaultCurveWidth);
    j["curveShape"] = FiniteOr(m.curveShape, Modifier::kDefaultCurveShape);
    j["curveInvert"] = m.curveInvert;
    j["curveFlip"] = m.curveFlip;
    j["minInputVelocity"] = m.minInputVelocity;
    j["maxInputVelocity"] = m.maxInputVelocity;
    j["minOutputVelocity"] = m.minOutputVelocity;
    j["maxOutputVelocity"] = m.maxOutputVelocity;
    j["curvePoints"] = m.curvePoints;
    // Stored as its plain number without a table, so a value outside the enumeration is written as
    // it is, not as 0.
    j["calibrationInterpolation"] = static_cast<std::uint8_t>(m.calibrationInterpolation);
    j["transpose"] = m.transpose;
    j["scaleRoot"] = m.scaleRoot;
    j["scaleType"] = m.scaleType;
    j["channelOut"] = m.channelOut;
    j["scaleUsesGlobal"] = m.scaleUsesGlobal;
    j["scaleSnappingMode"] = static_cast<std::uint8_t>(m.scaleSnappingMode);
    j["luaScript"] = m.luaScript;
}

void from_json(const json& j, Modifier& m)
{
    // Draws an id even when the JSON holds one. A list of three read through ReadValue draws six:
    // three for the new elements, then three here.
    const Modifier d;
    if (j.is_null())
    {
        m = d;
        return;
    }
    // A stored id is taken as it is, with no check for duplicates; an absent one becomes the fresh
    // id of d. If a later member throws, those already read stay changed in m.
    ReadMember(j, "uniqueId", m.uniqueId, d.uniqueId);
    ReadMember(j, "number", m.number, d.number);
    ReadMember(j, "active", m.active, d.active);
    ReadMember(j, "type", m.type, d.type);
    ReadMember(j, "keyMask", m.keyMask, d.keyMask);
    ReadMember(j, "channelMask", m.channelMask, d.channelMask);
    ReadMember(j, "filterOnly", m.filterOnly, d.filterOnly);
    ReadMember(j, "strength", m.strength, d.strength);
    ReadMember(j, "curveType", m.curveType, d.curveType);
    ReadMember(j, "profileId", m.profileId, d.profileId);
    ReadMember(j, "curveStrength", m.curveStrength, d.curveStrength);
    ReadMember(j, "curveWidth", m.curveWidth, d.curveWidth);
    ReadMember(j, "curveShape", m.curveShape, d.curveShape);
    ReadMember(j, "curveInvert", m.curveInvert, d.curveInvert);
    ReadMember(j, "curveFlip", m.curveFlip, d.curveFlip);
    ReadMember(j, "minInputVelocity", m.minInputVelocity, d.minInputVelocity);
    ReadMember(j, "maxInputVelocity", m.maxInputVelocity, d.maxInputVelocity);
    ReadMember(j, "minOutputVelocity", m.minOutputVelocity, d.minOutputVelocity);
    ReadMember(j, "maxOutputVelocity", m.maxOutputVelocity, d.maxOutputVelocity);
    // Null throws for the list itself, but a null element inside it reads as the point 0, 0. Order
    // and count are not checked.
    ReadMember(j, "curvePoints", m.curvePoints, d.curvePoints);
    ReadMember(j, "calibrationInterpolation", m.calibrationInterpolation, d.calibrationInterpolation);
    ReadMember(j, "transpose", m.transpose, d.transpose);
    ReadMember(j, "scaleRoot", m.scaleRoot, d.scaleRoot);
    ReadMember(j, "scaleType", m.scaleType, d.scaleType);
    ReadMember(j, "channelOut", m.channelOut, d.channelOut);
    ReadMember(j, "scaleUsesGlobal", m.scaleUsesGlobal, d.scaleUsesGlobal);
    ReadMember(j, "scaleSnappingMode", m.scaleSnappingMode, d.scaleSnappingMode);
    // An absent script gives the default one, while a stored empty string stays empty.
    ReadMember(j, "luaScript", m.luaScript, d.luaScript);
}

} // namespace Tavrin
