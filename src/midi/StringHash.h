#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// The one 64-bit hash of a text. Port ids and profile ids are derived from it
// and stored in the user's files, so its values must never change between
// builds or platforms: the bytes are read little-endian whatever the host.
std::uint64_t StringHash64(const char* bytes, std::size_t count);

inline std::uint64_t StringHash64(std::string_view text)
{
    return StringHash64(text.data(), text.size());
}
