/*
 * While probing is enabled, each noting call files the item just submitted to the toolkit under a
 * name and key, together with the frame number it was seen in. Records outlive the frame, so
 * lookups by name compare that number with the toolkit's current count to tell what is still
 * drawn. The dump turns the pointer, focus state and whole record map into text and puts it in a
 * file. The records, the enabled flag and the missing-glyph counter are shared by everything here
 * and carry no lock.
 */
#include "ui/ItemProbe.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <system_error>
#include <utility>

#include <fmt/format.h>

namespace ItemProbe {

namespace {

bool g_enabled = false;
// Noted texts drawn with a missing glyph, over every frame.
std::uint64_t g_textsWithMissingGlyphs = 0;

// Ordered by name, then key, which keeps the keys of one name adjacent. Map nodes do not move on
// insertion, so a pointer to an item holds until the map is cleared.
std::map<std::pair<std::string, std::uint64_t>, Item>& Items()
{
    static std::map<std::pair<std::string, std::uint64_t>, Item> items;
    return items;
}

// Reads the toolkit's last-item data, so it has to run before another item is submitted. Noting
// the same name and key again overwrites the earlier record.
Item* Record(std::string_view name, std::uint64_t key)
{
    const ImGuiContext& g = *GImGui;
    Item& item = Items()[{std::string(name), key}];
    item.rect = g.LastItemData.Rect;
    item.clip = g.CurrentWindow != nullptr ? g.CurrentWindow->ClipRect : ImRect();
    item.id = g.LastItemData.ID;
    item.frame = g.FrameCount;
    item.disabled = (g.LastItemData.InFlags & ImGuiItemFlags_Disabled) != 0;
    // Clears what an earlier, richer note may have left; NaN means that no value was given.
    item.value = std::numeric_limits<double>::quiet_NaN();
    item.text.clear();
    item.missingGlyphs = 0;
    return &item;
}

// A name or text on one line of the dump: no line breaks, quotes escaped.
std::string Escaped(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n' || c == '\r') {
            out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace

void Note(std::string_view name, std::uint64_t key)
{
    if (!g_enabled)
        return;
    Record(name, key);
}

void Note(std::string_view name, std::uint64_t key, double value)
{
    if (!g_enabled)
        return;
    Record(name, key)->value = value;
}

void NoteText(std::string_view name, std::uint64_t key, std::string_view text)
{
    if (!g_enabled)
        return;
    Item* item = Record(name, key);
    item->text = std::string(text);
    // The font the text was just drawn with, as it is in this frame.
    const ImFont* font = ImGui::GetFont();
    const char* s = text.data();
    const char* end = s + text.size();
    while (font != nullptr && s < end) {
        unsigned int c = 0;
        const int length = ImTextCharFromUtf8(&c, s, end);
        if (length <= 0)
            break;
        s += length;
        // Control characters such as line breaks need no glyph. The range test comes before the
        // cast, which could cut off high bits, and the lookup skips the fallback glyph because
        // that would hide a miss.
        if (c >= 0x20 && (c > IM_UNICODE_CODEPOINT_MAX || font->FindGlyphNoFallback(static_cast<ImWchar>(c)) == nullptr))
            ++item->missingGlyphs;
    }
    // Counts texts, not characters: a label with three missing glyphs noted in ten frames adds 10
    // here, while its record says 3.
    if (item->missingGlyphs > 0)
        ++g_textsWithMissingGlyphs;
}

void NoteRect(std::string_view name, std::uint64_t key, const ImRect& rect, double value, ImGuiID id)
{
    if (!g_enabled)
        return;
    // The clip rectangle and disabled state still come from the current window and the last item.
    Item* item = Record(name, key);
    item->rect = rect;
    item->id = id;
    item->value = value;
}

bool IsEnabled()
{
    return g_enabled;
}

// Clears the records in both directions, so pointers from Find do not survive this call.
void Enable(bool on)
{
    g_enabled = on;
    g_textsWithMissingGlyphs = 0;
    Items().clear();
}

const Item* Find(std::string_view name, std::uint64_t key)
{
    const auto it = Items().find({std::string(name), key});
    return it == Items().end() ? nullptr : &it->second;
}

bool DrawnInLastFrame(std::string_view name, std::uint64_t key)
{
    const Item* item = Find(name, key);
    // Between frames the count is that of the frame that ran last.
    return item != nullptr && item->frame == GImGui->FrameCount;
}

std::vector<std::uint64_t> KeysDrawnInLastFrame(std::string_view name)
{
    std::vector<std::uint64_t> keys;
    const std::string wanted(name);
    // 0 is the smallest key, so the search lands on the first record of this name; the keys come
    // out ascending.
    for (auto it = Items().lower_bound({wanted, 0}); it != Items().end() && it->first.first == wanted; ++it)
        if (it->second.frame == GImGui->FrameCount)
            keys.push_back(it->first.second);
    return keys;
}

void ResetForTesting()
{
    Enable(false);
}

// The variable is read once per process, but the flag is checked on every call: with a path set, a
// call after Enable(false) turns probing on again.
const std::filesystem::path& DumpPathFromEnvironment()
{
    static const std::filesystem::path path = [] {
        const char* value = std::getenv("TAVRIN_ITEM_DUMP");
        return value != nullptr ? std::filesystem::path(value) : std::filesystem::path();
    }();
    if (!path.empty() && !g_enabled)
        g_enabled = true;
    return path;
}

std::string DescribeFrame(const WindowPlacement& window)
{
    const ImGuiContext& g = *GImGui;
    const ImGuiIO& io = g.IO;
    std::string text;
    fmt::format_to(std::back_inserter(text), "frame {}\n", g.FrameCount);
    fmt::format_to(std::back_inserter(text), "window {} {} {} {}\n", window.x, window.y, window.width, window.height);
    // The toolkit marks an absent mouse with -FLT_MAX; the dump then shows -1 -1.
    const bool pointerValid = io.MousePos.x > -FLT_MAX / 2 && io.MousePos.y > -FLT_MAX / 2;
    fmt::format_to(std::back_inserter(text), "pointer {} {} {:d} {:d} {:d}\n", pointerValid ? io.MousePos.x : -1.0f,
                   pointerValid ? io.MousePos.y : -1.0f, io.MouseDown[0], io.MouseDown[1], io.MouseDown[2]);
    fmt::format_to(std::back_inserter(text), "state {} {} {} {:d} \"{}\"\n", g.HoveredId, g.ActiveId,
                   g.OpenPopupStack.Size, io.WantTextInput,
                   Escaped(g.HoveredWindow != nullptr ? g.HoveredWindow->Name : ""));
    fmt::format_to(std::back_inserter(text), "missing_glyphs {}\n", g_textsWithMissingGlyphs);
    // Includes items no longer drawn; their frame number is lower than the one on the first line.
    for (const auto& [where, item] : Items()) {
        fmt::format_to(std::back_inserter(text), "item {} {} {:.1f} {:.1f} {:.1f} {:.1f} {:.1f} {:.1f} {:.1f} {:.1f} {} {} ",
                       Escaped(where.first), where.second, item.rect.Min.x, item.rect.Min.y, item.rect.Max.x,
                       item.rect.Max.y, item.clip.Min.x, item.clip.Min.y, item.clip.Max.x, item.clip.Max.y, item.id,
                       item.frame);
        if (std::isnan(item.value))
            text += '-';
        else
            fmt::format_to(std::back_inserter(text), "{}", item.value);
        fmt::format_to(std::back_inserter(text), " \"{}\"\n", Escaped(item.text));
    }
    return text;
}

bool WriteDump(const std::filesystem::path& path, const WindowPlacement& window)
{
    if (path.empty() || GImGui == nullptr)
        return false;
    // Written beside the target, then renamed over it, so a reader does not meet a half-written
    // dump. The inner scope closes the stream before the rename.
    std::filesystem::path temporary = path;
    temporary += ".writing";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << DescribeFrame(window);
        if (!out)
            return false;
    }
    std::error_code error;
    std::filesystem::rename(temporary, path, error);
    return !error;
}

} // namespace ItemProbe
