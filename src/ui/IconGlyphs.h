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
inline constexpr const char* kCircleXmark = "\xEF\x81\x97";         // U+F057
inline constexpr const char* kCheck = "\xEF\x80\x8C";               // U+F00C
inline constexpr const char* kXmark = "\xEF\x80\x8D";               // U+F00D
inline constexpr const char* kFolder = "\xEF\x81\xBB";              // U+F07B
inline constexpr const char* kFolderOpen = "\xEF\x81\xBC";          // U+F07C
inline constexpr const char* kFloppyDisk = "\xEF\x83\x87";          // U+F0C7
inline constexpr const char* kPalette = "\xEF\x94\xBF";             // U+F53F
inline constexpr const char* kCirclePlus = "\xEF\x81\x95";          // U+F055
inline constexpr const char* kEllipsis = "\xEF\x85\x81";            // U+F141
inline constexpr const char* kRotateLeft = "\xEF\x83\xA2";          // U+F0E2
inline constexpr const char* kRoute = "\xEF\x93\x97";               // U+F4D7
inline constexpr const char* kInputPort = "\xEF\x82\x90";           // U+F090
inline constexpr const char* kOutputPort = "\xEF\x82\x8B";          // U+F08B
inline constexpr const char* kSliders = "\xEF\x87\x9E";             // U+F1DE
inline constexpr const char* kMicrochip = "\xEF\x8B\x9B";           // U+F2DB
inline constexpr const char* kPenToSquare = "\xEF\x81\x84";         // U+F044
inline constexpr const char* kClone = "\xEF\x89\x8D";               // U+F24D
inline constexpr const char* kTrash = "\xEF\x87\xB8";               // U+F1F8
inline constexpr const char* kCircleArrowUp = "\xEF\x82\xAA";       // U+F0AA
inline constexpr const char* kCircleArrowDown = "\xEF\x82\xAB";     // U+F0AB
inline constexpr const char* kGear = "\xEF\x80\x93";                // U+F013
inline constexpr const char* kBolt = "\xEF\x83\xA7";                // U+F0E7
inline constexpr const char* kPlug = "\xEF\x87\xA6";                // U+F1E6
inline constexpr const char* kMusic = "\xEF\x80\x81";               // U+F001
inline constexpr const char* kClipboard = "\xEF\x8C\xA8";           // U+F328
inline constexpr const char* kPaste = "\xEF\x83\xAA";               // U+F0EA

} // namespace Icons
