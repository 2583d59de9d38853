// The log window: the in-memory log g_logEntries, newest first, filtered by
// level, with local times, coloured level names and messages in the log
// font whose web addresses are links. Docks like every tool window; shown
// while the editor state's `logVisible` is set. Main thread only.
#pragma once

#include <string_view>
#include <vector>

void RenderLogWindow();

// One piece of a log message: a plain run or a web link.
struct LogMessagePiece {
    std::string_view text;
    bool link = false;
};

// Cuts `message` into plain runs and links, in order. A link starts at the
// earlier of "https://" and "http://" and ends before the next blank, tab,
// carriage return or line feed (or at the end). Empty runs are left out.
std::vector<LogMessagePiece> SplitLogMessage(std::string_view message);
