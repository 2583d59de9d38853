/*
 * Checks how display texts are loaded, looked up and formatted, and that the shipped language
 * tables agree with one another. The fixture builds a temporary resource folder with a small
 * English and a small Japanese table, points the module at it and resets the global state around
 * each test. Most tests call Load, which lays a language over the English base, and read the
 * result through Get or Format. Format keeps its results in a cache, and the tests read its size
 * and the format count to tell a reused text from a fresh one. The last test compares the shipped
 * tables by key and by replacement field.
 */
#include "app/Localization.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/Platform.h"
#include "support/TempAppData.h"

namespace L = Tavrin::Localization;
namespace fs = std::filesystem;

namespace {

// Missing parent folders are created first, so a test can write "locales/sub/x.json" directly.
// Binary mode keeps the bytes exactly as given.
void WriteFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Wraps the pairs in the "strings" object that the loader looks for: {"a": "A"} becomes
// {"strings": {"a": "A"}}.
std::string Table(const nlohmann::json& strings) {
    return nlohmann::json{{"strings", strings}}.dump();
}

// A private resource folder: its own English and Japanese tables, and a
// "locales" folder for the tables that are not resources.
class LocalizationTest : public ::testing::Test {
protected:
    // No language is loaded here. A test that needs texts must call Load itself, and the
    // missing-key test relies on there being none.
    void SetUp() override {
        Tavrin::Platform::ResetForTesting();
        L::ResetForTesting();
        Tavrin::Platform::SetExecutableDirectoryForTesting(m_resources.path);
        fs::create_directories(Locales());
        L::SetDirectory(Locales());
        // "only.english" has no Japanese counterpart, so it shows the fall-through to English. The
        // "fmt" texts each serve one case: a plain value, a precision that only a number accepts,
        // swapped positions, and a brace that is never closed.
        WriteFile(m_resources.path / "en-US.json", Table({
            {"common.hello", "Hello"},
            {"only.english", "English only"},
            {"fmt.one", "Value {}"},
            {"fmt.average", "Average: {:.1f}"},
            {"fmt.swap", "{1} before {0}"},
            {"fmt.broken_everywhere", "Broken {"},
        }));
        // "fmt.one" is broken only here, so English can step in. "fmt.broken_everywhere" asks for
        // a third value, which its test does not pass, and its English text is broken too.
        WriteFile(m_resources.path / "ja-JP.json", Table({
            {"common.hello", "こんにちは"},
            {"fmt.one", "値 {"},
            {"fmt.swap", "{0}の後に{1}"},
            {"fmt.broken_everywhere", "壊れた {2}"},
        }));
    }
    // Keeps the language, the cache and the folder overrides from reaching later tests in the same
    // process. The temporary folder still exists at this point, because m_resources is destroyed
    // with the fixture object afterwards.
    void TearDown() override {
        L::ResetForTesting();
        Tavrin::Platform::ResetForTesting();
    }
    fs::path Locales() const { return m_resources.path / "locales"; }

    TavrinTest::TempDir m_resources;
};

TEST_F(LocalizationTest, EnglishLoadsAloneAndTheChosenLanguageOverlaysIt) {
    EXPECT_TRUE(L::Load("en-US"));
    EXPECT_STREQ(L::Get("common.hello"), "Hello");

    EXPECT_TRUE(L::Load("ja-JP"));
    EXPECT_STREQ(L::Get("common.hello"), "こんにちは");
    // The Japanese table lacks this key, so the English text must still be there after the
    // overlay.
    EXPECT_STREQ(L::Get("only.english"), "English only");
}

// it-IT has no embedded resource id, so its table can only come from the locales folder. It
// overlays English just as a resource language does.
TEST_F(LocalizationTest, TagsWithoutAResourceAreReadFromTheLocalesFolder) {
    WriteFile(Locales() / "it-IT.json", Table({{"common.hello", "Ciao"}}));
    EXPECT_TRUE(L::Load("it-IT"));
    EXPECT_STREQ(L::Get("common.hello"), "Ciao");
    EXPECT_STREQ(L::Get("only.english"), "English only");

    // Tags are case-sensitive: capitals are no resource and name their own file.
    WriteFile(Locales() / "EN-US.json", Table({{"common.hello", "HELLO"}}));
    EXPECT_TRUE(L::Load("EN-US"));
    // The capitals in the text tell the two tables apart: "Hello" here would mean that the en-US
    // resource had been read instead.
    EXPECT_STREQ(L::Get("common.hello"), "HELLO");

    // A missing file fails and leaves the English texts.
    EXPECT_FALSE(L::Load("nl-NL"));
    // "Hello" and not "HELLO": the failed load has also dropped the texts of the language loaded
    // before it.
    EXPECT_STREQ(L::Get("common.hello"), "Hello");
}

// Every planted table has its own greeting, so if a bad tag were followed, the failing text would
// name the file that was read.
TEST_F(LocalizationTest, TagsThatAreNotPlainFileNamesNeverReachTheFileSystem) {
    // Each of these would find a readable table if the tag were used as a path.
    WriteFile(m_resources.path / "outside.json", Table({{"common.hello", "outside"}}));
    // An empty tag with ".json" appended gives exactly this file name.
    WriteFile(Locales() / ".json", Table({{"common.hello", "dot"}}));
    WriteFile(Locales() / "sub" / "x.json", Table({{"common.hello", "sub"}}));
    WriteFile(Locales() / "a.b.json", Table({{"common.hello", "dotted"}}));
    // Joining an absolute path with operator/ discards the left side, so this tag would leave the
    // locales folder without any "..".
    const std::string absolute = (m_resources.path / "outside").string();

    // The explicit length 5 keeps the NUL and the letters after it in the view; built from the
    // literal alone, it would end at "it". The last tag holds a non-ASCII letter in UTF-8.
    for (std::string_view tag : {std::string_view("../outside"), std::string_view(""), std::string_view("sub/x"),
                                 std::string_view("a.b"), std::string_view(absolute),
                                 std::string_view("it\0IT", 5), std::string_view("d\xc3\xa9")}) {
        SCOPED_TRACE(std::string(tag));
        EXPECT_FALSE(L::Load(tag));
        EXPECT_STREQ(L::Get("common.hello"), "Hello");
    }
    // Several hyphenated parts and digits are allowed, so the check must not be narrowed to the
    // two-letter pair form.
    EXPECT_TRUE(L::IsValidLanguageTag("zh-Hans-CN"));
    EXPECT_TRUE(L::IsValidLanguageTag("es-419"));
}

// A successful read merges into the table it is given, and a failed one leaves that table exactly
// as it was.
TEST_F(LocalizationTest, ReadingATableIsStrictAndSkipsTextsThatAreNotStrings) {
    struct Case {
        const char* json;
        bool ok;
    };
    // Values that are not strings and unknown top-level members are tolerated. Comments, trailing
    // commas, text after the end, a root that is no object, and a "strings" member that is missing
    // or no object all fail the whole read.
    const Case cases[] = {
        {R"({"strings": {"a": "A", "n": 1, "b": true, "z": null, "o": {}}, "other": 3})", true},
        {R"({"strings": {}})", true},
        {R"({"strings": {"a": "A"} // comment
           })", false},
        {R"({"strings": {"a": "A",}})", false},
        {R"({"strings": {"a": "A"}} trailing)", false},
        {R"(["strings"])", false},
        {R"({"texts": {"a": "A"}})", false},
        {R"({"strings": ["a"]})", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        // "a" is also in several of the broken inputs, ahead of the error. If entries were stored
        // while parsing, it would change to "A" although the read fails.
        L::StringTable table{{"kept", "old"}, {"a", "before"}};
        std::istringstream stream(c.json);
        EXPECT_EQ(L::LoadStringTable(stream, table), c.ok);
        // No input contains "kept", so it shows that reading adds to the table and does not clear
        // it first.
        EXPECT_EQ(table.at("kept"), "old");
        if (c.ok) {
            EXPECT_FALSE(table.contains("n"));
            EXPECT_FALSE(table.contains("z"));
            EXPECT_FALSE(table.contains("o"));
        } else {
            EXPECT_EQ(table.size(), 2u);
            EXPECT_EQ(table.at("a"), "before");
        }
    }
    L::StringTable table{{"a", "before"}};
    std::istringstream replacing(R"({"strings": {"a": "after"}})");
    EXPECT_TRUE(L::LoadStringTable(replacing, table));
    EXPECT_EQ(table.at("a"), "after");

    EXPECT_FALSE(L::LoadStringTable(Locales() / "missing.json", table));
    EXPECT_FALSE(L::LoadStringTable(Locales(), table)); // a folder
}

// An id of 0 means that the tag has no embedded resource. Different case, a trailing blank, an
// unknown language and an empty tag all give 0; nothing is trimmed or folded.
TEST_F(LocalizationTest, EmbeddedResourceIdsMatchTagsExactly) {
    EXPECT_EQ(L::GetEmbeddedResourceId("en-US"), 104u);
    EXPECT_EQ(L::GetEmbeddedResourceId("ja-JP"), 105u);
    EXPECT_EQ(L::GetEmbeddedResourceId("fr-FR"), 107u);
    EXPECT_EQ(L::GetEmbeddedResourceId("de-DE"), 108u);
    EXPECT_EQ(L::GetEmbeddedResourceId("es-419"), 111u);
    EXPECT_EQ(L::GetEmbeddedResourceId("pt-BR"), 112u);
    EXPECT_EQ(L::GetEmbeddedResourceId("zh-CN"), 113u);
    EXPECT_EQ(L::GetEmbeddedResourceId("ko-KR"), 114u);
    EXPECT_EQ(L::GetEmbeddedResourceId("en-us"), 0u);
    EXPECT_EQ(L::GetEmbeddedResourceId("en-US "), 0u);
    EXPECT_EQ(L::GetEmbeddedResourceId("it-IT"), 0u);
    EXPECT_EQ(L::GetEmbeddedResourceId(""), 0u);
}

TEST_F(LocalizationTest, MissingKeysShowTheKeyItself) {
    const char* key = "no.such_key";
    // Since the result may be the argument itself, a caller must keep the key alive for as long as
    // it uses the returned text.
    EXPECT_EQ(L::Get(key), key); // the very pointer it was given

    const std::string& text = L::Format("visualizer.average", 12.5);
    EXPECT_EQ(text, "visualizer.average");
    // The key shown in place of a missing text is cached like any other result.
    EXPECT_EQ(L::GetFormattedStringCacheSizeForTesting(), 1u);
}

TEST_F(LocalizationTest, FormatFillsValuesWithTheirFormatsAndPositions) {
    ASSERT_TRUE(L::Load("en-US"));
    EXPECT_EQ(L::Format("fmt.average", 3.14159), "Average: 3.1");
    // {1} is the second value, so 7 comes first although it was passed last.
    EXPECT_EQ(L::Format("fmt.swap", std::string("a"), 7), "7 before a");
    // The largest 64-bit unsigned value would come out negative if it passed through a signed type
    // on the way.
    EXPECT_EQ(L::Format("fmt.one", std::uint64_t{18446744073709551615ull}), "Value 18446744073709551615");

    // A character array counts up to its first NUL, like the same text as a string.
    char buffer[64] = "abc";
    EXPECT_EQ(L::Format("fmt.one", buffer), "Value abc");
    const auto before = L::GetFormatCountForTesting();
    EXPECT_EQ(L::Format("fmt.one", std::string("abc")), "Value abc");
    // The key and the text equal those of the buffer call, so the result comes from the cache and
    // nothing is formatted.
    EXPECT_EQ(L::GetFormatCountForTesting(), before);
}

TEST_F(LocalizationTest, BrokenTranslationsFallBackToEnglishThenToTheKey) {
    ASSERT_TRUE(L::Load("ja-JP"));
    // The Japanese text fails to parse, so the English "Value {}" is used.
    EXPECT_EQ(L::Format("fmt.one", 7), "Value 7");                   // unbalanced brace
    EXPECT_EQ(L::Format("fmt.broken_everywhere", 1), "fmt.broken_everywhere");
    EXPECT_EQ(L::Format("fmt.swap", 1), "fmt.swap");                 // a field beyond the last value

    ASSERT_TRUE(L::Load("en-US"));
    EXPECT_EQ(L::Format("fmt.average", std::string("text")), "fmt.average"); // the format refuses a string
    // Called directly with a text that cannot be parsed, it hands back that text and not the key
    // "k".
    EXPECT_EQ(L::FormatCached("k", "{", fmt::make_format_args()), "{");
}

// The cache goes by the value and not by its C++ type: 5u and 5 lead to the same stored string,
// which the address comparison proves.
TEST_F(LocalizationTest, EqualFormatsShareOneCachedText) {
    ASSERT_TRUE(L::Load("en-US"));
    const std::string& first = L::Format("fmt.one", 5u);
    const auto count = L::GetFormatCountForTesting();
    const std::string& second = L::Format("fmt.one", 5);
    EXPECT_EQ(&first, &second);
    EXPECT_EQ(L::GetFormatCountForTesting(), count);
    EXPECT_EQ(L::GetFormattedStringCacheSizeForTesting(), 1u);

    // The lengths in the cache key keep value boundaries apart.
    EXPECT_EQ(L::Format("fmt.swap", std::string("1"), std::string("23")), "23 before 1");
    // Without the lengths, both calls would join their values to "123", and this one would get the
    // text of the call above.
    EXPECT_EQ(L::Format("fmt.swap", std::string("12"), std::string("3")), "3 before 12");
}

TEST_F(LocalizationTest, AFullCacheStartsOverButEarlierTextsOfTheFrameStayValid) {
    ASSERT_TRUE(L::Load("en-US"));
    L::BeginFrame();
    const std::string& kept = L::Format("fmt.one", -1);
    const char* hello = L::Get("common.hello");
    // Together with the -1 above, the values 0 to 510 make 512 entries, which fills the cache
    // without overflowing it.
    for (int i = 0; i < 511; ++i)
        L::Format("fmt.one", i);
    EXPECT_EQ(L::GetFormattedStringCacheSizeForTesting(), 512u);

    L::Format("fmt.one", 100000);
    // The 513th text emptied the cache before it was stored, so it is the only entry.
    EXPECT_EQ(L::GetFormattedStringCacheSizeForTesting(), 1u);
    // Texts handed out earlier in this frame survive the overflow and a
    // language change (run under a sanitizer, a freed text would be reported).
    ASSERT_TRUE(L::Load("ja-JP"));
    EXPECT_EQ(kept, "Value -1");
    EXPECT_STREQ(hello, "Hello");
    // The promise ends with the frame, so neither kept nor hello may be read after this call.
    L::BeginFrame();
}

TEST_F(LocalizationTest, ALanguageChangeFormatsAgainInTheNewLanguage) {
    ASSERT_TRUE(L::Load("en-US"));
    EXPECT_EQ(L::Format("fmt.swap", 1, 2), "2 before 1");
    ASSERT_TRUE(L::Load("ja-JP"));
    // Load has emptied the cache, so the same key and values are formatted again from the Japanese
    // text.
    EXPECT_EQ(L::GetFormattedStringCacheSizeForTesting(), 0u);
    EXPECT_EQ(L::Format("fmt.swap", 1, 2), "1の後に2");
}

// English is the base of every language. Without it the load fails even though the Japanese table
// is present, and no Japanese text gets in.
TEST_F(LocalizationTest, WithoutAnEnglishTableNothingElseIsTried) {
    fs::remove(m_resources.path / "en-US.json");
    EXPECT_FALSE(L::Load("ja-JP"));
    EXPECT_STREQ(L::Get("common.hello"), "common.hello");
}

// The tables the program ships: every language has every English key, no
// other keys, and the same replacement fields. Some texts are printf formats
// of knobs ("%+d st"), so their conversions must match too, and a '%' must
// not appear where the English text has none.
std::string Placeholders(const std::string& text) {
    // Reduces a text to its fields, sorted and joined, so that a translation may reorder them:
    // "{1} before {0}" and "{0}の後に{1}" both give "{0}{1}".
    std::vector<std::string> fields;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // A doubled brace or percent sign stands for the character itself, so both are skipped and
        // no field is recorded.
        if ((c == '{' || c == '}' || c == '%') && i + 1 < text.size() && text[i + 1] == c) {
            ++i;
            continue;
        }
        if (c == '{') {
            const size_t end = text.find('}', i);
            if (end == std::string::npos)
                return "<unbalanced>";
            fields.push_back(text.substr(i, end - i + 1));
            i = end;
        } else if (c == '%') {
            // Walks over flags, width and precision and stops at the conversion letter: "%+d st"
            // gives "%+d". If the text ends first, substr shortens the field, so a lone final '%'
            // is recorded as "%".
            size_t end = i + 1;
            while (end < text.size() && std::string_view("-+ #0123456789.").find(text[end]) != std::string_view::npos)
                ++end;
            fields.push_back(text.substr(i, end - i + 1));
            i = end;
        }
    }
    std::sort(fields.begin(), fields.end());
    std::string joined;
    for (const auto& field : fields)
        joined += field;
    return joined;
}

TEST(ShippedLanguageTables, EveryLanguageTranslatesEveryEnglishKey) {
    Tavrin::Platform::ResetForTesting();
    L::StringTable english;
    ASSERT_TRUE(L::LoadEmbeddedStringTable("en-US", english));
    // With an empty English table, the loop over its keys below would run zero times and check
    // nothing.
    ASSERT_FALSE(english.empty());
    for (const auto& language : L::kAvailableLanguages) {
        SCOPED_TRACE(language.tag);
        EXPECT_TRUE(english.contains(language.labelKey));
        L::StringTable table;
        ASSERT_TRUE(L::LoadEmbeddedStringTable(language.tag, table));
        for (const auto& [key, text] : english) {
            auto it = table.find(key);
            if (it == table.end()) {
                // Adds a failure without stopping, so one run lists every missing key. The
                // continue is needed because the iterator points at no entry.
                ADD_FAILURE() << "missing " << key;
                continue;
            }
            EXPECT_FALSE(it->second.empty()) << key;
            EXPECT_EQ(Placeholders(it->second), Placeholders(text)) << key;
        }
        // The other direction finds keys that are misspelled in a translation or no longer exist
        // in English.
        for (const auto& [key, text] : table)
            EXPECT_TRUE(english.contains(key)) << "unknown key " << key;
    }
}

} // namespace
