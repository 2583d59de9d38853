#include "support/HeadlessImGui.h"
#include "app/Localization.h"
#include "app/Platform.h"
#include "app/ProgramState.h"
#include "ui/FontFileInfo.h"
#include "ui/ImGuiSetup.h"
#include "ui/UiFonts.h"
#include "ui/UiTestState.h"
#include "ui/UiTextSources.h"

#include <imgui_internal.h>

#include <SDL_scancode.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>

namespace {

bool HasGlyph(const ImFont* font, ImWchar c)
{
    return font->FindGlyphNoFallback(c) != nullptr;
}

// Every resource font is read in place from the resource cache, never from a
// copy the atlas would have to free (and, once rebuilt, would leak).
void ExpectResourceInputsReadInPlace()
{
    const ImVector<ImFontConfig>& configs = ImGui::GetIO().Fonts->ConfigData;
    const std::vector<Tavrin::Ui::UiFontSlot>& slots = Tavrin::Ui::GetUiFontSlots();
    ASSERT_EQ(static_cast<std::size_t>(configs.Size), slots.size());
    for (std::size_t i = 0; i < slots.size(); ++i) {
        if (slots[i].resourceId == 0)
            continue;
        SCOPED_TRACE(slots[i].resourceId);
        EXPECT_EQ(configs[static_cast<int>(i)].FontData, Tavrin::Platform::LoadResource(slots[i].resourceId).data());
        EXPECT_FALSE(configs[static_cast<int>(i)].FontDataOwnedByAtlas);
    }
}

void UseRealResources(const char* language)
{
    TavrinTest::ResetUiFoundation();
    Tavrin::Ui::SetFontResourceLoaderForTesting(nullptr);
    UiAppearanceSettings s;
    s.language = language;
    Tavrin::Ui::WriteAppearanceSettings(s);
}

// Hands the real resources and appearance query back after each test, also
// when an assertion ended it early, so no later test inherits its hooks.
class UiFontResources : public ::testing::Test {
protected:
    void TearDown() override { TavrinTest::RestoreUiFoundation(); }
};

// The bundle's fonts as the build assembles them beside the test program.
TEST_F(UiFontResources, LoadMergeRescaleAndSwitchLanguage)
{
    UseRealResources("en-US");
    for (int showing = 0; showing < 2; ++showing) {
        // Each showing of the window makes a fresh context and atlas; the font
        // bytes stay with the resource cache, so the second one works too.
        SCOPED_TRACE(showing);
        TavrinTest::HeadlessImGui ui({.builtInFont = false});
        Tavrin::InitImGui(1.0f);

        // The text font first; merged into it the CJK faces that have
        // characters to draw (the English table names the languages in their
        // own scripts), the icons and the music marks; then the log's own
        // font and the large icons, each a font of its own.
        const std::vector<Tavrin::Ui::UiFontSlot>& slots = Tavrin::Ui::GetUiFontSlots();
        ASSERT_GE(slots.size(), 6u);
        EXPECT_EQ(slots[0].resourceId, 102u);
        EXPECT_FALSE(slots[0].merged);
        std::vector<std::uint32_t> fonts;
        for (const Tavrin::Ui::UiFontSlot& slot : slots) {
            if (!slot.merged)
                fonts.push_back(slot.resourceId);
            if (slot.resourceId == 110 && slot.merged && fonts.size() == 1) {
                EXPECT_GT(slot.baseSizePixels, 2.0f * 16.0f); // sized by its em, not its very tall line
            }
        }
        EXPECT_EQ(fonts, (std::vector<std::uint32_t>{102, 109, 103}));

        ImFont* font = ImGui::GetIO().FontDefault;
        ASSERT_NE(font, nullptr);
        ASSERT_NE(g_logFont, nullptr);
        EXPECT_NE(g_logFont, font);
        EXPECT_EQ(font->FontSize, 16.0f);
        EXPECT_TRUE(HasGlyph(font, 'A'));
        EXPECT_TRUE(HasGlyph(font, 0x00E9)); // é
        EXPECT_TRUE(HasGlyph(font, 0xF001)); // an icon
        EXPECT_TRUE(HasGlyph(font, 0x65E5));  // 日 of "日本語"
        EXPECT_TRUE(HasGlyph(font, 0xD55C));  // 한 of "한국어"
        EXPECT_FALSE(HasGlyph(font, 0x3042)); // but not the Japanese script
        // The dynamic mark comes from the music font (its minimum advance).
        const ImFontGlyph* forte = font->FindGlyphNoFallback(0xE522);
        ASSERT_NE(forte, nullptr);
        EXPECT_GE(forte->AdvanceX, 25.0f);
        EXPECT_TRUE(HasGlyph(g_logFont, 'A'));
        EXPECT_TRUE(HasGlyph(g_logFont, 0x65E5)); // the log shows every text the interface does
        EXPECT_FALSE(HasGlyph(g_logFont, 0xF001));
        // Large icons: a font of their own, icons only, sharp well above the
        // text size; text and small icons keep the text font.
        ImFont* largeIcons = Tavrin::Ui::GetUiLargeIconFont();
        ASSERT_NE(largeIcons, nullptr);
        EXPECT_EQ(largeIcons->FontSize, 36.0f);
        EXPECT_TRUE(HasGlyph(largeIcons, 0xF001));
        EXPECT_FALSE(HasGlyph(largeIcons, 'A'));
        EXPECT_GE(largeIcons->FindGlyphNoFallback(0xE522)->Y1 - largeIcons->FindGlyphNoFallback(0xE522)->Y0,
                  2.0f * (forte->Y1 - forte->Y0)); // music marks shown large
        ui.Frame([&] {
            EXPECT_EQ(Tavrin::Ui::FontForIconText("\xEF\x80\x81", 33.0f), largeIcons);
            EXPECT_EQ(Tavrin::Ui::FontForIconText("\xEF\x80\x81", 16.0f), font);
            EXPECT_EQ(Tavrin::Ui::FontForIconText("A", 33.0f), font);
        });

        ImFont* logFont = g_logFont;
        UiAppearanceSettings s = Tavrin::Ui::ReadAppearanceSettings();
        s.uiScale = 1.5f;
        Tavrin::Ui::WriteAppearanceSettings(s);
        ApplyUiScale(false);
        EXPECT_EQ(ImGui::GetIO().FontDefault, font);
        EXPECT_EQ(g_logFont, logFont);
        EXPECT_EQ(font->FontSize, 24.0f);
        EXPECT_EQ(logFont->FontSize, 24.0f);
        EXPECT_TRUE(HasGlyph(font, 0xF001));
        ExpectResourceInputsReadInPlace();
        ui.Frame([] { ImGui::Text("A \xEE\x94\xA2"); });
        s.uiScale = 1.0f;
        Tavrin::Ui::WriteAppearanceSettings(s);
        ApplyUiScale(false);
    }

    // Japanese: one CJK face, merged into the text font, in a bounded atlas.
    UseRealResources("ja-JP");
    {
        TavrinTest::HeadlessImGui ui({.builtInFont = false});
        Tavrin::InitImGui(1.0f);
        ImFont* font = ImGui::GetIO().FontDefault;
        ImFont* logFont = g_logFont;
        EXPECT_EQ(Tavrin::Ui::GetUiFontSlots()[0].resourceId, 102u);
        EXPECT_EQ(Tavrin::Ui::CjkFontResourceForCharacter(0x65E5), 106u);
        EXPECT_TRUE(HasGlyph(font, 0x3042)); // あ
        EXPECT_TRUE(HasGlyph(font, 0x65E5)); // 日
        // Hangul only where the language table itself uses it (the language
        // names), not the Korean syllable set.
        EXPECT_TRUE(HasGlyph(font, 0xD55C));  // 한 of "한국어"
        EXPECT_FALSE(HasGlyph(font, 0xAC01)); // 각
        EXPECT_LE(ImGui::GetIO().Fonts->TexHeight, 4096);
        EXPECT_LE(ImGui::GetIO().Fonts->TexWidth, 4096);

        // Korean bakes its script (face 1 of the collection) between frames.
        ui.Frame();
        Tavrin::SetUiFontLanguage("ko-KR");
        ui.Frame();
        EXPECT_TRUE(HasGlyph(font, 0xAC14));
        EXPECT_EQ(Tavrin::Ui::CjkFontResourceForCharacter(0xD55C), 115u);
        EXPECT_FALSE(HasGlyph(font, 0xAC02)); // outside the common syllables

        // English drops the Korean script again; every font pointer stays
        // valid.
        Tavrin::SetUiFontLanguage("en-US");
        ui.Frame();
        EXPECT_FALSE(HasGlyph(font, 0xAC14)); // 갔 of the common syllables, in no table
        EXPECT_TRUE(HasGlyph(font, 0xD55C));
        EXPECT_EQ(ImGui::GetIO().FontDefault, font);
        EXPECT_EQ(g_logFont, logFont);
        EXPECT_TRUE(HasGlyph(font, 0xF001));
        ExpectResourceInputsReadInPlace();
    }
    TavrinTest::RestoreUiFoundation();
}

} // namespace

namespace {

// The bundle without its text font: the language's CJK face carries the
// text (Latin languages included, so their letters beyond Latin-1 still
// show), and every other font still has a font to merge into.
TEST_F(UiFontResources, MissingTextFontFallsBackWithoutLosingIconsOrScripts)
{
    struct Case {
        const char* language;
        std::uint32_t defaultResource; // 0 = the toolkit's built-in font
    };
    const Case cases[] = {{"en-US", 106}, {"fr-FR", 106}, {"ja-JP", 106}, {"ko-KR", 115}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        UseRealResources(c.language);
        Tavrin::Ui::SetFontResourceLoaderForTesting([](std::uint32_t id) {
            return id == 102 ? std::span<const std::uint8_t>() : Tavrin::Platform::LoadResource(id);
        });
        TavrinTest::HeadlessImGui ui({.builtInFont = false});
        Tavrin::InitImGui(1.0f);
        const std::vector<Tavrin::Ui::UiFontSlot>& slots = Tavrin::Ui::GetUiFontSlots();
        ASSERT_FALSE(slots.empty());
        EXPECT_EQ(slots[0].resourceId, c.defaultResource);
        EXPECT_FALSE(slots[0].merged);
        ImFont* font = ImGui::GetIO().FontDefault;
        EXPECT_TRUE(HasGlyph(font, 'A'));
        EXPECT_TRUE(HasGlyph(font, 0x0153)); // œ of the French table
        EXPECT_TRUE(HasGlyph(font, 0x2026)); // …
        EXPECT_TRUE(HasGlyph(font, 0xF001));
        EXPECT_TRUE(HasGlyph(font, 0x65E5));
        ui.Frame([] { ImGui::Text("A"); });
    }

    // A language change swaps the face that carries the text; the default
    // font stays the same record and keeps the text glyphs.
    {
        UseRealResources("ko-KR");
        Tavrin::Ui::SetFontResourceLoaderForTesting([](std::uint32_t id) {
            return id == 102 ? std::span<const std::uint8_t>() : Tavrin::Platform::LoadResource(id);
        });
        TavrinTest::HeadlessImGui ui({.builtInFont = false});
        Tavrin::InitImGui(1.0f);
        ImFont* font = ImGui::GetIO().FontDefault;
        ui.Frame();
        Tavrin::SetUiFontLanguage("fr-FR");
        ui.Frame();
        EXPECT_EQ(Tavrin::Ui::GetUiFontSlots()[0].resourceId, 106u);
        EXPECT_EQ(ImGui::GetIO().FontDefault, font);
        EXPECT_TRUE(HasGlyph(font, 0x0153));
        EXPECT_FALSE(HasGlyph(font, 0xAC14)); // the Korean syllable set is gone
        EXPECT_TRUE(HasGlyph(font, 0xF001));
    }
    TavrinTest::RestoreUiFoundation();
}

} // namespace

namespace {

// Every character of a UTF-8 text, as the fonts index them.
std::vector<ImWchar> Characters(std::string_view text)
{
    std::vector<ImWchar> out;
    const char* s = text.data();
    const char* end = s + text.size();
    while (s < end) {
        unsigned int c = 0;
        const int length = ImTextCharFromUtf8(&c, s, end);
        if (length <= 0)
            break;
        s += length;
        if (c != ' ')
            out.push_back(static_cast<ImWchar>(c));
    }
    return out;
}

// What the user may name things in: every script the bundled fonts cover.
struct ScriptName {
    const char* script;
    const char* name;
};
const ScriptName kScriptNames[] = {
    {"Latin", "Ærøskøbing Łódź Dvořák"},
    {"Greek", "Αθήνα πιάνο"},
    {"Cyrillic", "Москва фортепиано"},
    {"Japanese", "ピアノの鍵盤"},
    {"Chinese", "钢琴键盘"},
    {"Korean", "피아노 건반"},
};

// A route named in each script, in each interface language: after the frame
// that shows the names and the rebuild before the next one, the interface
// font and the log's font draw every character with a glyph of its own
// (none falls back to the replacement glyph). Kana and Hangul take their
// own face; the Han characters of a name take the face of its script (a
// Han-only name the interface language's face, Simplified Chinese for
// languages that are not CJK).
TEST_F(UiFontResources, UserNamesInEveryScriptShowInEveryInterfaceLanguage)
{
    for (const auto& language : Tavrin::Localization::kAvailableLanguages) {
        SCOPED_TRACE(language.tag);
        UseRealResources(language.tag);
        TavrinTest::HeadlessImGui ui({.builtInFont = false});
        Tavrin::InitImGui(1.0f);
        Tavrin::Ui::ResetUserTextsForTesting();
        g_routes.clear();
        for (const ScriptName& script : kScriptNames) {
            Route route;
            route.name = script.name;
            g_routes.push_back(route);
        }
        ui.Frame([] { Tavrin::Ui::NoteUserTexts(1); });
        EXPECT_TRUE(Tavrin::Ui::IsUiFontRebuildPending());
        ui.Frame();
        EXPECT_FALSE(Tavrin::Ui::IsUiFontRebuildPending());

        ImFont* font = ImGui::GetIO().FontDefault;
        for (const ScriptName& script : kScriptNames) {
            SCOPED_TRACE(script.script);
            for (const ImWchar c : Characters(script.name)) {
                EXPECT_TRUE(HasGlyph(font, c)) << std::hex << c;
                EXPECT_TRUE(HasGlyph(g_logFont, c)) << std::hex << c;
            }
        }
        const std::string_view tag = language.tag;
        const std::uint32_t sharedFace = tag == "ja-JP" ? 106u : tag == "ko-KR" ? 115u : 116u;
        EXPECT_EQ(Tavrin::Ui::CjkFontResourceForCharacter(0x30D4), 106u); // ピ
        EXPECT_EQ(Tavrin::Ui::CjkFontResourceForCharacter(0x9375), 106u); // 鍵, beside kana
        EXPECT_EQ(Tavrin::Ui::CjkFontResourceForCharacter(0xD53C), 115u); // 피
        EXPECT_EQ(Tavrin::Ui::CjkFontResourceForCharacter(0x94A2), sharedFace); // 钢, a Han-only name
        EXPECT_EQ(Tavrin::Ui::CjkFontResourceForCharacter(0x0416), 0u); // Ж: the text font's
        // One CJK script at most, whatever the names.
        EXPECT_LE(ImGui::GetIO().Fonts->TexHeight, 4096);
        EXPECT_LE(ImGui::GetIO().Fonts->TexWidth, 4096);
        g_routes.clear();
    }
    TavrinTest::RestoreUiFoundation();
}

// Every icon-font code point the program's sources spell: UTF-8 escapes in
// either case, \u escapes and the characters themselves.
std::set<unsigned> IconCodePointsInSources()
{
    std::set<unsigned> points;
    const auto keep = [&](unsigned c) {
        if (c >= 0xE000 && c <= 0xF8FF)
            points.insert(c);
    };
    const std::regex utf8Escape(R"(\\x([eE][eEfF])\\x([89abAB][0-9a-fA-F])\\x([89abAB][0-9a-fA-F]))");
    const std::regex unicodeEscape(R"(\\u([0-9a-fA-F]{4})|\\U([0-9a-fA-F]{8}))");
    for (const auto& entry : std::filesystem::recursive_directory_iterator(TAVRIN_SOURCE_DIR "/src")) {
        const std::string extension = entry.path().extension().string();
        if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".h"))
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (std::sregex_iterator m(text.begin(), text.end(), utf8Escape), end; m != end; ++m) {
            const auto byte = [&](int i) { return std::stoul((*m)[i].str(), nullptr, 16); };
            keep(((byte(1) & 0x0F) << 12) | ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F));
        }
        for (std::sregex_iterator m(text.begin(), text.end(), unicodeEscape), end; m != end; ++m)
            keep(std::stoul((*m)[(*m)[1].matched ? 1 : 2].str(), nullptr, 16));
        for (const ImWchar c : Characters(text))
            keep(c);
    }
    return points;
}

// Every icon the interface names is in the icon font (the music marks in the
// music font), and the atlas has baked it, small and large, before anything
// asked for it.
TEST_F(UiFontResources, EveryIconTheSourcesNameIsBaked)
{
    const std::set<unsigned> points = IconCodePointsInSources();
    ASSERT_TRUE(points.count(0xF52B) == 1 && points.count(0xF001) == 1) << "the walk missed the menu's icons";
    const Tavrin::Ui::FontCharacterSet icons =
        Tavrin::Ui::FontFaceCharacters(Tavrin::Platform::LoadResource(103), 0);
    const Tavrin::Ui::FontCharacterSet music =
        Tavrin::Ui::FontFaceCharacters(Tavrin::Platform::LoadResource(110), 0);
    ASSERT_TRUE(icons.any() && music.any());

    UseRealResources("en-US");
    TavrinTest::HeadlessImGui ui({.builtInFont = false});
    Tavrin::InitImGui(1.0f);
    ImFont* font = ImGui::GetIO().FontDefault;
    ImFont* large = Tavrin::Ui::GetUiLargeIconFont();
    ASSERT_NE(large, nullptr);
    for (const unsigned c : points) {
        SCOPED_TRACE(testing::Message() << "U+" << std::hex << std::uppercase << c);
        bool mark = false;
        for (const ImWchar* r = Tavrin::Ui::kBravuraRanges; r[0] != 0; r += 2)
            mark = mark || (c >= r[0] && c <= r[1]);
        EXPECT_TRUE((mark ? music : icons).test(c)) << "not in the font file";
        EXPECT_TRUE(HasGlyph(font, static_cast<ImWchar>(c)));
        EXPECT_TRUE(HasGlyph(large, static_cast<ImWchar>(c)));
    }
    TavrinTest::RestoreUiFoundation();
}

// A character the atlas lacks appears once the atlas is rebuilt between
// frames, with a report that the renderer must upload the texture again:
// from a text the interface is told about, from typing and pasting (both in
// the very frame that receives them) and from another read of the
// clipboard. Characters no font has ask for nothing.
TEST_F(UiFontResources, NewCharactersAppearAfterTheRebuild)
{
    UseRealResources("en-US");
    TavrinTest::HeadlessImGui ui({.builtInFont = false});
    static const char* clipboard = "钢琴";
    ImGui::GetIO().GetClipboardTextFn = [](void*) { return clipboard; };
    Tavrin::InitImGui(1.0f);
    ImFont* font = ImGui::GetIO().FontDefault;
    ImFont* logFont = g_logFont;
    ui.Frame();

    EXPECT_FALSE(HasGlyph(font, 0x30D4)); // ピ
    ui.Frame([] { Tavrin::Ui::NoteUiText("ピアノ"); });
    EXPECT_TRUE(Tavrin::Ui::IsUiFontRebuildPending());
    EXPECT_TRUE(Tavrin::UpdateUiFontAtlas());
    EXPECT_FALSE(Tavrin::UpdateUiFontAtlas()); // reported once
    EXPECT_TRUE(HasGlyph(font, 0x30D4));
    EXPECT_TRUE(HasGlyph(logFont, 0x30D4));
    EXPECT_EQ(ImGui::GetIO().FontDefault, font);
    EXPECT_EQ(g_logFont, logFont);

    // Known characters, characters no bundled font has and icons (baked in
    // the interface font, and not for the log's) ask for nothing.
    Tavrin::Ui::NoteUiText("ピアノ \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D"); // and Hebrew
    Tavrin::Ui::NoteUiText("\xEF\x80\x81 Music");
    EXPECT_FALSE(Tavrin::Ui::IsUiFontRebuildPending());

    EXPECT_FALSE(HasGlyph(font, 0xD53C)); // 피
    ImGui::GetIO().AddInputCharactersUTF8("피");
    bool shownInTheSameFrame = false;
    ui.Frame([&] { shownInTheSameFrame = HasGlyph(font, 0xD53C); });
    EXPECT_TRUE(shownInTheSameFrame);

    // A paste into a field, with Ctrl+V and with Shift+Insert: the frame
    // that pastes already draws the new characters, and it pastes the text
    // that was baked.
    struct Paste {
        const char* text;
        ImWchar character;
        bool insertKey;
    };
    for (const Paste paste : {Paste{"钢琴", 0x94A2, false}, Paste{"ギター", 0x30AE, true}}) {
        SCOPED_TRACE(paste.text);
        clipboard = paste.text;
        EXPECT_FALSE(HasGlyph(font, paste.character));
        static char field[64];
        field[0] = '\0';
        bool drawnWithGlyph = false;
        ImVec2 fieldCentre;
        const auto draw = [&] {
            ImGui::Begin("Paste");
            ImGui::InputText("##field", field, sizeof field);
            fieldCentre = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()).GetCenter();
            if (std::string_view(field) == paste.text)
                drawnWithGlyph = HasGlyph(font, paste.character);
            ImGui::End();
        };
        ui.Frame(draw);
        ui.Click(fieldCentre, draw);
        ui.SetModifiers(!paste.insertKey, paste.insertKey);
        ui.PressKey(paste.insertKey ? SDL_SCANCODE_INSERT : SDL_SCANCODE_V, [&] {
            draw();
            if (std::string_view(field) == paste.text) {
                EXPECT_TRUE(drawnWithGlyph) << "the pasted text drew a missing glyph first";
            }
        });
        ui.SetModifiers(false, false);
        EXPECT_EQ(std::string_view(field), paste.text);
        EXPECT_TRUE(drawnWithGlyph);
        ui.Frame([] { ImGui::ClearActiveID(); });
    }

    // A read of the clipboard inside a frame is baked by the next rebuild.
    clipboard = "鼓";
    EXPECT_FALSE(HasGlyph(font, 0x9F13));
    ui.Frame([] { ImGui::GetClipboardText(); });
    ui.Frame();
    EXPECT_TRUE(HasGlyph(font, 0x9F13));
    TavrinTest::RestoreUiFoundation();
}

// Merged CJK faces are sized by their em like the text font, so a Han
// character stands at least as tall as a Latin capital, in the interface
// font and in the log's.
TEST_F(UiFontResources, CjkTextAsLargeAsLatinText)
{
    UseRealResources("ja-JP");
    TavrinTest::HeadlessImGui ui({.builtInFont = false});
    Tavrin::InitImGui(1.0f);
    const auto inkHeight = [](ImFont* font, ImWchar c) {
        const ImFontGlyph* glyph = font->FindGlyphNoFallback(c);
        return glyph != nullptr ? glyph->Y1 - glyph->Y0 : 0.0f;
    };
    for (ImFont* font : {ImGui::GetIO().FontDefault, g_logFont}) {
        const float capital = inkHeight(font, 'H');
        const float han = inkHeight(font, 0x65E5); // 日
        ASSERT_GT(capital, 0.0f);
        EXPECT_GE(han, capital);
        EXPECT_LE(han, 1.4f * capital);
    }
    TavrinTest::RestoreUiFoundation();
}

// The resources replaced between two contexts (as tests do) free the bytes
// the first context's faces were read from: the next context reads its faces
// again instead of baking from freed memory.
TEST_F(UiFontResources, AContextAfterTheResourcesWereReplacedReadsItsFacesAfresh)
{
    UseRealResources("ja-JP");
    {
        TavrinTest::HeadlessImGui ui({.builtInFont = false});
        Tavrin::InitImGui(1.0f);
        ui.Frame([] { Tavrin::Ui::NoteUiText("ピアノ 피아노 钢琴"); });
        ui.Frame();
    }
    Tavrin::Platform::ResetForTesting();
    TavrinTest::HeadlessImGui ui({.builtInFont = false});
    Tavrin::InitImGui(1.0f);
    ui.Frame();
    for (const ImWchar c : {ImWchar(0x30D4), ImWchar(0xD53C), ImWchar(0x94A2)})
        EXPECT_TRUE(HasGlyph(ImGui::GetIO().FontDefault, c)) << c;
    ExpectResourceInputsReadInPlace();
    TavrinTest::RestoreUiFoundation();
}

} // namespace
