#include "ui/Knob.h"

#include "ui/ImGuiCompat.h"

#include <imgui_internal.h>

#include <cmath>
#include <cstring>

float KnobDiameter(KnobMode mode)
{
    const float scale = ImGuiCompat::StyleScale();
    switch (mode) {
    case KnobMode::Small:
        return 48.0f * scale;
    case KnobMode::Inline:
        return ImGui::GetFrameHeight();
    case KnobMode::Compact:
        return std::round(0.8f * ImGui::GetFrameHeight());
    case KnobMode::Large:
    default:
        return 84.0f * scale;
    }
}

const char* KnobLabelEnd(const char* label)
{
    if (label == nullptr)
        return nullptr;
    const char* hashes = std::strstr(label, "##");
    return hashes != nullptr ? hashes : label + std::strlen(label);
}

ImVec2 CenterKnobTextPosition(const ImVec2& centre, ImFont* font, float fontSize, std::string_view text,
                              const ImVec2& textSize)
{
    if (font != nullptr && !text.empty() && font->FontSize > 0.0f) {
        unsigned int c = 0;
        const int length = ImTextCharFromUtf8(&c, text.data(), text.data() + text.size());
        if (length > 0 && static_cast<std::size_t>(length) == text.size() && c <= IM_UNICODE_CODEPOINT_MAX) {
            const ImFontGlyph* glyph = font->FindGlyphNoFallback(static_cast<ImWchar>(c));
            if (glyph != nullptr && glyph->Visible) {
                const float scale = fontSize / font->FontSize;
                return ImVec2(centre.x - scale * (glyph->X0 + glyph->X1) * 0.5f,
                              centre.y - scale * (glyph->Y0 + glyph->Y1) * 0.5f);
            }
        }
    }
    return ImVec2(centre.x - textSize.x * 0.5f, centre.y - textSize.y * 0.5f);
}

void AddKnobCenterText(ImDrawList* drawList, const ImVec2& centre, ImFont* font, float fontSize, std::string_view text,
                       const ImVec2& textSize, ImU32 colour)
{
    if (drawList == nullptr || text.empty())
        return;
    ImVec2 pos = CenterKnobTextPosition(centre, font, fontSize, text, textSize);
    // Whole physical pixels, so a glyph stays sharp on a scaled display.
    const ImVec2 fb = ImGui::GetIO().DisplayFramebufferScale;
    const float sx = fb.x > 0.0f ? fb.x : 1.0f;
    const float sy = fb.y > 0.0f ? fb.y : 1.0f;
    pos.x = std::round(pos.x * sx) / sx;
    pos.y = std::round(pos.y * sy) / sy;

    // The toolkit snaps text to whole logical pixels (truncating), which
    // would undo the physical-pixel placement above: draw at the snapped
    // place and move the new vertices by what the snapping took away.
    const ImVec2 snapped(static_cast<float>(static_cast<int>(pos.x)), static_cast<float>(static_cast<int>(pos.y)));
    const int first = drawList->VtxBuffer.Size;
    drawList->AddText(font, fontSize, pos, colour, text.data(), text.data() + text.size());
    const ImVec2 shift(pos.x - snapped.x, pos.y - snapped.y);
    if (shift.x != 0.0f || shift.y != 0.0f) {
        for (int i = first; i < drawList->VtxBuffer.Size; ++i) {
            drawList->VtxBuffer[i].pos.x += shift.x;
            drawList->VtxBuffer[i].pos.y += shift.y;
        }
    }
}
