#include "ui/WidgetTestSupport.h"

#include "ui/WrappedText.h"

#include <algorithm>
#include <cfloat>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace {

using TavrinTest::WidgetTest;

std::vector<std::string> LinesOf(std::string_view text, float widthInChars)
{
    const float unit = ImGui::CalcTextSize("a").x;
    std::vector<std::string> lines;
    for (const WrappedLine& line : BreakTextLines(text, widthInChars * unit))
        lines.emplace_back(line.text);
    return lines;
}

// The built-in font draws every character, known or not, 7 px wide: widths
// below are in characters, a CJK character counting as one.
TEST_F(WidgetTest, WrappedLinesBreakAtBlanksAndBetweenCjkCharacters)
{
    struct Case {
        const char* text;
        float widthInChars;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        // A Japanese sentence breaks where the line is full, not only at blanks.
        {"Tavrin Pro は MIDI コントローラーと音源の間に入り、途中ですべてのメッセージを変換します。", 20,
         {"Tavrin Pro は MIDI コン", "トローラーと音源の間に入り、途中ですべて", "のメッセージを変換します。"}},
        // Closing punctuation takes the character before it along.
        {"あいうえお。", 5, {"あいうえ", "お。"}},
        {"あいう、えお", 3, {"あい", "う、え", "お"}},
        {"すべて」と「次", 3, {"すべ", "て」と", "「次"}},
        {"長音ーと促音っ", 2, {"長", "音ー", "と促", "音っ"}},
        // Chinese, with a comma of full width at a would-be line start.
        {"乐器之间，在途中", 4, {"乐器之", "间，在途", "中"}},
        // Mixed scripts: Latin words stay whole and break at blanks; a
        // Latin word may sit right against CJK characters.
        {"open the MIDI ポート", 9, {"open the", "MIDI ポート"}},
        {"MIDIポートを開く", 6, {"MIDIポー", "トを開く"}},
        {"日本語MIDIです。", 5, {"日本語", "MIDIで", "す。"}},
        {"(カッコ)の中", 4, {"(カッ", "コ)の中"}},
        // Korean: blanks at a break are dropped; a full line breaks between syllables.
        {"피아노 건반 입력을 연결합니다", 8, {"피아노 건반 입", "력을 연결합니다"}},
        {"피아노 건반", 4, {"피아노", "건반"}},
        // Very narrow: one character a line, punctuation hanging on its own.
        {"はい。", 1, {"は", "い。"}},
        {"ab c", 0.5f, {"a", "b", "c"}},
        // A word longer than the line is cut inside it, never right before
        // its closing punctuation.
        {"abcdefgh ij", 3, {"abc", "def", "gh", "ij"}},
        {"Ctrl+S!", 3, {"Ctr", "l+", "S!"}},
        // Newlines always break; a paragraph keeps its leading blanks; a
        // newline at the end adds no line.
        {"  indented\n\nnext\n", 40, {"  indented", "", "next"}},
        {"one two  ", 4, {"one", "two"}},
    };
    ui->Frame([&] {
        ASSERT_EQ(ImGui::CalcTextSize("\xE3\x81\x82").x, ImGui::CalcTextSize("a").x);
        for (const Case& c : cases)
            EXPECT_EQ(LinesOf(c.text, c.widthInChars), c.expected) << c.text << " at " << c.widthInChars;
    });
}

std::size_t FirstCharacterLength(std::string_view text)
{
    std::size_t length = 1;
    while (length < text.size() && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
        ++length;
    return length;
}

// At every width: no line is wider than the width unless it is one
// character with what may not start the next line, no line
// starts with closing punctuation, and nothing but blanks at breaks is lost.
TEST_F(WidgetTest, WrappedLinesKeepEveryCharacterAtEveryWidth)
{
    const std::string_view texts[] = {
        "Tavrin Pro は MIDI コントローラーと音源の間に入り、途中ですべてのメッセージを変換します。",
        "Tavrin Pro 位于 MIDI 控制器和乐器之间，在途中重塑每一条消息。",
        "Tavrin Pro는 MIDI 컨트롤러와 악기 사이에서 모든 메시지를 중간에 변형합니다.",
        "「設定」（ポート）を開きます。ショートカット：Ctrl+S！",
    };
    const std::string_view closing[] = {"。", "、", "」", "）", "！", "：", "，", "ー", "ッ", "ョ", ".", ")"};
    ui->Frame([&] {
        const float unit = ImGui::CalcTextSize("a").x;
        for (const std::string_view text : texts) {
            std::string withoutBlanks;
            for (const char c : text)
                if (c != ' ')
                    withoutBlanks.push_back(c);
            for (int width = 1; width <= 40; ++width) {
                std::string joined;
                for (const WrappedLine& line : BreakTextLines(text, static_cast<float>(width) * unit)) {
                    ASSERT_FALSE(line.text.empty()) << text << " at " << width;
                    for (const std::string_view c : closing)
                        EXPECT_NE(line.text.substr(0, c.size()), c) << text << " at " << width;
                    EXPECT_FLOAT_EQ(line.width, ImGui::GetFont()->CalcTextSizeA(ImGui::GetFontSize(), FLT_MAX, 0.0f,
                                                                                line.text.data(),
                                                                                line.text.data() + line.text.size())
                                                    .x);
                    // Only what may not start a line, hanging on a line's
                    // first character, reaches past the edge.
                    if (line.width > static_cast<float>(width) * unit) {
                        std::string_view rest = line.text.substr(FirstCharacterLength(line.text));
                        while (!rest.empty()) {
                            const auto* c = std::find_if(std::begin(closing), std::end(closing),
                                                         [&](std::string_view p) { return rest.starts_with(p); });
                            ASSERT_NE(c, std::end(closing)) << line.text << " at " << width;
                            rest.remove_prefix(c->size());
                        }
                    }
                    for (const char c : line.text)
                        if (c != ' ')
                            joined.push_back(c);
                }
                EXPECT_EQ(joined, withoutBlanks) << text << " at " << width;
            }
        }
    });
}

// Drawn as one item in the window's wrap width, line under line with no
// spacing between them, and measured the same way.
TEST_F(WidgetTest, WrappedTextIsOneItemOfItsLines)
{
    const std::string text = "あいうえお。かきくけこ";
    float windowWidth = 400;
    ImVec2 size;
    ImVec2 itemSize;
    ImVec2 measured;
    float wrapWidth = 0;
    float unit = 0;
    ImDrawList* list = nullptr;
    int vertices = 0;
    const auto draw = [&] {
        TavrinTest::WidgetTest::InWindow(ImVec2(0, 0), ImVec2(windowWidth, 300), [&] {
            unit = ImGui::CalcTextSize("a").x;
            wrapWidth = ImGui::GetContentRegionAvail().x;
            list = ImGui::GetWindowDrawList();
            const int before = list->VtxBuffer.Size;
            size = DrawWrappedText(text);
            vertices = list->VtxBuffer.Size - before;
            itemSize = ImGui::GetItemRectSize();
            measured = WrappedTextSize(text, wrapWidth);
        })();
    };
    ui->Frame(draw);
    const float l = ImGui::GetFontSize();
    EXPECT_EQ(size.y, l);
    EXPECT_EQ(size.x, 11 * unit);
    // Four vertices a glyph.
    EXPECT_EQ(vertices, 11 * 4);

    // The window's padding leaves room for five characters and a bit.
    windowWidth = 5.5f * unit + 2 * ImGui::GetStyle().WindowPadding.x;
    ui->Frame(draw);
    ASSERT_GE(wrapWidth, 5 * unit);
    ASSERT_LT(wrapWidth, 6 * unit);
    EXPECT_EQ(size.y, 3 * l); // あいうえ / お。かきく / けこ
    EXPECT_EQ(size.x, 5 * unit);
    EXPECT_EQ(itemSize.x, size.x);
    EXPECT_EQ(itemSize.y, size.y);
    EXPECT_EQ(measured.x, size.x);
    EXPECT_EQ(measured.y, size.y);
    EXPECT_EQ(vertices, 11 * 4);
}

} // namespace
