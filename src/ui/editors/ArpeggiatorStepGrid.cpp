#include "ui/editors/ArpeggiatorStepGrid.h"

// The grid and the controller lanes are not drawn yet: the section's child
// stays empty, so the editor's layout already has its final shape.
void DrawArpeggiatorStepsSection(Route&, Tavrin::Processor&) {}
