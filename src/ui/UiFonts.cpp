#include "ui/UiFonts.h"

#include "app/Platform.h"
#include "ui/FontFileInfo.h"
#include "ui/ImGuiCompat.h"
#include "ui/UiGlyphRanges.h"

#include <imgui_internal.h>

#include <cstdio>
#include <utility>

namespace Tavrin::Ui {

namespace {

constexpr std::uint32_t kInterFont = 102;
constexpr std::uint32_t kIconFont = 103;
constexpr std::uint32_t kJapaneseFont = 106;
constexpr std::uint32_t kMonoFont = 109;
constexpr std::uint32_t kMusicFont = 110;
constexpr std::uint32_t kKoreanFont = 115;
constexpr std::uint32_t kChineseFont = 116;

// The size of the large icon font, in text sizes.
constexpr float kLargeIconScale = 2.25f;

constexpr std::uint32_t kJapaneseTable = 105;
constexpr std::uint32_t kChineseTable = 113;
constexpr std::uint32_t kKoreanTable = 114;

// Interface text: Latin with its extensions, Greek, Cyrillic, punctuation,
// currency, letter-like symbols, arrows, mathematical operators, technical
// and geometric shapes, miscellaneous symbols and dingbats (the font skips
// the code points it does not have).
const ImWchar kTextRanges[] = {
    0x0020, 0x024F, 0x0370, 0x03FF, 0x0400, 0x04FF, 0x1E00, 0x1EFF, 0x2000, 0x206F,
    0x20A0, 0x20CF, 0x2100, 0x218F, 0x2190, 0x21FF, 0x2200, 0x22FF, 0x2300, 0x23FF,
    0x25A0, 0x25FF, 0x2600, 0x26FF, 0x2700, 0x27BF, 0,
};

// The log: Latin, punctuation, arrows and box drawing.
const ImWchar kMonoRanges[] = {
    0x0020, 0x024F, 0x2000, 0x206F, 0x2190, 0x21FF, 0x2500, 0x257F, 0,
};

// CJK punctuation, kana and full-width forms, added to every CJK face.
const ImWchar kCjkCommonRanges[] = {
    0x2000, 0x206F, 0x3000, 0x30FF, 0x31F0, 0x31FF, 0xFF00, 0xFFEF, 0,
};

struct CjkChoice {
    std::uint32_t fontResource;
    int faceIndex;               // in the CJK collection: 0 JP, 1 KR, 2 SC
    std::uint32_t tableResource; // the language table, whose texts must show
    bool fullScript;             // the script's common set, not only the table's texts
};

std::vector<UiFontSlot> g_slots;
ImFont* g_defaultFont = nullptr;
ImFont* g_largeIconFont = nullptr;
float g_rasterScale = 1.0f;
bool g_rebuildPending = false;
bool g_rebuiltSinceReport = false;
bool g_languagePending = false;
std::string g_pendingLanguage;
ImVector<ImWchar> g_iconRanges;
ImVector<ImWchar> g_cjkRanges;
std::uint32_t g_cjkTable = 0; // the language table the CJK ranges were made from
FontResourceLoader g_loader;

std::span<const std::uint8_t> LoadFontBytes(std::uint32_t id)
{
    if (g_loader)
        return g_loader(id);
    return Tavrin::Platform::LoadResource(id);
}

// Every language gets a CJK face: the CJK languages their script's common
// characters, the others only the few CJK characters of their own table
// (the names of the languages in the language picker).
CjkChoice CjkChoiceFor(std::string_view language)
{
    const std::string_view prefix = language.substr(0, 2);
    if (prefix == "ja")
        return {kJapaneseFont, 0, kJapaneseTable, true};
    if (prefix == "ko")
        return {kKoreanFont, 1, kKoreanTable, true};
    if (prefix == "zh")
        return {kChineseFont, 2, kChineseTable, true};
    std::uint32_t table = 104; // en-US
    if (prefix == "fr")
        table = 107;
    else if (prefix == "de")
        table = 108;
    else if (prefix == "es")
        table = 111;
    else if (prefix == "pt")
        table = 112;
    return {kJapaneseFont, 0, table, false};
}

bool IsCjkResource(std::uint32_t id)
{
    return id == kJapaneseFont || id == kKoreanFont || id == kChineseFont;
}

const char* FontName(std::uint32_t id)
{
    switch (id) {
    case kInterFont: return "Inter_18pt-Regular";
    case kIconFont: return "Font Awesome 7 Free-Solid-900";
    case kJapaneseFont: return "NotoSansJP-Regular";
    case kMonoFont: return "RobotoMono-Regular";
    case kMusicFont: return "BravuraText";
    case kKoreanFont: return "NotoSansKR-Regular";
    case kChineseFont: return "NotoSansSC-Regular";
    default: return "built-in";
    }
}

// The glyphs of the CJK face: for a CJK language the toolkit's common set of
// the script, CJK punctuation and every character of the language's table;
// for another language the CJK characters of its table only. A face that
// is the default font (no text font loaded) also carries the interface
// text's ranges. False when that leaves nothing to add. Built aside (`out`),
// so the ranges the atlas uses change only when the caller commits them.
bool BuildCjkRanges(const CjkChoice& choice, bool carriesText, ImVector<ImWchar>& out)
{
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    ImFontGlyphRangesBuilder builder;
    bool any = choice.fullScript || carriesText;
    if (carriesText)
        builder.AddRanges(kTextRanges);
    if (choice.fullScript) {
        if (choice.fontResource == kJapaneseFont)
            builder.AddRanges(atlas->GetGlyphRangesJapanese());
        else if (choice.fontResource == kKoreanFont)
            builder.AddRanges(GetKoreanCommonGlyphRanges());
        else
            builder.AddRanges(atlas->GetGlyphRangesChineseSimplifiedCommon());
        builder.AddRanges(kCjkCommonRanges);
    }
    const std::span<const std::uint8_t> table = LoadFontBytes(choice.tableResource);
    const char* text = reinterpret_cast<const char*>(table.data());
    const char* end = text + table.size();
    while (text != nullptr && text < end) {
        unsigned int c = 0;
        const int length = ImTextCharFromUtf8(&c, text, end);
        if (length <= 0)
            break;
        text += length;
        if (choice.fullScript || (c >= 0x2E80 && c <= 0xFFEF)) {
            builder.AddChar(static_cast<ImWchar>(c));
            any = true;
        }
    }
    if (!any)
        return false;
    out.clear();
    builder.BuildRanges(&out);
    return true;
}

// The face of a file that is checked to exist: a collection gives the
// requested face, a single font its only one.
bool ResolveFace(std::span<const std::uint8_t> bytes, int wantedFace, int& face, float& lineHeightInEms)
{
    FontFaceInfo info = InspectFontFace(bytes, wantedFace);
    face = wantedFace;
    if (!info.valid && wantedFace != 0) {
        info = InspectFontFace(bytes, 0);
        face = 0;
    }
    lineHeightInEms = info.lineHeightInEms;
    return info.valid;
}

void FillConfig(ImFontConfig& cfg, const UiFontSlot& slot, float factor)
{
    cfg.FontDataOwnedByAtlas = slot.resourceId == 0; // the built-in font is decompressed by the atlas
    cfg.FontNo = slot.faceIndex;
    cfg.MergeMode = slot.merged;
    cfg.SizePixels = slot.baseSizePixels * factor;
    cfg.GlyphOffset = ImVec2(slot.baseGlyphOffset.x * factor, slot.baseGlyphOffset.y * factor);
    cfg.GlyphMinAdvanceX = slot.baseGlyphMinAdvanceX * factor;
    std::snprintf(cfg.Name, sizeof(cfg.Name), "%s, %.0fpx", FontName(slot.resourceId),
                  static_cast<double>(cfg.SizePixels));
}

ImFont* AddResourceFont(const UiFontSlot& slot, std::span<const std::uint8_t> bytes, const ImWchar* ranges,
                        int oversampleH, bool pixelSnap)
{
    ImFontConfig cfg;
    cfg.OversampleH = oversampleH;
    cfg.OversampleV = 1;
    cfg.PixelSnapH = pixelSnap;
    FillConfig(cfg, slot, 1.0f);
    // The resource bytes outlive every atlas, so the atlas reads them in
    // place. Told they are not its own, the toolkit would copy the whole font
    // into a block it then owns, and the next rebuild, which marks resource
    // inputs as not owned again, would leak that copy. So the add is told
    // "owned" (no copy) and the stored input is marked ours right after.
    cfg.FontDataOwnedByAtlas = true;
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    ImFont* font = atlas->AddFontFromMemoryTTF(const_cast<std::uint8_t*>(bytes.data()),
                                               static_cast<int>(bytes.size()), cfg.SizePixels, &cfg, ranges);
    if (font != nullptr) {
        atlas->ConfigData.back().FontDataOwnedByAtlas = false;
        g_slots.push_back(slot);
    }
    return font;
}

// Adds the CJK face of the language: merged into the default font when there
// is one, else as the default font. Returns the font, or null.
ImFont* AddCjkFont(std::string_view language, bool merged)
{
    const CjkChoice choice = CjkChoiceFor(language);
    ImVector<ImWchar> ranges;
    if (!BuildCjkRanges(choice, !merged, ranges))
        return nullptr;
    const std::span<const std::uint8_t> bytes = LoadFontBytes(choice.fontResource);
    UiFontSlot slot;
    slot.resourceId = choice.fontResource;
    float lineHeightInEms = 1.0f;
    if (!ResolveFace(bytes, choice.faceIndex, slot.faceIndex, lineHeightInEms))
        return nullptr;
    slot.merged = merged;
    slot.baseSizePixels = ImGuiCompat::kFontNominalSize;
    g_cjkRanges.swap(ranges);
    ImFont* font = AddResourceFont(slot, bytes, g_cjkRanges.Data, 1, false);
    if (font != nullptr)
        g_cjkTable = choice.tableResource;
    return font;
}

void BuildAtlasNow()
{
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    ImVector<ImFontConfig>& configs = atlas->ConfigData;
    const int count = configs.Size < static_cast<int>(g_slots.size()) ? configs.Size : static_cast<int>(g_slots.size());
    for (int i = 0; i < count; ++i)
        FillConfig(configs[i], g_slots[i], g_rasterScale);
    atlas->ClearTexData();
    atlas->Build();
    g_rebuildPending = false;
    g_rebuiltSinceReport = true;
}

void ApplyLanguageNow(std::string_view language)
{
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    ImVector<ImFontConfig>& configs = atlas->ConfigData;
    if (g_defaultFont == nullptr || configs.Size != static_cast<int>(g_slots.size()))
        return;

    int index = -1;
    for (int i = 0; i < static_cast<int>(g_slots.size()); ++i) {
        if (IsCjkResource(g_slots[i].resourceId))
            index = i;
    }
    const CjkChoice choice = CjkChoiceFor(language);
    if (index >= 0 && g_slots[index].resourceId == choice.fontResource && g_cjkTable == choice.tableResource)
        return;

    // The CJK face may be the default font itself (no text font loaded).
    const bool isDefault = index >= 0 && !g_slots[index].merged;
    std::span<const std::uint8_t> bytes;
    UiFontSlot slot;
    ImVector<ImWchar> newRanges;
    bool usable = false;
    if (BuildCjkRanges(choice, isDefault, newRanges)) {
        bytes = LoadFontBytes(choice.fontResource);
        float lineHeightInEms = 1.0f;
        usable = ResolveFace(bytes, choice.faceIndex, slot.faceIndex, lineHeightInEms);
    }

    if (isDefault) {
        // It carries the text: keep it unless the new face can.
        if (!usable)
            return;
    } else if (!usable) {
        if (index < 0)
            return;
        configs.erase(configs.Data + index);
        g_slots.erase(g_slots.begin() + index);
        g_cjkTable = 0;
        g_rebuildPending = true;
        return;
    }

    slot.resourceId = choice.fontResource;
    slot.baseSizePixels = ImGuiCompat::kFontNominalSize;
    g_cjkTable = choice.tableResource;
    g_cjkRanges.swap(newRanges);
    const ImWchar* ranges = g_cjkRanges.Data;
    if (index >= 0) {
        slot.merged = g_slots[index].merged;
        ImFontConfig& cfg = configs[index];
        cfg.FontData = const_cast<std::uint8_t*>(bytes.data());
        cfg.FontDataSize = static_cast<int>(bytes.size());
        cfg.GlyphRanges = ranges;
        FillConfig(cfg, slot, g_rasterScale);
        g_slots[index] = slot;
    } else {
        // Merged right after the default font's own input, as at start-up.
        slot.merged = true;
        ImFontConfig cfg;
        cfg.OversampleH = 1;
        cfg.OversampleV = 1;
        cfg.FontData = const_cast<std::uint8_t*>(bytes.data());
        cfg.FontDataSize = static_cast<int>(bytes.size());
        cfg.GlyphRanges = ranges;
        cfg.DstFont = g_defaultFont;
        FillConfig(cfg, slot, g_rasterScale);
        configs.insert(configs.Data + 1, cfg);
        g_slots.insert(g_slots.begin() + 1, slot);
    }
    g_rebuildPending = true;
}

} // namespace

const ImWchar kBravuraRanges[] = {
    0xE520, 0xE520, 0xE522, 0xE522, 0xE52A, 0xE52D, 0xE52F, 0xE530, 0,
};

std::uint32_t CjkFontResourceForLanguage(std::string_view language)
{
    return CjkChoiceFor(language).fontResource;
}

ImFont* LoadUiFonts(std::string_view language)
{
    ImGuiIO& io = ImGui::GetIO();
    ImFontAtlas* atlas = io.Fonts;
    atlas->Clear();
    g_slots.clear();
    g_defaultFont = nullptr;
    g_largeIconFont = nullptr;
    g_cjkTable = 0;
    g_iconRanges.clear();
    g_rasterScale = 1.0f;
    g_rebuildPending = true;
    g_rebuiltSinceReport = false;
    g_languagePending = false;
    g_pendingLanguage = std::string(language);

    // 1. The text font.
    {
        const std::span<const std::uint8_t> bytes = LoadFontBytes(kInterFont);
        UiFontSlot slot;
        slot.resourceId = kInterFont;
        float lineHeightInEms = 1.0f;
        if (ResolveFace(bytes, 0, slot.faceIndex, lineHeightInEms)) {
            slot.baseSizePixels = ImGuiCompat::kFontNominalSize;
            g_defaultFont = AddResourceFont(slot, bytes, kTextRanges, 2, false);
        }
    }

    // 2. to 4. The CJK face of the language. Without the text font it
    // carries the text itself (it has Latin letters too).
    bool cjkAdded = false;
    if (g_defaultFont == nullptr) {
        g_defaultFont = AddCjkFont(language, false);
        cjkAdded = true;
    }

    // Without the text font and the CJK face, the toolkit's built-in font
    // carries the text (the music font has no letters), so the icons and
    // music marks still have a font to merge into.
    if (g_defaultFont == nullptr) {
        ImFontConfig cfg;
        UiFontSlot slot;
        slot.baseSizePixels = ImGuiCompat::kFontNominalSize;
        slot.baseGlyphOffset = ImVec2(0.0f, 1.0f); // as the toolkit places it
        cfg.OversampleH = 1;
        cfg.OversampleV = 1;
        cfg.PixelSnapH = true;
        FillConfig(cfg, slot, 1.0f);
        g_defaultFont = atlas->AddFontDefault(&cfg);
        g_slots.push_back(slot);
    }
    if (!cjkAdded)
        AddCjkFont(language, true);

    // 5. Icons, except the code points of the music marks.
    {
        const std::span<const std::uint8_t> bytes = LoadFontBytes(kIconFont);
        UiFontSlot slot;
        slot.resourceId = kIconFont;
        float lineHeightInEms = 1.0f;
        if (ResolveFace(bytes, 0, slot.faceIndex, lineHeightInEms)) {
            g_iconRanges.clear();
            ImGuiCompat::AppendGlyphRangeExcluding(g_iconRanges, 0xE000, 0xF8FF, kBravuraRanges);
            g_iconRanges.push_back(0);
            slot.merged = true;
            slot.baseSizePixels = ImGuiCompat::kFontNominalSize;
            slot.baseGlyphOffset = ImVec2(0.0f, 1.0f);
            AddResourceFont(slot, bytes, g_iconRanges.Data, 1, true);
        }
    }

    // 6. The music marks. The font's line height is several ems: size it so
    // its em matches the text's nominal size.
    {
        const std::span<const std::uint8_t> bytes = LoadFontBytes(kMusicFont);
        UiFontSlot slot;
        slot.resourceId = kMusicFont;
        float lineHeightInEms = 1.0f;
        if (ResolveFace(bytes, 0, slot.faceIndex, lineHeightInEms)) {
            slot.merged = true;
            slot.baseSizePixels = ImGuiCompat::kFontNominalSize * lineHeightInEms;
            slot.baseGlyphOffset = ImVec2(0.0f, -3.0f);
            slot.baseGlyphMinAdvanceX = 25.0f;
            AddResourceFont(slot, bytes, kBravuraRanges, 1, false);
        }
    }

    // 7. The log's monospaced font, a font of its own.
    ImFont* logFont = nullptr;
    {
        const std::span<const std::uint8_t> bytes = LoadFontBytes(kMonoFont);
        UiFontSlot slot;
        slot.resourceId = kMonoFont;
        float lineHeightInEms = 1.0f;
        if (ResolveFace(bytes, 0, slot.faceIndex, lineHeightInEms)) {
            slot.baseSizePixels = ImGuiCompat::kFontNominalSize;
            logFont = AddResourceFont(slot, bytes, kMonoRanges, 2, false);
        }
    }

    // 8. The icons alone at about 2.25 x the text size, for icons drawn well
    // above the text size (large tool buttons, knob buttons): scaled up from
    // the text size they would blur.
    {
        const std::span<const std::uint8_t> bytes = LoadFontBytes(kIconFont);
        UiFontSlot slot;
        slot.resourceId = kIconFont;
        float lineHeightInEms = 1.0f;
        if (!g_iconRanges.empty() && ResolveFace(bytes, 0, slot.faceIndex, lineHeightInEms)) {
            slot.baseSizePixels = ImGuiCompat::kFontNominalSize * kLargeIconScale;
            slot.baseGlyphOffset = ImVec2(0.0f, 1.0f * kLargeIconScale);
            g_largeIconFont = AddResourceFont(slot, bytes, g_iconRanges.Data, 1, true);
        }
    }

    io.FontDefault = g_defaultFont;
    return logFont;
}

namespace {

// Builds what is pending when the toolkit allows it. The report that the
// atlas was built stays set for the host's next
// RebuildUiFontAtlasIfPending, which re-uploads the font texture.
void BuildPendingWhenAllowed()
{
    if (ImGui::GetCurrentContext() == nullptr || g_defaultFont == nullptr || ImGui::GetIO().Fonts->Locked)
        return;
    if (g_languagePending) {
        g_languagePending = false;
        ApplyLanguageNow(g_pendingLanguage);
    }
    if (g_rebuildPending)
        BuildAtlasNow();
}

} // namespace

void SetUiFontRasterScale(float factor)
{
    if (factor != g_rasterScale) {
        g_rasterScale = factor;
        g_rebuildPending = true;
    }
    BuildPendingWhenAllowed();
}

void SetUiFontLanguage(std::string_view language)
{
    g_pendingLanguage = std::string(language);
    g_languagePending = true;
    BuildPendingWhenAllowed();
}

bool RebuildUiFontAtlasIfPending()
{
    BuildPendingWhenAllowed();
    return std::exchange(g_rebuiltSinceReport, false);
}

const std::string& GetUiFontLanguage()
{
    return g_pendingLanguage;
}

float GetUiFontRasterScale()
{
    return g_rasterScale;
}

const std::vector<UiFontSlot>& GetUiFontSlots()
{
    return g_slots;
}

ImFont* GetUiDefaultFont()
{
    return g_defaultFont;
}

ImFont* GetUiLargeIconFont()
{
    return g_largeIconFont;
}

ImFont* FontForIconText(std::string_view text, float pixelSize)
{
    ImFont* current = ImGui::GetFont();
    ImFont* large = g_largeIconFont;
    if (large == nullptr || text.empty() || large->ContainerAtlas != ImGui::GetIO().Fonts
        || pixelSize <= 1.25f * ImGui::GetFontSize())
        return current;
    const char* s = text.data();
    const char* end = s + text.size();
    while (s < end) {
        unsigned int c = 0;
        const int length = ImTextCharFromUtf8(&c, s, end);
        if (length <= 0 || c > IM_UNICODE_CODEPOINT_MAX || large->FindGlyphNoFallback(static_cast<ImWchar>(c)) == nullptr)
            return current;
        s += length;
    }
    return large;
}

void ForgetUiFonts()
{
    g_slots.clear();
    g_defaultFont = nullptr;
    g_largeIconFont = nullptr;
    g_rasterScale = 1.0f;
    g_rebuildPending = false;
    g_rebuiltSinceReport = false;
    g_languagePending = false;
    g_pendingLanguage.clear();
}

void SetFontResourceLoaderForTesting(FontResourceLoader loader)
{
    g_loader = std::move(loader);
}

} // namespace Tavrin::Ui
