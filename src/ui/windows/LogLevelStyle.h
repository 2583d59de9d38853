// How a log level looks, shared by the log window and the toasts: its colour
// role, its toast glyph and its name. Main thread only (the colour reads the
// live theme).
#pragma once

#include <imgui.h>

#include <string_view>

#include "app/Log.h"

struct LogLevelStyle {
    int colorRole;         // UiColorRole
    const char* glyph;     // UTF-8 icon glyph
    std::string_view name; // "INFO", "WARNING", "ERROR", "DEBUG"; empty otherwise
};

// Info: success, circle-info; Warning: warning, triangle; Error: error,
// circle-xmark; Debug: muted text, circle-info; any other value: text,
// circle-info and no name.
LogLevelStyle GetLogLevelStyle(LogEntry::Level level);
// The level's colour in the current theme.
ImVec4 LogLevelColor(LogEntry::Level level);
