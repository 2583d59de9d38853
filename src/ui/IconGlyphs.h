// Glyphs of the icon font (UTF-8), named by what they show. Every unit takes
// its glyphs from here: one name per glyph, added here the first time a unit
// needs it (tables of user choices, such as the preset icons, keep their own).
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
inline constexpr const char* kChevronLeft = "\xEF\x81\x93";         // U+F053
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
inline constexpr const char* kArrowLeft = "\xEF\x81\xA0";           // U+F060
inline constexpr const char* kArrowRight = "\xEF\x81\xA1";          // U+F061
inline constexpr const char* kArrowsRotate = "\xEF\x80\xA1";        // U+F021
inline constexpr const char* kBookOpen = "\xEF\x94\x98";            // U+F518
inline constexpr const char* kChartLine = "\xEF\x88\x81";           // U+F201
inline constexpr const char* kCircleHalfStroke = "\xEF\x81\x82";    // U+F042
inline constexpr const char* kCircleUp = "\xEF\x8D\x9B";            // U+F35B
inline constexpr const char* kClock = "\xEF\x80\x97";               // U+F017
inline constexpr const char* kCodeFork = "\xEE\x84\xBB";            // U+E13B
inline constexpr const char* kCopy = "\xEF\x83\x85";                // U+F0C5
inline constexpr const char* kEraser = "\xEF\x84\xAD";              // U+F12D
inline constexpr const char* kFaceSmile = "\xEF\x84\x98";           // U+F118
inline constexpr const char* kGamepad = "\xEF\x84\x9B";             // U+F11B
inline constexpr const char* kGlobe = "\xEF\x82\xAC";               // U+F0AC
inline constexpr const char* kHouse = "\xEF\x80\x95";               // U+F015
inline constexpr const char* kKeyboard = "\xEF\x84\x9C";            // U+F11C
inline constexpr const char* kLock = "\xEF\x80\xA3";                // U+F023
inline constexpr const char* kLockOpen = "\xEF\x8F\x81";            // U+F3C1
inline constexpr const char* kMagnet = "\xEF\x81\xB6";              // U+F076
inline constexpr const char* kPen = "\xEF\x8C\x84";                 // U+F304
inline constexpr const char* kPlay = "\xEF\x81\x8B";                // U+F04B
inline constexpr const char* kPowerOff = "\xEF\x80\x91";            // U+F011
inline constexpr const char* kRobot = "\xEF\x95\x84";               // U+F544
inline constexpr const char* kRocket = "\xEF\x84\xB5";              // U+F135
inline constexpr const char* kShoePrints = "\xEF\x95\x8B";          // U+F54B
inline constexpr const char* kSquareCheck = "\xEF\x85\x8A";         // U+F14A
inline constexpr const char* kSquareFull = "\xEF\x91\x9C";          // U+F45C
inline constexpr const char* kStopwatch = "\xEF\x8B\xB2";           // U+F2F2
inline constexpr const char* kTag = "\xEF\x80\xAB";                 // U+F02B
inline constexpr const char* kTerminal = "\xEF\x84\xA0";            // U+F120
inline constexpr const char* kVolumeHigh = "\xEF\x80\xA8";          // U+F028
inline constexpr const char* kWaveSquare = "\xEF\xA0\xBE";          // U+F83E

} // namespace Icons
