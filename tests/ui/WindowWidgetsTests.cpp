#include "ui/WidgetTestSupport.h"

#include "ui/windows/MessageBox.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace {

using TavrinTest::WidgetTest;

TEST_F(WidgetTest, TitlesLocaliseTheTextAndKeepTheWindowAcrossLanguages)
{
    const std::string log = Tavrin::Localization::Get("window.log");
    EXPECT_EQ(IconLabel("", "window.log"), "  " + log);
    EXPECT_EQ(IconLabel("I", "window.log"), "I  " + log);
    EXPECT_EQ(WindowTitle("", "window.log", "log"), "  " + log + "###log");
    EXPECT_EQ(PopupTitle("window.log", "about"), log + "###about");

    ImVec2 shownAt;
    const auto draw = [&] {
        ImGui::SetNextWindowPos(ImVec2(50, 60), ImGuiCond_FirstUseEver);
        ImGui::SetNextWindowSize(ImVec2(200, 100), ImGuiCond_FirstUseEver);
        ImGui::Begin(WindowTitle("", "window.log", "log").c_str());
        shownAt = ImGui::GetWindowPos();
        ImGui::End();
    };
    ui->Frame(draw);
    ui->Frame([&] {
        ImGui::SetWindowPos("###log", ImVec2(300, 200));
        draw();
    });
    ui->Frame(draw);
    ASSERT_EQ(shownAt.x, 300.0f);

    ASSERT_TRUE(Tavrin::Localization::Load("de-DE"));
    ASSERT_NE(std::string(Tavrin::Localization::Get("window.log")), log);
    ui->Frames(2, draw);
    EXPECT_EQ(shownAt.x, 300.0f);
    EXPECT_EQ(shownAt.y, 200.0f);
}

// Titles are kept per id: a text that changes while the id stays (a longer
// or a shorter one, a route renamed, a mark added) is never served stale.
TEST_F(WidgetTest, KeptTitlesFollowTheirTextForTheSameId)
{
    const struct {
        std::initializer_list<std::string_view> text;
        const char* title;
    } steps[] = {
        {{"Route", " (", "Keys", ")"}, "Route (Keys)###route_config_7"},
        {{"Route", " (", "Keys", ")"}, "Route (Keys)###route_config_7"},
        {{"Route", " (", "Key", ")"}, "Route (Key)###route_config_7"},
        {{"Route", " (", "Keys ### 2", ")"}, "Route (Keys ### 2)###route_config_7"},
        {{"Route (Keys ### 2)"}, "Route (Keys ### 2)###route_config_7"},
        {{"Route", "*"}, "Route*###route_config_7"},
        {{"Route"}, "Route###route_config_7"},
        {{}, "###route_config_7"},
    };
    for (const auto& step : steps)
        EXPECT_EQ(CachedTitle({"route_config_", "7"}, step.text), step.title);
    EXPECT_EQ(CachedTitle({"route_config_7"}, {"Route"}), "Route###route_config_7") << "the id's parts are joined";
}

// The modal gate over frames: the dialog keeps asking (its flag stays set)
// and opens once the way is clear, exactly once.
TEST_F(WidgetTest, ModalPopupWaitsForTheMessageBoxAndOtherPopupsAndOpensOnce)
{
    bool want = true;
    bool force = false;
    bool other = false;
    bool prepared = false;
    int appearances = 0;
    const auto draw = InWindow(ImVec2(0, 0), ImVec2(400, 300), [&] {
        if (other) {
            ImGui::OpenPopup("other");
            other = false;
        }
        if (ImGui::BeginPopup("other"))
            ImGui::EndPopup();
        prepared = PrepareModalPopup("dialog", want, force);
        if (ImGui::BeginPopupModal("dialog")) {
            if (ImGui::IsWindowAppearing())
                ++appearances;
            ImGui::EndPopup();
        }
    });

    g_messageBox.open = true;
    ui->Frames(3, draw);
    EXPECT_FALSE(prepared);
    EXPECT_EQ(appearances, 0);

    // Forced, it opens over the message box.
    force = true;
    ui->Frame(draw);
    EXPECT_TRUE(prepared);
    EXPECT_EQ(appearances, 1);
    ui->Frame([&] {
        draw();
        ImGui::ClosePopupToLevel(0, false);
    });
    force = false;
    g_messageBox.open = false;

    // Another popup is open: the dialog waits until it closes.
    other = true;
    ui->Frames(2, draw);
    EXPECT_FALSE(prepared);
    EXPECT_EQ(appearances, 1);
    ui->Frame([&] {
        ImGui::ClosePopupToLevel(0, false);
        draw();
    });
    ui->Frame(draw);
    EXPECT_TRUE(prepared);
    EXPECT_EQ(appearances, 2);

    // Already open: true on every frame, never opened again.
    ui->Frames(5, draw);
    EXPECT_TRUE(prepared);
    EXPECT_EQ(appearances, 2);

    want = false;
    ui->Frame(draw);
    EXPECT_FALSE(prepared);
    g_messageBox = AppMessageBox{};
}

// The help glyph sits one button position further right for each title-bar
// button the window lacks; only the square at that place shows the tooltip,
// and not through a window covering it.
TEST_F(WidgetTest, TitleBarHelpGlyphFollowsTheTitleBarButtons)
{
    struct Case {
        bool closable;
        ImGuiWindowFlags flags;
        int buttons;
    };
    const Case cases[] = {
        {true, 0, 2},
        {false, 0, 1},
        {true, ImGuiWindowFlags_NoCollapse, 1},
        {false, ImGuiWindowFlags_NoCollapse, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.buttons);
        Tooltip::ResetForTesting();
        bool open = true;
        bool cover = false;
        const auto draw = [&] {
            ImGui::SetNextWindowPos(ImVec2(100, 100));
            ImGui::SetNextWindowSize(ImVec2(300, 200));
            ImGui::Begin("help window", c.closable ? &open : nullptr, c.flags);
            DrawWindowTitleBarHelp("window.log");
            ImGui::End();
            if (cover) {
                ImGui::SetNextWindowPos(ImVec2(300, 90));
                ImGui::SetNextWindowSize(ImVec2(150, 60));
                ImGui::SetNextWindowFocus();
                ImGui::Begin("cover", nullptr, ImGuiWindowFlags_NoTitleBar);
                ImGui::End();
            }
        };
        ui->SetMousePos(ImVec2(0, 0));
        ui->Frame(draw); // the previous case's cover goes away
        const ImGuiStyle& style = ImGui::GetStyle();
        const float l = ImGui::GetTextLineHeight();
        const float step = l + style.ItemInnerSpacing.x;
        const float y = 100 + style.FramePadding.y + l / 2;
        const auto glyphX = [&](int n) { return 400 - (step * static_cast<float>(n) + style.FramePadding.x) - l; };

        for (int n = 0; n <= 2; ++n) {
            ui->SetMousePos(ImVec2(glyphX(n) + l / 2, y));
            ui->Frame(draw);
            EXPECT_EQ(TooltipShownLastFrame(), n == c.buttons) << n;
        }
        ui->SetMousePos(ImVec2(glyphX(c.buttons) + l / 2, y));
        ui->Frame(draw);
        EXPECT_TRUE(TooltipShownLastFrame());
        EXPECT_EQ(Tooltip::LastTextForTesting(), Tavrin::Localization::Get("window.log"));
        cover = true;
        ui->Frames(2, draw);
        EXPECT_FALSE(TooltipShownLastFrame());
    }
}

TEST_F(WidgetTest, ItemTooltipWaitsForTheHoverDelayOnEachItem)
{
    ImVec2 first;
    ImVec2 second;
    const auto centre = [] {
        return ImVec2((ImGui::GetItemRectMin().x + ImGui::GetItemRectMax().x) / 2,
                      (ImGui::GetItemRectMin().y + ImGui::GetItemRectMax().y) / 2);
    };
    const auto draw = InWindow(ImVec2(0, 0), ImVec2(400, 300), [&] {
        ImGui::Button("first", ImVec2(100, 30));
        first = centre();
        Tooltip::SetItem("first tip %d", 1);
        ImGui::Button("second", ImVec2(100, 30));
        second = centre();
        Tooltip::SetItem("second tip");
    });
    ui->Frame(draw);
    const float frame = 1.0f / 60.0f;

    // Still on the first button: nothing before 0.15 s, shown after.
    ui->SetMousePos(first);
    ui->Frame(draw);
    int framesWithout = 0;
    while (!TooltipShownLastFrame() && framesWithout < 60) {
        ++framesWithout;
        ui->Frame(draw);
    }
    EXPECT_GE(framesWithout * frame, ImGuiCompat::kTooltipHoverDelay - frame);
    EXPECT_LE(framesWithout * frame, ImGuiCompat::kTooltipHoverDelay + 2 * frame);
    EXPECT_EQ(Tooltip::LastTextForTesting(), "first tip 1");

    // Another item starts the delay again.
    ui->SetMousePos(second);
    ui->Frame(draw);
    EXPECT_FALSE(TooltipShownLastFrame());
    ui->Frames(12, draw);
    EXPECT_TRUE(TooltipShownLastFrame());
    EXPECT_EQ(Tooltip::LastTextForTesting(), "second tip");

    // A mouse that keeps moving over the item never brings it up.
    ui->SetMousePos(first);
    ui->Frame(draw);
    for (int i = 0; i < 30; ++i) {
        ui->SetMousePos(ImVec2(first.x + static_cast<float>(i % 3), first.y));
        ui->Frame(draw);
        EXPECT_FALSE(TooltipShownLastFrame()) << i;
    }
    // Once it stands still, it does.
    ui->Frames(12, draw);
    EXPECT_TRUE(TooltipShownLastFrame());
}

TEST_F(WidgetTest, TooltipWindowWrapsAt24LinesAndReplacesAnEarlierOne)
{
    const std::string longText(400, 'w');
    const std::string spaced = [] {
        std::string s;
        for (int i = 0; i < 80; ++i)
            s += "word ";
        return s;
    }();
    const ImVec2 normalPadding = ImGui::GetStyle().WindowPadding;
    // Two frames: a tooltip window is sized on its first frame, hidden.
    ui->Frames(2, [&] {
        Tooltip::Set("%s", "first");
        Tooltip::Set("%s", spaced.c_str());
        EXPECT_EQ(ImGui::GetStyle().WindowPadding.x, normalPadding.x);
    });
    const float l = ImGui::GetTextLineHeight();
    int visible = 0;
    for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
        if ((window->Flags & ImGuiWindowFlags_Tooltip) == 0 || !window->Active || window->Hidden)
            continue;
        ++visible;
        EXPECT_LE(window->ContentSize.x, 24 * l + 1);
        EXPECT_GT(window->ContentSize.y, 2 * l);
        EXPECT_NEAR(window->WindowPadding.x, l * 10 / 16, 0.01f);
        EXPECT_NEAR(window->WindowPadding.y, l * 6 / 16, 0.01f);
        EXPECT_NEAR(window->WindowRounding, l * 6 / 16, 0.01f);
    }
    EXPECT_EQ(visible, 1);
    EXPECT_EQ(Tooltip::LastTextForTesting(), spaced);
    EXPECT_EQ(ImGui::GetStyle().WindowPadding.x, normalPadding.x);

    // Longer than the formatting buffer: kept whole.
    ui->Frame([&] { Tooltip::Set("%s%s", longText.c_str(), longText.c_str()); });
    EXPECT_EQ(Tooltip::LastTextForTesting(), longText + longText);
}

// Where the character `c` is drawn first among draw-list vertices [from, to)
// of the current window: the left edge of its glyph's cell.
std::optional<float> DrawnAt(char c, int from, int to)
{
    const ImFont* font = ImGui::GetFont();
    const ImFontGlyph* glyph = font->FindGlyph(static_cast<ImWchar>(c));
    const ImVector<ImDrawVert>& vertices = ImGui::GetWindowDrawList()->VtxBuffer;
    std::optional<float> x;
    for (int i = from; i < to; ++i) {
        const ImDrawVert& v = vertices[i];
        if (v.uv.x == glyph->U0 && v.uv.y == glyph->V0 && (!x || v.pos.x - glyph->X0 < *x))
            x = v.pos.x - glyph->X0;
    }
    return x;
}

// A menu whose entries have icons of different widths or none, shortcuts of
// different lengths or none, a check mark: every label starts at one x, right
// of every icon, and every shortcut keeps a clear gap after the longest label.
TEST_F(WidgetTest, MenuLabelsStartInOneColumnAndShortcutsKeepTheirDistance)
{
    struct Entry {
        const char* icon;
        const char* label;
        const char* shortcut;
        bool selected;
    };
    // Each label, icon and shortcut starts with a letter no other text starts
    // with, so it is found by its first glyph.
    const std::vector<Entry> entries = {
        {"i", "Alpha", "Ctrl+N", false},
        {"WWW", "Bravo and a longer label", "Ctrl+Shift+O", false},
        {"", "Charlie", nullptr, false},
        {"mm", "Delta", "F1", true},
    };
    struct Drawn {
        std::optional<float> icon, label, shortcut;
    };
    std::vector<Drawn> drawn(entries.size());
    float popupRight = 0.0f;
    const auto draw = InWindow(ImVec2(0, 0), ImVec2(600, 400), [&] {
        if (ImGui::GetFrameCount() <= 1)
            ImGui::OpenPopup("menu");
        if (!ImGui::BeginPopup("menu"))
            return;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const Entry& e = entries[i];
            const int from = ImGui::GetWindowDrawList()->VtxBuffer.Size;
            IconMenuItem(e.icon, e.label, e.shortcut, e.selected);
            const int to = ImGui::GetWindowDrawList()->VtxBuffer.Size;
            drawn[i].label = DrawnAt(e.label[0], from, to);
            if (e.icon[0] != '\0')
                drawn[i].icon = DrawnAt(e.icon[0], from, to);
            if (e.shortcut != nullptr)
                drawn[i].shortcut = DrawnAt(e.shortcut[0], from, to);
        }
        popupRight = ImGui::GetWindowPos().x + ImGui::GetWindowWidth();
        ImGui::EndPopup();
    });
    ui->Frames(4, draw);

    const float gap = kMenuShortcutGapEm * ImGui::GetFontSize();
    float longestLabelEnd = 0.0f;
    ASSERT_TRUE(drawn[0].label);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(entries[i].label);
        ASSERT_TRUE(drawn[i].label) << "the label was not drawn";
        EXPECT_FLOAT_EQ(*drawn[i].label, *drawn[0].label) << "the labels start at different x";
        longestLabelEnd = std::max(longestLabelEnd, *drawn[i].label + ImGui::CalcTextSize(entries[i].label).x);
        if (drawn[i].icon) {
            EXPECT_LT(*drawn[i].icon + ImGui::CalcTextSize(entries[i].icon).x, *drawn[i].label)
                << "the icon reaches into the label";
        }
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].shortcut == nullptr)
            continue;
        SCOPED_TRACE(entries[i].shortcut);
        ASSERT_TRUE(drawn[i].shortcut) << "the shortcut was not drawn";
        EXPECT_GE(*drawn[i].shortcut - longestLabelEnd, gap - 1.0f) << "the shortcut comes too close to the labels";
        EXPECT_LE(*drawn[i].shortcut + ImGui::CalcTextSize(entries[i].shortcut).x, popupRight)
            << "the shortcut is cut off";
    }
}

} // namespace
