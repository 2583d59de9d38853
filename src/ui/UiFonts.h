// The interface fonts in the toolkit's font atlas: which resources are added,
// how they merge, which glyphs each one bakes, and the rebuilds that follow a
// scale or language change or a character the atlas does not have yet. Main
// thread only, on the current toolkit context.
//
// The toolkit we build against rasterises every glyph of a font when the
// atlas is built, at one pixel size, and has no glyph loading on demand. So
// the atlas holds what the interface needs: the interface text's ranges, the
// interface language's script, and every character the program has been
// shown to draw (the language tables, the user's names, scripts and log
// lines, what is typed and pasted; see NoteUiText). A character that is new
// and that one of the fonts has marks the atlas for a rebuild, done between
// frames; the font records stay (every ImFont pointer stays valid, the log
// font's too), only their glyphs change. The font bytes stay ours (the
// resource cache keeps them for the whole process), so a context can be
// destroyed and made again on every hide and show.
//
// Characters of the CJK collection are taken from its Japanese, Korean or
// Simplified Chinese face by script: kana from the Japanese face, Hangul from
// the Korean one, and the characters the scripts share (Han, CJK punctuation,
// full-width forms) from the face of the text they were seen in: Japanese
// beside kana, Korean beside Hangul, otherwise the interface language's face
// (Simplified Chinese for languages that are not CJK). The faces are sized by
// their em, so CJK text stands as tall as the Latin text around it.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Tavrin::Ui {

// The music font's dynamic marks p, f, ppp, pp, mp, mf, ff and fff: the icon
// font leaves these code points to it. Zero-terminated pairs.
extern const ImWchar kBravuraRanges[];

// One font input of the atlas as last built, in the atlas's order.
struct UiFontSlot {
    std::uint32_t resourceId = 0; // 0 for the toolkit's built-in font
    int faceIndex = 0;
    bool merged = false;
    float baseSizePixels = 0.0f;  // at a raster scale of 1
    ImVec2 baseGlyphOffset{0.0f, 0.0f};
    float baseGlyphMinAdvanceX = 0.0f;
};

// The CJK face a language's own text uses (106, 115 or 116). Languages other
// than Japanese, Korean and Chinese take the Japanese face when a CJK face
// has to carry their text (no text font).
std::uint32_t CjkFontResourceForLanguage(std::string_view language);

// Adds the interface fonts to the current context's atlas (cleared first)
// for `language`. Nothing is built yet; the caller sets the raster scale.
// Sets the toolkit's default font and returns the log font (null when its
// resource is missing).
ImFont* LoadUiFonts(std::string_view language);

// The pixel-size factor of every font (16 px x factor). The atlas is built
// at once when the toolkit allows it (outside a frame), else at the next
// RebuildUiFontAtlasIfPending.
void SetUiFontRasterScale(float factor);
// Bakes the script of `language` (its table's characters and, for Japanese,
// Korean and Chinese, the script's common set); rebuilds like
// SetUiFontRasterScale.
void SetUiFontLanguage(std::string_view language);

// Tells the fonts that the interface shows (or is about to show) `utf8`: a
// character none of the fonts has baked yet and that one of them has is
// baked by the next rebuild, which is asked for. Cheap for ASCII and for
// characters seen before; callable any time on the main thread, also
// without a toolkit context.
void NoteUiText(std::string_view utf8);

// Builds a pending atlas when outside a frame, after noting the characters
// the toolkit has queued as typed and, when the coming frame presses the
// paste shortcut, the clipboard's text (read here, and given to that
// frame's clipboard reads). Called right before each frame. Returns true
// when the atlas was built since the previous call: the renderer must then
// upload the font texture again.
bool RebuildUiFontAtlasIfPending();
// Whether a rebuild is waiting (a noted character, a scale or a language).
bool IsUiFontRebuildPending();

// The language the fonts were last loaded or asked for (the change may still
// be pending); empty before either.
const std::string& GetUiFontLanguage();
float GetUiFontRasterScale();
const std::vector<UiFontSlot>& GetUiFontSlots();
ImFont* GetUiDefaultFont();
// The CJK font resource (106, 115, 116) that bakes `c` when it is noted, or
// 0 when no CJK face draws it (another font does, or none has it).
std::uint32_t CjkFontResourceForCharacter(ImWchar c);

// The icon font alone, baked at about 2.25 x the text size, for icons drawn
// well above the text size (icons baked at the text size would blur); also
// carries the music font's dynamic marks. Null when the icon font is not
// loaded.
ImFont* GetUiLargeIconFont();
// The font to draw `text` with at `pixelSize`: the large icon font when
// `pixelSize` is above 1.25 x the current font size and that font has every
// character of `text` (icon glyphs only), else the current font.
ImFont* FontForIconText(std::string_view text, float pixelSize);

// Wraps the toolkit's clipboard reader of the current context so pasted
// text is noted (NoteUiText) as it is read, and a paste is read ahead of its
// frame (RebuildUiFontAtlasIfPending).
void NoteClipboardTexts();

// Forgets every font pointer and the faces read (the context is about to be
// destroyed; the next reads its resources afresh). The characters noted so
// far are kept: the next context bakes them at once.
void ForgetUiFonts();

// Test hook: where font bytes come from (null restores
// Tavrin::Platform::LoadResource). Forgets the noted characters too.
using FontResourceLoader = std::function<std::span<const std::uint8_t>(std::uint32_t)>;
void SetFontResourceLoaderForTesting(FontResourceLoader loader);

} // namespace Tavrin::Ui
