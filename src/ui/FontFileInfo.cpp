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

FontFaceInfo InspectFontFace(std::span<const std::uint8_t> bytes, int faceIndex)
{
    FontFaceInfo info;
    // The smallest table directory is 12 bytes; a collection header 16.
    if (bytes.data() == nullptr || bytes.size() < 16 || faceIndex < 0)
        return info;
    const unsigned char* data = bytes.data();
    info.faceCount = stbtt_GetNumberOfFonts(data);
    if (info.faceCount <= 0 || faceIndex >= info.faceCount)
        return info;
    const int offset = stbtt_GetFontOffsetForIndex(data, faceIndex);
    if (offset < 0 || static_cast<std::size_t>(offset) >= bytes.size())
        return info;
    stbtt_fontinfo font;
    if (stbtt_InitFont(&font, data, offset) == 0)
        return info;
    const float byHeight = stbtt_ScaleForPixelHeight(&font, 1.0f);
    const float byEm = stbtt_ScaleForMappingEmToPixels(&font, 1.0f);
    if (!(byHeight > 0.0f) || !(byEm > 0.0f))
        return info;
    info.lineHeightInEms = byEm / byHeight;
    info.valid = true;
    return info;
}

} // namespace Tavrin::Ui
