#include "app/Localization.h"

#include <fstream>
#include <istream>
#include <sstream>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/Platform.h"

namespace Tavrin::Localization {

namespace {

// Lifetime of handed-out texts.
//
// Get hands out pointers into g_stringTable and Format references into
// g_formattedStringCache. Both maps are node-based, so inserting never moves
// a stored text; only emptying a map would. The two events that empty one (a
// language change, and a miss while the format cache is full) can happen in
// the middle of a frame, while an earlier text of the same frame is still in
// use (a combo's preview, a label drawn after a tooltip was formatted). So a
// map is never emptied in place: it is moved whole into g_retiredTables and a
// fresh one takes its place. Retired maps are released at the next
// BeginFrame, when no text of the frame that retired them is in use any more.
// Without frames (start-up, a hidden window) the retired list is kept short
// by dropping its oldest map beyond kMaxRetiredTables; only thousands of
// distinct formatted texts without a frame in between get that far.
struct RetiredTable {
    uint64_t frame = 0;
    StringTable table;
};

constexpr size_t kMaxRetiredTables = 16;

std::filesystem::path g_directory;
StringTable g_stringTable;
StringTable g_formattedStringCache;
// The English texts alone: the fallback for a translation whose pattern does
// not fit its values.
StringTable g_englishTable;
std::vector<RetiredTable> g_retiredTables;
uint64_t g_frame = 0;
uint64_t g_formatCount = 0;

void Retire(StringTable& table) {
    if (table.empty())
        return;
    if (g_retiredTables.size() >= kMaxRetiredTables)
        g_retiredTables.erase(g_retiredTables.begin());
    g_retiredTables.push_back({g_frame, std::move(table)});
    table.clear(); // a moved-from map is valid but unspecified
}

// Formats a translated pattern. A pattern that does not fit its values (bad
// braces, a field beyond the last value, a format the value's type
// refuses) falls back to the English pattern, then to the key itself.
std::string FormatOrFallBack(std::string_view formatText, fmt::format_args args, std::string_view fallbackKey) {
    ++g_formatCount;
    try {
        return fmt::vformat(formatText, args);
    } catch (const std::exception&) {
    }
    if (fallbackKey.empty())
        return std::string(formatText);
    auto english = g_englishTable.find(fallbackKey);
    if (english != g_englishTable.end() && english->second != formatText) {
        try {
            return fmt::vformat(english->second, args);
        } catch (const std::exception&) {
        }
    }
    return std::string(fallbackKey);
}

struct EmbeddedLanguage {
    std::string_view tag;
    uint32_t resourceId;
};

constexpr EmbeddedLanguage kEmbeddedLanguages[] = {
    {"en-US", 104}, {"es-419", 111}, {"pt-BR", 112}, {"zh-CN", 113},
    {"ko-KR", 114}, {"ja-JP", 105},  {"fr-FR", 107}, {"de-DE", 108},
};

} // namespace

void SetDirectory(std::filesystem::path directory) {
    g_directory = std::move(directory);
}

bool IsValidLanguageTag(std::string_view tag) {
    if (tag.empty())
        return false;
    for (char c : tag) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool digit = c >= '0' && c <= '9';
        if (!letter && !digit && c != '-')
            return false;
    }
    return true;
}

uint32_t GetEmbeddedResourceId(std::string_view tag) {
    for (const auto& language : kEmbeddedLanguages) {
        if (language.tag == tag)
            return language.resourceId;
    }
    return 0;
}

bool LoadStringTable(std::istream& stream, StringTable& table) {
    // A read error (a folder opened as a file, a failing disk) surfaces as an
    // exception from the stream buffer; it fails the table like bad JSON.
    // Running out of memory while copying keeps the entries stored before it.
    try {
        const nlohmann::json root = nlohmann::json::parse(stream, nullptr, /*allow_exceptions=*/false,
                                                          /*ignore_comments=*/false);
        if (root.is_discarded() || !root.is_object())
            return false;
        auto strings = root.find("strings");
        if (strings == root.end() || !strings->is_object())
            return false;
        for (const auto& [key, value] : strings->items()) {
            if (value.is_string())
                table.insert_or_assign(key, value.get<std::string>());
        }
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

bool LoadStringTable(const std::filesystem::path& path, StringTable& table) {
    std::ifstream stream(path, std::ios::binary);
    if (!stream)
        return false;
    return LoadStringTable(static_cast<std::istream&>(stream), table);
}

bool LoadEmbeddedStringTable(std::string_view tag, StringTable& table) {
    const uint32_t id = GetEmbeddedResourceId(tag);
    if (id == 0)
        return false;
    const auto bytes = Tavrin::Platform::LoadResource(id);
    if (bytes.empty())
        return false;
    std::istringstream stream(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    return LoadStringTable(static_cast<std::istream&>(stream), table);
}

bool Load(std::string_view tag) {
    Retire(g_stringTable);
    Retire(g_formattedStringCache);
    g_englishTable.clear();

    if (!LoadEmbeddedStringTable("en-US", g_stringTable))
        return false;
    g_englishTable = g_stringTable;
    if (tag == "en-US")
        return true;

    if (LoadEmbeddedStringTable(tag, g_stringTable))
        return true;
    // The tag becomes a file name: only a plain name may reach the file system,
    // so "../x" or "/etc/x" can never name a file outside the folder.
    if (!IsValidLanguageTag(tag))
        return false;
    std::string fileName(tag);
    fileName += ".json";
    return LoadStringTable(g_directory / fileName, g_stringTable);
}

namespace Detail {
std::string& CacheKeyBuffer() {
    thread_local std::string buffer;
    return buffer;
}

std::string_view Lookup(std::string_view key) {
    auto it = g_stringTable.find(key);
    if (it == g_stringTable.end())
        return key;
    return it->second;
}
} // namespace Detail

const char* Get(std::string_view key) {
    auto it = g_stringTable.find(key);
    if (it == g_stringTable.end())
        return key.data();
    return it->second.c_str();
}

void BeginFrame() {
    ++g_frame;
    std::erase_if(g_retiredTables, [](const RetiredTable& retired) { return retired.frame < g_frame; });
}

const std::string& FormatCached(std::string_view cacheKey, std::string_view formatText, fmt::format_args args,
                                std::string_view fallbackKey) {
    auto it = g_formattedStringCache.find(cacheKey);
    if (it != g_formattedStringCache.end())
        return it->second;
    // No eviction of single entries: a full cache starts over (its texts stay
    // alive in the retired list until the next frame).
    if (g_formattedStringCache.size() >= kFormattedStringCacheLimit)
        Retire(g_formattedStringCache);
    std::string text = FormatOrFallBack(formatText, args, fallbackKey);
    auto [inserted, added] = g_formattedStringCache.emplace(std::string(cacheKey), std::move(text));
    return inserted->second;
}

void ResetForTesting() {
    g_directory.clear();
    g_stringTable.clear();
    g_formattedStringCache.clear();
    g_englishTable.clear();
    g_retiredTables.clear();
    g_frame = 0;
    g_formatCount = 0;
}

size_t GetFormattedStringCacheSizeForTesting() {
    return g_formattedStringCache.size();
}

uint64_t GetFormatCountForTesting() {
    return g_formatCount;
}

} // namespace Tavrin::Localization
