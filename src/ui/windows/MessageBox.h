// The application's message box: a modal notice or question whose content
// any main-thread code posts by filling g_messageBox and setting `open`. The
// frame draws it after the status bar. While it is open no other modal popup
// opens (PrepareModalPopup). Main thread only.
#pragma once

#include <string>

struct AppMessageBox {
    // Shown as the popup's title and used as its toolkit id.
    std::string title;
    // Shown wrapped.
    std::string message;
    std::string actionLabel;
    // kMessageBoxActionNotice or kMessageBoxActionConfirmQuit.
    int action = 0;
    // kMessageBoxKindWarning, kMessageBoxKindSuccess, anything else: information.
    int kind = 0;
    bool open = false;
};

// A notice: the action button alone closes it.
inline constexpr int kMessageBoxActionNotice = 0;
// The quit question: a cancel button, and the action button confirms.
inline constexpr int kMessageBoxActionConfirmQuit = 2;
inline constexpr int kMessageBoxKindWarning = 1;
inline constexpr int kMessageBoxKindSuccess = 2;

extern AppMessageBox g_messageBox;

// Draws the box while it is open. Cancelling clears it (the quit question
// also cancels the exit request); the action button clears it too, and the
// confirmed quit is requested once its popup has ended.
void RenderMessageBox();

namespace MessageBox {
void ResetForTesting();
}
