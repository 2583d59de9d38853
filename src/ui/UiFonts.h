// The interface fonts in the toolkit's font atlas: which resources are added,
// how they merge, which glyphs each one bakes, and the rebuilds that follow a
// scale or language change. Main thread only, on the current toolkit context.
//
// The toolkit we build against rasterises every glyph of a font when the
// atlas is built, at one pixel size. So a scale change means a new atlas: the
// font records are kept (every ImFont pointer stays valid, the log font's
// too), their sizes change, and the atlas is built again between frames. The
// font bytes stay ours (the resource cache keeps them for the whole process),
// so a context can be destroyed and made again on every hide and show.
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

// One font input of the atlas, in the atlas's order.
struct UiFontSlot {
    std::uint32_t resourceId = 0; // 0 for the toolkit's built-in font
    int faceIndex = 0;
    bool merged = false;
    float baseSizePixels = 0.0f;  // at a raster scale of 1
    ImVec2 baseGlyphOffset{0.0f, 0.0f};
    float baseGlyphMinAdvanceX = 0.0f;
};

// The CJK face a language uses (106, 115 or 116). Languages other than
// Japanese, Korean and Chinese take the Japanese face, for the few CJK
// characters of their own language table.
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
// Swaps the CJK face for the one `language` needs (none, Japanese, Korean,
// Simplified Chinese); rebuilds like SetUiFontRasterScale.
void SetUiFontLanguage(std::string_view language);

// Builds a pending atlas when outside a frame. Returns true when the atlas
// was built since the previous call: the renderer must then upload the font
// texture again.
bool RebuildUiFontAtlasIfPending();

// The language the fonts were last loaded or asked for (the swap may still
// be pending); empty before either.
const std::string& GetUiFontLanguage();
float GetUiFontRasterScale();
const std::vector<UiFontSlot>& GetUiFontSlots();
ImFont* GetUiDefaultFont();

// The icon font alone, baked at about 2.25 x the text size, for icons drawn
// well above the text size (icons baked at the text size would blur); null
// when it is not loaded.
ImFont* GetUiLargeIconFont();
// The font to draw `text` with at `pixelSize`: the large icon font when
// `pixelSize` is above 1.25 x the current font size and that font has every
// character of `text` (icon glyphs only), else the current font.
ImFont* FontForIconText(std::string_view text, float pixelSize);

// Forgets every font pointer (the context is about to be destroyed).
void ForgetUiFonts();

// Test hook: where font bytes come from (null restores
// Tavrin::Platform::LoadResource).
using FontResourceLoader = std::function<std::span<const std::uint8_t>(std::uint32_t)>;
void SetFontResourceLoaderForTesting(FontResourceLoader loader);

} // namespace Tavrin::Ui
