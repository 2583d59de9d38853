#include "ui/WrappedText.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cstddef>

namespace {

// One character of the text: where it is, its code point and its advance.
struct Character {
    unsigned int codePoint = 0; // the whole code point, also beyond the toolkit's 16 bits
    std::size_t length = 1;     // in bytes
    float advance = 0.0f;
};

// Reads the character at `s` as the toolkit reads it to draw it (the same
// bytes and the same glyph), keeping the whole code point to classify it.
Character ReadCharacter(ImFont* font, float scale, const char* s, const char* end)
{
    Character c;
    unsigned int drawn = 0;
    const int length = ImTextCharFromUtf8(&drawn, s, end);
    c.length = static_cast<std::size_t>(std::max(length, 1));
    if (length <= 0)
        drawn = IM_UNICODE_CODEPOINT_INVALID;
    c.codePoint = drawn;
    if (length == 4) {
        const auto* b = reinterpret_cast<const unsigned char*>(s);
        c.codePoint = ((b[0] & 0x07u) << 18) | ((b[1] & 0x3Fu) << 12) | ((b[2] & 0x3Fu) << 6) | (b[3] & 0x3Fu);
    }
    if (drawn == '\r')
        c.advance = 0.0f; // the toolkit skips it
    else
        c.advance = font->GetCharAdvance(static_cast<ImWchar>(drawn)) * scale;
    return c;
}

bool IsBlank(unsigned int c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

bool InRange(unsigned int c, unsigned int first, unsigned int last)
{
    return c >= first && c <= last;
}

// Characters a line may break before and after: Han, kana, Hangul
// syllables and the full-width forms and punctuation that go with them.
bool BreaksAround(unsigned int c)
{
    return InRange(c, 0x2E80, 0x2FFF)      // radicals, ideographic description
           || InRange(c, 0x3000, 0x303F)   // CJK symbols and punctuation
           || InRange(c, 0x3040, 0x30FF)   // hiragana, katakana
           || InRange(c, 0x3100, 0x31FF)   // bopomofo, Hangul compatibility jamo, kanbun, strokes
           || InRange(c, 0x3200, 0x4DBF)   // enclosed, compatibility, extension A
           || InRange(c, 0x4E00, 0x9FFF)   // unified ideographs
           || InRange(c, 0xA000, 0xA4CF)   // Yi
           || InRange(c, 0xAC00, 0xD7A3)   // Hangul syllables
           || InRange(c, 0xF900, 0xFAFF)   // compatibility ideographs
           || InRange(c, 0xFE30, 0xFE4F)   // compatibility forms
           || InRange(c, 0xFF01, 0xFF9F)   // full-width forms, half-width katakana
           || InRange(c, 0xFFE0, 0xFFE6)   // full-width signs
           || InRange(c, 0x20000, 0x3FFFD); // supplementary ideographs
}

// Closing punctuation, iteration marks, the long vowel mark and small kana:
// never the first character of a line.
bool MayNotStartLine(unsigned int c)
{
    switch (c) {
    case ')': case ']': case '}': case ',': case '.': case ':': case ';': case '!': case '?':
    case 0x2019: case 0x201D: case 0x2025: case 0x2026: // ’ ” ‥ …
    case 0x3001: case 0x3002: case 0x3005: case 0x303B:  // 、 。 々 〻
    case 0x3009: case 0x300B: case 0x300D: case 0x300F: case 0x3011: // 〉 》 」 』 】
    case 0x3015: case 0x3017: case 0x3019: case 0x301B: case 0x301E: case 0x301F: // 〕 〗 〙 〛 〞 〟
    case 0x3041: case 0x3043: case 0x3045: case 0x3047: case 0x3049: // ぁ ぃ ぅ ぇ ぉ
    case 0x3063: case 0x3083: case 0x3085: case 0x3087: case 0x308E: case 0x3095: case 0x3096: // っ ゃ ゅ ょ ゎ ゕ ゖ
    case 0x309D: case 0x309E: // ゝ ゞ
    case 0x30A1: case 0x30A3: case 0x30A5: case 0x30A7: case 0x30A9: // ァ ィ ゥ ェ ォ
    case 0x30C3: case 0x30E3: case 0x30E5: case 0x30E7: case 0x30EE: case 0x30F5: case 0x30F6: // ッ ャ ュ ョ ヮ ヵ ヶ
    case 0x30FB: case 0x30FC: case 0x30FD: case 0x30FE: // ・ ー ヽ ヾ
    case 0xFF01: case 0xFF09: case 0xFF0C: case 0xFF0E: case 0xFF1A: case 0xFF1B: case 0xFF1F: // ！ ） ， ． ： ； ？
    case 0xFF3D: case 0xFF5D: case 0xFF60: // ］ ｝ ｠
    case 0xFF61: case 0xFF63: case 0xFF64: case 0xFF65: case 0xFF70: // half-width 。 」 、 ・ ー
        return true;
    default:
        return InRange(c, 0x31F0, 0x31FF)    // small katakana
               || InRange(c, 0xFF67, 0xFF6F); // half-width small katakana
    }
}

// Opening punctuation: never the last character of a line.
bool MayNotEndLine(unsigned int c)
{
    switch (c) {
    case '(': case '[': case '{':
    case 0x2018: case 0x201C:                                          // ‘ “
    case 0x3008: case 0x300A: case 0x300C: case 0x300E: case 0x3010:   // 〈 《 「 『 【
    case 0x3014: case 0x3016: case 0x3018: case 0x301A: case 0x301D:   // 〔 〖 〘 〚 〝
    case 0xFF08: case 0xFF3B: case 0xFF5B: case 0xFF5F: case 0xFF62:   // （ ［ ｛ ｟ ｢
        return true;
    default:
        return false;
    }
}

// Whether a line may break between `before` and `after` with no blank
// between them: only next to a character that breaks around itself, and
// never against punctuation that holds to its neighbour.
bool MayBreakBetween(unsigned int before, unsigned int after)
{
    return (BreaksAround(before) || BreaksAround(after)) && !MayNotStartLine(after) && !MayNotEndLine(before);
}

// Breaks one paragraph (no newline in it); see BreakTextLines.
void BreakParagraph(ImFont* font, float scale, const char* begin, const char* end, float wrapWidth,
                    std::vector<WrappedLine>& lines)
{
    const auto emit = [&](const char* from, const char* to, float width) {
        lines.push_back({std::string_view(from, static_cast<std::size_t>(to - from)), width});
    };
    const char* lineStart = begin;
    bool firstLine = true;
    while (true) {
        if (!firstLine) {
            while (lineStart < end && IsBlank(static_cast<unsigned char>(*lineStart)))
                ++lineStart;
            if (lineStart >= end)
                return;
        }
        firstLine = false;

        float width = 0.0f;
        float contentWidth = 0.0f;     // up to the last character that is not blank
        const char* contentEnd = lineStart;
        const char* breakAt = nullptr; // where the next line would start
        const char* breakContentEnd = nullptr;
        float breakWidth = 0.0f;
        unsigned int previous = 0;
        const char* previousStart = nullptr; // the last character that is not blank
        const char* contentEndBeforePrevious = nullptr;
        float contentWidthBeforePrevious = 0.0f;
        bool previousBlank = false;
        bool any = false; // a character that is not blank is on the line
        const char* nextLine = nullptr;
        for (const char* s = lineStart; s < end;) {
            const Character c = ReadCharacter(font, scale, s, end);
            if (IsBlank(c.codePoint)) {
                // Blanks may reach past the edge: they are not drawn at a break.
                width += c.advance;
                previousBlank = any;
                s += c.length;
                continue;
            }
            if (any && (previousBlank ? !MayNotStartLine(c.codePoint) : MayBreakBetween(previous, c.codePoint))) {
                breakAt = s;
                breakContentEnd = contentEnd;
                breakWidth = contentWidth;
            }
            if (any && wrapWidth > 0.0f && width + c.advance > wrapWidth) {
                if (breakAt != nullptr) {
                    emit(lineStart, breakContentEnd, breakWidth);
                    nextLine = breakAt;
                    break;
                }
                // One word longer than the line: cut inside it, before this
                // character or, when it is closing punctuation, before the
                // one it holds to. Only a line of one character keeps such
                // punctuation past its edge.
                if (!MayNotStartLine(c.codePoint)) {
                    emit(lineStart, contentEnd, contentWidth);
                    nextLine = s;
                    break;
                }
                if (contentEndBeforePrevious != nullptr && contentEndBeforePrevious > lineStart
                    && !MayNotStartLine(previous)) {
                    emit(lineStart, contentEndBeforePrevious, contentWidthBeforePrevious);
                    nextLine = previousStart;
                    break;
                }
            }
            contentEndBeforePrevious = contentEnd;
            contentWidthBeforePrevious = contentWidth;
            previousStart = s;
            width += c.advance;
            contentWidth = width;
            contentEnd = s + c.length;
            previous = c.codePoint;
            previousBlank = false;
            any = true;
            s += c.length;
        }
        if (nextLine == nullptr) {
            emit(lineStart, contentEnd, contentWidth);
            return;
        }
        lineStart = nextLine;
    }
}

} // namespace

void BreakTextLines(ImFont* font, float size, std::string_view text, float wrapWidth, std::vector<WrappedLine>& lines)
{
    lines.clear();
    if (font == nullptr)
        return;
    const float scale = font->FontSize > 0.0f ? size / font->FontSize : 1.0f;
    const char* s = text.data();
    const char* const end = text.data() + text.size();
    while (s < end) {
        const char* paragraphEnd = std::find(s, end, '\n');
        BreakParagraph(font, scale, s, paragraphEnd, wrapWidth, lines);
        s = paragraphEnd < end ? paragraphEnd + 1 : end;
    }
}

std::vector<WrappedLine> BreakTextLines(std::string_view text, float wrapWidth)
{
    std::vector<WrappedLine> lines;
    BreakTextLines(ImGui::GetFont(), ImGui::GetFontSize(), text, wrapWidth, lines);
    return lines;
}

namespace {

// Room for the lines of the text being drawn: each call fills it afresh
// (nothing is kept from one call to the next), so that drawing text every
// frame does not allocate.
std::vector<WrappedLine> g_lines;

ImVec2 SizeOfLines(const std::vector<WrappedLine>& lines, float lineHeight)
{
    float width = 0.0f;
    for (const WrappedLine& line : lines)
        width = std::max(width, line.width);
    // Rounded up as the toolkit rounds the size of a text item.
    return ImVec2(IM_FLOOR(width + 0.95f), lineHeight * static_cast<float>(std::max<std::size_t>(lines.size(), 1)));
}

} // namespace

ImVec2 WrappedTextSize(std::string_view text, float wrapWidth)
{
    BreakTextLines(ImGui::GetFont(), ImGui::GetFontSize(), text, wrapWidth, g_lines);
    return SizeOfLines(g_lines, ImGui::GetFontSize());
}

ImVec2 DrawWrappedText(std::string_view text)
{
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window->SkipItems)
        return ImVec2(0.0f, 0.0f);
    const float wrapPos = window->DC.TextWrapPos < 0.0f ? 0.0f : window->DC.TextWrapPos;
    const float wrapWidth = ImGui::CalcWrapWidthForPos(window->DC.CursorPos, wrapPos);
    ImFont* font = ImGui::GetFont();
    const float fontSize = ImGui::GetFontSize();
    BreakTextLines(font, fontSize, text, wrapWidth, g_lines);

    const ImVec2 size = SizeOfLines(g_lines, fontSize);
    const ImVec2 pos(window->DC.CursorPos.x, window->DC.CursorPos.y + window->DC.CurrLineTextBaseOffset);
    const ImRect box(pos, ImVec2(pos.x + size.x, pos.y + size.y));
    ImGui::ItemSize(size, 0.0f);
    if (!ImGui::ItemAdd(box, 0))
        return size;
    const ImU32 colour = ImGui::GetColorU32(ImGuiCol_Text);
    const ImRect& clip = window->ClipRect;
    for (std::size_t i = 0; i < g_lines.size(); ++i) {
        const float y = pos.y + fontSize * static_cast<float>(i);
        if (y + fontSize < clip.Min.y)
            continue;
        if (y > clip.Max.y)
            break;
        const std::string_view line = g_lines[i].text;
        window->DrawList->AddText(font, fontSize, ImVec2(pos.x, y), colour, line.data(), line.data() + line.size());
    }
    return size;
}

ImVec2 DrawWrappedText(std::string_view text, const ImVec4& colour)
{
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    const ImVec2 size = DrawWrappedText(text);
    ImGui::PopStyleColor();
    return size;
}

void DrawWrappedTextAt(ImDrawList* drawList, ImFont* font, float size, ImVec2 pos, ImU32 colour, std::string_view text,
                       float wrapWidth, const ImVec4* clip)
{
    if (drawList == nullptr || font == nullptr)
        return;
    BreakTextLines(font, size, text, wrapWidth, g_lines);
    for (std::size_t i = 0; i < g_lines.size(); ++i) {
        const float y = pos.y + size * static_cast<float>(i);
        if (clip != nullptr && y + size < clip->y)
            continue;
        if (clip != nullptr && y > clip->w)
            break;
        const std::string_view line = g_lines[i].text;
        drawList->AddText(font, size, ImVec2(pos.x, y), colour, line.data(), line.data() + line.size(), 0.0f, clip);
    }
}
