/*
 * Reduces a run of bytes to one 64-bit number. StringHash64 chooses a routine by length (up to 16,
 * 17 to 32, 33 to 64, longer), and each relies on that minimum length, because it reads its tail
 * backwards from the end, overlapping earlier reads instead of padding. The sums and products wrap
 * modulo 2^64, and that wrapping is part of the result. No state survives a call.
 */
#include "midi/StringHash.h"

namespace
{
// Changing one bit of these multipliers changes the ids derived from the hash.
constexpr std::uint64_t kK0 = 0xC3A5C85C97CB3127ull;
constexpr std::uint64_t kK1 = 0xB492B66FBE98F273ull;
constexpr std::uint64_t kK2 = 0x9AE16A3B2F90404Full;
constexpr std::uint64_t kK3 = 0xC949D7C7509E6557ull;
constexpr std::uint64_t kMul = 0x9DDFEA08EB382D69ull;

// Explicit little-endian reads keep the values identical on any host.
std::uint64_t Load64(const unsigned char* p)
{
    std::uint64_t v = 0;
    // Byte 7 goes in first and ends up on top, so the bytes 01 02 followed by six zeros read as
    // 0x0201.
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

std::uint32_t Load32(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::uint64_t RotateRight(std::uint64_t v, unsigned r)
{
    // A shift by 64 is undefined in C++, so the count is cut to 0..63 and 0 returns early.
    r &= 63u;
    return r == 0 ? v : (v >> r) | (v << (64u - r));
}

std::uint64_t ShiftMix(std::uint64_t v)
{
    return v ^ (v >> 47);
}

std::uint64_t Hash16(std::uint64_t u, std::uint64_t v)
{
    std::uint64_t a = (u ^ v) * kMul;
    a ^= a >> 47;
    std::uint64_t b = (v ^ a) * kMul;
    b ^= b >> 47;
    return b * kMul;
}

struct Pair
{
    std::uint64_t first;
    std::uint64_t second;
};

Pair WeakHash32WithSeeds(const unsigned char* p, std::uint64_t s, std::uint64_t t)
{
    const std::uint64_t w = Load64(p);
    const std::uint64_t x = Load64(p + 8);
    const std::uint64_t y = Load64(p + 16);
    const std::uint64_t z = Load64(p + 24);
    s += w;
    t = RotateRight(t + s + z, 21);
    // c must be taken here, while s holds only the seed and the first word.
    const std::uint64_t c = s;
    s += x;
    s += y;
    t += RotateRight(s, 44);
    return {s + z, t + c};
}

std::uint64_t HashUpTo16(const unsigned char* s, std::uint64_t n)
{
    if (n > 8)
    {
        // For 9 to 16 bytes the two reads cover everything: with n = 10 they take bytes 0..7 and
        // 2..9.
        const std::uint64_t a = Load64(s);
        const std::uint64_t b = Load64(s + n - 8);
        return Hash16(a, RotateRight(b + n, static_cast<unsigned>(n))) ^ b;
    }
    if (n >= 4)
    {
        // The shift stays in 32 bits on purpose: stored ids depend on it.
        const std::uint32_t a = Load32(s);
        // The top three bits of a drop out: 0x20000001 becomes 8.
        const std::uint32_t shifted = a << 3;
        return Hash16(n + shifted, Load32(s + n - 4));
    }
    if (n > 0)
    {
        // First, middle and last byte cover lengths 1 to 3. A single byte is read three times; two
        // bytes are read as s[0], s[1], s[1].
        const std::uint64_t y = static_cast<std::uint64_t>(s[0]) + 256u * static_cast<std::uint64_t>(s[n >> 1]);
        const std::uint64_t z = n + 4u * static_cast<std::uint64_t>(s[n - 1]);
        return ShiftMix((y * kK2) ^ (z * kK3)) * kK2;
    }
    // Empty input returns before s is dereferenced, so a null pointer with count 0 works.
    return kK2;
}

std::uint64_t Hash17To32(const unsigned char* s, std::uint64_t n)
{
    const std::uint64_t a = Load64(s) * kK1;
    const std::uint64_t b = Load64(s + 8);
    const std::uint64_t c = Load64(s + n - 8) * kK2;
    const std::uint64_t d = Load64(s + n - 16) * kK0;
    return Hash16(RotateRight(a - b, 43) + RotateRight(c, 30) + d, a + RotateRight(b ^ kK3, 20) - c + n);
}

std::uint64_t Hash33To64(const unsigned char* s, std::uint64_t n)
{
    std::uint64_t z = Load64(s + 24);
    std::uint64_t a = Load64(s) + (n + Load64(s + n - 16)) * kK0;
    std::uint64_t b = RotateRight(a + z, 52);
    std::uint64_t c = RotateRight(a, 37);
    a += Load64(s + 8);
    c += RotateRight(a, 7);
    a += Load64(s + 16);
    const std::uint64_t vf = a + z;
    const std::uint64_t vs = b + RotateRight(a, 31) + c;

    // The second half repeats the mixing on the last 32 bytes, with z carried over from the first.
    a = Load64(s + 16) + Load64(s + n - 32);
    z += Load64(s + n - 8);
    b = RotateRight(a + z, 52);
    c = RotateRight(a, 37);
    a += Load64(s + n - 24);
    c += RotateRight(a, 7);
    a += Load64(s + n - 16);
    const std::uint64_t wf = a + z;
    const std::uint64_t ws = b + RotateRight(a, 31) + c;

    const std::uint64_t r = ShiftMix((vf + ws) * kK2 + (wf + vs) * kK0);
    return ShiftMix(r * kK0 + vs) * kK2;
}

std::uint64_t HashLong(const unsigned char* s, std::uint64_t n)
{
    // The last 64 bytes seed the state here, since the loop may stop short of them.
    std::uint64_t x = Load64(s + n - 40);
    std::uint64_t y = Load64(s + n - 16) + Load64(s + n - 56);
    std::uint64_t z = Hash16(Load64(s + n - 48) + n, Load64(s + n - 24));
    Pair v = WeakHash32WithSeeds(s + n - 64, n, z);
    Pair w = WeakHash32WithSeeds(s + n - 32, y + kK1, x);
    x = x * kK1 + Load64(s);

    // Whole blocks, leaving out the last: n = 65 and n = 128 both give 64, n = 129 gives 128. As n
    // exceeds 64 this is never 0, which the do loop needs to end.
    std::uint64_t remaining = (n - 1) & ~static_cast<std::uint64_t>(63);
    const unsigned char* p = s;
    do
    {
        x = RotateRight(x + y + v.first + Load64(p + 8), 37) * kK1;
        y = RotateRight(y + v.second + Load64(p + 48), 42) * kK1;
        x ^= w.second;
        y += v.first + Load64(p + 40);
        z = RotateRight(z + w.first, 33) * kK1;
        // The arguments use the old v, while the next line already needs the new z and y;
        // reordering changes the hash.
        v = WeakHash32WithSeeds(p, v.second * kK1, x + w.first);
        w = WeakHash32WithSeeds(p + 32, z + w.second, y + Load64(p + 16));
        const std::uint64_t swap = z;
        z = x;
        x = swap;
        p += 64;
        remaining -= 64;
    } while (remaining != 0);

    return Hash16(Hash16(v.first, w.first) + ShiftMix(y) * kK1 + z, Hash16(v.second, w.second) + x);
}
} // namespace

std::uint64_t StringHash64(const char* bytes, std::size_t count)
{
    // Unsigned bytes keep values from 0x80 up from being sign-extended.
    const auto* s = reinterpret_cast<const unsigned char*>(bytes);
    const auto n = static_cast<std::uint64_t>(count);
    if (n <= 16)
        return HashUpTo16(s, n);
    if (n <= 32)
        return Hash17To32(s, n);
    if (n <= 64)
        return Hash33To64(s, n);
    return HashLong(s, n);
}
