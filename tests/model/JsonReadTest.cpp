#include "model/JsonRead.h"

#include <cmath>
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

} // namespace
