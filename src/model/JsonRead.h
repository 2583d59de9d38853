#pragma once

// Reading helpers shared by every record's from_json.
//
// The lenient readers of the model all follow one rule: start from the
// record's defaults, an absent member keeps its default, unknown members are
// ignored, numbers convert without range checks (keeping their low bits) and a
// member of the wrong JSON type throws the JSON library's exception, which the
// file readers catch to discard the whole file. The strict readers of the
// arpeggiator records use the same member conversions and bound afterwards.
//
// Floating-point fields are the exception to "no range checks": a number
// beyond a float's range has no float value (it became infinity, which the
// JSON writer stored as null), and one beyond a double's reaches the readers
// as null (ParseJsonFileText). Such a number, and a null, reads as the
// field's default, as if the member were missing; `FiniteOr` keeps the
// writers from ever storing anything but a finite number.
//
// Integers are never converted from a floating-point number with a plain cast:
// that is undefined for values outside the target type. `WrapToInteger` gives
// the one well-defined rule used everywhere: truncate toward zero, then keep
// the low bits of the two's-complement value (NaN and infinities read as 0).

#include <array>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

namespace Tavrin::JsonRead {

using json = nlohmann::json;

// The library's own error texts, so messages look the same whether the
// library or we detected the problem.
[[noreturn]] inline void ThrowTypeMismatch(const json& j, const char* expected)
{
    throw json::type_error::create(
        302, std::string("type must be ") + expected + ", but is " + j.type_name(), &j);
}

[[noreturn]] inline void ThrowNotAnObject(const json& j)
{
    throw json::type_error::create(306, std::string("cannot use value() with ") + j.type_name(), &j);
}

inline void RequireObject(const json& j)
{
    if (!j.is_object())
        ThrowNotAnObject(j);
}

inline void RequireArray(const json& j)
{
    if (!j.is_array())
        ThrowTypeMismatch(j, "array");
}

// The low 64 bits of trunc(x) in two's complement; NaN and infinities give 0.
inline std::uint64_t WrapToUint64(double x)
{
    if (!std::isfinite(x))
        return 0;
    const double t = std::trunc(x);
    constexpr double kTwo63 = 9223372036854775808.0;
    constexpr double kTwo64 = 18446744073709551616.0;
    if (t >= -kTwo63 && t < kTwo63)
        return static_cast<std::uint64_t>(static_cast<std::int64_t>(t));
    // |t| >= 2^63: t is an integer multiple of 2^11 or more, so fmod is exact
    // and the remainder (below 2^64) converts exactly.
    const double magnitude = std::fmod(std::fabs(t), kTwo64);
    const std::uint64_t bits = static_cast<std::uint64_t>(magnitude);
    return t < 0 ? (~bits + 1) : bits;
}

template <std::integral T>
T WrapToInteger(double x)
{
    return static_cast<T>(WrapToUint64(x));
}

// Any JSON number, keeping the low bits of T. A boolean reads as 0 or 1 only
// when `acceptBoolean` is set (the library accepts booleans in integer types
// narrower than 64 bits and rejects them in 64-bit integers and enumerations).
template <std::integral T>
T NumberBits(const json& j, bool acceptBoolean)
{
    switch (j.type())
    {
    case json::value_t::number_unsigned:
        return static_cast<T>(j.get<std::uint64_t>());
    case json::value_t::number_integer:
        return static_cast<T>(j.get<std::int64_t>());
    case json::value_t::number_float:
        return WrapToInteger<T>(j.get<double>());
    case json::value_t::boolean:
        if (acceptBoolean)
            return static_cast<T>(j.get<bool>() ? 1 : 0);
        break;
    default:
        break;
    }
    ThrowTypeMismatch(j, "number");
}

// A floating-point field's value: a finite number within T's range; nothing
// for null, a non-finite number or one beyond T's range. Any other JSON type
// (a boolean too, as in the library's own conversion) throws.
template <std::floating_point T>
std::optional<T> FiniteNumber(const json& j)
{
    if (j.is_null())
        return std::nullopt;
    if (!j.is_number())
        ThrowTypeMismatch(j, "number");
    const double value = j.get<double>();
    if (!std::isfinite(value) || std::fabs(value) > static_cast<double>(std::numeric_limits<T>::max()))
        return std::nullopt;
    return static_cast<T>(value);
}

// What a writer stores for a floating-point field: the value when finite,
// else the field's default.
template <std::floating_point T>
T FiniteOr(T value, T fallback)
{
    return std::isfinite(value) ? value : fallback;
}

// An array of floating-point fields of fixed size (a colour): a JSON array
// with at least N elements, each read by `FiniteNumber` with the matching
// default in its place; a null array keeps every default.
template <std::floating_point T, std::size_t N>
std::array<T, N> ReadFiniteArray(const json& j, const std::array<T, N>& fallback)
{
    if (j.is_null())
        return fallback;
    RequireArray(j);
    std::array<T, N> values{};
    for (std::size_t i = 0; i < N; ++i)
        values[i] = FiniteNumber<T>(j.at(i)).value_or(fallback[i]);
    return values;
}

template <std::floating_point T, std::size_t N>
std::array<T, N> FiniteArrayOr(const std::array<T, N>& values, const std::array<T, N>& fallback)
{
    std::array<T, N> stored{};
    for (std::size_t i = 0; i < N; ++i)
        stored[i] = FiniteOr(values[i], fallback[i]);
    return stored;
}

template <typename T>
struct IsIdMap : std::false_type
{};
template <typename V>
struct IsIdMap<std::unordered_map<std::uint64_t, V>> : std::true_type
{};

template <typename T>
struct IsVector : std::false_type
{};
template <typename V>
struct IsVector<std::vector<V>> : std::true_type
{};

// Converts one JSON value into `out` by the field type:
// - bool: JSON true/false only;
// - integers narrower than 64 bits: any number (low bits) or a boolean;
// - 64-bit integers: any number (low bits), never a boolean;
// - enumerations: their own from_json when they have one (found by
//   argument-dependent lookup), else any number into the underlying type,
//   never a boolean;
// - floating point: a finite number within the type's range; null, a
//   non-finite or out-of-range number leave `out` unchanged (ReadMember puts
//   the field's default there first);
// - text: a string;
// - arrays: a JSON array, element by element, replacing the contents;
// - maps keyed by 64-bit id: an array of [key, value] arrays, further elements
//   ignored, a short pair an out-of-range error, the first of two equal keys
//   kept;
// - records: their own from_json.
template <typename T>
void ReadValue(const json& j, T& out);

template <typename T>
void ReadValue(const json& j, T& out)
{
    if constexpr (std::is_same_v<T, bool>)
    {
        out = j.get<bool>();
    }
    else if constexpr (std::is_integral_v<T>)
    {
        out = NumberBits<T>(j, sizeof(T) < 8);
    }
    else if constexpr (std::is_enum_v<T>)
    {
        if constexpr (requires { from_json(j, out); })
            from_json(j, out);
        else
            out = static_cast<T>(NumberBits<std::underlying_type_t<T>>(j, false));
    }
    else if constexpr (std::is_floating_point_v<T>)
    {
        if (const std::optional<T> value = FiniteNumber<T>(j))
            out = *value;
    }
    else if constexpr (std::is_same_v<T, std::string>)
    {
        out = j.get<std::string>();
    }
    else if constexpr (IsVector<T>::value)
    {
        RequireArray(j);
        T values(j.size());
        for (std::size_t i = 0; i < values.size(); ++i)
            ReadValue(j[i], values[i]);
        out = std::move(values);
    }
    else if constexpr (IsIdMap<T>::value)
    {
        RequireArray(j);
        T map;
        for (const json& pair : j)
        {
            RequireArray(pair);
            std::uint64_t key = 0;
            ReadValue(pair.at(0), key);
            typename T::mapped_type value{};
            ReadValue(pair.at(1), value);
            map.emplace(key, std::move(value));
        }
        out = std::move(map);
    }
    else
    {
        from_json(j, out);
    }
}

// The defaulted reading of one member: `obj` must be an object; an absent
// member takes `fallback`, a present one (null included) is converted. A
// floating-point member that holds no usable number takes `fallback` too.
template <typename T>
void ReadMember(const json& obj, const char* key, T& target, const T& fallback)
{
    RequireObject(obj);
    const auto it = obj.find(key);
    if (it == obj.end())
    {
        target = fallback;
        return;
    }
    if constexpr (std::is_floating_point_v<T>)
        target = fallback;
    ReadValue(*it, target);
}

// A member converted to `Wide` (keeping its low bits) before the caller bounds
// it; absent gives `fallback`.
template <typename Wide>
Wide ReadWideMember(const json& obj, const char* key, Wide fallback)
{
    Wide value = fallback;
    ReadMember(obj, key, value, fallback);
    return value;
}

// Writes a map keyed by 64-bit id as an array of [key, value] pairs.
template <typename V>
json WriteIdMap(const std::unordered_map<std::uint64_t, V>& map)
{
    json pairs = json::array();
    for (const auto& [key, value] : map)
        pairs.push_back(json::array({key, value}));
    return pairs;
}

} // namespace Tavrin::JsonRead
