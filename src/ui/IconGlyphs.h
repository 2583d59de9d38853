// Glyphs of the icon font (UTF-8), named by what they show. Add a glyph here
// when a second unit needs it.
#pragma once

namespace Icons {

inline constexpr const char* kCircleQuestion = "\xEF\x81\x99";      // U+F059
inline constexpr const char* kCircleInfo = "\xEF\x81\x9A";          // U+F05A
inline constexpr const char* kTriangleExclamation = "\xEF\x81\xB1"; // U+F071
inline constexpr const char* kLightbulb = "\xEF\x83\xAB";           // U+F0EB
inline constexpr const char* kToggleOn = "\xEF\x88\x85";            // U+F205
inline constexpr const char* kToggleOff = "\xEF\x88\x84";           // U+F204
inline constexpr const char* kChevronDown = "\xEF\x81\xB8";         // U+F078
inline constexpr const char* kChevronRight = "\xEF\x81\x94";        // U+F054
inline constexpr const char* kFilter = "\xEF\x82\xB0";              // U+F0B0

} // namespace Icons
