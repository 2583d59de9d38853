#pragma once

// Modifier records: one step of a route's modifier lists, the note filter it
// shares with the arpeggiator settings, and the id generator of modifiers and
// processors. Evaluation of a modifier lives in the engine
// (src/engine/ModifierApply.cpp and the calibration unit); only the record,
// its defaults and its JSON form are defined here.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace Tavrin {

struct LuaScriptFailureReport;

// A note filter: note n passes when min <= n <= max and its bit is set
// (notes 0..63 in m0, 64..127 in m1). The default passes the 88 piano keys.
struct KeyMask
{
    std::uint64_t m0 = ~std::uint64_t{0};
    std::uint64_t m1 = ~std::uint64_t{0};
    std::uint8_t min = 21;
    std::uint8_t max = 108;

    bool Passes(std::uint8_t note) const
    {
        if (note < min || note > max || note > 127)
            return false;
        return note < 64 ? ((m0 >> note) & 1u) != 0 : ((m1 >> (note - 64)) & 1u) != 0;
    }

    bool operator==(const KeyMask&) const = default;
};

enum class ModifierType : std::uint8_t
{
    Velocity = 0,
    Transpose = 1,
    Channel = 2,
    Scale = 3,
    Lua = 4,
    Aftertouch = 5,
    ControllerCurve = 6,
};
inline constexpr int kModifierTypeCount = 7;

enum class CurveType : std::uint8_t
{
    Power = 0,
    Logarithmic = 1,
    Sigmoid = 2,
    CalibrationStandard = 3,
    CalibrationAdvanced = 4,
    CalibrationSimple = 5,
    Profile = 6,
    CompressExpand = 7,
    Crossfade = 8,
    Bell = 9,
    Custom = 10,
};
inline constexpr int kCurveTypeCount = 11;

// Where an off-scale note goes; shared with the arpeggiator settings.
enum class ScaleSnappingMode : std::uint8_t
{
    NearestUp = 0,
    NearestDown = 1,
    WhiteKeys = 2,
    AlwaysUp = 3,
    AlwaysDown = 4,
};

// The script a new Lua modifier starts with: three callbacks that return
// their first three arguments unchanged.
inline constexpr const char* kDefaultModifierLuaScript =
    "function onNoteOn(note, velocity, channel, input_index)\n"
    "  return note, velocity, channel\n"
    "end\n"
    "\n"
    "function onCC(cc_number, cc_value, channel, input_index)\n"
    "  return cc_number, cc_value, channel\n"
    "end\n"
    "\n"
    "function onAftertouch(note, pressure, channel, input_index)\n"
    "  return note, pressure, channel\n"
    "end";

// Next id of the generator shared by modifiers and processors (MT19937-64
// seeded once from the system random device; safe to call from any thread).
std::uint64_t GenerateModifierUniqueId();
// Test hooks: restart the generator from a fixed seed, or from the random
// device as on first use.
void SeedModifierUniqueIdGeneratorForTesting(std::uint64_t seed);
void ResetModifierUniqueIdGeneratorForTesting();

struct Modifier
{
    struct CurvePoint
    {
        std::uint8_t in = 0;
        std::uint8_t out = 0;

        bool operator==(const CurvePoint&) const = default;
    };

    enum class CalibrationInterpolation : std::uint8_t
    {
        Linear = 0,
        Pchip = 1,
        Step = 2,
        ModifiedAkima = 3,
    };

    // Output values of the dynamic levels 0..7, softest to loudest.
    static constexpr std::array<std::uint8_t, 8> kDefaultCurvePointValues{5, 30, 45, 60, 75, 90, 108, 127};

    // Defaults of the floating-point fields, named so that the writer can
    // store one in place of a value that is not finite without drawing an id.
    static constexpr double kDefaultStrength = 1.0;
    static constexpr double kDefaultCurveStrength = 0.0;
    static constexpr double kDefaultCurveWidth = 0.3;
    static constexpr double kDefaultCurveShape = 2.0;

    std::uint64_t uniqueId = GenerateModifierUniqueId();
    std::uint32_t number = 1;
    bool active = true;
    ModifierType type = ModifierType::Velocity;
    KeyMask keyMask;
    std::uint16_t channelMask = 0xFFFF;
    bool filterOnly = false;
    double strength = kDefaultStrength;
    CurveType curveType = CurveType::CompressExpand;
    std::uint64_t profileId = 0;
    double curveStrength = kDefaultCurveStrength;
    double curveWidth = kDefaultCurveWidth;
    double curveShape = kDefaultCurveShape;
    bool curveInvert = false;
    bool curveFlip = false;
    std::uint8_t minInputVelocity = 1;
    std::uint8_t maxInputVelocity = 127;
    std::uint8_t minOutputVelocity = 1;
    std::uint8_t maxOutputVelocity = 127;
    std::vector<CurvePoint> curvePoints;
    CalibrationInterpolation calibrationInterpolation = CalibrationInterpolation::ModifiedAkima;
    std::int8_t transpose = 0;
    std::uint8_t scaleRoot = 0;
    std::uint8_t scaleType = 0;
    bool scaleUsesGlobal = false;
    ScaleSnappingMode scaleSnappingMode = ScaleSnappingMode::NearestUp;
    std::uint8_t channelOut = 0;
    std::string luaScript = kDefaultModifierLuaScript;

    // Evaluation, implemented by the engine (modifier application and value
    // curves, calibration curve points).
    //
    // Applies the modifier to one event. value: the note velocity for note
    // messages (0 otherwise), 0..127; note/channel: 255 = none; the controller
    // and aftertouch pointers are null unless the event is a control change,
    // respectively an aftertouch. True keeps the (possibly changed) event,
    // false drops it. A Lua script that fails or is stopped lets the event
    // pass unchanged; given `luaFailure`, the first such failure of each kind
    // per script is described there (see ApplyLuaModifier).
    bool Apply(double& value, std::uint8_t& note, std::uint8_t& channel, unsigned long inputOrder, bool isNoteOn,
               std::uint8_t* controllerNumber, double* controllerValue, double* aftertouchValue,
               std::uint16_t globalScaleMask, std::uint8_t globalScaleRoot,
               LuaScriptFailureReport* luaFailure = nullptr) const;
    // A value 0..127 mapped through the modifier's curve, blended by strength.
    double ApplyValueCurve(double value) const;
    // The point curve at input 127 x, divided by 127 (0..1).
    double EvalCalibration(std::vector<CurvePoint> points, double x, CalibrationInterpolation interpolation) const;
    static std::vector<CurvePoint> DefaultCurvePoints(CurveType type);
    void ResetCurvePoints(CurveType type);
    void EnsureCurvePointStorage();
    void SetCustomCurvePointCount(int count);

    bool operator==(const Modifier&) const = default;
};

void to_json(nlohmann::json& j, const KeyMask& mask);
void from_json(const nlohmann::json& j, KeyMask& mask);
void to_json(nlohmann::json& j, const Modifier::CurvePoint& point);
void from_json(const nlohmann::json& j, Modifier::CurvePoint& point);
// Type and curve type go through fixed tables: an unknown value is written
// as 0, and a member matching no entry (whatever its JSON type) reads as 0.
void to_json(nlohmann::json& j, const ModifierType& type);
void from_json(const nlohmann::json& j, ModifierType& type);
void to_json(nlohmann::json& j, const CurveType& type);
void from_json(const nlohmann::json& j, CurveType& type);
void to_json(nlohmann::json& j, const Modifier& modifier);
void from_json(const nlohmann::json& j, Modifier& modifier);

} // namespace Tavrin
