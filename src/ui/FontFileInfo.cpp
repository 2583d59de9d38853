/*
 * Reads font data in memory to tell whether a face can be opened, how tall its line is compared
 * with its em, and which characters it has glyphs for. Both public functions go through OpenFace,
 * which checks the length and the face index before the TrueType reader parses the face. The
 * character set is then read straight from the face's character map by one of two table readers,
 * or by asking the reader when the map has another format. Nothing is kept between calls, and the
 * bytes need to live only for the call.
 */
#include "ui/FontFileInfo.h"

// The toolkit's own copy of the TrueType reader, private to this unit.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#define STBTT_STATIC
#define STB_TRUETYPE_IMPLEMENTATION
#include <imstb_truetype.h>
#pragma GCC diagnostic pop

namespace Tavrin::Ui {

namespace {

// Font files store numbers with the high byte first: 01 02 reads as 258. The caller must have
// checked that the bytes exist.
std::uint32_t ReadU16(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) << 8 | p[1];
}

std::uint32_t ReadU32(const std::uint8_t* p)
{
    return ReadU16(p) << 16 | ReadU16(p + 2);
}

// The face's table reader, or false for data it cannot read.
bool OpenFace(std::span<const std::uint8_t> bytes, int faceIndex, stbtt_fontinfo& font)
{
    if (bytes.data() == nullptr || bytes.size() < 16 || faceIndex < 0)
        return false;
    const unsigned char* data = bytes.data();
    // A single font counts as one face, so index 0 is the only one it accepts.
    const int faces = stbtt_GetNumberOfFonts(data);
    if (faces <= 0 || faceIndex >= faces)
        return false;
    // The reader answers -1 for a face it does not have. The sign is tested before the cast to an
    // unsigned type.
    const int offset = stbtt_GetFontOffsetForIndex(data, faceIndex);
    if (offset < 0 || static_cast<std::size_t>(offset) >= bytes.size())
        return false;
    return stbtt_InitFont(&font, data, offset) != 0;
}

// Segment mapping to delta values (format 4), bounds-checked against the
// file: a segment whose arrays run past the end is ignored.
void ReadSegmentMap(std::span<const std::uint8_t> bytes, std::size_t at, FontCharacterSet& out)
{
    const std::uint8_t* data = bytes.data();
    const std::size_t size = bytes.size();
    if (at + 14 > size)
        return;
    // The field holds twice the number of segments. Four arrays of 16-bit values follow the
    // 14-byte header, with 2 bytes of padding after the first. For at = 100 and 2 segments they
    // start at 114, 120, 124 and 128 and end at 132; if that lies past the data, the whole map is
    // skipped.
    const std::size_t segments = ReadU16(data + at + 6) / 2;
    const std::size_t ends = at + 14;
    const std::size_t starts = ends + 2 * segments + 2;
    const std::size_t deltas = starts + 2 * segments;
    const std::size_t offsets = deltas + 2 * segments;
    if (offsets + 2 * segments > size)
        return;
    for (std::size_t i = 0; i < segments; ++i) {
        const std::uint32_t end = ReadU16(data + ends + 2 * i);
        const std::uint32_t start = ReadU16(data + starts + 2 * i);
        const std::uint32_t delta = ReadU16(data + deltas + 2 * i);
        const std::uint32_t rangeOffset = ReadU16(data + offsets + 2 * i);
        // 0xFFFF is left out: it closes the table and is no character. The 32-bit counter can step
        // past an end of 0xFFFF, so the loop ends.
        for (std::uint32_t c = start; c <= end && c < 0xFFFF; ++c) {
            std::uint32_t glyph = 0;
            if (rangeOffset == 0) {
                // The delta wraps at 16 bits and so can act as a negative number: 0x41 + 0xFFC0 =
                // 0x10001, which gives glyph 1.
                glyph = (c + delta) & 0xFFFF;
            } else {
                // The range offset counts from the position of its own entry. With offsets = 128,
                // i = 1, a range offset of 4 and the fourth character, the glyph is at 130 + 4 + 6
                // = 140. Later characters lie further on, so the first one past the data ends the
                // segment.
                const std::size_t entry = offsets + 2 * i + rangeOffset + 2 * (c - start);
                if (entry + 2 > size)
                    break;
                glyph = ReadU16(data + entry);
                if (glyph != 0)
                    glyph = (glyph + delta) & 0xFFFF;
            }
            // Glyph 0 is the missing-glyph shape, so such a character counts as absent.
            if (glyph != 0)
                out.set(c);
        }
    }
}

// Segmented coverage (format 12): groups of characters on consecutive
// glyphs.
void ReadGroupMap(std::span<const std::uint8_t> bytes, std::size_t at, FontCharacterSet& out)
{
    const std::uint8_t* data = bytes.data();
    const std::size_t size = bytes.size();
    if (at + 16 > size)
        return;
    const std::size_t groups = ReadU32(data + at + 12);
    const std::size_t first = at + 16;
    // Dividing the remaining bytes avoids a product that could overflow: 100 bytes have room for 8
    // groups of 12. The check above keeps the subtraction from wrapping.
    if (groups > (size - first) / 12)
        return;
    for (std::size_t i = 0; i < groups; ++i) {
        const std::uint8_t* group = data + first + 12 * i;
        const std::uint32_t start = ReadU32(group);
        const std::uint32_t end = ReadU32(group + 4);
        const std::uint32_t glyph = ReadU32(group + 8);
        // The limit keeps c inside the bit set even for a huge end, and a group that starts above
        // it adds nothing. When a group starts on glyph 0, just its first character is left out.
        for (std::uint32_t c = start; c <= end && c < 0x10000; ++c)
            if (glyph + (c - start) != 0)
                out.set(c);
    }
}

} // namespace

FontCharacterSet FontFaceCharacters(std::span<const std::uint8_t> bytes, int faceIndex)
{
    FontCharacterSet out;
    stbtt_fontinfo font;
    if (!OpenFace(bytes, faceIndex, font) || font.index_map <= 0)
        return out;
    // The map's position counts from the start of the data, also for a face inside a collection.
    const std::size_t at = static_cast<std::size_t>(font.index_map);
    if (at + 2 > bytes.size())
        return out;
    switch (ReadU16(bytes.data() + at)) {
    case 4:
        ReadSegmentMap(bytes, at, out);
        break;
    case 12:
        ReadGroupMap(bytes, at, out);
        break;
    default:
        // Rare layouts: ask the reader character by character.
        for (int c = 0x20; c < 0x10000; ++c)
            if (stbtt_FindGlyphIndex(&font, c) != 0)
                out.set(static_cast<std::size_t>(c));
        break;
    }
    return out;
}

FontFaceInfo InspectFontFace(std::span<const std::uint8_t> bytes, int faceIndex)
{
    FontFaceInfo info;
    // The smallest table directory is 12 bytes; a collection header 16.
    if (bytes.data() == nullptr || bytes.size() < 16 || faceIndex < 0)
        return info;
    // Set before the face is opened, so the count is reported even when the index is too high or
    // the face fails.
    info.faceCount = stbtt_GetNumberOfFonts(bytes.data());
    stbtt_fontinfo font;
    if (!OpenFace(bytes, faceIndex, font))
        return info;
    const float byHeight = stbtt_ScaleForPixelHeight(&font, 1.0f);
    const float byEm = stbtt_ScaleForMappingEmToPixels(&font, 1.0f);
    // Written as a negation so that NaN is refused along with zero and negative scales.
    if (!(byHeight > 0.0f) || !(byEm > 0.0f))
        return info;
    // One scale is 1 / (ascent - descent), the other 1 / units per em, so the quotient is the line
    // height in ems. Ascent 1600, descent -400 and 1000 units per em give 2.0.
    info.lineHeightInEms = byEm / byHeight;
    info.valid = true;
    return info;
}

} // namespace Tavrin::Ui
