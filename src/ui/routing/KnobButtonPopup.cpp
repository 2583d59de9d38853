/*
 * Shows a choice as a knob button and lets the user change it through a filtered popup. One call
 * per frame works out the hover text, draws the button, opens the list on a press and draws it
 * while open. Nothing is stored here: a pick only comes back as the return value, and the caller
 * applies it.
 */
#include "ui/routing/KnobButtonPopup.h"

#include <string>

#include "ui/ItemProbe.h"
#include "ui/Knob.h"
#include "ui/KnobButtons.h"

std::optional<std::int64_t> DrawKnobButtonPopup(const KnobButtonPopup& control,
                                                const std::vector<FilteredPopupItem>& items,
                                                FilteredPopupFilter& filter, std::uint64_t probeKey)
{
    const char* help = control.help != nullptr ? control.help : "";
    std::string hover(control.tooltip);
    if (hover.empty()) {
        if (!control.current.empty())
            hover = std::string(control.current) + "\n\n" + help;
        else
            hover = help;
    }
    // The caption is the visible part of the label; the id stays fixed.
    const std::string label = std::string(control.caption != nullptr ? control.caption : "") + "##knob_button_popup";

    ImGui::PushID(control.scope);
    if (control.textColour != nullptr)
        ImGui::PushStyleColor(ImGuiCol_Text, *control.textColour);
    const bool pressed = DrawKnobButton(label.c_str(), control.face, KnobMode::Inline, 0.0f, false, nullptr,
                                        hover.c_str(), help);
    // Popped before the popup is drawn, so the colour reaches the button and not the list.
    if (control.textColour != nullptr)
        ImGui::PopStyleColor();
    ItemProbe::Note(control.scope, probeKey);
    if (pressed)
        OpenFilteredPopup(kFilteredPopupId, filter);

    std::optional<std::int64_t> picked;
    const std::string_view current = control.current;
    // Without the empty check, a row with an empty label would be marked although nothing is
    // chosen.
    DrawFilteredPopup(
        kFilteredPopupId, items, filter, control.emptyListText,
        [current](const FilteredPopupItem& item) { return !current.empty() && item.label == current; },
        [&picked](const FilteredPopupItem& item) { picked = item.id; });
    ImGui::PopID();
    return picked;
}
