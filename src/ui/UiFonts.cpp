#include "ui/UiFonts.h"

#include "app/Localization.h"
#include "app/Platform.h"
#include "app/Redraw.h"
#include "ui/FontFileInfo.h"
#include "ui/ImGuiCompat.h"
#include "ui/UiGlyphRanges.h"

#include <imgui_internal.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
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

// Interface text: Latin with its extensions, Greek, Cyrillic, punctuation,
// currency, letter-like symbols, arrows, mathematical operators, technical
// and geometric shapes, miscellaneous symbols and dingbats (the font skips
// the code points it does not have).
const ImWchar kTextRanges[] = {
    0x0020, 0x024F, 0x0370, 0x03FF, 0x0400, 0x04FF, 0x1E00, 0x1EFF, 0x2000, 0x206F,
    0x20A0, 0x20CF, 0x2100, 0x218F, 0x2190, 0x21FF, 0x2200, 0x22FF, 0x2300, 0x23FF,
    0x25A0, 0x25FF, 0x2600, 0x26FF, 0x2700, 0x27BF, 0,
};

// The log and the script editor: Latin, punctuation, arrows and box drawing.
const ImWchar kMonoRanges[] = {
    0x0020, 0x024F, 0x2000, 0x206F, 0x2190, 0x21FF, 0x2500, 0x257F, 0,
};

// The icons the program's sources spell out (generated at build time): the
// atlas bakes these, not the whole icon font; an icon in the user's texts is
// baked when noted.
const ImWchar kIconGlyphsInUse[] = {
#include "IconGlyphsInUse.inc"
};

// CJK punctuation, kana and full-width forms, added to the script of every
// CJK interface language.
const ImWchar kCjkCommonRanges[] = {
    0x3000, 0x30FF, 0x31F0, 0x31FF, 0xFF00, 0xFFEF, 0,
};

// ---- CJK faces and scripts ---------------------------------------------------

enum class CjkFace : std::uint8_t { None = 0, Japanese = 1, Korean = 2, Chinese = 3 };
constexpr int kCjkFaceCount = 4;

struct CjkFaceSource {
    std::uint32_t resource;
    int faceIndex; // in the CJK collection: 0 JP, 1 KR, 2 SC
};
constexpr CjkFaceSource kCjkFaces[kCjkFaceCount] = {
    {0, 0}, {kJapaneseFont, 0}, {kKoreanFont, 1}, {kChineseFont, 2}};

enum class CjkScript { None, Shared, Kana, Hangul };

CjkScript ScriptOf(unsigned c)
{
    if ((c >= 0x1100 && c <= 0x11FF) || (c >= 0x3130 && c <= 0x318F) || (c >= 0xA960 && c <= 0xA97F)
        || (c >= 0xAC00 && c <= 0xD7FF) || (c >= 0xFFA0 && c <= 0xFFDC))
        return CjkScript::Hangul;
    if ((c >= 0x3040 && c <= 0x30FF) || (c >= 0x31F0 && c <= 0x31FF) || (c >= 0x32D0 && c <= 0x32FE)
        || (c >= 0xFF66 && c <= 0xFF9F))
        return CjkScript::Kana;
    if ((c >= 0x2E80 && c <= 0x2FDF) || (c >= 0x3000 && c <= 0x303F) || (c >= 0x3100 && c <= 0x312F)
        || (c >= 0x3190 && c <= 0x31EF) || (c >= 0x3200 && c <= 0x33FF) || (c >= 0x3400 && c <= 0x4DBF)
        || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F)
        || (c >= 0xFF00 && c <= 0xFFEF))
        return CjkScript::Shared;
    return CjkScript::None;
}

CjkFace FaceOfLanguage(std::string_view language)
{
    const std::string_view prefix = language.substr(0, 2);
    if (prefix == "ja")
        return CjkFace::Japanese;
    if (prefix == "ko")
        return CjkFace::Korean;
    if (prefix == "zh")
        return CjkFace::Chinese;
    return CjkFace::None;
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

// ---- Font bytes and their characters ----------------------------------------

FontResourceLoader g_loader;

std::span<const std::uint8_t> LoadFontBytes(std::uint32_t id)
{
    if (g_loader)
        return g_loader(id);
    return Tavrin::Platform::LoadResource(id);
}

// The characters of each face read so far, by its bytes and face index.
std::map<std::pair<const std::uint8_t*, int>, FontCharacterSet>& CoverageCache()
{
    static std::map<std::pair<const std::uint8_t*, int>, FontCharacterSet> cache;
    return cache;
}

const FontCharacterSet& Coverage(std::span<const std::uint8_t> bytes, int face)
{
    auto& cache = CoverageCache();
    const auto key = std::make_pair(bytes.data(), face);
    auto found = cache.find(key);
    if (found == cache.end())
        found = cache.emplace(key, FontFaceCharacters(bytes, face)).first;
    return found->second;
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

// One CJK face, read when a character first needs it.
struct CjkFaceData {
    bool tried = false;
    bool usable = false;
    std::span<const std::uint8_t> bytes;
    int faceIndex = 0;
    float lineHeightInEms = 1.0f;
};
std::array<CjkFaceData, kCjkFaceCount> g_cjk;

const CjkFaceData& Cjk(CjkFace face)
{
    CjkFaceData& data = g_cjk[static_cast<std::size_t>(face)];
    if (!data.tried && face != CjkFace::None) {
        data.tried = true;
        const CjkFaceSource& source = kCjkFaces[static_cast<std::size_t>(face)];
        data.bytes = LoadFontBytes(source.resource);
        data.usable = ResolveFace(data.bytes, source.faceIndex, data.faceIndex, data.lineHeightInEms);
    }
    return data;
}

// Forgets the faces read and the characters of every face. Both point into
// resource bytes, which a context borrows: the next context reads them again
// from what the resources hand out then (tests replace the resources between
// contexts, which frees the bytes an earlier context read).
void ForgetFaceBytes()
{
    CoverageCache().clear();
    g_cjk = {};
}

bool CjkHas(CjkFace face, unsigned c)
{
    const CjkFaceData& data = Cjk(face);
    return data.usable && Coverage(data.bytes, data.faceIndex).test(c);
}

// ---- The atlas's inputs -----------------------------------------------------------

enum Target : int { kTextTarget = 0, kMonoTarget = 1, kLargeIconTarget = 2, kTargetCount = 3 };

// What an input bakes besides its fixed ranges.
enum class Takes {
    Fixed,     // its fixed ranges only
    Covered,   // every noted character it has, unless an input before it has it
    CjkFace,   // the noted characters given to its CJK face
};

struct Input {
    UiFontSlot slot;
    Target target = kTextTarget;
    Takes takes = Takes::Fixed;
    CjkFace cjk = CjkFace::None;
    unsigned coveredFirst = 0;           // Takes::Covered: the characters it may take
    unsigned coveredLast = 0xFFFF;
    const ImWchar* coveredExcept = nullptr; // ... except these (zero-terminated pairs)
    std::span<const std::uint8_t> bytes; // empty for the toolkit's built-in font
    void* builtInData = nullptr;         // the built-in font, decompressed by the atlas
    int builtInSize = 0;
    const ImWchar* fixedRanges = nullptr;
    bool languageScript = false;         // also bakes the interface language's script
    int oversampleH = 1;
    bool pixelSnap = false;
    std::vector<ImWchar> ranges;         // as last built (zero-terminated pairs)
};

std::vector<Input> g_inputs;
std::vector<UiFontSlot> g_builtSlots;
ImFont* g_fonts[kTargetCount] = {};
float g_mainLineHeightInEms[kTargetCount] = {1.0f, 1.0f, 1.0f};
ImVector<ImWchar> g_iconRanges;
ImVector<ImWchar> g_languageRanges; // the interface language's script
float g_rasterScale = 1.0f;
bool g_rebuildPending = false;
bool g_rebuiltSinceReport = false;
bool g_languagePending = false;
std::string g_language;
CjkFace g_languageFace = CjkFace::None;

// ---- The characters the interface shows -----------------------------------------

struct Census {
    FontCharacterSet seen;     // every character considered
    FontCharacterSet wanted;   // the noted characters some font has
    std::vector<ImWchar> list; // the wanted ones, in the order they came
    std::array<CjkFace, 0x10000> face{}; // the CJK face of a wanted character
};
Census g_census;

CjkFace DefaultSharedFace()
{
    return g_languageFace != CjkFace::None ? g_languageFace : CjkFace::Chinese;
}

// The face a text's shared CJK characters take: Japanese beside kana, Korean
// beside Hangul, else the interface language's.
CjkFace ContextOf(std::string_view text)
{
    bool hangul = false;
    const char* s = text.data();
    const char* end = s + text.size();
    while (s < end) {
        unsigned int c = 0;
        const int length = ImTextCharFromUtf8(&c, s, end);
        if (length <= 0)
            break;
        s += length;
        const CjkScript script = ScriptOf(c);
        if (script == CjkScript::Kana)
            return CjkFace::Japanese;
        hangul = hangul || script == CjkScript::Hangul;
    }
    return hangul ? CjkFace::Korean : DefaultSharedFace();
}

bool Covers(const Input& input, unsigned c)
{
    if (input.takes != Takes::Covered || c < input.coveredFirst || c > input.coveredLast)
        return false;
    for (const ImWchar* r = input.coveredExcept; r != nullptr && r[0] != 0; r += 2)
        if (c >= r[0] && c <= r[1])
            return false;
    // The built-in font: Latin-1.
    return !input.bytes.empty() ? Coverage(input.bytes, input.slot.faceIndex).test(c) : c < 0x100;
}

bool CoveredByTextFaces(unsigned c)
{
    for (const Input& input : g_inputs)
        if (input.takes == Takes::Covered && !input.bytes.empty() && Covers(input, c))
            return true;
    return false;
}

// The first face with the character, starting with the one its script or
// text asks for.
CjkFace CjkFaceFor(unsigned c, CjkFace context)
{
    const CjkScript script = ScriptOf(c);
    const CjkFace preferred =
        script == CjkScript::Kana ? CjkFace::Japanese : script == CjkScript::Hangul ? CjkFace::Korean : context;
    const CjkFace order[] = {preferred, g_languageFace, CjkFace::Japanese, CjkFace::Chinese, CjkFace::Korean};
    for (const CjkFace face : order)
        if (face != CjkFace::None && CjkHas(face, c))
            return face;
    return CjkFace::None;
}

int ProviderOf(Target target, unsigned c);

// Whether every font that can have the character has it already (the log's
// font has no icons, for one).
bool IsBaked(unsigned c)
{
    if (g_fonts[kTextTarget] == nullptr)
        return false;
    for (int target = kTextTarget; target <= kMonoTarget; ++target) {
        const ImFont* font = g_fonts[target];
        if (font != nullptr && font->FindGlyphNoFallback(static_cast<ImWchar>(c)) == nullptr
            && ProviderOf(static_cast<Target>(target), c) >= 0)
            return false;
    }
    return true;
}

void Consider(unsigned c, CjkFace context)
{
    g_census.seen.set(c);
    // A character of one of the other faces (text, log, icons) needs no CJK
    // face, unless it is a CJK character (a CJK face that carries the text
    // has those): then its script or its text still chooses the face.
    CjkFace face = CjkFace::None;
    const bool covered = CoveredByTextFaces(c);
    if (!covered || ScriptOf(c) != CjkScript::None)
        face = CjkFaceFor(c, context);
    if (!covered && face == CjkFace::None)
        return;
    g_census.wanted.set(c);
    g_census.list.push_back(static_cast<ImWchar>(c));
    g_census.face[c] = face;
    if (!g_rebuildPending && !IsBaked(c)) {
        g_rebuildPending = true;
        Tavrin::RequestRedraw();
    }
}

// Notes a text; `context` None lets the text itself choose the face of its
// shared CJK characters.
void NoteText(std::string_view text, CjkFace context)
{
    const char* s = text.data();
    const char* end = s + text.size();
    // ASCII is always baked.
    while (s < end && static_cast<unsigned char>(*s) < 0x80)
        ++s;
    bool contextKnown = context != CjkFace::None;
    while (s < end) {
        unsigned int c = 0;
        const int length = ImTextCharFromUtf8(&c, s, end);
        if (length <= 0)
            break;
        s += length;
        if (c < 0x80 || c > 0xFFFF || g_census.seen.test(c))
            continue;
        if (!contextKnown) {
            context = ContextOf(text);
            contextKnown = true;
        }
        Consider(c, context);
    }
}

// The characters of a language table; the language names take the face of
// their own language (the language list shows each in its own script).
void NoteLanguageTable(std::string_view language)
{
    const std::uint32_t resource = Tavrin::Localization::GetEmbeddedResourceId(language);
    if (resource == 0)
        return;
    const std::span<const std::uint8_t> bytes = LoadFontBytes(resource);
    if (bytes.empty())
        return;
    std::istringstream stream(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    Tavrin::Localization::StringTable table;
    if (!Tavrin::Localization::LoadStringTable(stream, table))
        return;
    const CjkFace own = FaceOfLanguage(language);
    for (const auto& entry : Tavrin::Localization::kAvailableLanguages)
        if (const auto found = table.find(entry.labelKey); found != table.end())
            NoteText(found->second, FaceOfLanguage(entry.tag));
    for (const auto& [key, text] : table)
        NoteText(text, own);
}

// ---- Building -------------------------------------------------------------------

// The input that bakes noted character `c` in `target`, or -1.
int ProviderOf(Target target, unsigned c)
{
    int fallback = -1;
    for (int i = 0; i < static_cast<int>(g_inputs.size()); ++i) {
        const Input& input = g_inputs[static_cast<std::size_t>(i)];
        if (input.target != target || input.takes == Takes::Fixed)
            continue;
        if (input.takes == Takes::Covered) {
            if (Covers(input, c))
                return i;
            continue;
        }
        if (!CjkHas(input.cjk, c))
            continue;
        if (input.cjk == g_census.face[c])
            return i;
        if (fallback < 0)
            fallback = i;
    }
    return fallback;
}

void FillConfig(ImFontConfig& cfg, const UiFontSlot& slot, float factor)
{
    cfg.FontNo = slot.faceIndex;
    cfg.MergeMode = slot.merged;
    cfg.SizePixels = slot.baseSizePixels * factor;
    cfg.GlyphOffset = ImVec2(slot.baseGlyphOffset.x * factor, slot.baseGlyphOffset.y * factor);
    cfg.GlyphMinAdvanceX = slot.baseGlyphMinAdvanceX * factor;
    std::snprintf(cfg.Name, sizeof(cfg.Name), "%s, %.0fpx", FontName(slot.resourceId),
                  static_cast<double>(cfg.SizePixels));
}

// Every input's glyph ranges from its fixed ranges and the noted characters;
// the atlas's inputs replaced by the inputs that bake anything (each font's
// own face always), then built.
void BuildAtlasNow()
{
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    std::vector<ImFontGlyphRangesBuilder> builders(g_inputs.size());
    std::vector<bool> any(g_inputs.size(), false);
    for (std::size_t i = 0; i < g_inputs.size(); ++i) {
        Input& input = g_inputs[i];
        if (input.fixedRanges != nullptr) {
            builders[i].AddRanges(input.fixedRanges);
            any[i] = true;
        }
        if (input.languageScript && input.cjk == g_languageFace && !g_languageRanges.empty()) {
            builders[i].AddRanges(g_languageRanges.Data);
            any[i] = true;
        }
    }
    for (const ImWchar c : g_census.list) {
        for (int target = kTextTarget; target <= kMonoTarget; ++target) {
            if (g_fonts[target] == nullptr)
                continue;
            const int provider = ProviderOf(static_cast<Target>(target), c);
            if (provider >= 0) {
                builders[static_cast<std::size_t>(provider)].AddChar(c);
                any[static_cast<std::size_t>(provider)] = true;
            }
        }
    }

    ImVector<ImFontConfig>& configs = atlas->ConfigData;
    configs.clear();
    g_builtSlots.clear();
    for (std::size_t i = 0; i < g_inputs.size(); ++i) {
        Input& input = g_inputs[i];
        if (!any[i] && input.slot.merged)
            continue;
        ImVector<ImWchar> built;
        builders[i].BuildRanges(&built);
        input.ranges.assign(built.begin(), built.end());
        if (input.takes == Takes::CjkFace) {
            // The face may have been read only now, for its first character.
            const CjkFaceData& data = Cjk(input.cjk);
            if (!data.usable)
                continue;
            input.bytes = data.bytes;
            input.slot.faceIndex = data.faceIndex;
            if (input.slot.merged)
                input.slot.baseSizePixels = ImGuiCompat::kFontNominalSize * data.lineHeightInEms
                                            / g_mainLineHeightInEms[input.target];
        }
        ImFontConfig cfg;
        cfg.OversampleH = input.oversampleH;
        cfg.OversampleV = 1;
        cfg.PixelSnapH = input.pixelSnap;
        if (input.builtInData != nullptr) {
            cfg.FontData = input.builtInData;
            cfg.FontDataSize = input.builtInSize;
            cfg.FontDataOwnedByAtlas = true;
        } else {
            // The resource bytes outlive every atlas: read in place.
            cfg.FontData = const_cast<std::uint8_t*>(input.bytes.data());
            cfg.FontDataSize = static_cast<int>(input.bytes.size());
            cfg.FontDataOwnedByAtlas = false;
        }
        cfg.GlyphRanges = input.ranges.data();
        cfg.DstFont = g_fonts[input.target];
        FillConfig(cfg, input.slot, g_rasterScale);
        configs.push_back(cfg);
        g_builtSlots.push_back(input.slot);
    }
    atlas->ClearTexData();
    atlas->Build();
    g_rebuildPending = false;
    g_rebuiltSinceReport = true;
}

// ---- Loading ------------------------------------------------------------------------

// Adds a font resource as the first input of a new font of the atlas (the
// toolkit makes the ImFont record); null when it does not load.
ImFont* AddMainFont(Input input)
{
    ImFontConfig cfg;
    cfg.OversampleH = input.oversampleH;
    cfg.OversampleV = 1;
    cfg.PixelSnapH = input.pixelSnap;
    FillConfig(cfg, input.slot, 1.0f);
    // The atlas must not copy the bytes (told they are not its own, the
    // toolkit copies the whole font into a block it owns): added as "owned"
    // and marked ours right after; every later build reads them in place.
    cfg.FontDataOwnedByAtlas = true;
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    ImFont* font = atlas->AddFontFromMemoryTTF(const_cast<std::uint8_t*>(input.bytes.data()),
                                               static_cast<int>(input.bytes.size()), cfg.SizePixels, &cfg,
                                               input.fixedRanges);
    if (font == nullptr)
        return nullptr;
    atlas->ConfigData.back().FontDataOwnedByAtlas = false;
    g_inputs.push_back(std::move(input));
    return font;
}

// A font resource's input, or false when the resource is missing or not a
// readable face.
bool MakeInput(std::uint32_t resource, int wantedFace, Input& input, float* lineHeightInEms = nullptr)
{
    input.bytes = LoadFontBytes(resource);
    input.slot.resourceId = resource;
    float lineHeight = 1.0f;
    if (!ResolveFace(input.bytes, wantedFace, input.slot.faceIndex, lineHeight))
        return false;
    input.slot.baseSizePixels = ImGuiCompat::kFontNominalSize;
    if (lineHeightInEms != nullptr)
        *lineHeightInEms = lineHeight;
    return true;
}

// The three CJK faces merged into a font, each baking only what it is given.
void AddCjkInputs(Target target)
{
    for (const CjkFace face : {CjkFace::Japanese, CjkFace::Korean, CjkFace::Chinese}) {
        Input input;
        input.target = target;
        input.takes = Takes::CjkFace;
        input.cjk = face;
        input.slot.resourceId = kCjkFaces[static_cast<std::size_t>(face)].resource;
        input.slot.faceIndex = kCjkFaces[static_cast<std::size_t>(face)].faceIndex;
        input.slot.merged = true;
        input.slot.baseSizePixels = ImGuiCompat::kFontNominalSize;
        input.languageScript = target == kTextTarget;
        g_inputs.push_back(std::move(input));
    }
}

void SetLanguage(std::string_view language)
{
    g_language = std::string(language);
    g_languageFace = FaceOfLanguage(language);
    g_languageRanges.clear();
    if (g_languageFace != CjkFace::None) {
        ImFontGlyphRangesBuilder builder;
        ImFontAtlas* atlas = ImGui::GetIO().Fonts;
        if (g_languageFace == CjkFace::Japanese)
            builder.AddRanges(atlas->GetGlyphRangesJapanese());
        else if (g_languageFace == CjkFace::Korean)
            builder.AddRanges(GetKoreanCommonGlyphRanges());
        else
            builder.AddRanges(atlas->GetGlyphRangesChineseSimplifiedCommon());
        builder.AddRanges(kCjkCommonRanges);
        builder.BuildRanges(&g_languageRanges);
    }
    NoteLanguageTable("en-US");
    NoteLanguageTable(language);
}

// Without the text font, a CJK face carries the text: the language's own,
// the Japanese one for other languages. Swapped when the language changes.
CjkFace CarrierFace(std::string_view language)
{
    const CjkFace face = FaceOfLanguage(language);
    return face != CjkFace::None ? face : CjkFace::Japanese;
}

void ApplyLanguageNow(std::string_view language)
{
    SetLanguage(language);
    // A CJK face that carries the text follows the language.
    if (!g_inputs.empty() && g_inputs.front().takes == Takes::Covered && g_inputs.front().cjk != CjkFace::None) {
        const CjkFace face = CarrierFace(language);
        const CjkFaceData& data = Cjk(face);
        if (data.usable && face != g_inputs.front().cjk) {
            Input& carrier = g_inputs.front();
            carrier.cjk = face;
            carrier.bytes = data.bytes;
            carrier.slot.resourceId = kCjkFaces[static_cast<std::size_t>(face)].resource;
            carrier.slot.faceIndex = data.faceIndex;
        }
    }
    g_rebuildPending = true;
}

} // namespace

const ImWchar kBravuraRanges[] = {
    0xE520, 0xE520, 0xE522, 0xE522, 0xE52A, 0xE52D, 0xE52F, 0xE530, 0,
};

std::uint32_t CjkFontResourceForLanguage(std::string_view language)
{
    return kCjkFaces[static_cast<std::size_t>(CarrierFace(language))].resource;
}

ImFont* LoadUiFonts(std::string_view language)
{
    ImGuiIO& io = ImGui::GetIO();
    ImFontAtlas* atlas = io.Fonts;
    atlas->Clear();
    g_inputs.clear();
    ForgetFaceBytes();
    g_builtSlots.clear();
    for (ImFont*& font : g_fonts)
        font = nullptr;
    g_iconRanges.clear();
    g_rasterScale = 1.0f;
    g_rebuildPending = true;
    g_rebuiltSinceReport = false;
    g_languagePending = false;

    // 1. The text font. Without it a CJK face carries the text (it has Latin
    // letters too), and without that the toolkit's built-in font does (the
    // music font has no letters), so the icons and music marks still have a
    // font to merge into.
    {
        Input input;
        float lineHeight = 1.0f;
        input.takes = Takes::Covered;
        input.fixedRanges = kTextRanges;
        input.oversampleH = 2;
        if (MakeInput(kInterFont, 0, input, &lineHeight))
            g_fonts[kTextTarget] = AddMainFont(std::move(input));
        if (g_fonts[kTextTarget] != nullptr)
            g_mainLineHeightInEms[kTextTarget] = lineHeight;
    }
    if (g_fonts[kTextTarget] == nullptr) {
        const CjkFace face = CarrierFace(language);
        Input input;
        float lineHeight = 1.0f;
        input.takes = Takes::Covered;
        input.cjk = face;
        input.fixedRanges = kTextRanges;
        input.languageScript = true;
        if (MakeInput(kCjkFaces[static_cast<std::size_t>(face)].resource,
                      kCjkFaces[static_cast<std::size_t>(face)].faceIndex, input, &lineHeight))
            g_fonts[kTextTarget] = AddMainFont(std::move(input));
        if (g_fonts[kTextTarget] != nullptr)
            g_mainLineHeightInEms[kTextTarget] = lineHeight;
    }
    if (g_fonts[kTextTarget] == nullptr) {
        ImFontConfig cfg;
        Input input;
        input.takes = Takes::Covered;
        input.fixedRanges = kTextRanges;
        input.slot.baseSizePixels = ImGuiCompat::kFontNominalSize;
        input.slot.baseGlyphOffset = ImVec2(0.0f, 1.0f); // as the toolkit places it
        input.pixelSnap = true;
        cfg.OversampleH = 1;
        cfg.OversampleV = 1;
        cfg.PixelSnapH = true;
        FillConfig(cfg, input.slot, 1.0f);
        g_fonts[kTextTarget] = atlas->AddFontDefault(&cfg);
        input.builtInData = atlas->ConfigData.back().FontData;
        input.builtInSize = atlas->ConfigData.back().FontDataSize;
        g_mainLineHeightInEms[kTextTarget] = 1.0f;
        g_inputs.push_back(std::move(input));
    }

    // 2. to 4. The CJK faces, each with what it is given.
    AddCjkInputs(kTextTarget);

    // 5. Icons, except the code points of the music marks.
    Input icons;
    const bool iconsLoad = MakeInput(kIconFont, 0, icons);
    if (iconsLoad) {
        ImFontGlyphRangesBuilder builder;
        for (const ImWchar c : kIconGlyphsInUse) {
            bool music = false;
            for (const ImWchar* r = kBravuraRanges; r[0] != 0; r += 2)
                music = music || (c >= r[0] && c <= r[1]);
            if (!music)
                builder.AddChar(c);
        }
        builder.BuildRanges(&g_iconRanges);
        Input input = icons;
        input.slot.merged = true;
        input.slot.baseGlyphOffset = ImVec2(0.0f, 1.0f);
        input.fixedRanges = g_iconRanges.Data;
        input.takes = Takes::Covered;
        input.coveredFirst = 0xE000;
        input.coveredLast = 0xF8FF;
        input.coveredExcept = kBravuraRanges;
        input.pixelSnap = true;
        g_inputs.push_back(std::move(input));
    }

    // 6. The music marks. The font's line height is several ems: size it so
    // its em matches the text's nominal size.
    Input music;
    float musicLineHeight = 1.0f;
    const bool musicLoads = MakeInput(kMusicFont, 0, music, &musicLineHeight);
    if (musicLoads) {
        music.slot.merged = true;
        music.slot.baseSizePixels = ImGuiCompat::kFontNominalSize * musicLineHeight;
        music.slot.baseGlyphOffset = ImVec2(0.0f, -3.0f);
        music.slot.baseGlyphMinAdvanceX = 25.0f;
        music.fixedRanges = kBravuraRanges;
        g_inputs.push_back(music);
    }

    // 7. The log's and the script editor's monospaced font, a font of its
    // own; the characters it lacks come from the text font and the CJK
    // faces, sized by their em like it.
    {
        Input input;
        float lineHeight = 1.0f;
        input.target = kMonoTarget;
        input.takes = Takes::Covered;
        input.fixedRanges = kMonoRanges;
        input.oversampleH = 2;
        if (MakeInput(kMonoFont, 0, input, &lineHeight))
            g_fonts[kMonoTarget] = AddMainFont(std::move(input));
        if (g_fonts[kMonoTarget] != nullptr) {
            g_mainLineHeightInEms[kMonoTarget] = lineHeight;
            Input text;
            float textLineHeight = 1.0f;
            text.target = kMonoTarget;
            text.takes = Takes::Covered;
            text.oversampleH = 2;
            if (MakeInput(kInterFont, 0, text, &textLineHeight)) {
                text.slot.merged = true;
                text.slot.baseSizePixels = ImGuiCompat::kFontNominalSize * textLineHeight / lineHeight;
                g_inputs.push_back(std::move(text));
            }
            AddCjkInputs(kMonoTarget);
        }
    }

    // 8. The icons alone at about 2.25 x the text size, for icons drawn well
    // above the text size (large tool buttons, knob buttons, a dynamic mark
    // shown large): scaled up from the text size they would blur.
    if (iconsLoad) {
        Input input = icons;
        input.target = kLargeIconTarget;
        input.slot.baseSizePixels = ImGuiCompat::kFontNominalSize * kLargeIconScale;
        input.slot.baseGlyphOffset = ImVec2(0.0f, 1.0f * kLargeIconScale);
        input.fixedRanges = g_iconRanges.Data;
        input.pixelSnap = true;
        g_fonts[kLargeIconTarget] = AddMainFont(std::move(input));
        if (g_fonts[kLargeIconTarget] != nullptr && musicLoads) {
            Input marks = music;
            marks.target = kLargeIconTarget;
            marks.slot.baseSizePixels *= kLargeIconScale;
            marks.slot.baseGlyphOffset = ImVec2(0.0f, -3.0f * kLargeIconScale);
            marks.slot.baseGlyphMinAdvanceX = 0.0f;
            g_inputs.push_back(std::move(marks));
        }
    }

    SetLanguage(language);
    io.FontDefault = g_fonts[kTextTarget];
    return g_fonts[kMonoTarget];
}

namespace {

// Builds what is pending when the toolkit allows it. The report that the
// atlas was built stays set for the host's next
// RebuildUiFontAtlasIfPending, which re-uploads the font texture.
void BuildPendingWhenAllowed()
{
    if (ImGui::GetCurrentContext() == nullptr || g_fonts[kTextTarget] == nullptr || ImGui::GetIO().Fonts->Locked)
        return;
    if (g_languagePending) {
        g_languagePending = false;
        ApplyLanguageNow(g_language);
    }
    if (g_rebuildPending)
        BuildAtlasNow();
}

// The toolkit's clipboard reader of the context, wrapped.
const char* (*g_clipboardReader)(void*) = nullptr;

// The clipboard as read ahead of a frame that pastes: that frame's reads
// get this very text, whose characters were baked before it began.
std::string g_pastedAhead;
bool g_pastedAheadReady = false;

const char* ReadClipboardNoting(void* user)
{
    if (g_pastedAheadReady)
        return g_pastedAhead.c_str();
    const char* text = g_clipboardReader != nullptr ? g_clipboardReader(user) : nullptr;
    if (text != nullptr)
        NoteText(text, CjkFace::None);
    return text;
}

// Whether the key the toolkit maps to `key` goes down in the coming frame:
// down now and up in the frame before.
bool KeyGoesDown(const ImGuiIO& io, ImGuiKey key)
{
    const int index = io.KeyMap[key];
    return index >= 0 && index < IM_ARRAYSIZE(io.KeysDown) && io.KeysDown[index] && io.KeysDownDuration[index] < 0.0f;
}

// The coming frame pastes when a text field has the keyboard and the input
// the frame is given presses the toolkit's paste shortcut (Ctrl+V, Cmd+V
// with the Mac behaviours, Shift+Insert). The clipboard is read now, its new
// characters noted, so the rebuild before the frame bakes them and the
// pasted text never shows a missing glyph.
void ReadClipboardBeforePaste()
{
    g_pastedAheadReady = false;
    ImGuiIO& io = ImGui::GetIO();
    if (io.GetClipboardTextFn != &ReadClipboardNoting || !io.WantTextInput)
        return;
    const bool shortcut = io.ConfigMacOSXBehaviors ? io.KeySuper : io.KeyCtrl;
    if (!(shortcut && KeyGoesDown(io, ImGuiKey_V)) && !(io.KeyShift && KeyGoesDown(io, ImGuiKey_Insert)))
        return;
    const char* text = ReadClipboardNoting(io.ClipboardUserData);
    if (text == nullptr)
        return;
    g_pastedAhead = text;
    g_pastedAheadReady = true;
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
    g_language = std::string(language);
    g_languagePending = true;
    BuildPendingWhenAllowed();
}

void NoteUiText(std::string_view utf8)
{
    NoteText(utf8, CjkFace::None);
}

bool RebuildUiFontAtlasIfPending()
{
    if (ImGui::GetCurrentContext() != nullptr) {
        // Pasted and typed characters, before the frame that shows them.
        ReadClipboardBeforePaste();
        const ImVector<ImWchar>& typed = ImGui::GetIO().InputQueueCharacters;
        if (!typed.empty()) {
            std::string text;
            for (const ImWchar c : typed) {
                char utf8[5] = {};
                ImTextStrToUtf8(utf8, sizeof utf8, &c, &c + 1);
                text += utf8;
            }
            NoteText(text, CjkFace::None);
        }
    }
    BuildPendingWhenAllowed();
    return std::exchange(g_rebuiltSinceReport, false);
}

bool IsUiFontRebuildPending()
{
    return g_rebuildPending || g_languagePending;
}

const std::string& GetUiFontLanguage()
{
    return g_language;
}

float GetUiFontRasterScale()
{
    return g_rasterScale;
}

const std::vector<UiFontSlot>& GetUiFontSlots()
{
    return g_builtSlots;
}

ImFont* GetUiDefaultFont()
{
    return g_fonts[kTextTarget];
}

std::uint32_t CjkFontResourceForCharacter(ImWchar c)
{
    if (!g_census.wanted.test(c))
        return 0;
    const int provider = ProviderOf(kTextTarget, c);
    if (provider < 0 || g_inputs[static_cast<std::size_t>(provider)].cjk == CjkFace::None)
        return 0;
    return kCjkFaces[static_cast<std::size_t>(g_inputs[static_cast<std::size_t>(provider)].cjk)].resource;
}

ImFont* GetUiLargeIconFont()
{
    return g_fonts[kLargeIconTarget];
}

ImFont* FontForIconText(std::string_view text, float pixelSize)
{
    ImFont* current = ImGui::GetFont();
    ImFont* large = g_fonts[kLargeIconTarget];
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

void NoteClipboardTexts()
{
    ImGuiIO& io = ImGui::GetIO();
    if (io.GetClipboardTextFn == &ReadClipboardNoting)
        return;
    g_clipboardReader = io.GetClipboardTextFn;
    io.GetClipboardTextFn = &ReadClipboardNoting;
}

void ForgetUiFonts()
{
    g_inputs.clear();
    ForgetFaceBytes();
    g_builtSlots.clear();
    for (ImFont*& font : g_fonts)
        font = nullptr;
    g_rasterScale = 1.0f;
    g_rebuildPending = false;
    g_rebuiltSinceReport = false;
    g_languagePending = false;
    g_language.clear();
    g_clipboardReader = nullptr;
    g_pastedAheadReady = false;
}

void SetFontResourceLoaderForTesting(FontResourceLoader loader)
{
    g_loader = std::move(loader);
    // Other bytes: the faces, their characters and what was noted with them
    // are read again.
    ForgetFaceBytes();
    g_census.seen.reset();
    g_census.wanted.reset();
    g_census.list.clear();
    g_census.face.fill(CjkFace::None);
}

} // namespace Tavrin::Ui
