#include "model/JsonRead.h"

#include <array>
#include <cmath>
#include <string>
#include <limits>

#include <gtest/gtest.h>

namespace {

using nlohmann::json;
using namespace Tavrin::JsonRead;

TEST(JsonReadWrap, TruncatesThenKeepsLowBits)
{
    struct Case
    {
        double input;
        std::uint64_t expected;
    };
    const Case cases[] = {
        {0.0, 0},
        {2.9, 2},
        {-2.9, ~std::uint64_t{1}}, // -2
        {300.7, 300},
        {9223372036854775808.0, 9223372036854775808ull},      // 2^63
        {18446744073709551616.0, 0},                          // 2^64 wraps to 0
        {1e20, 7766279631452241920ull},                       // 1e20 mod 2^64
        {-1e20, 10680464442257309696ull},                     // -(1e20 mod 2^64)
        {-9223372036854775808.0, 9223372036854775808ull},     // -2^63
        {std::numeric_limits<double>::quiet_NaN(), 0},
        {std::numeric_limits<double>::infinity(), 0},
        {-std::numeric_limits<double>::infinity(), 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WrapToUint64(c.input), c.expected) << c.input;

    EXPECT_EQ(WrapToInteger<std::uint8_t>(300.7), 44);
    EXPECT_EQ(WrapToInteger<std::int8_t>(200.0), -56);
    EXPECT_EQ(WrapToInteger<std::uint8_t>(-1.5), 255);
    EXPECT_EQ(WrapToInteger<std::int16_t>(40000.0), -25536);
    EXPECT_EQ(WrapToInteger<std::uint32_t>(-1e300), 0u); // a multiple of 2^64
}

TEST(JsonReadNumbers, BooleansOnlyWhereAccepted)
{
    std::uint8_t narrow = 7;
    ReadValue(json(true), narrow);
    EXPECT_EQ(narrow, 1);

    std::uint64_t wide = 7;
    EXPECT_THROW(ReadValue(json(true), wide), json::type_error);
    double real = 0;
    EXPECT_THROW(ReadValue(json(false), real), json::type_error);

    enum class Small : std::uint8_t
    {
    };
    Small e{};
    EXPECT_THROW(ReadValue(json(true), e), json::type_error);
    ReadValue(json(258), e);
    EXPECT_EQ(static_cast<int>(e), 2);

    try
    {
        ReadValue(json("5"), narrow);
        FAIL() << "a string must not convert to a number";
    }
    catch (const json::type_error& error)
    {
        EXPECT_NE(std::string(error.what()).find("type must be number, but is string"), std::string::npos);
    }
}

TEST(JsonReadMember, AbsentTakesFallbackPresentNullFails)
{
    std::uint8_t value = 0;
    ReadMember(json::object(), "x", value, std::uint8_t{9});
    EXPECT_EQ(value, 9);
    EXPECT_THROW(ReadMember(json{{"x", nullptr}}, "x", value, std::uint8_t{9}), json::type_error);
    try
    {
        ReadMember(json::array(), "x", value, std::uint8_t{9});
        FAIL();
    }
    catch (const json::type_error& error)
    {
        EXPECT_NE(std::string(error.what()).find("cannot use value() with array"), std::string::npos);
    }
}

// A number too large for its field (or for a double, which parses as
// infinity) and a null read as the field's default: the JSON writer stored
// null for such a number, and a whole file was lost over it.
TEST(JsonReadMember, FloatsOutOfRangeOrNullTakeTheFallback)
{
    constexpr double kInf = std::numeric_limits<double>::infinity();
    struct Case
    {
        json value;
        float asFloat;   // what a float field reads (fallback 7)
        double asDouble; // what a double field reads (fallback 7)
    };
    const Case cases[] = {
        {1.25, 1.25f, 1.25},
        {-3.0e38, -3.0e38f, -3.0e38},
        {3.5e38, 7.0f, 3.5e38},
        {-3.5e38, 7.0f, -3.5e38},
        {kInf, 7.0f, 7.0},
        {-kInf, 7.0f, 7.0},
        {std::numeric_limits<double>::quiet_NaN(), 7.0f, 7.0},
        {nullptr, 7.0f, 7.0},
        {18446744073709551615ull, 18446744073709551615.0f, 18446744073709551615.0},
        {-5, -5.0f, -5.0},
        {1e-60, 0.0f, 1e-60},
    };
    for (const Case& c : cases)
    {
        const json member = {{"x", c.value}};
        float f = 0;
        ReadMember(member, "x", f, 7.0f);
        EXPECT_EQ(f, c.asFloat) << c.value;
        double d = 0;
        ReadMember(member, "x", d, 7.0);
        EXPECT_EQ(d, c.asDouble) << c.value;
    }
    double d = 0;
    EXPECT_THROW(ReadMember(json{{"x", "1.5"}}, "x", d, 7.0), json::type_error);

    // Colours: each component on its own; a short array still fails.
    const std::array<float, 3> fallback{0.25f, 0.5f, 1.0f};
    EXPECT_EQ(ReadFiniteArray(json::array({0.1, kInf, nullptr}), fallback), (std::array<float, 3>{0.1f, 0.5f, 1.0f}));
    EXPECT_EQ(ReadFiniteArray(json(nullptr), fallback), fallback);
    EXPECT_THROW(ReadFiniteArray(json::parse("[0.1, 0.2]"), fallback), json::out_of_range);
    EXPECT_THROW(ReadFiniteArray(json::parse("[0.1, true, 0.3]"), fallback), json::type_error);

    // Writers store the default in place of a value that is not finite.
    EXPECT_EQ(FiniteOr(kInf, 2.0), 2.0);
    EXPECT_EQ(FiniteOr(std::numeric_limits<float>::quiet_NaN(), 0.5f), 0.5f);
    EXPECT_EQ(FiniteOr(-1e300, 2.0), -1e300);
}

} // namespace
