/*
 * Checks how log toasts age, fade, stack and take the mouse. AddToast fills g_logNotifications,
 * AdvanceSteady moves the clock, and RenderLogNotifications ages, removes and draws the toasts;
 * Drawn then gives the rectangles and alphas of the last frame. Time has to be advanced before a
 * frame for that frame to see it. A toast can be in the list without being drawn, so tests look at
 * both.
 */
#include "ui/windows/WindowTestSupport.h"

namespace {

using TavrinTest::Centre;
using TavrinTest::WindowTest;

// Runs toast frames at chosen times and reads back what they drew.
class ToastTest : public WindowTest {
protected:
    void Frame()
    {
        ui->Frame([] { RenderLogNotifications(); });
    }
    // Advances the steady clock and runs one frame.
    void FrameAfter(double seconds)
    {
        AdvanceSteady(seconds);
        Frame();
    }
    // Refers to the latest frame's list, newest toast first. Copy entries that are still needed
    // after another frame.
    const std::vector<LogNotifications::DrawnToast>& Drawn() const
    {
        return LogNotifications::LastDrawnForTesting();
    }
    ImVec2 CentreOf(const LogNotifications::DrawnToast& t) const
    {
        return Centre(ImVec2(t.x, t.y), ImVec2(t.x + t.width, t.y + t.height));
    }
};

TEST(ToastAlphaTest, FullThenSmoothFadeOverSevenTenthsOfASecond)
{
    EXPECT_EQ(ToastAlpha(0), 1.0f);
    EXPECT_EQ(ToastAlpha(kToastVisibleNs), 1.0f);
    EXPECT_NEAR(ToastAlpha(kToastVisibleNs + kToastFadeNs / 2), 0.5f, 1e-6f);
    // The fade follows 1 - t²(3 - 2t). A quarter of the way, t = 0.25 gives 0.0625 * 2.5 =
    // 0.15625, so the alpha is about 0.844; a straight line would give 0.75.
    EXPECT_NEAR(ToastAlpha(kToastVisibleNs + kToastFadeNs / 4), 1.0f - 0.0625f * 2.5f, 1e-6f);
    EXPECT_EQ(ToastAlpha(kToastLifetimeNs), 0.0f);
    EXPECT_EQ(ToastAlpha(kToastLifetimeNs * 2), 0.0f);
}

TEST_F(ToastTest, ExpireAfterFiveSevenSecondsCountingTimeWithoutFrames)
{
    AddToast(LogEntry::Level::Info, "first");
    Frame();
    ASSERT_EQ(Drawn().size(), 1u);
    EXPECT_EQ(Drawn()[0].alpha, 1.0f);

    // No frames for 5.6 s (a hidden window): the time still counts.
    FrameAfter(5.6);
    ASSERT_EQ(g_logNotifications.size(), 1u);
    // At 5.6 s the fade has run 0.6 of its 0.7 s, which leaves an alpha of about 0.06.
    EXPECT_LT(Drawn()[0].alpha, 0.1f);
    // Reaches 5.7 s, the end of the lifetime: the toast leaves the list and is not drawn in that
    // same frame.
    FrameAfter(0.1);
    EXPECT_TRUE(g_logNotifications.empty());
    EXPECT_TRUE(Drawn().empty());
}

TEST_F(ToastTest, HoveringHoldsAToastAndItFadesOutOnceThePointerLeaves)
{
    AddToast(LogEntry::Level::Warning, "hold me");
    Frame();
    ASSERT_EQ(Drawn().size(), 1u);
    const ImVec2 over = CentreOf(Drawn()[0]);

    // Fading at 5.5 s, then the pointer comes: fully visible again, and
    // time spent hovered does not count.
    FrameAfter(5.5);
    EXPECT_LT(Drawn()[0].alpha, 1.0f);
    ui->SetMousePos(over);
    // No time passes, so the full alpha comes from the hover alone.
    FrameAfter(0.0);
    EXPECT_EQ(Drawn()[0].alpha, 1.0f);
    // The age is set back from 5.5 s to the end of the fully visible time, so the fade starts
    // afresh once the pointer leaves.
    EXPECT_EQ(g_logNotifications[0].shownNs, kToastVisibleNs);
    FrameAfter(30.0);
    ASSERT_EQ(g_logNotifications.size(), 1u);
    EXPECT_EQ(Drawn()[0].alpha, 1.0f);

    // The pointer leaves: gone 0.7 s later, half faded half-way.
    ui->SetMousePos(ImVec2(-100, -100));
    // Lets the toast see that the pointer has gone before the clock moves; otherwise the next 0.35
    // s could count as hovered.
    Frame();
    FrameAfter(0.35);
    ASSERT_EQ(g_logNotifications.size(), 1u);
    EXPECT_NEAR(Drawn()[0].alpha, 0.5f, 0.02f);
    FrameAfter(0.35);
    EXPECT_TRUE(g_logNotifications.empty());
}

TEST_F(ToastTest, NewestOnTopOnlyWhatFitsIsDrawnAndTheRestStillExpire)
{
    // About three toasts fit in 200 px of height.
    ui.reset();
    // The old instance is destroyed first. A plain assignment would build the new one while the
    // old one still exists.
    ui = std::make_unique<TavrinTest::HeadlessImGui>(TavrinTest::HeadlessImGuiOptions{ImVec2(1280, 200)});
    // The style belongs to the ImGui context, so a new context needs the theme again.
    ApplyUiTheme();
    for (int i = 0; i < 10; ++i) {
        AddToast(LogEntry::Level::Error, "toast " + std::to_string(i));
        // After the loop toast 0 is 1.0 s old and toast 9 is 0.1 s old.
        AdvanceSteady(0.1);
    }
    Frame();
    const auto drawn = Drawn();
    ASSERT_GE(drawn.size(), 1u);
    // Fewer than ten proves that some toasts were left out, which the rest of the test relies on.
    ASSERT_LT(drawn.size(), 10u);
    for (std::size_t i = 0; i < drawn.size(); ++i) {
        // Index 0 is toast 9, index 1 is toast 8, and so on.
        EXPECT_EQ(drawn[i].message, "toast " + std::to_string(9 - i)) << "newest first";
        EXPECT_LE(drawn[i].y + drawn[i].height, 200.0f) << "inside the work area";
        if (i > 0) {
            EXPECT_GT(drawn[i].y, drawn[i - 1].y + drawn[i - 1].height) << "stacked downwards";
        }
    }
    // The oldest, never drawn, went first: 5.7 s after it came.
    FrameAfter(5.7 - 0.95);
    // 4.75 s later toast 0 is 5.75 s old and gone, while toast 1 at 5.65 s is still within its 5.7
    // s.
    ASSERT_EQ(g_logNotifications.size(), 9u);
    EXPECT_EQ(g_logNotifications.front().message, "toast 1");
    FrameAfter(1.0);
    // Even toast 9 is now 0.1 + 4.75 + 1.0 = 5.85 s old.
    EXPECT_TRUE(g_logNotifications.empty());
}

TEST_F(ToastTest, TooNarrowAWindowDrawsNoneYetTheyExpire)
{
    ui.reset();
    ui = std::make_unique<TavrinTest::HeadlessImGui>(TavrinTest::HeadlessImGuiOptions{ImVec2(24, 800)});
    ApplyUiTheme();
    AddToast(LogEntry::Level::Info, "unseen");
    Frame();
    // Confirms that the width is under two text lines, the condition this test is about.
    ASSERT_LT(24.0f, 2 * ImGui::GetTextLineHeight());
    EXPECT_TRUE(Drawn().empty());
    // Not drawn, yet kept in the list, so it has to age there.
    ASSERT_EQ(g_logNotifications.size(), 1u);
    FrameAfter(5.7);
    EXPECT_TRUE(g_logNotifications.empty());
}

TEST_F(ToastTest, AHoveredToastPushedOutOfViewAgesAgain)
{
    ui.reset();
    ui = std::make_unique<TavrinTest::HeadlessImGui>(TavrinTest::HeadlessImGuiOptions{ImVec2(1280, 200)});
    ApplyUiTheme();
    AddToast(LogEntry::Level::Info, "held");
    Frame();
    ui->SetMousePos(CentreOf(Drawn()[0]));
    FrameAfter(1.0);
    // The hover must be in force first, or its loss below would prove nothing.
    ASSERT_TRUE(g_logNotifications[0].hovered);

    // Newer toasts push it out of the short window while the pointer stays.
    for (int i = 0; i < 10; ++i)
        AddToast(LogEntry::Level::Info, "newer " + std::to_string(i));
    Frame();
    ASSERT_EQ(g_logNotifications.front().message, "held");
    // An undrawn toast cannot be under the pointer. If the flag stayed set, the toast would be
    // held for ever.
    EXPECT_FALSE(g_logNotifications.front().hovered);
    FrameAfter(5.7);
    // Searched by message because the list need not be empty: the pointer has not moved and may
    // now hold one of the newer toasts.
    for (const LogNotification& toast : g_logNotifications)
        EXPECT_NE(toast.message, "held");
}

TEST_F(ToastTest, AClickDismissesOnlyThatToast)
{
    AddToast(LogEntry::Level::Info, "older");
    AddToast(LogEntry::Level::Error, "newer");
    Frame();
    ASSERT_EQ(Drawn().size(), 2u);
    // Index 1 is the older toast, as the newest is drawn first.
    const ImVec2 older = CentreOf(Drawn()[1]);
    ui->Click(older, [] { RenderLogNotifications(); });
    ASSERT_EQ(g_logNotifications.size(), 1u);
    EXPECT_EQ(g_logNotifications[0].message, "newer");
}

// The toasts lie over the windows; only a toast's own rectangle takes the
// pointer. Around it, between two toasts and beside them, clicks reach the
// window below.
TEST_F(ToastTest, ClicksOutsideAToastReachTheWindowBelow)
{
    int pressed = 0;
    // A window over the whole work area with one button that counts the clicks reaching it, drawn
    // before the toasts.
    const auto draw = [&pressed] {
        const ImGuiViewport* viewport = ImGui::GetMainViewport();
        ImGui::SetNextWindowPos(viewport->WorkPos);
        ImGui::SetNextWindowSize(viewport->WorkSize);
        ImGui::Begin("##below", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoSavedSettings);
        if (ImGui::InvisibleButton("##control", ImGui::GetContentRegionAvail()))
            ++pressed;
        ImGui::End();
        RenderLogNotifications();
    };
    AddToast(LogEntry::Level::Info, "older");
    AddToast(LogEntry::Level::Info, "newer");
    ui->Frames(2, draw);
    ASSERT_EQ(Drawn().size(), 2u);
    // Copies, because the clicks below draw further frames and replace the list.
    const auto newer = Drawn()[0];
    const auto older = Drawn()[1];
    // Ensures a real gap, so that the midpoint between the two toasts lies on neither.
    ASSERT_LT(newer.y + newer.height + 2.0f, older.y);

    const float midX = newer.x + newer.width / 2.0f;
    // In turn: the gap between the toasts, just left of the newer one, just above it, and just
    // below the older one.
    for (const ImVec2 outside : {ImVec2(midX, (newer.y + newer.height + older.y) / 2.0f),
                                 ImVec2(newer.x - 3.0f, newer.y + newer.height / 2.0f),
                                 ImVec2(midX, newer.y - 3.0f), ImVec2(midX, older.y + older.height + 3.0f)}) {
        const int before = pressed;
        ui->Click(outside, draw);
        EXPECT_EQ(pressed, before + 1) << outside.x << ", " << outside.y;
    }
    EXPECT_EQ(g_logNotifications.size(), 2u);

    // On a toast the click is the toast's.
    const int before = pressed;
    ui->Click(CentreOf(newer), draw);
    // The count stays put: the toast took the click and the button below did not.
    EXPECT_EQ(pressed, before);
    ASSERT_EQ(g_logNotifications.size(), 1u);
    EXPECT_EQ(g_logNotifications[0].message, "older");
}

// A dialog waiting for an answer stays in front: a toast that comes while it
// is open, or was there before it opened, lies behind it and never takes the
// dialog's clicks.
TEST_F(ToastTest, AnOpenDialogStaysInFrontOfToastsAndTakesItsClicks)
{
    int answered = 0;
    bool ask = false;
    const auto draw = [&] {
        // OpenPopup has to run inside a frame, and once per round, so the test sets a flag and the
        // draw function clears it.
        if (ask) {
            ImGui::OpenPopup("Question");
            ask = false;
        }
        const ImGuiViewport* viewport = ImGui::GetMainViewport();
        ImGui::SetNextWindowPos(viewport->WorkPos);
        ImGui::SetNextWindowSize(viewport->WorkSize);
        if (ImGui::BeginPopupModal("Question", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoSavedSettings)) {
            if (ImGui::InvisibleButton("##answer", ImGui::GetContentRegionAvail()))
                ++answered;
            ImGui::EndPopup();
        }
        // The toasts are rendered after the dialog, so calling order alone would not keep them
        // behind it.
        RenderLogNotifications();
    };
    for (const bool toastFirst : {true, false}) {
        SCOPED_TRACE(toastFirst ? "the toast came first" : "the dialog came first");
        // Each round starts with no toast left over from the one before.
        g_logNotifications.clear();
        if (toastFirst)
            AddToast(LogEntry::Level::Warning, "behind");
        ask = true;
        ui->Frames(3, draw);
        if (!toastFirst) {
            AddToast(LogEntry::Level::Warning, "behind");
            ui->Frames(3, draw);
        }
        // The toast is still drawn while the dialog is open, so its centre is a real place to
        // click.
        ASSERT_EQ(Drawn().size(), 1u);
        const int before = answered;
        ui->Click(CentreOf(Drawn()[0]), draw);
        EXPECT_EQ(answered, before + 1);
        EXPECT_EQ(g_logNotifications.size(), 1u) << "the click dismissed the toast behind the dialog";
        // Closes the popup from outside its Begin/End pair, where CloseCurrentPopup would not
        // serve. The two frames after it let the dialog disappear before the next round opens it
        // again.
        ImGui::ClosePopupToLevel(0, false);
        ui->Frames(2, draw);
    }
}

} // namespace
