// The welcome dialog: a short introduction, three quick-start steps, a tip,
// the interface language and theme mode, the web buttons, the switch that
// stops it at start-up and the button to begin. A modal popup that waits
// while the message box or another popup shows. Main thread only.
#pragma once

#include <array>
#include <string_view>

#include "ui/IconGlyphs.h"

// One quick-start step: its glyph and localisation keys.
struct WelcomeStep {
    const char* glyph;
    const char* titleKey;
    const char* messageKey;
};

inline constexpr std::array<WelcomeStep, 3> kWelcomeSteps = {{
    {Icons::kPlug, "welcome.step_ports.title", "welcome.step_ports.message"},
    {Icons::kRoute, "welcome.step_routes.title", "welcome.step_routes.message"},
    {Icons::kSliders, "welcome.step_modifiers.title", "welcome.step_modifiers.message"},
}};

// Asks for the dialog; it opens as soon as no other popup is in the way.
void OpenWelcomeDialog();
// Every frame, after the message box.
void DrawWelcomeDialog();

// The interface language chooser inside the id scope `id`: compact, a large
// tool button (the left half of a joined pair) labelled with the current
// language; otherwise a knob button followed by the language's name. Either
// opens a filtered popup of the eight languages. Choosing the language in
// use changes nothing; another one becomes the interface language.
void DrawLanguageSelector(const char* id, bool compact);

// The index in kAvailableLanguages the selector shows as current for the
// settings' `language`: its entry, or English for a code not among them.
int SelectedLanguageIndex(std::string_view language);
// What picking entry `index` does (see DrawLanguageSelector).
void ChooseInterfaceLanguage(int index);

namespace WelcomeDialog {
bool IsVisibleForTesting();
void ResetForTesting();
} // namespace WelcomeDialog
