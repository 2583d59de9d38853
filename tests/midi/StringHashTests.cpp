#include "midi/StringHash.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// Deterministic filler so each length runs a different code path.
std::string Pattern(std::size_t length)
{
    std::string text(length, '\0');
    for (std::size_t i = 0; i < length; ++i)
        text[i] = static_cast<char>((i * 7 + 3) % 251);
    return text;
}

struct HashCase
{
    std::string text;
    std::uint64_t expected;
};

std::string Digits100()
{
    std::string text;
    for (int i = 0; i < 10; ++i)
        text += "0123456789";
    return text;
}
} // namespace

// Stored port and profile ids depend on these exact values.
TEST(StringHash64, ReproducesTheReferenceValues)
{
    const HashCase cases[] = {
        {"", 0x9AE16A3B2F90404Full},
        {"a", 0x2420662CD003ACFAull},
        {"abc", 0x3A912F483A4ECE31ull},
        {"abcdefgh", 0x87C69099911BAB7Eull},
        {"coremidi:loopback:1", 0x48EE85EB4164F9C4ull},
        {"coremidi:loopback:1:0:1", 0x3C5224702265F436ull},
        {"coremidi:loopback:1:0:2", 0x769C916EBD9E0B40ull},
        {Digits100(), 0xD3D12E778E83C64Full},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StringHash64(c.text), c.expected) << "length " << c.text.size();
}

// One value per length band, including the edges of the 64-byte loop
// (65 and 128 bytes run it once, 129 bytes twice).
TEST(StringHash64, CoversEveryLengthBand)
{
    const HashCase cases[] = {
        {"abcd", 0x7C9D3EA77898749Full},
        {Pattern(4), 0x9DD33B80B9FA6393ull},
        {Pattern(5), 0x4F7DF53BD5A2CED5ull},
        {Pattern(12), 0x0F8F5996E9D9F7EFull},
        {Pattern(33), 0x6398BAB4E5AE45ADull},
        {Pattern(40), 0xEA20ECF378439D5Eull},
        {Pattern(48), 0x3F28FA4FAC4D18B8ull},
        {Pattern(64), 0xAD0F8A6199F8A85Eull},
        {Pattern(65), 0xD4956FCEDA7039F9ull},
        {Pattern(128), 0xE57626F7D182892Aull},
        {Pattern(129), 0xFA5938CE10890961ull},
        {Pattern(200), 0x2A231B9997AE0BF7ull},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StringHash64(c.text), c.expected) << "length " << c.text.size();
}

// The 4-to-8-byte case shifts its first word in 32 bits: with the top three
// bits set, a 64-bit shift would give 0xB99F026C7E4F0088 instead.
TEST(StringHash64, ShortTextShiftLosesTheHighBits)
{
    const std::string text("\x01\x02\x03\xff", 4);
    EXPECT_EQ(StringHash64(text), 0x436611001B769AB4ull);
}

TEST(StringHash64, HashesBytesNotTerminatedStrings)
{
    const std::string withZero("ab\0cd", 5);
    EXPECT_NE(StringHash64(withZero), StringHash64("ab"));
    EXPECT_EQ(StringHash64(withZero.data(), withZero.size()), StringHash64(withZero));
}
