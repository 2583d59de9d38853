// The body of the arpeggiator editor's steps section: the step grid with
// its tools and the controller lanes. It edits the processor's settings in
// place, inside the editor window's child "ArpeggiatorStepsChild". Main
// thread only, inside a frame.
#pragma once

#include "model/Processor.h"
#include "model/Route.h"

// Draws the steps section's content for one frame.
void DrawArpeggiatorStepsSection(Route& route, Tavrin::Processor& processor);
