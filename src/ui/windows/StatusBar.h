// The status bar along the bottom edge of the main window, in the strip the
// dock space leaves free: the count of warnings and errors in the log (a
// click opens the log filtered to them), the offer of a newer version, and
// the internal clock's tempo with its lock. Main thread only, inside the
// frame, after the tool windows.
#pragma once

void RenderStatusBar();
