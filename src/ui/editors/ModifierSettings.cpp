#include "ui/editors/ModifierSettings.h"

// Filtering and the per-type settings are not drawn yet: an open section
// shows its action row only.
void DrawModifierSettings(Route&, Tavrin::Modifier&) {}

void DrawModifierEditorCalibrationAssistant(Route&, std::vector<Tavrin::Modifier>&) {}
