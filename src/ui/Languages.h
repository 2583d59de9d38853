// The interface languages as the language choosers offer them (the settings
// window and the welcome dialog), and the one way a chooser switches the
// interface to another language. Main thread only.
#pragma once

#include <string_view>

#include "app/Localization.h"

// The eight languages as (code, label key), in the order every chooser lists
// them. The table lives with the localisation tables it names.
using Tavrin::Localization::LanguageEntry;
using Tavrin::Localization::kAvailableLanguages;

// The index in kAvailableLanguages of the entry whose code equals `code`
// exactly; -1 when none does.
int FindAvailableLanguage(std::string_view code);

// The localised label of `code`'s entry; an empty text when `code` is not
// one of the eight.
const char* AvailableLanguageLabel(std::string_view code);

// Makes `code` the interface language: stores it as the settings' language,
// lays its table over the English one (all texts switch with the next frame;
// a table that cannot be read leaves English, and the code stays stored
// whatever the outcome) and asks the fonts for its glyphs (the atlas holds
// the chosen language's script besides the characters in use, and is rebuilt
// between frames).
void SelectInterfaceLanguage(std::string_view code);
