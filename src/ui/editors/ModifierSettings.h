// What the modifier editor draws inside one modifier's open section after
// its action row (filtering and the settings of the modifier's type), and
// the calibration assistant of the editor's route. Main thread only, inside
// the editor window.
#pragma once

#include <vector>

#include "model/Modifier.h"
#include "model/Route.h"

// The body of one open modifier section, inside its "ModifierSettingsChild"
// after the action row. `modifier` is an element of the edited chain and
// stays valid for the call (the body never inserts into or removes from the
// chain).
void DrawModifierSettings(Route& route, Tavrin::Modifier& modifier);

// After the chain list, inside the editor window: the calibration assistant
// when it is open for this route.
void DrawModifierEditorCalibrationAssistant(Route& route, std::vector<Tavrin::Modifier>& chain);
