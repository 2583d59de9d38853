// A gallery of the shared widgets, drawn in place of the interface (GPU
// view's drawInterface hook) so that a picture of every widget in every
// theme can be taken and looked at. Each area of widgets is one section: to
// show more widgets, add a section function to WidgetGallery.cpp and list it
// in kGallerySections there, on a page of its own when the others are full
// (each page is one picture).
#pragma once

#include <imgui.h>

namespace TavrinTest {

// Draws the gallery's windows across `size` (from the top-left of the
// display). Call once per frame inside a toolkit frame. The gallery keeps
// its own small state (toggles, filters), never the program's.
void DrawWidgetGallery(ImVec2 size, int page = 0);
// How many pages (pictures) the gallery has.
int WidgetGalleryPageCount();

// Forgets the gallery's state (its popup is opened again on the next frame).
void ResetWidgetGallery();

// The keyboards' section (a page of its own): piano keyboards with lit and
// latched notes, key filters and the pitch-class keyboard, in the area at
// `pos` of `size`. Example notes are shown for the frame only; the
// program's lists are left as they were.
void DrawKeyboardGallerySection(ImVec2 pos, ImVec2 size);
void ResetKeyboardGallery();

} // namespace TavrinTest
