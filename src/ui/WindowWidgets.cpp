#include "ui/WindowWidgets.h"

#include "app/Localization.h"
#include "ui/DockLayout.h"
#include "ui/IconGlyphs.h"
#include "ui/ImGuiCompat.h"
#include "ui/ItemProbe.h"
#include "ui/Theme.h"
#include "ui/WrappedText.h"
#include "ui/windows/MessageBox.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

namespace {

std::string g_lastTooltipText;
int g_lastTooltipFrame = -1;

// The dock layer may keep the help key for the rest of the frame (it draws
// the tab strip later), so it gets a pointer that lives as long as the
// process. Help keys are a small fixed set.
const char* InternKey(std::string_view key)
{
    static std::unordered_set<std::string, Tavrin::Localization::StringHash, Tavrin::Localization::StringEqual> keys;
    const auto known = keys.find(key);
    if (known != keys.end())
        return known->c_str();
    return keys.emplace(key).first->c_str();
}

void ShowHelpTooltip(std::string_view key)
{
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    Tooltip::Set("%s", Tavrin::Localization::Get(key));
}

} // namespace

std::string IconLabel(const char* icon, std::string_view key)
{
    std::string label = icon != nullptr ? icon : "";
    label += "  ";
    label += Tavrin::Localization::Get(key);
    return label;
}

namespace {

using TitleMap = std::unordered_map<std::string, std::string, Tavrin::Localization::StringHash,
                                    Tavrin::Localization::StringEqual>;

// One entry per window or popup id ever named; a full map is set aside whole
// (its texts may still be in use in this frame) and dropped at the next
// overflow, a thousand new ids later.
constexpr std::size_t kTitleCacheLimit = 1024;
TitleMap g_titles;
TitleMap g_setAsideTitles;

bool TitleMatches(const std::string& title, std::initializer_list<std::string_view> textParts, std::string_view id)
{
    std::size_t at = 0;
    const auto next = [&](std::string_view part) {
        if (title.size() - at < part.size() || title.compare(at, part.size(), part) != 0)
            return false;
        at += part.size();
        return true;
    };
    for (const std::string_view part : textParts) {
        if (!next(part))
            return false;
    }
    return next("###") && next(id) && at == title.size();
}

} // namespace

const std::string& CachedTitle(std::initializer_list<std::string_view> idParts,
                               std::initializer_list<std::string_view> textParts)
{
    fmt::basic_memory_buffer<char, 128> joinedId;
    for (const std::string_view part : idParts)
        joinedId.append(part);
    const std::string_view id(joinedId.data(), joinedId.size());

    auto it = g_titles.find(id);
    if (it != g_titles.end() && TitleMatches(it->second, textParts, id))
        return it->second;
    if (it == g_titles.end()) {
        if (g_titles.size() >= kTitleCacheLimit) {
            g_setAsideTitles = std::move(g_titles);
            g_titles.clear(); // a moved-from map is valid but unspecified
        }
        it = g_titles.emplace(std::string(id), std::string()).first;
    }
    std::string& title = it->second;
    title.clear();
    for (const std::string_view part : textParts)
        title += part;
    title += "###";
    title += id;
    return title;
}

const std::string& WindowTitle(const char* icon, std::string_view key, std::string_view id)
{
    return CachedTitle({id}, {icon != nullptr ? icon : "", "  ", Tavrin::Localization::Get(key)});
}

const std::string& PopupTitle(std::string_view key, std::string_view id)
{
    return CachedTitle({id}, {Tavrin::Localization::Get(key)});
}

bool PrepareModalPopup(const char* name, bool want, bool force)
{
    if (!want)
        return false;
    if (!force && g_messageBox.open)
        return false;
    if (ImGui::IsPopupOpen(name))
        return true;
    if (!force && ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel))
        return false;
    ImGui::OpenPopup(name);
    return true;
}

bool PopupEscapePressed()
{
    const ImGuiContext& g = *GImGui;
    ImGuiWindow* window = g.CurrentWindow;
    const bool front = g.OpenPopupStack.Size > 0 && g.OpenPopupStack.back().Window == window;
    ImGuiStorage* storage = window->DC.StateStorage;
    const ImGuiID key = window->GetID("##escape_front_frame");
    const int frontBefore = storage->GetInt(key, -1);
    storage->SetInt(key, front ? g.FrameCount : -1);
    return front && frontBefore == g.FrameCount - 1
           && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false);
}

bool CloseCurrentPopupOnEscape()
{
    if (!PopupEscapePressed())
        return false;
    ImGui::CloseCurrentPopup();
    return true;
}

bool IconMenuItem(const char* icon, const char* label, const char* shortcut, bool selected, bool enabled)
{
    // The toolkit lays a menu's entries out in columns (icon, label,
    // shortcut, check mark), each as wide as its widest entry in the frame
    // before. A label with a shortcut claims the gap in its own column, over
    // the column spacing the toolkit puts there.
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (shortcut != nullptr && shortcut[0] != '\0' && window->DC.LayoutType == ImGuiLayoutType_Vertical) {
        ImGuiMenuColumns& columns = window->DC.MenuColumns;
        const float gap = std::max(0.0f, kMenuShortcutGapEm * ImGui::GetFontSize() - columns.Spacing);
        columns.DeclColumns(0.0f, ImGui::CalcTextSize(label, nullptr, true).x + gap, 0.0f, 0.0f);
    }
    // The toolkit writes the shortcut in TextDisabled. An entry's shortcut is
    // quiet text; a disabled entry fades all of it, and its shortcut's quiet
    // colour faded once more would not read.
    ImGui::PushStyleColor(ImGuiCol_TextDisabled, enabled ? UiQuietTextColor() : ImGui::GetStyleColorVec4(ImGuiCol_Text));
    const bool chosen =
        ImGui::MenuItemEx(label, icon != nullptr && icon[0] != '\0' ? icon : nullptr, shortcut, selected, enabled);
    ImGui::PopStyleColor();
    return chosen;
}

void KeepNextDialogOnScreen(const char* name)
{
    const ImGuiContext& g = *GImGui;
    const ImGuiWindow* window = ImGui::FindWindowByName(name);
    if (window == nullptr || !window->WasActive || (g.MovingWindow != nullptr && g.MovingWindow->RootWindow == window))
        return;
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImVec2 pos = window->Pos;
    pos.x = std::clamp(pos.x, viewport->Pos.x, std::max(viewport->Pos.x, viewport->Pos.x + viewport->Size.x - window->Size.x));
    pos.y = std::clamp(pos.y, viewport->Pos.y, std::max(viewport->Pos.y, viewport->Pos.y + viewport->Size.y - window->Size.y));
    if (pos.x != window->Pos.x || pos.y != window->Pos.y)
        ImGui::SetNextWindowPos(pos, ImGuiCond_Always);
}

void DrawWindowTitleBarHelp(std::string_view key)
{
    if (Dock::IsCurrentWindowDocked()) {
        Dock::SetCurrentWindowHelp(InternKey(key));
        return;
    }
    if (ImGuiCompat::TitleBarHeight() <= 0.0f)
        return;

    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const ImGuiStyle& style = ImGui::GetStyle();
    const float lineHeight = ImGui::GetTextLineHeight();
    const int buttons = ImGuiCompat::TitleBarButtonsOnRight();
    const float x = window->Pos.x + window->Size.x
                    - ((lineHeight + style.ItemInnerSpacing.x) * static_cast<float>(buttons) + style.FramePadding.x)
                    - lineHeight;
    const float y = window->Pos.y + style.FramePadding.y;

    ImGuiCompat::PushTitleBarClipRect();
    window->DrawList->AddText(ImGui::GetFont(), ImGui::GetFontSize(), ImVec2(x, y), ImGui::GetColorU32(ImGuiCol_Text),
                              Icons::kCircleQuestion);
    ImGuiCompat::PopTitleBarClipRect();

    // The square alone is not enough: a window covering this one's title bar
    // must not bring up the tooltip.
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    const bool inside = mouse.x >= x && mouse.x < x + lineHeight && mouse.y >= y && mouse.y < y + lineHeight;
    if (inside && ImGui::IsWindowHovered())
        ShowHelpTooltip(key);
}

void SetDefaultDockForDynamicWindow(ImGuiID node)
{
    if (node == 0)
        return;
    Dock::SetNextWindowDock(node, g_dockLayoutRestoredFrame == ImGui::GetFrameCount());
}

void SetDefaultDockForDynamicWindow()
{
    SetDefaultDockForDynamicWindow(g_defaultLeftDockNodeId);
}

ImVec2 RestOfWindowAtLeast(float minimumLines)
{
    const float minimum = minimumLines * ImGui::GetTextLineHeightWithSpacing();
    return ImVec2(0.0f, ImGui::GetContentRegionAvail().y >= minimum ? 0.0f : minimum);
}

void SetNextRouteWindowTabLabel(const char* icon, std::string_view routeName, std::string_view detail,
                                const char* titleKey)
{
    const std::string_view glyph(icon != nullptr ? icon : "");
    fmt::basic_memory_buffer<char, 256> label;
    label.append(glyph);
    label.append(std::string_view("  "));
    const std::size_t nameAt = label.size();
    label.append(routeName);
    if (!detail.empty()) {
        label.append(std::string_view(" - "));
        label.append(detail);
    }
    if (titleKey == nullptr) {
        Dock::SetNextWindowTabLabel(std::string_view(label.data(), label.size()));
        return;
    }
    fmt::basic_memory_buffer<char, 256> title;
    title.append(glyph);
    title.append(std::string_view("  "));
    title.append(std::string_view(Tavrin::Localization::Get(titleKey)));
    title.append(std::string_view(" ("));
    title.append(label.data() + nameAt, label.data() + label.size());
    title.push_back(')');
    Dock::SetNextWindowTabLabel(std::string_view(label.data(), label.size()),
                                std::string_view(title.data(), title.size()));
}

namespace Tooltip {

bool BeginWindow(int tooltipFlags)
{
    const float lineHeight = ImGui::GetTextLineHeight();
    const ImVec4 popupBg = ImGui::GetStyle().Colors[ImGuiCol_PopupBg];
    // The theme tints the background with the accent as far as text stays
    // legible on it.
    const ImVec4 background = g_uiContrastColors.tooltipBackground;
    ImVec4 border = UiMix(popupBg, g_uiColors.accent, 0.48f);
    border.w = 1.0f;

    // The window takes its padding, rounding and colours when it is
    // created; the content inside keeps the normal style.
    ImGui::PushStyleColor(ImGuiCol_PopupBg, background);
    ImGui::PushStyleColor(ImGuiCol_Border, border);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(lineHeight * 10.0f / 16.0f, lineHeight * 6.0f / 16.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, lineHeight * 6.0f / 16.0f);
    // Returns nothing in this toolkit version: the tooltip always opens.
    ImGui::BeginTooltipEx(tooltipFlags, ImGuiWindowFlags_None);
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor(2);

    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 24.0f * lineHeight);
    return true;
}

void EndWindow()
{
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
}

void SetV(const char* format, va_list args)
{
    va_list copy;
    va_copy(copy, args);
    char small[512];
    const int length = std::vsnprintf(small, sizeof(small), format, copy);
    va_end(copy);
    std::string text;
    if (length < 0) {
        text.clear();
    } else if (static_cast<std::size_t>(length) < sizeof(small)) {
        text.assign(small, static_cast<std::size_t>(length));
    } else {
        std::vector<char> buffer(static_cast<std::size_t>(length) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), format, args);
        text.assign(buffer.data(), static_cast<std::size_t>(length));
    }

    if (BeginWindow(ImGuiTooltipFlags_OverridePreviousTooltip)) {
        DrawWrappedText(text);
        ItemProbe::NoteText("tooltip_text", 0, text);
        EndWindow();
    }
    g_lastTooltipText = std::move(text);
    g_lastTooltipFrame = ImGui::GetFrameCount();
}

void Set(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    SetV(format, args);
    va_end(args);
}

void SetItem(const char* format, ...)
{
    if (!ImGuiCompat::IsItemHoveredForTooltip())
        return;
    va_list args;
    va_start(args, format);
    SetV(format, args);
    va_end(args);
}

const std::string& LastTextForTesting()
{
    return g_lastTooltipText;
}

int LastFrameForTesting()
{
    return g_lastTooltipFrame;
}

void ResetForTesting()
{
    g_lastTooltipText.clear();
    g_lastTooltipFrame = -1;
    ImGuiCompat::ResetTooltipHoverForTesting();
}

} // namespace Tooltip
