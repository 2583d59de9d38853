// Wrapped text that breaks lines the way each script expects: Latin words at
// blanks, Chinese, Japanese and Korean between any two characters, and never
// a line starting with closing punctuation ("。", "、", "」", ")", small kana...)
// or ending with opening punctuation ("「", "("...). The toolkit's own wrap
// breaks only at blanks, so every place that shows wrapped text draws it
// through here, line by line. Main thread only, inside a frame.
#pragma once

#include <imgui.h>

#include <string_view>
#include <vector>

struct WrappedLine {
    std::string_view text; // a part of the wrapped text; blanks at its break left out
    float width = 0.0f;    // as drawn with the font and size it was broken with
};

// Breaks `text` into lines no wider than `wrapWidth` with `font` at `size`:
// at every newline; else at the last place the line may break. Blanks at a
// break are dropped (a paragraph's leading blanks are kept). A line holds at
// least one character; where even one does not fit with the punctuation that
// may not start the next line, that punctuation stays on the line and
// reaches past `wrapWidth`. A newline at the very end adds no empty line.
void BreakTextLines(ImFont* font, float size, std::string_view text, float wrapWidth, std::vector<WrappedLine>& lines);
// The same with the current font and size.
std::vector<WrappedLine> BreakTextLines(std::string_view text, float wrapWidth);

// The size of `text` broken at `wrapWidth` with the current font: the widest
// line by the lines times the font size (what DrawWrappedText takes).
ImVec2 WrappedTextSize(std::string_view text, float wrapWidth);

// Draws `text` as one item, wrapped at the current text wrap position
// (ImGui::PushTextWrapPos), or at the right edge of the content region when
// none or 0 is pushed, in the current text colour. Returns the item's size.
ImVec2 DrawWrappedText(std::string_view text);
// The same in `colour`.
ImVec2 DrawWrappedText(std::string_view text, const ImVec4& colour);

// Draws `text` broken at `wrapWidth` into `drawList` from `pos`, each line
// `size` below the one before; lines outside `clip` (when given) are left
// out and the rest cut to it.
void DrawWrappedTextAt(ImDrawList* drawList, ImFont* font, float size, ImVec2 pos, ImU32 colour, std::string_view text,
                       float wrapWidth, const ImVec4* clip = nullptr);
