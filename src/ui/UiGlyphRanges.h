// Glyph ranges the toolkit does not ship.
#pragma once

#include <imgui.h>

namespace Tavrin::Ui {

// Latin, Latin-1, the compatibility jamo and the 2350 common Hangul
// syllables; zero-terminated pairs, valid for the whole process.
const ImWchar* GetKoreanCommonGlyphRanges();

} // namespace Tavrin::Ui
