#include "support/HeadlessImGui.h"
#include "ui/ImGuiSetup.h"
#include "ui/UiFonts.h"
#include "ui/UiTestState.h"
#include "app/Platform.h"

#include <gtest/gtest.h>

#include <chrono>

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

        const std::vector<Tavrin::Ui::UiFontSlot>& slots = Tavrin::Ui::GetUiFontSlots();
        // Text, the CJK characters of the English table (the language names),
        // icons, music marks, the log's own font and the large icons.
        ASSERT_EQ(slots.size(), 6u);
        const std::uint32_t ids[] = {102, 106, 103, 110, 109, 103};
        const bool merged[] = {false, true, true, true, false, false};
        for (std::size_t i = 0; i < slots.size(); ++i) {
            EXPECT_EQ(slots[i].resourceId, ids[i]) << i;
            EXPECT_EQ(slots[i].merged, merged[i]) << i;
        }
        // The music font is sized by its em, not by its very tall line.
        EXPECT_GT(slots[3].baseSizePixels, 2.0f * 16.0f);

        ImFont* font = ImGui::GetIO().FontDefault;
        ASSERT_NE(font, nullptr);
        ASSERT_NE(g_logFont, nullptr);
        EXPECT_NE(g_logFont, font);
        EXPECT_EQ(font->FontSize, 16.0f);
        EXPECT_TRUE(HasGlyph(font, 'A'));
        EXPECT_TRUE(HasGlyph(font, 0x00E9)); // é
        EXPECT_TRUE(HasGlyph(font, 0xF001)); // an icon
        EXPECT_TRUE(HasGlyph(font, 0x65E5));  // 日 of "日本語"
        EXPECT_FALSE(HasGlyph(font, 0x3042)); // but not the Japanese script
        // The dynamic mark comes from the music font (its minimum advance).
        const ImFontGlyph* forte = font->FindGlyphNoFallback(0xE522);
        ASSERT_NE(forte, nullptr);
        EXPECT_GE(forte->AdvanceX, 25.0f);
        EXPECT_TRUE(HasGlyph(g_logFont, 'A'));
        EXPECT_FALSE(HasGlyph(g_logFont, 0xF001));
        // Large icons: a font of their own, icons only, sharp well above the
        // text size; text and small icons keep the text font.
        ImFont* largeIcons = Tavrin::Ui::GetUiLargeIconFont();
        ASSERT_NE(largeIcons, nullptr);
        EXPECT_EQ(largeIcons->FontSize, 36.0f);
        EXPECT_TRUE(HasGlyph(largeIcons, 0xF001));
        EXPECT_FALSE(HasGlyph(largeIcons, 'A'));
        EXPECT_FALSE(HasGlyph(largeIcons, 0xE522)); // a music mark stays the music font's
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
        const std::vector<Tavrin::Ui::UiFontSlot>& slots = Tavrin::Ui::GetUiFontSlots();
        ASSERT_EQ(slots.size(), 6u);
        EXPECT_EQ(slots[1].resourceId, 106u);
        EXPECT_EQ(slots[1].faceIndex, 0);
        EXPECT_TRUE(slots[1].merged);
        EXPECT_TRUE(HasGlyph(font, 0x3042)); // あ
        EXPECT_TRUE(HasGlyph(font, 0x65E5)); // 日
        // Hangul only where the language table itself uses it (the language
        // names), not the Korean syllable set.
        EXPECT_TRUE(HasGlyph(font, 0xD55C));  // 한 of "한국어"
        EXPECT_FALSE(HasGlyph(font, 0xAC01)); // 각
        EXPECT_LE(ImGui::GetIO().Fonts->TexHeight, 4096);
        EXPECT_LE(ImGui::GetIO().Fonts->TexWidth, 4096);

        // Korean replaces it (face 1 of the collection) between frames.
        ui.Frame();
        Tavrin::SetUiFontLanguage("ko-KR");
        ui.Frame();
        EXPECT_EQ(Tavrin::Ui::GetUiFontSlots()[1].resourceId, 115u);
        EXPECT_EQ(Tavrin::Ui::GetUiFontSlots()[1].faceIndex, 1);
        EXPECT_TRUE(HasGlyph(font, 0xAC01));
        EXPECT_FALSE(HasGlyph(font, 0xAC02)); // outside the common syllables

        // English keeps only its table's CJK characters; every font pointer
        // stays valid.
        Tavrin::SetUiFontLanguage("en-US");
        ui.Frame();
        EXPECT_EQ(Tavrin::Ui::GetUiFontSlots()[1].resourceId, 106u);
        EXPECT_FALSE(HasGlyph(font, 0xAC01));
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
        EXPECT_FALSE(HasGlyph(font, 0xAC01)); // the Korean syllable set is gone
        EXPECT_TRUE(HasGlyph(font, 0xF001));
    }
    TavrinTest::RestoreUiFoundation();
}

} // namespace
