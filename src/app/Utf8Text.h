// Texts cut to a number of bytes (a log line, a name a system takes up to a
// length) stay valid UTF-8: the cut never falls inside a character.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace Tavrin {

// The length of the longest start of `text` that has at most `maxBytes`
// bytes and ends between two characters.
inline std::size_t Utf8PrefixLength(std::string_view text, std::size_t maxBytes)
{
    if (text.size() <= maxBytes)
        return text.size();
    std::size_t length = maxBytes;
    // Back up over continuation bytes (10xxxxxx) to the start of the
    // character that would be cut.
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
        --length;
    return length;
}

// `text` cut to at most `maxBytes` bytes between two characters.
inline void CutUtf8(std::string& text, std::size_t maxBytes)
{
    text.resize(Utf8PrefixLength(text, maxBytes));
}

} // namespace Tavrin
