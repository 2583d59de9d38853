/*
 * Turns a log level into a colour role, icon and name; LogLevelColor looks the role up in
 * g_uiColors at each call, so a theme change shows at once.
 */
#include "ui/windows/LogLevelStyle.h"

#include "ui/IconGlyphs.h"
#include "ui/Theme.h"

LogLevelStyle GetLogLevelStyle(LogEntry::Level level)
{
    const std::string_view name = LogLevelName(level);
    switch (level) {
    case LogEntry::Level::Info:
        return {UiColor_Success, Icons::kCircleInfo, name};
    case LogEntry::Level::Warning:
        return {UiColor_Warning, Icons::kTriangleExclamation, name};
    case LogEntry::Level::Error:
        return {UiColor_Error, Icons::kCircleXmark, name};
    case LogEntry::Level::Debug:
        return {UiColor_MutedText, Icons::kCircleInfo, name};
    }
    // Reached only by a value outside the four levels, which gets no name.
    return {UiColor_Text, Icons::kCircleInfo, {}};
}

ImVec4 LogLevelColor(LogEntry::Level level)
{
    return g_uiColors[GetLogLevelStyle(level).colorRole];
}
