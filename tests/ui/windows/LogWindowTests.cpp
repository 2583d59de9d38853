/*
 * Checks how a log message is cut into plain and link pieces, which rows the log window draws and
 * in what order, and what a click on a link does. The window tests fill the global log through
 * AddLogEntry, draw frames with RenderLogWindow and then ask the item probes what was drawn. A
 * change to the log or its filters therefore shows only once another frame has been drawn.
 */
#include "ui/windows/WindowTestSupport.h"

namespace {

using TavrinTest::WindowTest;

TEST(LogMessageSplitTest, PlainRunsAndLinksInOrder)
{
    // Each piece is a run of text and whether it is a link. Joined together, the pieces give the
    // message back, so splitting drops no character, not even the blank that ends a link.
    struct Case {
        const char* message;
        std::vector<std::pair<std::string, bool>> pieces;
    };
    const Case cases[] = {
        {"see https://a.example/x?y=1 for more",
         {{"see ", false}, {"https://a.example/x?y=1", true}, {" for more", false}}},
        // The earlier scheme starts the first link, whichever it is.
        {"http://old.example and https://new.example",
         {{"http://old.example", true}, {" and ", false}, {"https://new.example", true}}},
        // A trailing link leaves no empty run behind.
        {"docs: https://d.example/", {{"docs: ", false}, {"https://d.example/", true}}},
        // Tab, CR and LF end a link as a blank does.
        {"a\thttps://x.example\tb", {{"a\t", false}, {"https://x.example", true}, {"\tb", false}}},
        {"https://x.example\r\nnext", {{"https://x.example", true}, {"\r\nnext", false}}},
        {"https://one.example\nhttps://two.example",
         {{"https://one.example", true}, {"\n", false}, {"https://two.example", true}}},
        // No scheme, or a scheme-less look-alike: one plain run.
        {"no links here, www.example.com", {{"no links here, www.example.com", false}}},
        {"ftp://x.example httpx://y", {{"ftp://x.example httpx://y", false}}},
        {"", {}},
    };
    for (const Case& c : cases) {
        std::vector<std::pair<std::string, bool>> got;
        // The pieces are copied into plain pairs and compared as one vector, so a missing, extra,
        // empty or reordered piece fails the case.
        for (const LogMessagePiece& piece : SplitLogMessage(c.message))
            got.emplace_back(std::string(piece.text), piece.link);
        EXPECT_EQ(got, c.pieces) << c.message;
    }
}

TEST_F(WindowTest, LogWindowListsNewestFirstByLevelFilterAndClearsOnlyTheLog)
{
    // The row ids expected below are positions in this order of adding: 0 info, 1 warning, 2
    // error, 3 debug, 4 the unknown level, 5 the second warning.
    AddLogEntry(LogEntry::Level::Info, "info");
    AddLogEntry(LogEntry::Level::Warning, "warning");
    AddLogEntry(LogEntry::Level::Error, "error");
    AddLogEntry(LogEntry::Level::Debug, "debug");
    AddLogEntry(static_cast<LogEntry::Level>(7), "unknown level");
    AddLogEntry(LogEntry::Level::Warning, "warning 2 https://x.example/");
    AddToast(LogEntry::Level::Info, "info");
    g_editorState.logVisible = true;
    const auto draw = [] { RenderLogWindow(); };

    // Gives the ids that were drawn, sorted by their place on screen, so newest first reads as
    // falling numbers.
    const auto rows = [] { return TavrinTest::DrawnTopToBottom("log_row", {0, 1, 2, 3, 4, 5}); };

    // Default filters: warnings and errors only, newest first.
    ui->Frames(2, draw);
    EXPECT_EQ(rows(), (std::vector<std::uint64_t>{5, 2, 1}));

    // Every filter on: still never a level the log does not know.
    g_editorState.showInfoLogs = g_editorState.showDebugLogs = true;
    ui->Frame(draw);
    EXPECT_EQ(rows(), (std::vector<std::uint64_t>{5, 3, 2, 1, 0}));
    g_editorState.showWarningLogs = g_editorState.showErrorLogs = false;
    ui->Frame(draw);
    // With warnings and errors off, only debug (3) and info (0) are left.
    EXPECT_EQ(rows(), (std::vector<std::uint64_t>{3, 0}));

    // Clear empties the log; toasts already shown stay.
    ui->Click(TavrinTest::ProbeCenter("log_clear"), draw);
    EXPECT_TRUE(g_logEntries.empty());
    EXPECT_EQ(g_logNotifications.size(), 1u);
    ui->Frame(draw);
    EXPECT_TRUE(rows().empty());

    // Closing hides it.
    AddLogEntry(LogEntry::Level::Error, "error");
    g_editorState.logVisible = false;
    ui->Frame(draw);
    EXPECT_TRUE(rows().empty());
}

TEST_F(WindowTest, ALogLinkOpensExactlyItsAddress)
{
    // Two links, numbered 0 and 1 in reading order. The second keeps its query and ends at the
    // tab.
    AddLogEntry(LogEntry::Level::Warning, "see http://old.example/a and https://new.example/b?c=1\tthen more");
    g_editorState.logVisible = true;
    const auto draw = [] { RenderLogWindow(); };
    ui->Frames(2, draw);
    ASSERT_TRUE(ItemProbe::DrawnInLastFrame("log_link", 0));
    ASSERT_TRUE(ItemProbe::DrawnInLastFrame("log_link", 1));
    const ImRect first = ItemProbe::Find("log_link", 0)->rect;
    const ImRect second = ItemProbe::Find("log_link", 1)->rect;
    // Each piece is an item of its own, one below the other.
    EXPECT_GT(second.Min.y, first.Max.y);

    // The second link is clicked first, so the expected list proves that each click opened its own
    // address, once.
    ui->Click(TavrinTest::ProbeCenter("log_link", 1), draw);
    ui->Click(TavrinTest::ProbeCenter("log_link", 0), draw);
    EXPECT_EQ(openedUrls, (std::vector<std::string>{"https://new.example/b?c=1", "http://old.example/a"}));
}

TEST_F(WindowTest, TextLinkIsClickedOnceWithTheHandCursorWhileHovered)
{
    ImVec2 min;
    ImVec2 max;
    int clicks = 0;
    // The lambda writes the item's corners to min and max on each frame, so they hold nothing
    // useful until the first frame is drawn.
    const auto draw = InWindow(ImVec2(0, 0), ImVec2(400, 200), [&] {
        if (ImGuiCompat::TextLink("https://x.example/"))
            ++clicks;
        min = ImGui::GetItemRectMin();
        max = ImGui::GetItemRectMax();
    });
    ui->Frame(draw);
    EXPECT_EQ(max.x - min.x, ImGui::CalcTextSize("https://x.example/").x);
    EXPECT_NE(ImGui::GetMouseCursor(), ImGuiMouseCursor_Hand);

    // The mouse is moved between frames, so the hand cursor can only show in the next one.
    // Hovering alone must not count as a click.
    ui->SetMousePos(TavrinTest::Centre(min, max));
    ui->Frame(draw);
    EXPECT_EQ(ImGui::GetMouseCursor(), ImGuiMouseCursor_Hand);
    EXPECT_EQ(clicks, 0);
    ui->Click(TavrinTest::Centre(min, max), draw);
    EXPECT_EQ(clicks, 1);
    // Pressing beside it does nothing.
    ui->Click(ImVec2(max.x + 20, max.y + 20), draw);
    EXPECT_EQ(clicks, 1);
}

} // namespace
