#pragma once

#include "ui/ImGuiSetup.h"
#include "ui/Theme.h"
#include "ui/UiFonts.h"
#include "ui/UiSettingsAccess.h"

#include <cstdint>
#include <span>

namespace TavrinTest {

// Puts the interface foundation's globals back to their start: default
// appearance settings, no theme state, and font resources that are all
// missing (widget and theme tests run on the toolkit's built-in font).
inline void ResetUiFoundation()
{
    Tavrin::Ui::WriteAppearanceSettings(UiAppearanceSettings{});
    Tavrin::Ui::ResetThemeForTesting();
    Tavrin::Ui::SetFontResourceLoaderForTesting(
        [](std::uint32_t) { return std::span<const std::uint8_t>(); });
    Tavrin::ShutdownImGui();
}

// Undoes the test hooks (the real resources and the real appearance query).
inline void RestoreUiFoundation()
{
    Tavrin::Ui::SetFontResourceLoaderForTesting(nullptr);
    Tavrin::Ui::ResetThemeForTesting();
    Tavrin::Ui::WriteAppearanceSettings(UiAppearanceSettings{});
}

} // namespace TavrinTest
