#pragma once

// The interface's texts. Every label, title, tooltip and message is a key in
// dotted snake case ("ports.endpoint") turned into text when it is drawn. The
// active table is the English table with the chosen language laid over it, so
// a key the chosen language lacks shows its English text and a key no table
// has shows the key itself.
//
// Main thread only.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

namespace Tavrin::Localization {

// Hash and equality that accept std::string_view, so a lookup never has to
// build a std::string from the key.
struct StringHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};
struct StringEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
};

// Node-based: a stored text keeps its address while other entries are added.
using StringTable = std::unordered_map<std::string, std::string, StringHash, StringEqual>;

struct LanguageEntry {
    const char* tag;
    const char* labelKey;
};

// The eight interface languages, in the order the language selectors list them.
inline constexpr std::array<LanguageEntry, 8> kAvailableLanguages = {{
    {"en-US", "settings.language.en_us"},
    {"es-419", "settings.language.es_419"},
    {"pt-BR", "settings.language.pt_br"},
    {"zh-CN", "settings.language.zh_cn"},
    {"ko-KR", "settings.language.ko_kr"},
    {"ja-JP", "settings.language.ja_jp"},
    {"fr-FR", "settings.language.fr_fr"},
    {"de-DE", "settings.language.de_de"},
}};

// A full cache is emptied by the next miss (see FormatCached).
inline constexpr size_t kFormattedStringCacheLimit = 512;

// Folder of the language tables that are not among the bundle's resources.
void SetDirectory(std::filesystem::path directory);

// Loads English, then lays the given language over it. True when the chosen
// language's texts were loaded ("en-US" itself counts). A tag that is not a
// plain file name (letters, digits and '-') is never looked up on disk.
bool Load(std::string_view tag);

// The text of a key; the caller's own pointer when no table has the key.
// The key must be NUL-terminated. Stays valid at least until the next frame
// (see BeginFrame) and, between language changes, until the next Load.
const char* Get(std::string_view key);

// The frame boundary: texts handed out by Get and Format in earlier frames may
// be released from now on. Called once at the start of every drawn frame.
void BeginFrame();

// Formats one or more values into the text of a key (fmt syntax: "{}", "{0}",
// "{:.1f}"). A translation whose pattern does not fit its values shows the
// English text instead, and the key itself when that does not fit either.
// The returned text stays valid at least until the next BeginFrame.
const std::string& FormatCached(std::string_view cacheKey, std::string_view formatText, fmt::format_args args,
                                std::string_view fallbackKey = {});

namespace Detail {
// The text of a key, or the key itself; never dereferences past the view.
std::string_view Lookup(std::string_view key);

// The cache key of the Format call under way. One buffer for all calls: its
// capacity stays, so a text found in the cache costs no allocation (Format
// runs for many rows of every frame).
std::string& CacheKeyBuffer();

template <typename T>
void AppendCacheKeyPart(std::string& cacheKey, const T& value) {
    fmt::memory_buffer text;
    fmt::format_to(std::back_inserter(text), "{}", value);
    fmt::format_to(std::back_inserter(cacheKey), "{}:", text.size());
    cacheKey.append(text.data(), text.size());
}
} // namespace Detail

// Cache key: the key, then for each value its "{}" text preceded by the
// text's byte length and a colon ("visualizer.average4:12.5"). Values of
// different types that print alike share one entry.
template <typename... Args>
const std::string& Format(std::string_view key, const Args&... values) {
    static_assert(sizeof...(Args) >= 1 && sizeof...(Args) <= 4, "Format takes one to four values");
    std::string& cacheKey = Detail::CacheKeyBuffer();
    cacheKey.assign(key);
    (Detail::AppendCacheKeyPart(cacheKey, values), ...);
    const auto store = fmt::make_format_args(values...);
    return FormatCached(cacheKey, Detail::Lookup(key), fmt::format_args(store), key);
}

// Reads a language table ({"strings": {key: text}}) into `table`, replacing
// texts of keys already there. Members whose value is not a string are
// skipped. Strict JSON: comments and trailing commas fail the whole table.
bool LoadStringTable(std::istream& stream, StringTable& table);
bool LoadStringTable(const std::filesystem::path& path, StringTable& table);
bool LoadEmbeddedStringTable(std::string_view tag, StringTable& table);

// The bundle resource id of a language table; 0 for any other tag.
uint32_t GetEmbeddedResourceId(std::string_view tag);

// Whether a tag can name a file in the locales folder: not empty, and only
// ASCII letters, digits and '-'.
bool IsValidLanguageTag(std::string_view tag);

// Tests: forget the directory, the tables, the cache and the frame count.
void ResetForTesting();
// Tests: the number of entries of the current format cache, and how many
// formatter runs happened since the last reset.
size_t GetFormattedStringCacheSizeForTesting();
uint64_t GetFormatCountForTesting();

} // namespace Tavrin::Localization
