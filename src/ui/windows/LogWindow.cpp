/*
 * Draws the log as a table by walking g_logEntries backwards and skipping the levels whose switch
 * in g_editorState is off; the filter popup in the same window flips those switches. Messages are
 * cut into plain runs and links by ForEachLogMessagePiece, which both the row drawing and
 * SplitLogMessage use, so the two cannot cut differently. The toolbar comes before the table, so
 * clearing the log takes effect in the same frame.
 */
#include "ui/windows/LogWindow.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>

#include <imgui.h>

#include "app/Localization.h"
#include "app/Log.h"
#include "app/Platform.h"
#include "model/EditorState.h"
#include "ui/DockLayout.h"
#include "ui/FilteredPopup.h"
#include "ui/IconGlyphs.h"
#include "ui/ImGuiCompat.h"
#include "ui/ImGuiSetup.h"
#include "ui/ItemProbe.h"
#include "ui/TextWidgets.h"
#include "ui/UiFonts.h"
#include "ui/ToolButtons.h"
#include "ui/WindowWidgets.h"
#include "ui/WrappedText.h"
#include "ui/windows/LogLevelStyle.h"

namespace {

bool IsShown(LogEntry::Level level)
{
    switch (level) {
    case LogEntry::Level::Info:
        return g_editorState.showInfoLogs;
    case LogEntry::Level::Warning:
        return g_editorState.showWarningLogs;
    case LogEntry::Level::Error:
        return g_editorState.showErrorLogs;
    case LogEntry::Level::Debug:
        return g_editorState.showDebugLogs;
    }
    // A value outside the four levels has no switch and stays hidden.
    return false;
}

// Calls `visit` with each piece of `message` in order (see SplitLogMessage),
// without collecting them: every shown row is cut every frame.
template <typename Visit>
void ForEachLogMessagePiece(std::string_view message, Visit&& visit)
{
    std::size_t position = 0;
    while (position < message.size()) {
        const std::size_t secure = message.find("https://", position);
        const std::size_t plain = message.find("http://", position);
        // npos is the largest size_t, so the minimum is the earlier match, and it is npos only
        // when neither prefix was found.
        const std::size_t start = std::min(secure, plain);
        if (start == std::string_view::npos) {
            visit(LogMessagePiece{message.substr(position), false});
            break;
        }
        if (start > position)
            visit(LogMessagePiece{message.substr(position, start - position), false});
        std::size_t end = message.find_first_of(" \t\r\n", start);
        if (end == std::string_view::npos)
            end = message.size();
        visit(LogMessagePiece{message.substr(start, end - start), true});
        position = end;
    }
}

// Each piece its own item: plain runs wrapped, links under the id of their
// number in the message.
void DrawLogMessage(std::string_view message)
{
    Tavrin::Ui::NoteUiText(message);
    // Counts links only, so plain runs do not shift the link ids.
    int linkCounter = 0;
    ForEachLogMessagePiece(message, [&linkCounter](const LogMessagePiece& piece) {
        if (!piece.link) {
            DrawWrappedText(piece.text);
            return;
        }
        // The piece is a view into the middle of the message with no terminator of its own, so the
        // C string calls need a copy.
        const std::string url(piece.text);
        // Keeps the ids apart when the same address occurs twice in one message.
        ImGui::PushID(linkCounter);
        const bool clicked = ImGuiCompat::TextLink(url.c_str());
        ItemProbe::Note("log_link", static_cast<std::uint64_t>(linkCounter));
        if (clicked)
            Tavrin::Platform::OpenUrl(url);
        ImGui::PopID();
        ++linkCounter;
    });
}


float FixedColumnWidth(std::initializer_list<const char*> texts)
{
    float widest = 0.0f;
    for (const char* text : texts)
        widest = std::max(widest, ImGui::CalcTextSize(text).x);
    // Cell padding on both sides plus the widest text: a padding of 4 and a widest text of 50 give
    // 58.
    return 2.0f * ImGui::GetStyle().CellPadding.x + widest;
}

void DrawLogTable()
{
    const float lineHeight = ImGui::GetTextLineHeight();
    if (!BeginRoundedHeaderTable("LogTable", 3, ImGuiTableFlags_BordersInnerH | ImGuiTableFlags_PadOuterX,
                                 200.0f / 16.0f * lineHeight))
        return;
    const char* timeLabel = Tavrin::Localization::Get("log.time");
    const char* levelLabel = Tavrin::Localization::Get("log.level");
    // The zeros stand in for a formatted time, so the column's width follows the heading or this
    // sample and not the rows. The level column is likewise measured with all four names, so
    // filtering does not change its width.
    ImGui::TableSetupColumn(timeLabel, ImGuiTableColumnFlags_WidthFixed, FixedColumnWidth({timeLabel, "00:00:00"}));
    ImGui::TableSetupColumn(levelLabel, ImGuiTableColumnFlags_WidthFixed,
                            FixedColumnWidth({levelLabel, "INFO", "WARNING", "ERROR", "DEBUG"}));
    ImGui::TableSetupColumn(Tavrin::Localization::Get("log.message"), ImGuiTableColumnFlags_WidthStretch);
    DrawRoundedTableHeaderRow();

    for (auto it = g_logEntries.rbegin(); it != g_logEntries.rend(); ++it) {
        const LogEntry& entry = *it;
        if (!IsShown(entry.level))
            continue;
        ImGui::TableNextRow();
        ImGui::TableSetColumnIndex(0);
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(entry.time.time_since_epoch()).count();
        ImGui::TextUnformatted(Tavrin::Platform::FormatLocalTime(seconds, "%H:%M:%S").c_str());
        // The entry's index in g_logEntries, not its row on screen, so it does not depend on the
        // filter.
        ItemProbe::Note("log_row", static_cast<std::uint64_t>(&entry - g_logEntries.data()));

        const LogLevelStyle level = GetLogLevelStyle(entry.level);
        const ImVec4 colour = LogLevelColor(entry.level);
        ImGui::TableSetColumnIndex(1);
        // Stays pushed until the end of the row, so it is also in force while the message is
        // drawn.
        ImGui::PushStyleColor(ImGuiCol_Text, colour);
        ImGui::TextUnformatted(level.name.data(), level.name.data() + level.name.size());

        ImGui::TableSetColumnIndex(2);
        // Link numbers start at 0 in each message; the entry's address keeps equal numbers in
        // different rows from sharing an id.
        ImGui::PushID(&entry);
        // Without a log font the current font stays in use; the pop below repeats the same test to
        // keep the font stack balanced.
        if (g_logFont != nullptr)
            ImGui::PushFont(g_logFont);
        DrawLogMessage(entry.message);
        if (g_logFont != nullptr)
            ImGui::PopFont();
        ImGui::PopID();
        ImGui::PopStyleColor();
    }
    ImGui::EndTable();
    // The rows pop their own colour, so this one is for a colour still on the stack from setting
    // up the table; the early return above skips it.
    ImGui::PopStyleColor();
}

} // namespace

std::vector<LogMessagePiece> SplitLogMessage(std::string_view message)
{
    std::vector<LogMessagePiece> pieces;
    // The pieces are views into `message`, so its storage has to outlive the returned vector.
    ForEachLogMessagePiece(message, [&pieces](const LogMessagePiece& piece) { pieces.push_back(piece); });
    return pieces;
}

void RenderLogWindow()
{
    if (!g_editorState.logVisible)
        return;
    // Applies only while the window has no saved size, so a size the user has chosen is kept.
    ImGui::SetNextWindowSize(ImVec2(715.0f, 336.0f), ImGuiCond_FirstUseEver);
    if (Dock::Begin(WindowTitle(Icons::kTerminal, "window.log", "log").c_str(), &g_editorState.logVisible)) {
        DrawWindowTitleBarHelp("window.log_help");

        const bool clear = DrawToolButton(Tavrin::Localization::Get("log.clear_label"), Icons::kTrash);
        ItemProbe::Note("log_clear");
        if (clear)
            g_logEntries.clear();
        Tooltip::SetItem("%s", Tavrin::Localization::Get("log.clear_tooltip"));
        ImGui::SameLine();
        // Hands over the addresses of the flags IsShown reads, so a change in the popup filters
        // the table without further work.
        FilterPopupButton("log_filter", {
                                            {"log.filter_info", &g_editorState.showInfoLogs, false},
                                            {"log.filter_warnings", &g_editorState.showWarningLogs, true},
                                            {"log.filter_errors", &g_editorState.showErrorLogs, true},
                                            {"log.filter_debug", &g_editorState.showDebugLogs, false},
                                        });

        // Makes the child's background transparent. The colour is popped after EndChild, which
        // ImGui requires whatever BeginChild returned.
        ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0.0f, 0.0f, 0.0f, 0.0f));
        if (ImGui::BeginChild("LogEntries", RestOfWindowAtLeast(kMinimumContentLines), false,
                              ImGuiWindowFlags_AlwaysUseWindowPadding | ImGuiWindowFlags_AlwaysVerticalScrollbar))
            DrawLogTable();
        ImGui::EndChild();
        ImGui::PopStyleColor();
    }
    Dock::End();
}
