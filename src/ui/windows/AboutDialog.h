// The about dialog: the version, the copyright text and the buttons to the
// product web page and the documentation site. A modal popup that waits
// while the message box or another popup shows. Main thread only.
#pragma once

// Asks for the dialog; it opens as soon as no other popup is in the way.
void OpenAboutWindow();
// Every frame, after the dock space.
void RenderAboutWindow();

namespace AboutDialog {
bool IsVisibleForTesting();
void ResetForTesting();
} // namespace AboutDialog
