#include "ui/PendingWindows.h"

// ---- Dialogs -----------------------------------------------------------------

void OpenAboutWindow() {}
void RenderAboutWindow() {}
void OpenWelcomeDialog() {}
void DrawWelcomeDialog() {}

// ---- Per-route windows and editors ------------------------------------------

void RenderArpeggiatorProcessorEditor(Route&, Tavrin::Processor&, std::string_view, ModifierEditorState&) {}

// ---- Overlays -------------------------------------------------------------------

void RenderStatusBar() {}

